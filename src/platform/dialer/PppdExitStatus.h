#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The dialer error code for the way a pppd process ended before its link came up, as
// waitpid() reports it. pppd's exit statuses map as follows:
//
//   status  pppd's meaning                               code
//   0       ended without error                          619 PortDisconnected
//   1       fatal error                                  619 PortDisconnected
//   2       error in the options                         619 PortDisconnected
//   3       not setuid root and not run by root          5   AccessDenied
//   4       no PPP support in the kernel                 633 DeviceNotAvailable
//   5       ended by SIGINT, SIGTERM or SIGHUP           619 PortDisconnected
//   6       serial port could not be locked              633 DeviceNotAvailable
//   7       serial port could not be opened              633 DeviceNotAvailable
//   8       connect script failed                        678 NoAnswer
//   9       pty command failed (the pptp client)         800 VpnServerUnreachable
//   10      PPP negotiation failed                       720 NoPppProtocols
//   11      the peer failed to authenticate itself       930 AuthenticationServerSilent
//   12      idle time limit reached                      629 RemoteDisconnected
//   13      connect time limit reached                   629 RemoteDisconnected
//   14      callback negotiated                          629 RemoteDisconnected
//   15      peer stopped answering echo requests         721 RemoteNotResponding
//   16      the link hung up                             629 RemoteDisconnected
//   17      loopback detected                            629 RemoteDisconnected
//   18      init script failed                           633 DeviceNotAvailable
//   19      we failed to authenticate ourselves          691 AuthenticationFailure
//   other, or killed by a signal                         619 PortDisconnected
std::uint32_t errorForPppdExit(int waitStatus);

// Reads the log of a pppd (and of the pptp client, whose messages share it) for the cause
// of a dial that fails, since the exit status alone often hides it: the pptp client ends
// with "the link hung up" (16) whether the server refused the connection or its name did
// not resolve. A line naming a cause decides the code; the first such line wins.
//
//   a line holding                                        code     status seen with it
//   "E=691", "authentication failed"                      691      19
//   "MPPE required but peer negotiation failed"           742      10 (we required MPPE,
//                                                                 the server refused it)
//   "MPPE required, but" / "MPPE required but not         742      10 (the server
//     available" (it authenticated us without MS-CHAP)             authenticated by PAP
//                                                                 or CHAP-MD5)
//   "LCP terminated by peer (MPPE required"               742      16 (the server required
//                                                                 MPPE, we did not offer)
//   "Call manager exited with error"                      678      16 (no control
//                                                                 connection: nothing
//                                                                 listens, or no route)
//   "getaddrinfo()", "gethostbyname"                      868      16 (the pptp client
//                                                                 could not resolve)
//   none of them                                          errorForPppdExit()
class PppdFailureCause
{
public:
    void readLine(std::string_view line);

    // The code of the line that named the cause, if one did.
    std::optional<std::uint32_t> noted() const { return m_code; }
    std::uint32_t code(int waitStatus) const;
    // Our own pppd refused to go on without the encryption the server did not give: a dial
    // whose encryption is optional may try again without it.
    bool encryptionRefused() const { return m_encryptionRefused; }
    // The line that named the cause; empty when none did.
    const std::string &line() const { return m_line; }

private:
    std::optional<std::uint32_t> m_code;
    bool m_encryptionRefused = false;
    std::string m_line;
};

} // namespace platform
