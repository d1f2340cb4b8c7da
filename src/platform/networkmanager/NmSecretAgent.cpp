/*
 * Keeps the dial passwords of given profiles in a map and hands one to NetworkManager when it
 * calls GetSecrets over D-Bus. give() and forget() fill and empty the map, and
 * setNetworkManagerOwner() records the one bus name whose requests are answered. Every method
 * takes the same mutex, because the agent answers on its own thread while other threads change the
 * map.
 */
#include "platform/networkmanager/NmSecretAgent.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace platform {

void NmSecretAgent::give(const QString &profilePath, const QString &password)
{
    const std::lock_guard lock(m_mutex);
    // Giving a password for a path that already has one replaces it.
    m_passwords.insert_or_assign(profilePath, password);
}

void NmSecretAgent::forget(const QString &profilePath)
{
    const std::lock_guard lock(m_mutex);
    m_passwords.erase(profilePath);
}

void NmSecretAgent::setNetworkManagerOwner(const QString &uniqueName)
{
    const std::lock_guard lock(m_mutex);
    m_networkManager = uniqueName;
}

NmSettings NmSecretAgent::GetSecrets(const NmSettings &, const QDBusObjectPath &connectionPath,
                                     const QString &settingName, const QStringList &, uint)
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_passwords.find(connectionPath.path());
    // A request is refused unless all three hold: the sender is the recorded owner, the path was
    // given, and the setting asked for is "vpn".
    if (message().service() != m_networkManager || found == m_passwords.end() ||
        settingName != QLatin1String("vpn")) {
        // After sendErrorReply QtDBus sends this error in place of a reply, so the empty map
        // returned below is never sent.
        sendErrorReply(QStringLiteral("org.freedesktop.NetworkManager.SecretAgent.NoSecrets"),
                       QStringLiteral("no secrets for this connection"));
        return {};
    }
    const NmStringMap secrets{{QStringLiteral("password"), found->second}};
    // The reply nests three levels deep, setting → property → string map: {"vpn": {"secrets":
    // {"password": …}}}.
    return {{QStringLiteral("vpn"), {{QStringLiteral("secrets"), QVariant::fromValue(secrets)}}}};
}

// The password lives only in this process, so there is nothing to save, cancel or delete.
void NmSecretAgent::CancelGetSecrets(const QDBusObjectPath &, const QString &) {}

void NmSecretAgent::SaveSecrets(const NmSettings &, const QDBusObjectPath &) {}

void NmSecretAgent::DeleteSecrets(const NmSettings &, const QDBusObjectPath &) {}

} // namespace platform
