#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

// What pppd and its helpers may leave running or changed when a link ends, and how to
// find it; the dialer and the janitor of a dial (DialRemains) both use these.

// Interface names come from pppd's output and become paths.
bool isPlainInterfaceName(const std::string &name);

// The processes whose command line, its words joined by blanks, is `command`; one that has
// ended and waits to be reaped has none any more.
std::vector<pid_t> processesRunning(const std::string &command);

// Sends SIGTERM to every process whose command line is `command`. The pptp client forks a
// call manager that can outlive pppd by far; it runs the very command pppd was given as
// its pty, which nothing else runs. With a `grace`, waits that long for them to end,
// signalling a call manager forked meanwhile too, and kills what is left: a call manager
// whose server never answers may wait far longer to close its control connection.
void endPtyLeftovers(const std::string &command,
                     std::chrono::milliseconds grace = std::chrono::milliseconds::zero());

// The pid of the pppd an L2TP dial's xl2tpd started, while it runs: pppd keeps its pid in
// pidFolder/ppp-LINKNAME.pid, and that pid is this dial's pppd only while it runs with the
// options file in the dial's runtime folder.
std::optional<pid_t> l2tpPppd(const std::filesystem::path &pidFolder, const std::string &linkName,
                              const std::filesystem::path &runtimeFolder);

// Puts the resolver back when the script that should have did not run. pppd runs the
// script that puts it back only once the one that changed it has ended; a link that ends
// while that one still runs leaves without it, and the copy it kept
// (RESOLVER.pppd-backup.INTERFACE) stays behind. Gives the script `patience` first.
void restoreResolver(const std::filesystem::path &resolverFile, const std::string &interfaceName,
                     std::chrono::milliseconds patience);

} // namespace platform
