#pragma once

#include "platform/dialer/DialRemains.h"

#include <filesystem>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

// The janitor of one pppd dial: the program taverin-dial-janitor, started per dial in a
// session of its own so that it outlives the client. As the dial makes something, the
// dialer tells it here, one record of DialRemains at a time, over a socket; should the
// socket close before dismiss() (the client crashed, was killed, or ended without
// hanging up), the janitor ends the dial's programs and removes what it made by itself.
//
// Used by one thread at a time: the dial's notifier, then whoever destroys it.
class DialJanitor
{
public:
    // Empty, with `error` set, when the program cannot be started.
    static std::unique_ptr<DialJanitor> start(const std::filesystem::path &program,
                                              const DialPlaces &places, std::string &error);
    // Dismisses it.
    ~DialJanitor();
    DialJanitor(const DialJanitor &) = delete;
    DialJanitor &operator=(const DialJanitor &) = delete;

    void routePinned(const TunnelRoutes::HostRoute &route);
    void routeRemoved();
    // Before the start, so that a client killed while it starts the program leaves the
    // janitor a way to find it.
    void programStarting(const std::filesystem::path &program,
                         const std::vector<std::string> &arguments);
    void programStarted(pid_t pid);
    void ptyCommand(const std::string &command);
    void runtimeFolder(const std::filesystem::path &folder);
    void interfaceChosen(const std::string &interfaceName);
    void peerDnsFileIsNew();
    // The dial is over and has put back what it changed: the janitor ends without
    // touching anything, and is waited for.
    void dismiss();

    pid_t pid() const { return m_pid; }

private:
    DialJanitor(pid_t pid, int socket) : m_pid(pid), m_socket(socket) {}

    void tell(const std::string &record);

    const pid_t m_pid;
    int m_socket; // -1 once dismissed
};

} // namespace platform
