/*
 * Reads the rig's settings from environment variables and wraps the ip tool, /proc and files under
 * /etc and /run so tests can inspect routes, resolver, ppp configuration, runtime folder and dial
 * processes. Command output is reduced to whitespace-separated words and a value is taken as the
 * word after a keyword such as dev, via, inet or peer. MachineState takes a snapshot that a test
 * can compare with a later one, printing only what changed; sendBytes pushes traffic to an address
 * and waitFor polls a condition.
 */
#include "TunnelRig.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QThread>

namespace tunnelrig {

namespace {

QString environment(const char *name)
{
    return QString::fromLocal8Bit(qgetenv(name));
}

QStringList words(const QByteArray &text)
{
    // simplified turns every run of whitespace, newlines included, into one space, so output
    // spanning several lines becomes a single word list.
    return QString::fromUtf8(text).simplified().split(u' ', Qt::SkipEmptyParts);
}

QString wordAfter(const QByteArray &text, const QString &word)
{
    const QStringList all = words(text);
    const qsizetype at = all.indexOf(word);
    return at >= 0 && at + 1 < all.size() ? all[at + 1] : QString();
}

} // namespace

bool Rig::fromEnvironment(Rig &rig, QString &whyNot)
{
    rig.user = environment("RIG_USER");
    rig.password = environment("RIG_PASSWORD");
    rig.serverMppe = environment("RIG_SERVER_MPPE");
    rig.serverPlain = environment("RIG_SERVER_PLAIN");
    rig.serverPap = environment("RIG_SERVER_PAP");
    rig.serverL2tp = environment("RIG_SERVER_L2TP");
    rig.serverSilent = environment("RIG_SERVER_SILENT");
    rig.serverCut = environment("RIG_SERVER_CUT");
    rig.serverMute = environment("RIG_SERVER_MUTE");
    rig.nobody = environment("RIG_NOBODY");
    rig.backend = environment("RIG_BACKEND");
    rig.gateway = environment("RIG_GATEWAY");
    rig.physicalInterface = environment("RIG_PHYSICAL");
    rig.sinkPort = environment("RIG_SINK_PORT");
    rig.peerDns1 = environment("RIG_PEER_DNS1");
    rig.peerDns2 = environment("RIG_PEER_DNS2");
    // Only these two decide whether the rig is present; the other variables may stay empty.
    if (rig.serverMppe.isEmpty() || rig.gateway.isEmpty()) {
        whyNot = QStringLiteral("runs only in the tunnel rig's guest (scripts/tunnel-test)");
        return false;
    }
    return true;
}

platform::PppdDialerOptions dialerOptions()
{
    platform::PppdDialerOptions options;
    options.janitor = TAVERIN_DIAL_JANITOR_BUILT;
    return options;
}

QByteArray run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // Waits at most 30 s; a timeout, crash or non-zero exit all give empty output, which callers
    // cannot tell from a command that printed nothing.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput();
}

QByteArray ip(const QStringList &arguments)
{
    return run(QStringLiteral("/usr/sbin/ip"), arguments);
}

QByteArray routes()
{
    // IPv4 routes of the main table only.
    return ip({QStringLiteral("-4"), QStringLiteral("route"), QStringLiteral("show"),
               QStringLiteral("table"), QStringLiteral("main")});
}

QString deviceFor(const QString &address)
{
    return wordAfter(
        ip({QStringLiteral("-4"), QStringLiteral("route"), QStringLiteral("get"), address}),
        QStringLiteral("dev"));
}

QString gatewayFor(const QString &address)
{
    return wordAfter(
        ip({QStringLiteral("-4"), QStringLiteral("route"), QStringLiteral("get"), address}),
        QStringLiteral("via"));
}

QString addressOf(const QString &interfaceName)
{
    return wordAfter(ip({QStringLiteral("-4"), QStringLiteral("-o"), QStringLiteral("addr"),
                         QStringLiteral("show"), QStringLiteral("dev"), interfaceName}),
                     QStringLiteral("inet"));
}

