/*
 * Helpers for tests that must run code unprivileged: they look up the nobody account, make a
 * root-owned copy of a program with file capabilities in a temporary folder owned by nobody, and
 * switch the whole process's user and group IDs to nobody and back. AsNobody keeps 0 as the saved
 * IDs so its destructor can return to root, while becomeNobody sets every ID to nobody's.
 * probeProgramAsNobody builds the prober inside an AsNobody scope and checks it only after the
 * process is root again. statusField reads one named field of a /proc status file, for checking
 * capability sets.
 */
#include "support/Unprivileged.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

namespace {

constexpr const char *kSetcap = "/usr/sbin/setcap";

std::string errorText(int error)
{
    return std::strerror(error);
}

// Runs program with arguments and answers its exit status, or -1 when it did not run.
int run(const std::vector<std::string> &command)
{
    // posix_spawn takes a mutable, null-terminated argv, so the strings are copied and their
    // data() handed out without casting away const from command.
    std::vector<char *> arguments;
    std::vector<std::string> copies = command;
    for (std::string &argument : copies)
        arguments.push_back(argument.data());
    arguments.push_back(nullptr);
    pid_t pid = -1;
    // The child gets no environment variables, and posix_spawn (not posix_spawnp) does no PATH
    // search, so arguments[0] must be a full path such as kSetcap.
    char *environment[] = {nullptr};
    if (::posix_spawn(&pid, arguments[0], nullptr, nullptr, arguments.data(), environment) != 0)
        return -1;
    int status = 0;
    // Retries the wait when a signal interrupts it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal counts as -1, like one that never started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

std::optional<Account> nobody()
{
    // getpwnam answers static storage, so only the two IDs are copied out.
    const passwd *entry = ::getpwnam("nobody");
    if (entry == nullptr)
        return std::nullopt;
    return Account{entry->pw_uid, entry->pw_gid};
}

std::string builtProbeProgram()
{
    return TAVERIN_BUILT_PROBE_PROGRAM;
}

ProgramCopy::ProgramCopy(const std::string &capabilities, mode_t mode, const std::string &program)
{
    const std::optional<Account> account = nobody();
    // Root is checked first because chown, chmod to a set-user-ID mode and setcap all need it.
    if (::geteuid() != 0) {
        m_error = "needs root to give a copy of the program its capability";
        return;
    }
    if (!account) {
        m_error = "needs the account nobody";
        return;
    }
    // setcap is needed only when capabilities are asked for; a copy that only gets a mode, such as
    // 04755, needs none.
    if (!capabilities.empty() && ::access(kSetcap, X_OK) != 0) {
        m_error = std::string("needs ") + kSetcap + " (Debian package libcap2-bin)";
        return;
    }
    std::string pattern =
        (std::filesystem::temp_directory_path() / "taverin-probe-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so pattern holds the real folder name once it
    // succeeds.
    if (::mkdtemp(pattern.data()) == nullptr) {
        m_error = "cannot make a folder: " + errorText(errno);
        return;
    }
    // Set as soon as the folder exists, so the destructor removes it even when a later step fails.
    m_folder = pattern;
    struct statvfs filesystem
    {
    };
    // A nosuid mount would let the copy run without its capability or set-user-ID bit, so the copy
    // is refused; a failing statvfs is not treated as an error.
    if (::statvfs(m_folder.c_str(), &filesystem) == 0 && (filesystem.f_flag & ST_NOSUID) != 0) {
        m_error = m_folder + " is on a file system mounted nosuid, which ignores file "
                             "capabilities and set-user-ID bits";
        return;
    }
    m_path = m_folder + "/" + std::filesystem::path(program).filename().string();
    std::error_code error;
    if (!std::filesystem::copy_file(program, m_path, error)) {
        m_error = "cannot copy " + program + ": " + error.message();
        return;
    }
    // Only the folder goes to nobody; the copy, made while the effective user is root, stays
    // root's.
    if (::chown(m_folder.c_str(), account->uid, account->gid) != 0 ||
        ::chmod(m_folder.c_str(), 0755) != 0 || ::chmod(m_path.c_str(), mode) != 0) {
        m_error = "cannot set the copy's owners and modes: " + errorText(errno);
        return;
    }
    // On failure the copy stays in place, but ok() reports false.
    if (!capabilities.empty() && run({kSetcap, capabilities, m_path}) != 0)
        m_error = "setcap " + capabilities + " " + m_path + " failed";
}

ProgramCopy::~ProgramCopy()
{
    // Empty when the constructor stopped before mkdtemp; the error_code overload keeps remove_all
    // from throwing.
    if (!m_folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
}

// Changes the supplementary groups, then the group IDs, then the user IDs: once the user is nobody
// the groups could no longer be changed. The saved IDs stay 0 so the destructor can regain root.
AsNobody::AsNobody()
{
    const std::optional<Account> account = nobody();
    if (!account) {
        m_error = "needs the account nobody";
        return;
    }
    // getgroups(0, nullptr) answers the count, a failure becomes an empty list, and the second
    // call fills it for the destructor to restore.
    m_groups.resize(std::size_t(std::max(0, ::getgroups(0, nullptr))));
    if (::getgroups(int(m_groups.size()), m_groups.data()) < 0) {
        m_error = "cannot read the supplementary groups: " + errorText(errno);
        return;
    }
    // glibc changes every thread of the process, as the kernel keeps the IDs per thread.
    if (::setgroups(1, &account->gid) != 0 || ::setresgid(account->gid, account->gid, 0) != 0 ||
        ::setresuid(account->uid, account->uid, 0) != 0)
        m_error = "cannot run as nobody: " + errorText(errno);
}

// The user ID goes back first because only a root user may then reset the group IDs and
// supplementary groups; abort ends the run rather than letting it go on under the wrong IDs.
AsNobody::~AsNobody()
{
    // Back to root through the saved user ID, which kept root's capabilities permitted.
    if (::setresuid(0, 0, 0) != 0 || ::setresgid(0, 0, 0) != 0 ||
        ::setgroups(m_groups.size(), m_groups.data()) != 0)
        std::abort();
}

std::unique_ptr<platform::ProbeProgramIcmpProber> probeProgramAsNobody(const std::string &program,
                                                                       std::string *whyNot)
{
    std::unique_ptr<platform::ProbeProgramIcmpProber> prober;
    {
        // The prober is built while the process runs as nobody; leaving this scope makes the
        // process root again before available() is asked. whyNot must not be null, as both failure
        // paths write it.
        const AsNobody nobody;
        if (!nobody.ok()) {
            *whyNot = nobody.error();
            return nullptr;
        }
        prober = std::make_unique<platform::ProbeProgramIcmpProber>(program);
    }
    if (!prober->available()) {
        *whyNot = prober->unavailableReason();
        return nullptr;
    }
    return prober;
}

std::string becomeNobody()
{
    const std::optional<Account> account = nobody();
    if (!account)
        return "needs the account nobody";
    // Groups are set before the user for the same reason as in AsNobody; with the saved IDs set as
    // well, nothing returns to root.
    if (::setgroups(1, &account->gid) != 0 ||
        ::setresgid(account->gid, account->gid, account->gid) != 0 ||
        ::setresuid(account->uid, account->uid, account->uid) != 0)
        return "cannot become nobody: " + errorText(errno);
    return {};
}

std::string statusField(const std::string &process, const std::string &field)
{
    std::ifstream status("/proc/" + process + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // rfind at position 0 matches only at the line's start, and the colon keeps a name from
        // matching a longer one; for "NoNewPrivs:\t0" and field NoNewPrivs it skips the tab and
        // answers "0".
        if (line.rfind(field + ":", 0) == 0) {
            const std::size_t value = line.find_first_not_of(" \t", field.size() + 1);
            return value == std::string::npos ? std::string() : line.substr(value);
        }
    }
    // A missing file or field gives an empty string.
    return {};
}

} // namespace testsupport
