/*
 * Finds and clears what a pppd link can leave behind, working from /proc and the file system.
 * processesRunning() matches processes by their whole command line, and endPtyLeftovers() uses it
 * to signal the matches again and again until a deadline. l2tpPppd() checks a pid file against the
 * process it names, and restoreResolver() moves a leftover resolver copy back. None of them
 * reports failure, and an unreadable file reads as empty.
 */
#include "platform/dialer/PppdLeftovers.h"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>
#include <poll.h>

namespace platform {

namespace {

// The pause between looks at /proc, and the step by which restoreResolver() counts its patience.
constexpr int kLookMilliseconds = 50;

// Only the all-digit entries of /proc are processes, so entries such as "self" are skipped.
bool isNumber(const std::string &text)
{
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string readAll(const std::filesystem::path &file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

std::vector<pid_t> processesRunning(const std::string &command)
{
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (!isNumber(name))
            continue;
        // cmdline ends each word with NUL, so "a\0b\0" becomes "a b " and, once trimmed, "a b". A
        // process waiting to be reaped reads as empty and never matches.
        std::string words = readAll(entry.path() / "cmdline");
        std::replace(words.begin(), words.end(), '\0', ' ');
        while (!words.empty() && words.back() == ' ')
            words.pop_back();
        if (words == command)
            found.push_back(std::stoi(name));
    }
    return found;
}

bool isPlainInterfaceName(const std::string &name)
{
    // A name under 16 characters fits the kernel's limit together with its closing NUL. Without
    // '/' or '.', it cannot leave its folder when it becomes part of a path.
    return !name.empty() && name.size() < 16 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
}

void endPtyLeftovers(const std::string &command, std::chrono::milliseconds grace)
{
    // The deadline counts from before the first scan. With zero grace the loop below never runs,
    // so nothing is waited for or killed.
    const auto deadline = std::chrono::steady_clock::now() + grace;
    std::vector<pid_t> running = processesRunning(command);
    for (const pid_t pid : running)
        ::kill(pid, SIGTERM);
    while (!running.empty() && std::chrono::steady_clock::now() < deadline) {
        ::poll(nullptr, 0, kLookMilliseconds);
        std::vector<pid_t> now = processesRunning(command);
        for (const pid_t pid : now)
            if (std::find(running.begin(), running.end(), pid) == running.end())
                ::kill(pid, SIGTERM);
        // Processes that have ended drop out here, so only those still running at the deadline get
        // SIGKILL.
        running = std::move(now);
    }
    if (grace > std::chrono::milliseconds::zero())
        for (const pid_t pid : running)
            ::kill(pid, SIGKILL);
}

std::optional<pid_t> l2tpPppd(const std::filesystem::path &pidFolder, const std::string &linkName,
                              const std::filesystem::path &runtimeFolder)
{
    // With an empty folder the search below would look for just "/", which nearly every command
    // line holds.
    if (runtimeFolder.empty())
        return std::nullopt;
    std::ifstream file(pidFolder / ("ppp-" + linkName + ".pid"));
    pid_t pid = 0;
    if (!(file >> pid) || pid <= 0)
        return std::nullopt;
    const std::string words = readAll("/proc/" + std::to_string(pid) + "/cmdline");
    // The pid file can outlive its pppd, and the pid can be reused, so only a process whose
    // command line names this dial's runtime folder counts. A vanished process reads as empty and
    // fails here.
    if (words.find(runtimeFolder.string() + "/") == std::string::npos)
        return std::nullopt;
    return pid;
}

void restoreResolver(const std::filesystem::path &resolverFile, const std::string &interfaceName,
                     std::chrono::milliseconds patience)
{
    std::error_code ec;
    // Resolving symlinks puts the copy's name beside the real file, and the rename then replaces
    // that file rather than a link to it.
    const std::filesystem::path resolver = std::filesystem::weakly_canonical(resolverFile, ec);
    std::filesystem::path copy = resolver;
    copy += ".pppd-backup." + interfaceName;
    // Waits in 50 ms steps while the copy still exists. A patience of 200 ms allows at most four
    // waits before the copy is moved back here.
    for (int waited = 0; std::filesystem::exists(copy, ec) && waited < patience.count();
         waited += kLookMilliseconds)
        ::poll(nullptr, 0, kLookMilliseconds);
    if (std::filesystem::exists(copy, ec))
        std::filesystem::rename(copy, resolver, ec);
}

} // namespace platform
