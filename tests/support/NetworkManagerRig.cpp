#include "support/NetworkManagerRig.h"

#include "support/NetworkNamespace.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QXmlStreamReader>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace testsupport {

namespace {

// Lives under /run, which start covers with a tmpfs, so the bus socket, the logs, the pppd
// scenario and the empty plugin folder exist only in the rig's mount namespace.
const QString RigFolder = QStringLiteral("/run/taverin-rig");
const QString SystemPppd = QStringLiteral("/usr/sbin/pppd");
const QString NetworkManagerProgram = QStringLiteral("/usr/sbin/NetworkManager");
const QString BusProgram = QStringLiteral("/usr/bin/dbus-daemon");
const QString PolkitProgram = QStringLiteral("/usr/lib/polkit-1/polkitd");
const QString PluginFolder = QStringLiteral("/usr/lib/NetworkManager/VPN");
const QString PolicyFile =
    QStringLiteral("/usr/share/polkit-1/actions/org.freedesktop.NetworkManager.policy");
// Sits in a folder that start covers with a tmpfs, so this rule is the only polkit rule present.
const QString RulesFile = QStringLiteral("/etc/polkit-1/rules.d/50-taverin-rig.rules");

QString systemError(const QString &what)
{
    // Reads errno, so it has to be called straight after the failing system call.
    return what + QStringLiteral(": ") + QString::fromUtf8(std::strerror(errno));
}

bool writeFile(const QString &path, const QString &text)
{
    QFile file(path);
    // True only if every UTF-8 byte was written; a short write counts as a failure.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(text.toUtf8()) == text.toUtf8().size();
}

bool mountTmpfs(const QString &where, QString *whyNot)
{
    // The mount point has to exist first. The mkpath result is not checked, so a missing folder
    // surfaces as the mount's error. Mode 0755 lets the unprivileged user read but not write.
    QDir().mkpath(where);
    if (::mount("tmpfs", where.toLocal8Bit().constData(), "tmpfs", 0, "mode=0755") == 0)
        return true;
    *whyNot = systemError(QStringLiteral("cannot mount a tmpfs over ") + where);
    return false;
}

// A polkit rule that answers `user` for NetworkManager's actions as the policy answers an
// active local session (allow_active), read from the installed policy.
QString activeSessionRule(const QString &user)
{
    QFile policy(PolicyFile);
    // An unreadable policy gives an empty rule, so the rules file is left empty and nothing is
    // granted.
    if (!policy.open(QIODevice::ReadOnly))
        return {};
    QXmlStreamReader xml(&policy);
    QString action;
    QStringList cases;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        // Each <action> sets the current id, and a later <allow_active> is mapped for that id. For
        // example, "auth_admin_keep" gives "id": polkit.Result.AUTH_ADMIN_KEEP. Values missing
        // from the map are dropped, so those actions stay NOT_HANDLED.
        if (xml.name() == QLatin1String("action"))
            action = xml.attributes().value(QLatin1String("id")).toString();
        else if (xml.name() == QLatin1String("allow_active") && !action.isEmpty()) {
            static const QMap<QString, QString> results{
                {QStringLiteral("yes"), QStringLiteral("YES")},
                {QStringLiteral("no"), QStringLiteral("NO")},
                {QStringLiteral("auth_admin"), QStringLiteral("AUTH_ADMIN")},
                {QStringLiteral("auth_admin_keep"), QStringLiteral("AUTH_ADMIN_KEEP")},
                {QStringLiteral("auth_self"), QStringLiteral("AUTH_SELF")},
                {QStringLiteral("auth_self_keep"), QStringLiteral("AUTH_SELF_KEEP")}};
            // readElementText consumes the element up to its end tag, so the loop resumes after
            // it.
            const QString result = results.value(xml.readElementText().trimmed());
            if (!result.isEmpty())
                cases << QStringLiteral("        \"%1\": polkit.Result.%2,").arg(action, result);
        }
    }
    // Other users, and actions with no mapped result, get NOT_HANDLED, which leaves them to
    // polkit's own defaults.
    return QStringLiteral("polkit.addRule(function(action, subject) {\n"
                          "    if (subject.user != \"%1\")\n"
                          "        return polkit.Result.NOT_HANDLED;\n"
                          "    var activeSession = {\n%2\n    };\n"
                          "    return activeSession[action.id] || polkit.Result.NOT_HANDLED;\n"
                          "});\n")
        .arg(user, cases.join(u'\n'));
}

} // namespace

NetworkManagerRig::NetworkManagerRig() = default;

