// taverin-probe: sends ICMP echoes for the Taverin client where the client may not open an
// ICMP socket itself. It is installed with the file capability cap_net_raw+ep, opens its raw
// ICMP socket at start, gives up every capability, and then serves the client's requests on
// standard input and output (see platform/icmp/ProbeProtocol.h). It takes no arguments,
// reads no environment and no file.
//
// Exit status: 0 when its input ended, 1 when it cannot probe (its greeting says why) or
// cannot read, 2 on anything that is not a request or on arguments, 3 when it was started
// with privileges it refuses (as root, set-user-ID or set-group-ID, or with capabilities
// beyond CAP_NET_RAW) or cannot give them up.

#include "platform/icmp/LinuxIcmpProber.h"
#include "probe/Privileges.h"
#include "probe/ProbeServer.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

enum ExitStatus { Refused = 3, Usage = 2 };

void reportOnStandardError(const std::string &line)
{
    std::fprintf(stderr, "taverin-probe: %s\n", line.c_str());
}

} // namespace

int main(int argc, char **)
{
    // Nothing but the three standard descriptors is the program's business.
    ::close_range(3, ~0U, 0);
    // A client that has gone shows as the end of the input, not as a signal.
    std::signal(SIGPIPE, SIG_IGN);
    if (argc > 1) {
        reportOnStandardError("takes no arguments: the Taverin client starts it");
        return Usage;
    }
    // Refused, it ends at once: nothing more runs with the privileges it was given, not
    // even the handlers of exit().
    if (const std::string refused = probe::refusedPrivileges(); !refused.empty()) {
        reportOnStandardError("refuses to run: " + refused);
        ::_exit(Refused);
    }
    platform::LinuxIcmpProber::OpenedSocket socket =
        platform::LinuxIcmpProber::openSocket(platform::LinuxIcmpProber::SocketChoice::RawOnly);
    if (const std::string failed = probe::dropPrivileges(); !failed.empty()) {
        reportOnStandardError(failed);
        ::_exit(Refused);
    }

    probe::ProbeServer server(STDIN_FILENO, STDOUT_FILENO);
    if (socket.fd < 0) {
        server.greet({false, 0, socket.error, socket.unavailableReason});
        return probe::ProbeServer::CannotServe;
    }
    platform::LinuxIcmpProber::Environment environment;
    environment.report = reportOnStandardError;
    environment.completionsRan = [&server] { server.sendResults(); };
    probe::ProbeServer::Ending ending = probe::ProbeServer::InputEnded;
    {
        platform::LinuxIcmpProber prober(std::move(socket), std::move(environment));
        if (!prober.available()) {
            server.greet({false, 0, EIO, prober.unavailableReason()});
            return probe::ProbeServer::CannotServe;
        }
        server.greet({true, platform::kProbeProtocolVersion, 0, {}});
        ending = server.serve(prober);
    }
    // The probes still out when the input ended were cancelled as the prober closed.
    server.sendResults();
    return ending;
}
