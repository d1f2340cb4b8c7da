#pragma once

namespace platform {

// Whether this process may change the routing table itself: CAP_NET_ADMIN is in its
// effective set (root has it; a desktop user's process does not).
bool holdsNetAdminCapability();

} // namespace platform