NetworkManagerRig::~NetworkManagerRig()
{
    // Stops NetworkManager first, then polkitd, then the bus both of them use. Each gets
    // terminate, up to 5 s, then kill and a further 2 s wait.
    for (auto *process : {m_networkManager.get(), m_polkit.get(), m_bus.get()}) {
        if (process != nullptr && process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(5000))
                process->kill();
            process->waitForFinished(2000);
        }
    }
}

QString NetworkManagerRig::folder() const
{
    return RigFolder;
}

bool NetworkManagerRig::start(PolkitGrant grant, QString *whyNot)
{
    // The unshare and mount calls below need root. Without it start reports why and starts
    // nothing.
    if (::geteuid() != 0) {
        *whyNot = QStringLiteral("needs root: NetworkManager runs in namespaces of the test's own");
        return false;
    }
    for (const QString &program : {NetworkManagerProgram, BusProgram, PolkitProgram,
                                   PluginFolder + QStringLiteral("/nm-pptp-service.name"),
                                   PluginFolder + QStringLiteral("/nm-l2tp-service.name")}) {
        // Stops at the first missing daemon or VPN plugin name file and gives the setup hint.
        if (!QFileInfo::exists(program)) {
            *whyNot = program + QStringLiteral(" is missing: run scripts/setup --for-tests "
                                               "(network-manager, network-manager-pptp, "
                                               "network-manager-l2tp, dbus-daemon, polkitd)");
            return false;
        }
    }
    // Never on the machine's own network or bus: namespaces first, then nothing is shared.
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        *whyNot = systemError(QStringLiteral("cannot make namespaces"));
        return false;
    }
    // Making every mount recursively private keeps the tmpfs and bind mounts made below from
    // propagating back into the host's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        *whyNot = systemError(QStringLiteral("cannot make the mounts private"));
        return false;
    }
    // Covers the host's runtime state, NetworkManager profiles and state, and polkit rules with
    // empty folders. The rig folder under /run is therefore made only after this.
    for (const QString &where :
         {QStringLiteral("/run"), QStringLiteral("/var/lib/NetworkManager"),
          QStringLiteral("/etc/NetworkManager"), QStringLiteral("/etc/polkit-1/rules.d")}) {
        if (!mountTmpfs(where, whyNot))
            return false;
    }
    // A fresh sysfs shows this namespace's interfaces, so /sys/class/net/veth1 exists for the test
    // to read.
    if (::mount("sysfs", "/sys", "sysfs", MS_RDONLY, nullptr) != 0) {
        *whyNot = systemError(QStringLiteral("cannot mount sysfs"));
        return false;
    }
    QDir().mkpath(RigFolder);
    QDir().mkpath(QStringLiteral("/etc/NetworkManager/system-connections"));
    QDir().mkpath(QStringLiteral("/run/lock"));

    // The chain stops at the first failed write. NetworkManager keeps its files in keyfiles,
    // leaves DNS and the hostname alone, makes no automatic profiles, manages veth0 and ignores
    // veth1, the gateway side. The bus lets any user own names, send and receive, so polkit alone
    // decides what the unprivileged user may do.
    const bool configured =
        writeFile(QStringLiteral("/etc/NetworkManager/NetworkManager.conf"),
                  QStringLiteral("[main]\nplugins=keyfile\ndns=none\nrc-manager=unmanaged\n"
                                 "hostname-mode=none\nno-auto-default=*\n"
                                 "[logging]\nlevel=INFO\n"
                                 "[device-veth0]\nmatch-device=interface-name:veth0\nmanaged=1\n"
                                 "[device-veth1]\nmatch-device=interface-name:veth1\n"
                                 "managed=0\n")) &&
        writeFile(RigFolder + QStringLiteral("/bus.conf"),
                  QStringLiteral(
                      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                      "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/"
                      "busconfig.dtd\">\n<busconfig><type>system</type>"
                      "<listen>unix:path=%1/bus</listen><auth>EXTERNAL</auth>"
                      "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                      "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                      "</policy></busconfig>\n")
                      .arg(RigFolder)) &&
        writeFile(RulesFile, grant == PolkitGrant::ActiveSession
                                 ? activeSessionRule(unprivilegedUser)
                                 : QString());
    if (!configured) {
        *whyNot = QStringLiteral("cannot write the rig's configuration");
        return false;
    }
    for (const QStringList &ip :
         {QStringList{"link", "add", "veth0", "type", "veth", "peer", "name", "veth1"},
          QStringList{"link", "set", "lo", "up"}, QStringList{"link", "set", "veth1", "up"},
          QStringList{"addr", "add", QStringLiteral("%1/24").arg(Gateway), "dev", "veth1"}}) {
        // veth1 holds Gateway/24 and stays unmanaged; veth0 gets its address later from the base
        // profile. The loop stops at the first failing ip command and reports its output.
        const IpResult result = runIp(ip);
        if (result.exitCode != 0) {
            *whyNot = QStringLiteral("ip %1: %2").arg(ip.join(u' '), result.output);
            return false;
        }
    }

    m_bus = std::make_unique<QProcess>();
    m_bus->start(BusProgram,
                 {QStringLiteral("--config-file=") + RigFolder + QStringLiteral("/bus.conf"),
                  QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    // With --print-address the bus writes its address once it is listening, so the first readable
    // output marks it as up, and readLine takes that line.
    if (!m_bus->waitForReadyRead(10000)) {
        *whyNot = QStringLiteral("the private bus did not start: ") +
                  QString::fromUtf8(m_bus->readAllStandardError());
        return false;
    }
    m_busAddress = QString::fromUtf8(m_bus->readLine()).trimmed();
    // Set in this process's environment, which QProcess children inherit by default. polkitd,
    // NetworkManager, nmcli and the test's client processes therefore all use the private bus as
    // their system bus.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_busAddress.toUtf8());
    writeFile(RigFolder + QStringLiteral("/bus-address"), m_busAddress);

    m_polkit = std::make_unique<QProcess>();
    m_polkit->setProcessChannelMode(QProcess::MergedChannels);
    m_polkit->setStandardOutputFile(RigFolder + QStringLiteral("/polkitd.log"));
    m_polkit->start(PolkitProgram, {QStringLiteral("--no-debug")});
    // waitForBusName connects to m_busAddress, so it only works once the address has been read
    // above.
    if (!waitForBusName(QStringLiteral("org.freedesktop.PolicyKit1"), 10000)) {
        *whyNot = QStringLiteral("polkitd did not come up");
        return false;
    }
    // NetworkManager starts after polkitd so that polkit can answer its checks on callers.
    return startNetworkManager(whyNot) && activateBaseConnection(whyNot);
}

bool NetworkManagerRig::grant(PolkitGrant grant)
{
    // None writes a file that holds only a comment, so no rule applies and polkit's defaults
    // decide.
    if (!writeFile(RulesFile, grant == PolkitGrant::ActiveSession
                                  ? activeSessionRule(unprivilegedUser)
                                  : QStringLiteral("// nothing granted\n")))
        return false;
    // polkitd reloads its rules when the folder changes, a moment later.
    QThread::msleep(1500);
    return true;
}

bool NetworkManagerRig::becomeUnprivilegedUser()
{
    const passwd *account = ::getpwnam(unprivilegedUser);
    // Groups are dropped and the gid set before the uid. Once the uid is no longer root, the
    // process can no longer change its groups or gid.
    return account != nullptr && ::setgroups(0, nullptr) == 0 && ::setgid(account->pw_gid) == 0 &&
           ::setuid(account->pw_uid) == 0;
}

bool NetworkManagerRig::bindOver(const QString &replacement, const QString &target, QString *whyNot)
{
    if (::mount(replacement.toLocal8Bit().constData(), target.toLocal8Bit().constData(), nullptr,
                MS_BIND, nullptr) == 0)
        return true;
    *whyNot = systemError(QStringLiteral("cannot put %1 over %2").arg(replacement, target));
    return false;
}

bool NetworkManagerRig::unbind(const QString &target)
{
    // MNT_DETACH detaches the mount even while the file is in use. Only SystemPppd clears the
    // flag, so the next useStandInPppd binds it again.
    if (::umount2(target.toLocal8Bit().constData(), MNT_DETACH) != 0)
        return false;
    if (target == SystemPppd)
        m_standInPppdInPlace = false;
    return true;
}

QString NetworkManagerRig::useStandInPppd(const QString &scenario)
{
    QFile file(RigFolder + QStringLiteral("/pppd-scenario"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(scenario.toUtf8()) != scenario.toUtf8().size())
        return QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString());
    QString whyNot;
    // The scenario file is rewritten on every call, but the bind mount is made only once until
    // unbind. If binding fails, the flag stays false and the returned text gives the reason.
    if (!m_standInPppdInPlace)
        m_standInPppdInPlace = bindOver(QStringLiteral(STANDIN_NM_PPPD), SystemPppd, &whyNot);
    return whyNot;
}

bool NetworkManagerRig::stopNetworkManager()
{
    // A daemon that was never started, or has already stopped, counts as stopped.
    if (!m_networkManager || m_networkManager->state() == QProcess::NotRunning)
        return true;
    m_networkManager->terminate();
    if (!m_networkManager->waitForFinished(10000)) {
        m_networkManager->kill();
        m_networkManager->waitForFinished(5000);
    }
    return m_networkManager->state() == QProcess::NotRunning;
}

void NetworkManagerRig::freezeNetworkManager(bool frozen)
{
    // SIGSTOP and SIGCONT pause and resume the daemon without ending it. When it is not running,
    // processId is 0 and no signal is sent.
    if (m_networkManager && m_networkManager->processId() > 0)
        ::kill(pid_t(m_networkManager->processId()), frozen ? SIGSTOP : SIGCONT);
}

bool NetworkManagerRig::startNetworkManager(QString *whyNot)
{
    m_networkManager = std::make_unique<QProcess>();
    m_networkManager->setProcessChannelMode(QProcess::MergedChannels);
    // Opened in append mode, so the log of a restarted daemon follows the earlier one and
    // networkManagerLog shows both.
    m_networkManager->setStandardOutputFile(RigFolder + QStringLiteral("/NetworkManager.log"),
                                            QIODevice::Append);
    m_networkManager->start(NetworkManagerProgram,
                            {QStringLiteral("--no-daemon"), QStringLiteral("--debug")});
    if (!waitForBusName(QStringLiteral("org.freedesktop.NetworkManager"), 20000)) {
        *whyNot =
            QStringLiteral("NetworkManager did not come up: ") + networkManagerLog().right(2000);
        return false;
    }
    // Wait for its start-up to complete (devices known), as nmcli sees it.
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        // The bus name shows up before start-up finishes, so this polls nmcli every 100 ms, for up
        // to 20 s, until it reports "running".
        if (nmcli({QStringLiteral("-t"), QStringLiteral("-f"), QStringLiteral("RUNNING"),
                   QStringLiteral("general")})
                .trimmed() == QLatin1String("running"))
            return true;
        QThread::msleep(100);
    }
    *whyNot = QStringLiteral("NetworkManager did not finish starting");
    return false;
}

