#pragma once

#include "platform/dialer/TunnelRoutes.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace platform {

// The fixed facts of one pppd dial that its janitor needs: the entry, pppd's link name,
// and where the files are. The janitor gets them on its command line.
struct DialPlaces
{
    std::u16string entryName;
    std::string linkName; // pppd's linkname, taverin-HANDLE
    std::filesystem::path peersFolder;
    std::filesystem::path chapSecretsFile;
    std::filesystem::path papSecretsFile;
    std::filesystem::path peerDnsFile;
    std::filesystem::path resolverFile;
    std::filesystem::path runtimeFolder; // L2TP runtime folders are made only below it
    std::filesystem::path pppdPidFolder;
    std::chrono::milliseconds endingGrace{10000};

    std::vector<std::string> arguments() const;
    // Empty when an argument is missing, unknown or malformed.
    static std::optional<DialPlaces> fromArguments(const std::vector<std::string> &arguments);
};

// What one dial has made, as its janitor learns it from the dialer, one record (a line)
// at a time:
//   route DESTINATION GATEWAY INTERFACE-INDEX   the host route to the server was pinned
//   unroute                                     and removed again
//   starting COMMAND                            pppd (PPTP) or xl2tpd (L2TP) is about to
//                                               start with this command line
//   program PID                                 and was started
//   pty COMMAND                                 pppd's pty command, the pptp client's
//   folder PATH                                 an L2TP attempt's runtime folder was made
//   interface NAME                              pppd chose the tunnel's interface
//   new-peer-dns-file                           pppd's usepeerdns file was not there before
//   end                                         the dial is over and put everything back
// clearAway() ends the dial as a hang-up would and removes what it made.
class DialRemains
{
public:
    explicit DialRemains(DialPlaces places) : m_places(std::move(places)) {}

    // False for a record that is not one of the above; it changes nothing.
    bool take(std::string_view record);
    // The dialer said "end": there is nothing to clear away.
    bool dismissed() const { return m_dismissed; }

    // The entry's peer file and secrets lines go at once (the client, started again, may
    // write them anew soon). Then SIGTERM to pppd (for L2TP the pppd xl2tpd started;
    // xl2tpd once that one has ended), so that it ends the link and puts back the
    // resolver; what still runs after the grace is killed, and the pptp client's call
    // manager is ended. Then the host route, the resolver's copy (when pppd's script did
    // not put it back), pppd's usepeerdns file when the dial made it and the runtime
    // folder go.
    void clearAway();

private:
    // A process as it was when its record came: the pid with the start time it had, so
    // that a later process given the same pid is never taken for it.
    struct Process
    {
        pid_t pid = 0;
        unsigned long long startTime = 0;
    };

    bool isRunning(const Process &process) const;
    std::optional<Process> startedProgram() const;
    void endProcesses();

    DialPlaces m_places;
    std::optional<TunnelRoutes::HostRoute> m_route;
    std::optional<Process> m_program;
    // Said before the start: a client killed while it started the program never said
    // its pid, yet the program runs.
    std::string m_startingCommand;
    std::string m_ptyCommand;
    std::filesystem::path m_folder;
    std::string m_interfaceName;
    bool m_newPeerDnsFile = false;
    bool m_dismissed = false;
};

} // namespace platform
