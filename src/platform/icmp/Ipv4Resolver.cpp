/*
 * Turns a host into one IPv4 address in network byte order. A dotted literal is parsed with no
 * lookup; anything else goes to getaddrinfo, limited to IPv4. Every failure comes back unresolved,
 * with a readable reason instead of an error code.
 */
#include "platform/icmp/Ipv4Resolver.h"

#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace platform {

Ipv4Resolution resolveIpv4(const std::string &host)
{
    Ipv4Resolution resolution;
    // The lookups read up to the first NUL: a host with one inside would pass as its start.
    if (host.find('\0') != std::string::npos) {
        resolution.reason = "cannot resolve a host with a NUL in it";
        return resolution;
    }
    in_addr dotted{};
    if (::inet_pton(AF_INET, host.c_str(), &dotted) == 1) {
        resolution.resolved = true;
        resolution.address = dotted.s_addr;
        return resolution;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // A fixed socket type keeps getaddrinfo from listing each address once per type; only the
    // first entry is read.
    hints.ai_socktype = SOCK_RAW;
    addrinfo *found = nullptr;
    const int error = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (error != 0 || found == nullptr) {
        resolution.reason = "cannot resolve " + host + ": " + ::gai_strerror(error);
        return resolution;
    }
    sockaddr_in address{};
    // With AF_INET, ai_addr holds a sockaddr_in, so this copy stays in bounds; it is taken before
    // freeaddrinfo releases the list.
    std::memcpy(&address, found->ai_addr, sizeof address);
    ::freeaddrinfo(found);
    resolution.resolved = true;
    resolution.address = address.sin_addr.s_addr;
    return resolution;
}

} // namespace platform
