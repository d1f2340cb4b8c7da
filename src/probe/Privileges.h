#pragma once

#include <cstdint>
#include <string>

namespace probe {

// The one capability the program may start with: it opens the raw ICMP socket with it.
constexpr int kNeededCapability = 13; // CAP_NET_RAW

// The capability sets of the calling thread, one bit per capability.
struct CapabilitySets
{
    std::uint64_t effective = 0;
    std::uint64_t permitted = 0;
    std::uint64_t inheritable = 0;
};
CapabilitySets currentCapabilities();

// Why the program refuses to run with the privileges it was started with: as root, set-user-
// or set-group-ID (real and effective IDs differ), or with any capability but CAP_NET_RAW.
// Empty when it may run.
std::string refusedPrivileges();

// Gives up every capability (effective, permitted, inheritable and ambient) and the means to
// gain any again (no_new_privs). Call it before any other thread starts: capabilities belong
// to threads. Empty on success, else what failed.
std::string dropPrivileges();

} // namespace probe
