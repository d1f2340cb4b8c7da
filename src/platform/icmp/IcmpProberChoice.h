#pragma once

#include "platform/icmp/IcmpProber.h"

#include <functional>
#include <memory>
#include <string>

namespace platform {

// The least privileged prober that works for this process, in this order: its own datagram
// ICMP socket where net.ipv4.ping_group_range admits its groups; its own raw socket where it
// already holds CAP_NET_RAW (as root); else the probe program at probeProgram, when that
// greets ready (installed with its capability). Without any of them a prober that is not
// available, whose reason tells all three. report is told of the probers' trouble later.
std::unique_ptr<IcmpProber>
makeLeastPrivilegedIcmpProber(const std::string &probeProgram,
                              const std::function<void(const std::string &)> &report);

} // namespace platform
