/*
 * Builds the per-dial folder an L2TP call runs from. create() checks the entry name, the server
 * and the folder path, then reads the option lines of the entry's peer file. It replaces any old
 * folder with a fresh owner-only one and writes the xl2tpd configuration, the pppd options file,
 * an empty secrets file and an empty pppd log. Each file is created new with owner-only mode. The
 * object owns the folder, so a failure after the folder exists returns null and the destructor
 * removes it, as it also does when a finished dial drops the object.
 */
#include "platform/dialer/L2tpRuntime.h"

#include "platform/dialer/DialTargetRules.h"
#include "platform/dialer/PppdSyntax.h"
#include "platform/settings/TextCodec.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace platform {

namespace {

bool isPlainPath(const std::string &path)
{
    return !path.empty() && std::all_of(path.begin(), path.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '/' || c == '.' || c == '_' || c == '+' || c == '-';
    });
}

// Creates the file afresh, readable by its owner only.
bool writePrivateFile(const std::filesystem::path &file, const std::string &contents,
                      std::string &error)
{
    // O_EXCL makes creation fail if the file already exists, and O_NOFOLLOW makes it fail if the
    // name is a symbolic link, so each file is one this call made, with mode 0600 from the start.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0) {
        error = "cannot create " + file.string() + ": " + std::generic_category().message(errno);
        return false;
    }
    std::size_t written = 0;
    while (written < contents.size()) {
        const ssize_t got = ::write(fd, contents.data() + written, contents.size() - written);
        // A write interrupted by a signal is retried, and a short write continues from where it
        // stopped.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            error = "cannot write " + file.string() + ": " + std::generic_category().message(errno);
            ::close(fd);
            return false;
        }
        written += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return true;
}

// The lines of the peer file that pppd reads as options; comments and blanks stay behind.
bool readOptionLines(const std::filesystem::path &peerFile, std::string &options)
{
    std::ifstream in(peerFile, std::ios::binary);
    if (!in)
        return false;
    // A line is kept unchanged when splitPppdWords finds at least one word in it.
    for (std::string line; std::getline(in, line);)
        if (!splitPppdWords(line).empty())
            options += line + '\n';
    // Only a file that cannot be opened, or a stream error, fails; an empty peer file gives no
    // options and still succeeds.
    return !in.bad();
}

} // namespace

std::unique_ptr<L2tpRuntime> L2tpRuntime::create(std::filesystem::path folder, const L2tpCall &call,
                                                 std::string &error)
{
    if (!isValidEntryName(call.entryName) || !isValidHost(call.server)) {
        error = "the entry name or server is not acceptable";
        return nullptr;
    }
    if (!isPlainPath(folder.string())) {
        error = "the runtime folder " + folder.string() + " is not a plain path";
        return nullptr;
    }
    std::string pppOptions;
    if (!readOptionLines(call.peerFile, pppOptions)) {
        error = "cannot read " + call.peerFile.string();
        return nullptr;
    }

    std::error_code ec;
    // Errors from these two calls are ignored. The mkdir below fails if the old folder is still
    // there or the parent is missing, and it reports that failure.
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), S_IRWXU) != 0) {
        error = "cannot create " + folder.string() + ": " + std::generic_category().message(errno);
        return nullptr;
    }
    // From here on the destructor removes what was made.
    std::unique_ptr<L2tpRuntime> runtime(new L2tpRuntime(std::move(folder)));
    ::chmod(runtime->m_folder.c_str(), S_IRWXU); // the umask may have taken more

    const std::filesystem::path options = runtime->m_folder / "options.pppd";
    std::string config;
    // With localPort 40000 the file starts "[global]\nport = 40000\n"; without a local port no
    // [global] section is written.
    if (call.localPort)
        config += "[global]\nport = " + std::to_string(*call.localPort) + "\n";
    // The server need not authenticate itself; pppd's options say how we authenticate.
    config += "[lac " + utf16ToUtf8(call.entryName) + "]\n" + "lns = " + utf16ToUtf8(call.server) +
              "\n" +
              "autodial = yes\n"
              "redial = no\n"
              "require authentication = no\n"
              "ppp debug = no\n"
              "pppoptfile = " +
              options.string() + "\n";
    for (const std::string &option : call.pppOptions)
        pppOptions += option + "\n";
    // The log path is quoted as one pppd word. logfile and linkname come after the peer file's
    // lines and the call's options.
    pppOptions += "logfile " + quotePppdWord(runtime->pppdLog().string()) + "\n";
    pppOptions += "linkname " + call.linkName + "\n";
    // The writes short-circuit: the first failing one sets `error` and stops the rest. Returning
    // null destroys runtime, and with it the folder and any files already written.
    if (!writePrivateFile(runtime->m_folder / "xl2tpd.conf", config, error) ||
        !writePrivateFile(options, pppOptions, error) ||
        !writePrivateFile(runtime->m_folder / "l2tp-secrets", {}, error) ||
        !writePrivateFile(runtime->pppdLog(), {}, error))
        return nullptr;
    return runtime;
}

L2tpRuntime::~L2tpRuntime()
{
    std::error_code ec;
    std::filesystem::remove_all(m_folder, ec);
}

std::vector<std::string> L2tpRuntime::xl2tpdArguments() const
{
    return {"-D",
            "-c",
            (m_folder / "xl2tpd.conf").string(),
            "-s",
            (m_folder / "l2tp-secrets").string(),
            "-p",
            (m_folder / "xl2tpd.pid").string(),
            "-C",
            (m_folder / "l2tp-control").string()};
}

} // namespace platform
