/*
 * Asks the kernel for this process's capability sets through capget and tests the CAP_NET_ADMIN
 * bit of the effective set; if the call fails, the answer is false.
 */
#include "platform/routing/NetAdminCapability.h"

#include <array>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

bool holdsNetAdminCapability()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 splits each set into 32-bit words, and CAP_TO_INDEX selects the word that holds
    // the bit.
    std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> sets{};
    if (::syscall(SYS_capget, &header, sets.data()) != 0)
        return false;
    return (sets[CAP_TO_INDEX(CAP_NET_ADMIN)].effective & CAP_TO_MASK(CAP_NET_ADMIN)) != 0;
}

} // namespace platform
