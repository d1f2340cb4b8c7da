#pragma once

#include "platform/networkmanager/NmProfile.h"

#include <QDBusContext>
#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>

#include <map>
#include <mutex>

namespace platform {

// The secret agent through which the dial password reaches NetworkManager at each
// activation and nowhere else: profiles carry password-flags 2 ("not saved"), so
// NetworkManager asks the agents of the profile's user for it (GetSecrets) and keeps it
// only for that activation. It answers only NetworkManager itself (the bus name's current
// owner), only for the profiles given to it, only with the "vpn" setting's password.
//
// Lives on a thread of its own, so that it answers while the GUI thread blocks in a call.
class NmSecretAgent : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager.SecretAgent")

public:
    static constexpr const char *ObjectPath = "/org/freedesktop/NetworkManager/SecretAgent";

    void give(const QString &profilePath, const QString &password);
    void forget(const QString &profilePath);
    // The unique bus name NetworkManager has now; requests from anyone else are refused.
    void setNetworkManagerOwner(const QString &uniqueName);

public slots:
    NmSettings GetSecrets(const platform::NmSettings &connection,
                          const QDBusObjectPath &connectionPath, const QString &settingName,
                          const QStringList &hints, uint flags);
    void CancelGetSecrets(const QDBusObjectPath &connectionPath, const QString &settingName);
    void SaveSecrets(const platform::NmSettings &connection, const QDBusObjectPath &connectionPath);
    void DeleteSecrets(const platform::NmSettings &connection,
                       const QDBusObjectPath &connectionPath);

private:
    std::mutex m_mutex;                     // guards the fields below
    std::map<QString, QString> m_passwords; // profile path → password
    QString m_networkManager;
};

} // namespace platform
