#pragma once

#include "platform/dialer/Dialer.h"

#include <QMap>
#include <QString>
#include <QVariantMap>

namespace platform {

// A connection profile as NetworkManager's D-Bus API passes it: setting name → property
// name → value (a{sa{sv}}).
using NmSettings = QMap<QString, QVariantMap>;
// String maps such as vpn.data and user.data (a{ss}).
using NmStringMap = QMap<QString, QString>;

// Lists of dictionaries such as Ip4Config's AddressData (aa{sv}).
using NmDictionaryList = QList<QVariantMap>;

// Registers these types with QtDBus; call before any bus traffic.
void registerNmTypes();

namespace NmProfileKeys {
// The user-data key that marks a profile as this client's own; its value names the
// process that wrote it (NmProcessMark), so that a later start can tell leftovers.
inline const QString OwnerMark = QStringLiteral("taverin.owner");
inline const QString PptpService = QStringLiteral("org.freedesktop.NetworkManager.pptp");
inline const QString L2tpService = QStringLiteral("org.freedesktop.NetworkManager.l2tp");
} // namespace NmProfileKeys

// What one profile is made of.
struct NmProfileRequest
{
    QString name; // the entry name, also the profile's id
    QString uuid; // chosen once, when the profile is first written
    DialEntry entry;
    QString dialUser;        // the user name the server checks; may be empty until known
    QString localUser;       // the login name of the user the profile is private to
    QString ownerMark;       // nmProcessMark() and the dialer's own number
    bool requireMppe = true; // see NetworkManagerDialer about encryption
};

// The in-memory VPN profile for a phone-book entry: the PPTP or L2TP plugin by the
// entry's strategy, private to localUser, never starting by itself, carrying the default
// route, and with the password asked for at each activation (never stored):
//   vpn.data: gateway, user, password-flags 2 (not saved), refuse-eap, refuse-pap/chap/
//             mschap/mschapv2 for each method the entry does not allow, require-mppe
//             (when requireMppe), nobsdcomp + nodeflate (no software compression),
//             no-vj-comp (no header compression), lcp-echo-interval 30 + failure 4
//   ipv4: method auto, never-default false; ipv6: ignore; user.data: the owner mark.
NmSettings nmProfileSettings(const NmProfileRequest &request);

// The mark of this process: its id and start time, unique on this machine until it
// reboots (which also ends in-memory profiles).
QString nmProcessMark();
// Whether the process a mark names (it may carry more words after those two) still runs.
bool nmProcessRuns(const QString &mark);

// vpn.data (or user.data) of settings read back over D-Bus, whose inner maps arrive
// undecoded.
NmStringMap nmStringMap(const QVariant &value);

} // namespace platform

Q_DECLARE_METATYPE(platform::NmSettings)
Q_DECLARE_METATYPE(platform::NmStringMap)
Q_DECLARE_METATYPE(platform::NmDictionaryList)
