// A stand-in for pppd as NetworkManager's PPTP plugin starts it, for the NetworkManager
// dialer's tests on a kernel without PPP: put over /usr/sbin/pppd in the test rig's mount
// namespace. It talks to the plugin over the rig's bus the way pppd's NetworkManager
// plugin does, so the real NetworkManager and the real PPTP plugin see a real-looking
// pppd. What it does comes from FOLDER/pppd-scenario (FOLDER: /run/taverin-rig):
//   exit N          asks the plugin for the secrets, then exits with status N
//   up              ... then makes the interface ppp0 (one end of a veth pair, without ARP,
//                   as this kernel has no PPP) with 10.64.0.2 and reports it
//                   (SetIp4Config); stays until SIGTERM, then exits 0
//   up-drop MS      as "up", but the link goes down by itself after MS ms (exit 16)
//   hold            asks for the secrets, then waits (the dial stays in progress) until
//                   SIGTERM, then exits 0
// Each start appends its arguments as one line to FOLDER/pppd-calls, and the user name
// and password the plugin gave to FOLDER/pppd-secrets.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>

namespace {

const QString Folder = QStringLiteral("/run/taverin-rig");
volatile std::sig_atomic_t terminated = 0;

void onTerminate(int)
{
    terminated = 1;
}

QString readFile(const QString &name)
{
    QFile file(Folder + u'/' + name);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

void appendFile(const QString &name, const QString &line)
{
    QFile file(Folder + u'/' + name);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write((line + u'\n').toUtf8());
}

void ip(const QStringList &arguments)
{
    QProcess::execute(QStringLiteral("/usr/sbin/ip"), arguments);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::signal(SIGTERM, onTerminate);
    appendFile(QStringLiteral("pppd-calls"), app.arguments().mid(1).join(u' '));

    const QStringList scenario = readFile(QStringLiteral("pppd-scenario")).split(u' ');
    const QString service = qEnvironmentVariableIsSet("NM_DBUS_SERVICE_PPTP")
                                ? qEnvironmentVariable("NM_DBUS_SERVICE_PPTP")
                                : QStringLiteral("org.freedesktop.NetworkManager.pptp");
    QDBusConnection bus = QDBusConnection::connectToBus(readFile(QStringLiteral("bus-address")),
                                                        QStringLiteral("pppd"));
    const auto pluginCall = [&](const QString &method, const QList<QVariant> &arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            service, QStringLiteral("/org/freedesktop/NetworkManager/pptp/ppp"),
            QStringLiteral("org.freedesktop.NetworkManager.pptp.ppp"), method);
        message.setArguments(arguments);
        return bus.call(message, QDBus::Block, 10000);
    };

    const QDBusMessage secrets = pluginCall(QStringLiteral("NeedSecrets"), {});
    if (secrets.type() == QDBusMessage::ReplyMessage && secrets.arguments().size() == 2)
        appendFile(QStringLiteral("pppd-secrets"), secrets.arguments().at(0).toString() + u'\n' +
                                                       secrets.arguments().at(1).toString());
    else
        appendFile(QStringLiteral("pppd-secrets"),
                   QStringLiteral("(none) ") + secrets.errorMessage());

    if (scenario.value(0) == QLatin1String("exit"))
        return scenario.value(1).toInt();
    if (scenario.value(0) == QLatin1String("hold")) {
        while (terminated == 0)
            QThread::msleep(20);
        return 0;
    }

    ip({"link", "add", "ppp0", "type", "veth", "peer", "name", "ppp0-far"});
    ip({"link", "set", "ppp0", "arp", "off"});
    ip({"addr", "add", "10.64.0.2", "peer", "10.64.0.1", "dev", "ppp0"});
    ip({"link", "set", "ppp0-far", "up"});
    ip({"link", "set", "ppp0", "up"});
    const QVariantMap config{
        {QStringLiteral("tundev"), QStringLiteral("ppp0")},
        {QStringLiteral("address"), QVariant::fromValue(quint32(::inet_addr("10.64.0.2")))},
        {QStringLiteral("ptp"), QVariant::fromValue(quint32(::inet_addr("10.64.0.1")))},
        {QStringLiteral("prefix"), QVariant::fromValue(quint32(32))},
        {QStringLiteral("mtu"), QVariant::fromValue(quint32(1400))}};
    pluginCall(QStringLiteral("SetIp4Config"), {config});

    const int dropAfterMs =
        scenario.value(0) == QLatin1String("up-drop") ? scenario.value(1).toInt() : -1;
    for (int waited = 0; terminated == 0 && (dropAfterMs < 0 || waited < dropAfterMs); waited += 20)
        QThread::msleep(20);
    ip({"link", "del", "ppp0"});
    return terminated != 0 ? 0 : 16;
}