bool NetworkManagerRig::restartNetworkManager(QString *whyNot)
{
    // Short-circuits: if the old daemon does not stop, no second one is started. A new daemon is
    // followed by activating base again.
    return stopNetworkManager() && startNetworkManager(whyNot) && activateBaseConnection(whyNot);
}

bool NetworkManagerRig::hidePlugins(QString *whyNot)
{
    const QString empty = RigFolder + QStringLiteral("/no-plugins");
    QDir().mkpath(empty);
    // Bind-mounts an empty folder over the VPN plugin folder, then restarts NetworkManager so that
    // the new daemon starts with no plugins present.
    if (::mount(empty.toLocal8Bit().constData(), PluginFolder.toLocal8Bit().constData(), nullptr,
                MS_BIND, nullptr) != 0) {
        *whyNot = systemError(QStringLiteral("cannot hide the plugins"));
        return false;
    }
    return restartNetworkManager(whyNot);
}

QString NetworkManagerRig::nmcli(const QStringList &arguments, int *exitCode) const
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("/usr/bin/nmcli"), arguments);
    // Waits up to 20 s. exitCode is -1 on a timeout or a crash, and the output is empty if the
    // process has not finished.
    const bool finished = process.waitForFinished(20000);
    if (exitCode != nullptr)
        *exitCode =
            finished && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return finished ? QString::fromUtf8(process.readAll()) : QString();
}

