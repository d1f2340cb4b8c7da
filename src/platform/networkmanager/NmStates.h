#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// NetworkManager's numbers for a VPN connection (org.freedesktop.NetworkManager.VPN.
// Connection, signal VpnStateChanged(state, reason)) and for an active connection
// (org.freedesktop.NetworkManager.Connection.Active, signal StateChanged(state, reason)),
// as NetworkManager 1.42 sends them. Both signals carry the same reasons.
namespace NmVpnState {
constexpr std::uint32_t Unknown = 0;
constexpr std::uint32_t Prepare = 1;
constexpr std::uint32_t NeedAuth = 2;
constexpr std::uint32_t Connect = 3;
constexpr std::uint32_t IpConfigGet = 4;
constexpr std::uint32_t Activated = 5; // also while it deactivates
constexpr std::uint32_t Failed = 6;
constexpr std::uint32_t Disconnected = 7;
} // namespace NmVpnState

namespace NmActiveState {
constexpr std::uint32_t Unknown = 0;
constexpr std::uint32_t Activating = 1;
constexpr std::uint32_t Activated = 2;
constexpr std::uint32_t Deactivating = 3;
constexpr std::uint32_t Deactivated = 4;
} // namespace NmActiveState

namespace NmReason {
constexpr std::uint32_t Unknown = 0;
constexpr std::uint32_t None = 1;
constexpr std::uint32_t UserDisconnected = 2;
constexpr std::uint32_t DeviceDisconnected = 3;
constexpr std::uint32_t ServiceStopped = 4;
constexpr std::uint32_t IpConfigInvalid = 5;
constexpr std::uint32_t ConnectTimeout = 6;
constexpr std::uint32_t ServiceStartTimeout = 7;
constexpr std::uint32_t ServiceStartFailed = 8;
constexpr std::uint32_t NoSecrets = 9;
constexpr std::uint32_t LoginFailed = 10;
constexpr std::uint32_t ConnectionRemoved = 11;
constexpr std::uint32_t DependencyFailed = 12;
constexpr std::uint32_t DeviceRealizeFailed = 13;
constexpr std::uint32_t DeviceRemoved = 14;
} // namespace NmReason

// The dial state a VPN state stands for while a dial goes on, in dial order:
//
//   NetworkManager            dial state        what happens
//   Prepare                   PortOpened        the plugin service is being started
//   NeedAuth                  ConnectDevice     secrets are asked for (our agent answers)
//   Connect                   Authenticate      the plugin's pppd connects and logs in
//   IpConfigGet               Authenticated     the link is up, addresses are being set
//
// None for the others: Connected comes from the active connection's state Activated,
// because NetworkManager also sends the VPN state Activated while a connection ends.
std::optional<std::uint16_t> dialStateForVpnState(std::uint32_t vpnState);

// The remote-access code of a dial that NetworkManager ended (VPN state Failed or
// Disconnected, or the active connection Deactivated) with `reason`:
//
//   reason                     code  why
//   LoginFailed                691   the plugin's pppd ended with its "login failed" status
//   NoSecrets                  691   no password reached NetworkManager
//   ServiceStartFailed,        633   the plugin service could not be started: the VPN
//     ServiceStartTimeout              "device" is missing
//   ConnectTimeout             678   no link within the profile's time limit
//   IpConfigInvalid            720   the link came up without usable IP settings
//   ServiceStopped, Unknown    619   the plugin's pppd ended otherwise. The PPTP and L2TP
//                                    plugins report every other pppd end this way: a
//                                    server that does not answer, a refused password
//                                    (pppd's status 19), refused encryption, a kernel
//                                    without PPP
//   DeviceDisconnected,        619   the physical connection below the VPN went down
//     DeviceRemoved, DependencyFailed
//   UserDisconnected           631   someone else (e.g. the desktop's network menu) ended it
//   ConnectionRemoved          623   the profile was deleted while dialling
//   anything else              619
std::uint32_t rasCodeForNmReason(std::uint32_t reason);

// A short English name of a reason, with its number, for status texts and diagnostics.
std::string nmReasonName(std::uint32_t reason);

// Whether a dial that required encryption and ended with `reason` may have ended because
// the server offers none: the plugins give that end no reason of its own.
bool mayBeRefusedEncryption(std::uint32_t reason);

} // namespace platform
