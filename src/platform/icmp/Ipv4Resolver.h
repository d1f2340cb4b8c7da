#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct Ipv4Resolution
{
    bool resolved = false;
    std::uint32_t address = 0; // network byte order
    std::string reason;        // why not, when not resolved
};

// A dotted IPv4 address as it is, else the first IPv4 address the system's resolver gives
// for the name. Blocks for as long as the resolver takes.
Ipv4Resolution resolveIpv4(const std::string &host);

} // namespace platform