QString NetworkManagerRig::networkManagerLog() const
{
    QFile log(RigFolder + QStringLiteral("/NetworkManager.log"));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

bool NetworkManagerRig::waitForBusName(const QString &name, int timeoutMs) const
{
    const QString connectionName = QStringLiteral("taverin-rig-probe");
    bool found = false;
    {
        // A named connection can be dropped by name afterwards. The scope ends this copy before
        // disconnectFromBus. A failed connection ends the loop at once, which gives false.
        QDBusConnection bus = QDBusConnection::connectToBus(m_busAddress, connectionName);
        const QDeadlineTimer deadline(timeoutMs);
        while (bus.isConnected() && !deadline.hasExpired()) {
            if (bus.interface()->isServiceRegistered(name)) {
                found = true;
                break;
            }
            QThread::msleep(50);
        }
    }
    QDBusConnection::disconnectFromBus(connectionName);
    return found;
}

bool NetworkManagerRig::activateBaseConnection(QString *whyNot)
{
    int code = 0;
    // After a restart NetworkManager still has the in-memory profile under /run.
    QString output = nmcli({"--wait", "15", "connection", "up", "base"}, &code);
    if (code == 0)
        return true;
    output = nmcli({"connection", "add", "type", "ethernet", "ifname", "veth0", "con-name", "base",
                    "ipv4.method", "manual", "ipv4.addresses", "192.0.2.1/24", "ipv4.gateway",
                    Gateway, "ipv6.method", "disabled", "save", "no"},
                   &code);
    if (code == 0)
        output = nmcli({"--wait", "15", "connection", "up", "base"}, &code);
    if (code != 0)
        *whyNot = QStringLiteral("the base connection did not come up: ") + output;
    return code == 0;
}

} // namespace testsupport
