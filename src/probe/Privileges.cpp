/*
 * Inspects and sheds the process's Linux privileges through the raw capget and capset calls.
 * currentCapabilities() reads the effective, permitted and inheritable sets as 64-bit values.
 * refusedPrivileges() explains why the process should not run as it is: set-ID, root, or
 * capabilities beyond the one it needs. dropPrivileges() clears every set, blocks regaining any
 * through exec, then checks the result.
 */
#include "probe/Privileges.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace probe {

namespace {

// The kernel's sets are two 32-bit words each (version 3).
struct KernelSets
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Zeroed, so passing these sets to capset asks for no capabilities at all.
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
};

std::uint64_t joined(const __user_cap_data_struct (&data)[2], __u32 __user_cap_data_struct::*set)
{
    // Word 0 holds capabilities 0 to 31 and word 1 the rest: data[0] of 0x2000 and data[1] of 0x1
    // give 0x0000000100002000.
    return std::uint64_t{data[0].*set} | (std::uint64_t{data[1].*set} << 32);
}

std::string hex(std::uint64_t bits)
{
    char text[32];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
    return text;
}

} // namespace

CapabilitySets currentCapabilities()
{
    KernelSets sets;
    // A header pid of 0 means the calling thread; on failure every bit is reported set, so callers
    // treat an unreadable set as holding too much.
    if (::syscall(SYS_capget, &sets.header, sets.data) != 0)
        return {~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0}};
    return {joined(sets.data, &__user_cap_data_struct::effective),
            joined(sets.data, &__user_cap_data_struct::permitted),
            joined(sets.data, &__user_cap_data_struct::inheritable)};
}

std::string refusedPrivileges()
{
    uid_t realUser = 0, effectiveUser = 0, savedUser = 0;
    gid_t realGroup = 0, effectiveGroup = 0, savedGroup = 0;
    if (::getresuid(&realUser, &effectiveUser, &savedUser) != 0 ||
        ::getresgid(&realGroup, &effectiveGroup, &savedGroup) != 0)
        return std::string("cannot read its user and group IDs: ") + std::strerror(errno);
    // Real, effective and saved IDs must all agree; any difference means set-ID execution.
    if (realUser != effectiveUser || effectiveUser != savedUser)
        return "it is set-user-ID (user IDs " + std::to_string(realUser) + ", " +
               std::to_string(effectiveUser) + ", " + std::to_string(savedUser) +
               "); it must hold CAP_NET_RAW as a file capability instead";
    if (realGroup != effectiveGroup || effectiveGroup != savedGroup)
        return "it is set-group-ID (group IDs " + std::to_string(realGroup) + ", " +
               std::to_string(effectiveGroup) + ", " + std::to_string(savedGroup) + ")";
    if (realUser == 0)
        return "it runs as root; the client runs it as the desktop user";
    const std::uint64_t allowed = std::uint64_t{1} << kNeededCapability;
    const CapabilitySets sets = currentCapabilities();
    // Only the needed bit may be set in the permitted or effective set; the inheritable set is not
    // checked here.
    if (((sets.permitted | sets.effective) & ~allowed) != 0)
        return "it holds capabilities beyond CAP_NET_RAW (permitted " + hex(sets.permitted) +
               ", effective " + hex(sets.effective) + ")";
    return {};
}

std::string dropPrivileges()
{
    // Kernels before 4.3 have no ambient set, so nothing to clear there.
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
        return std::string("cannot clear the ambient capabilities: ") + std::strerror(errno);
    KernelSets none;
    if (::syscall(SYS_capset, &none.header, none.data) != 0)
        return std::string("cannot give up its capabilities: ") + std::strerror(errno);
    // no_new_privs stops a later exec from gaining capabilities or IDs through file capabilities
    // or set-ID bits.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return std::string("cannot set no_new_privs: ") + std::strerror(errno);
    const CapabilitySets left = currentCapabilities();
    if (left.effective != 0 || left.permitted != 0 || left.inheritable != 0)
        return "still holds capabilities after giving them up (permitted " + hex(left.permitted) +
               ")";
    return {};
}

} // namespace probe
