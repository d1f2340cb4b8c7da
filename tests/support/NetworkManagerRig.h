#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace testsupport {

// A NetworkManager of the test's own: the test process moves into network and mount
// namespaces of its own, puts tmpfs over every place NetworkManager, its plugins, pppd
// and polkit write (/run, /var/lib/NetworkManager, /etc/NetworkManager, polkit's rules
// folder) and a fresh read-only sysfs over /sys (so NetworkManager takes links as ready
// without udev), then starts a private system bus (DBUS_SYSTEM_BUS_ADDRESS points the
// test at it), polkitd and NetworkManager, and activates a base connection on veth0
// (192.0.2.1/24, gateway 192.0.2.2 on its peer veth1) so VPN activations have a source
// connection. Nothing of it is seen outside the test process and its children; all goes
// when the process ends.
//
// polkit allows root everything; `unprivilegedUser` gets, by a rule of the rig's own,
// what NetworkManager's policy gives an active local session (allow_active), or nothing
// when started with PolkitGrant::None.
class NetworkManagerRig
{
public:
    enum class PolkitGrant { ActiveSession, None };

    static constexpr const char *Gateway = "192.0.2.2";
    static constexpr const char *unprivilegedUser = "nobody";

    NetworkManagerRig();
    ~NetworkManagerRig();
    NetworkManagerRig(const NetworkManagerRig &) = delete;
    NetworkManagerRig &operator=(const NetworkManagerRig &) = delete;

    // Sets everything up; false with the reason where it cannot run (not root, packages
    // missing: scripts/setup --for-tests) or did not come up.
    bool start(PolkitGrant grant, QString *whyNot);
    // Rewrites the rig's polkit rule and waits until polkitd has read it again.
    bool grant(PolkitGrant grant);
    // Turns this process (a child of the test, in the rig's namespaces) into
    // `unprivilegedUser`, without any capability; false when it cannot.
    static bool becomeUnprivilegedUser();

    QString busAddress() const { return m_busAddress; }
    // The folder on the rig's /run where stand-ins and the rig keep their files.
    QString folder() const;

    // Puts `replacement` over `target` (a file) in the rig's mount namespace; NetworkManager
    // and what it starts see it from their next start of that program on.
    bool bindOver(const QString &replacement, const QString &target, QString *whyNot);
    // Takes back what bindOver put over `target`.
    bool unbind(const QString &target);
    // Makes the stand-in pppd (standin-nm-pppd) the pppd that NetworkManager's plugins
    // start, acting out `scenario` from then on; empty, or why it could not.
    QString useStandInPppd(const QString &scenario);
    bool standInPppdInPlace() const { return m_standInPppdInPlace; }
    bool stopNetworkManager();
    // Freezes NetworkManager (SIGSTOP) so that it answers nothing, or thaws it.
    void freezeNetworkManager(bool frozen);
    bool startNetworkManager(QString *whyNot);
    // Stops and starts NetworkManager, and activates the base connection again (which takes
    // veth0's routes down and up).
    bool restartNetworkManager(QString *whyNot);
    // Hides the VPN plugins (an empty folder over their .name files) and restarts
    // NetworkManager, which then knows neither.
    bool hidePlugins(QString *whyNot);

    // nmcli against the rig's NetworkManager, as root; its output, or empty on failure.
    QString nmcli(const QStringList &arguments, int *exitCode = nullptr) const;
    // What NetworkManager logged so far.
    QString networkManagerLog() const;

private:
    bool waitForBusName(const QString &name, int timeoutMs) const;
    bool activateBaseConnection(QString *whyNot);

    QString m_busAddress;
    std::unique_ptr<QProcess> m_bus;
    std::unique_ptr<QProcess> m_polkit;
    std::unique_ptr<QProcess> m_networkManager;
    bool m_standInPppdInPlace = false;
};

} // namespace testsupport
