/*
 * Builds the settings of a NetworkManager VPN profile from a dial entry, and registers the D-Bus
 * types these maps need. It also marks a process by its pid and /proc start time, so a later start
 * can tell whether that process still runs; comparing the start time keeps a reused pid from
 * counting as the same process.
 */
#include "platform/networkmanager/NmProfile.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QFile>
#include <QStringList>

#include <unistd.h>

namespace platform {

namespace {

QString yes()
{
    return QStringLiteral("yes");
}

// Field 22 of /proc/PID/stat (the start time in clock ticks since boot); empty when the
// process does not exist.
QString processStartTime(const QString &pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = stat.readAll();
    // The command name in parentheses may hold blanks; the fields after it do not.
    const qsizetype nameEnd = line.lastIndexOf(')');
    if (nameEnd < 0)
        return {};
    // mid(nameEnd + 2) skips ") ", which leaves field 3 at index 0, so field 22 is at index 19.
    const QList<QByteArray> fields = line.mid(nameEnd + 2).split(' ');
    // After the name come the state (field 3) ... start time (field 22).
    return fields.size() > 19 ? QString::fromLatin1(fields.at(19)) : QString();
}

} // namespace

// Must run before any NmSettings, NmStringMap or NmDictionaryList is sent or read over D-Bus.
void registerNmTypes()
{
    qDBusRegisterMetaType<NmStringMap>();
    qDBusRegisterMetaType<NmSettings>();
    qDBusRegisterMetaType<NmDictionaryList>();
}

// Each authentication method not required gets a refuse key, and EAP is always refused; e.g. an
// entry requiring only MS-CHAPv2 gets refuse-eap, refuse-pap, refuse-chap and refuse-mschap.
NmSettings nmProfileSettings(const NmProfileRequest &request)
{
    const DialEntry &entry = request.entry;
    NmStringMap data;
    data.insert(QStringLiteral("gateway"), QString::fromStdU16String(entry.host));
    if (!request.dialUser.isEmpty())
        data.insert(QStringLiteral("user"), request.dialUser);
    data.insert(QStringLiteral("password-flags"), QStringLiteral("2"));
    data.insert(QStringLiteral("refuse-eap"), yes());
    if (!entry.requirePap)
        data.insert(QStringLiteral("refuse-pap"), yes());
    if (!entry.requireChap)
        data.insert(QStringLiteral("refuse-chap"), yes());
    if (!entry.requireMsChap)
        data.insert(QStringLiteral("refuse-mschap"), yes());
    if (!entry.requireMsChap2)
        data.insert(QStringLiteral("refuse-mschapv2"), yes());
    if (request.requireMppe)
        data.insert(QStringLiteral("require-mppe"), yes());
    if (!entry.softwareCompression) {
        data.insert(QStringLiteral("nobsdcomp"), yes());
        data.insert(QStringLiteral("nodeflate"), yes());
    }
    if (!entry.headerCompression)
        data.insert(QStringLiteral("no-vj-comp"), yes());
    // Without echoes pppd would not notice a server that has gone away.
    data.insert(QStringLiteral("lcp-echo-interval"), QStringLiteral("30"));
    // With an echo every 30 s and 4 misses allowed, pppd drops a silent server after about two
    // minutes.
    data.insert(QStringLiteral("lcp-echo-failure"), QStringLiteral("4"));

    NmSettings settings;
    settings.insert(QStringLiteral("connection"),
                    {{QStringLiteral("id"), request.name},
                     {QStringLiteral("uuid"), request.uuid},
                     {QStringLiteral("type"), QStringLiteral("vpn")},
                     {QStringLiteral("autoconnect"), false},
                     {QStringLiteral("permissions"),
                      QStringList{QStringLiteral("user:") + request.localUser}}});
    settings.insert(QStringLiteral("vpn"),
                    {{QStringLiteral("service-type"), entry.strategy == VpnStrategy::L2tpOnly
                                                          ? NmProfileKeys::L2tpService
                                                          : NmProfileKeys::PptpService},
                     {QStringLiteral("data"), QVariant::fromValue(data)}});
    settings.insert(QStringLiteral("ipv4"), {{QStringLiteral("method"), QStringLiteral("auto")},
                                             {QStringLiteral("never-default"), false}});
    settings.insert(QStringLiteral("ipv6"), {{QStringLiteral("method"), QStringLiteral("ignore")}});
    settings.insert(
        QStringLiteral("user"),
        {{QStringLiteral("data"),
          QVariant::fromValue(NmStringMap{{NmProfileKeys::OwnerMark, request.ownerMark}})}});
    return settings;
}

QString nmProcessMark()
{
    const QString pid = QString::number(::getpid());
    // The start time is empty when /proc cannot be read, which makes nmProcessRuns refuse the
    // mark.
    return pid + u' ' + processStartTime(pid);
}

// A mark counts as running only if its pid is a number and /proc still shows the same start time,
// so an exited process or a reused pid compares unequal.
bool nmProcessRuns(const QString &mark)
{
    const QStringList parts = mark.split(u' ');
    if (parts.size() < 2 || parts.at(0).isEmpty() || parts.at(1).isEmpty())
        return false;
    bool number = false;
    parts.at(0).toUInt(&number);
    return number && processStartTime(parts.at(0)) == parts.at(1);
}

NmStringMap nmStringMap(const QVariant &value)
{
    // Values straight from D-Bus arrive as a QDBusArgument and are demarshalled; a map already
    // built locally is taken as it is.
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<NmStringMap>(value.value<QDBusArgument>());
    return value.value<NmStringMap>();
}

} // namespace platform
