#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Short reasons for the error codes the dialers on this side produce, and the status
// texts for the dial states; both dialers answer errorText() and statusText() with them.
std::u16string dialerErrorText(std::uint32_t code);
std::u16string dialStateText(std::uint16_t state);

// What a user is told when the kernel has no PPP (device: the PPP device that is missing):
// pppd, under either dialer, cannot run then, and the dial fails before it starts.
std::u16string noKernelPppText(const std::string &device);

} // namespace platform