QString peerOf(const QString &interfaceName)
{
    return wordAfter(ip({QStringLiteral("-4"), QStringLiteral("-o"), QStringLiteral("addr"),
                         QStringLiteral("show"), QStringLiteral("dev"), interfaceName}),
                     QStringLiteral("peer"))
        .section(u'/', 0, 0);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // An unreadable file gives the same empty result as an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

MachineState MachineState::now()
{
    MachineState state;
    state.routes = tunnelrig::routes();
    state.resolver = readFile(QStringLiteral("/etc/resolv.conf"));
    QDirIterator ppp(QStringLiteral("/etc/ppp"), QDir::AllEntries | QDir::NoDotAndDotDot,
                     QDirIterator::Subdirectories);
    while (ppp.hasNext()) {
        const QString path = ppp.next();
        state.pppFiles.append(path);
        // A file's contents become another list entry besides its path; sorting afterwards makes
        // two snapshots equal whatever order the directory was walked in.
        if (path.endsWith(QLatin1String("-secrets")) || path.endsWith(QLatin1String(".conf")))
            state.pppFiles.append(QString::fromUtf8(readFile(path)));
    }
    state.pppFiles.sort();
    state.runtime = QDir(QStringLiteral("/run/taverin"))
                        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    state.processes = dialProcesses();
    return state;
}

// Empty when all parts match; each differing part prints this snapshot first, then the other.
QString MachineState::difference(const MachineState &other) const
{
    QStringList differences;
    if (routes != other.routes)
        differences << QStringLiteral("routes:\n%1\nthen:\n%2")
                           .arg(QString::fromUtf8(routes), QString::fromUtf8(other.routes));
    if (resolver != other.resolver)
        differences << QStringLiteral("resolver:\n%1\nthen:\n%2")
                           .arg(QString::fromUtf8(resolver), QString::fromUtf8(other.resolver));
    if (pppFiles != other.pppFiles)
        differences << QStringLiteral("/etc/ppp:\n%1\nthen:\n%2")
                           .arg(pppFiles.join(u'\n'), other.pppFiles.join(u'\n'));
    if (runtime != other.runtime)
        differences << QStringLiteral("/run/taverin: %1, then: %2")
                           .arg(runtime.join(u' '), other.runtime.join(u' '));
    if (processes != other.processes)
        differences << QStringLiteral("processes: %1, then: %2")
                           .arg(processes.join(u' '), other.processes.join(u' '));
    return differences.join(u'\n');
}

QStringList dialProcesses()
{
    QStringList found;
    const QStringList ids =
        QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &id : ids) {
        bool numeric = false;
        // Only numeric entries of /proc are processes.
        id.toInt(&numeric);
        if (!numeric)
            continue;
        QByteArray commandLine = readFile(QStringLiteral("/proc/%1/cmdline").arg(id));
        // cmdline separates arguments with NUL bytes; a process that exited after the listing
        // reads as empty and matches nothing.
        commandLine.replace('\0', ' ');
        // Ours carry the link name, the private runtime folder or the pptp client's flag;
        // the rig's servers and the system's xl2tpd carry none of them.
        if (commandLine.contains("taverin-") || commandLine.contains("/run/taverin") ||
            commandLine.contains("--nolaunchpppd"))
            found.append(QString::fromUtf8(commandLine.trimmed()));
    }
    // Sorted so that two lists compare equal regardless of process ID order.
    found.sort();
    return found;
}

bool sendBytes(const QString &address, const QString &port, qint64 bytes)
{
    QTcpSocket socket;
    // toUShort gives port 0 for text that is not a number.
    socket.connectToHost(address, port.toUShort());
    if (!socket.waitForConnected(10000))
        return false;
    const QByteArray block(64 * 1024, 'x');
    qint64 sent = 0;
    // Whole 64 KiB blocks are written until the count reaches bytes, so the total rounds up:
    // 100000 bytes sends two blocks, 131072 bytes.
    while (sent < bytes) {
        const qint64 written = socket.write(block);
        if (written <= 0)
            return false;
        sent += written;
        // Each block drains before the next, so at most one block is buffered and a stalled
        // connection fails after 30 s.
        while (socket.bytesToWrite() > 0)
            if (!socket.waitForBytesWritten(30000))
                return false;
    }
    socket.disconnectFromHost();
    return socket.state() == QAbstractSocket::UnconnectedState || socket.waitForDisconnected(30000);
}

bool waitFor(const std::function<bool()> &condition, std::chrono::milliseconds limit)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before any sleep and the limit only after it, so a true condition
    // answers at once and a false one can outlast limit by up to one 100 ms poll.
    while (!condition()) {
        if (timer.elapsed() > limit.count())
            return false;
        QThread::msleep(100);
    }
    return true;
}

} // namespace tunnelrig
