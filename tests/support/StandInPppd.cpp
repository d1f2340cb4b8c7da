/*
 * Builds a PppdDialer whose phone book, secrets files, resolver files, runtime folders, programs,
 * PPP device and interface counters are all paths inside one temporary folder. Its pppd and pptp
 * are shell scripts written there, and counters for ppp7 are filed under net. setOutcome turns a
 * SimulatedDialer outcome into a pppd script through pppdScript and writeProgram. The constructor
 * calls setOutcome with a default outcome, so a pppd program exists before the first dial.
 */
#include "support/StandInPppd.h"

#include "platform/dialer/PppdExitStatus.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <sys/wait.h>

namespace testsupport {

namespace {

using Outcome = platform::SimulatedDialer::Outcome;

// Formats a duration as seconds with three decimals, as `sleep` takes it: 1500 ms gives "1.500".
QByteArray seconds(std::chrono::milliseconds duration)
{
    return QByteArray::number(double(duration.count()) / 1000.0, 'f', 3);
}

// The exit status with which pppd reports `code`.
int exitStatusFor(std::uint32_t code)
{
    // Tries every exit status from 0 to 255 and keeps the first whose error matches;
    // W_EXITCODE(status, 0) builds the wait status of a normal exit, which is what
    // errorForPppdExit decodes.
    for (int status = 0; status < 256; ++status)
        if (platform::errorForPppdExit(W_EXITCODE(status, 0)) == code)
            return status;
    // No status maps to `code`, so the test cannot be played and stops here.
    qFatal("no pppd exit status gives the error %u", code);
}

QByteArray pppdScript(const Outcome &outcome)
{
    // The lines pppd prints while the link comes up, with the wait `outcome.after` between
    // connecting and authenticating.
    const QByteArray linkUp = "echo 'Using interface ppp7'\n"
                              "echo 'Connect: ppp7 <--> /dev/pts/9'\n"
                              "sleep " +
                              seconds(outcome.after) +
                              "\n"
                              "echo 'MS-CHAP authentication succeeded'\n"
                              "echo 'local  IP address 10.8.0.2'\n"
                              "echo 'remote IP address 10.8.0.1'\n";
    // Keeps the script running after the link is up, until the dialer ends the process.
    const QByteArray runOn = "while :; do sleep 1; done\n";
    switch (outcome.kind) {
    case Outcome::Kind::Connect:
        return linkUp + runOn;
    case Outcome::Kind::ConnectThenDrop:
        // 1000 ms up and 300 ms drop give "sleep 1.000", the link lines, "sleep 0.300", then exit
        // status 16.
        return linkUp + "sleep " + seconds(outcome.dropAfter) + "\necho 'Modem hangup'\nexit 16\n";
    case Outcome::Kind::NeverFinish:
        // Prints the connect lines only and never authenticates, so the dial stays in progress.
        return "echo 'Using interface ppp7'\necho 'Connect: ppp7 <--> /dev/pts/9'\n" + runOn;
    case Outcome::Kind::Fail:
        return "echo 'Using interface ppp7'\nsleep " + seconds(outcome.after) +
               "\necho 'the dial fails'\nexit " +
               QByteArray::number(exitStatusFor(outcome.errorCode)) + "\n";
    }
    // Reached only for a kind outside the four above; the script is then just the shebang line.
    return {};
}

} // namespace

StandInPppd::StandInPppd()
{
    if (!m_dir.isValid())
        qFatal("cannot make a temporary folder for the stand-in pppd");
    // Every file and folder the dialer touches points into m_dir, and changeRoutes is off, so the
    // machine's routing table is left alone.
    platform::PppdDialerOptions options;
    options.peersFolder = path("peers").toStdString();
    options.chapSecretsFile = path("ppp/chap-secrets").toStdString();
    options.papSecretsFile = path("ppp/pap-secrets").toStdString();
    options.janitor = TAVERIN_DIAL_JANITOR_BUILT;
    options.peerDnsFile = path("ppp/resolv.conf").toStdString();
    options.resolverFile = path("resolv.conf").toStdString();
    options.pppdPidFolder = path("run").toStdString();
    options.changeRoutes = false;
    options.pppd = path("pppd").toStdString();
    options.pptp = path("pptp").toStdString();
    options.xl2tpd = path("xl2tpd").toStdString();
    options.pppDevice = path("ppp-device").toStdString();
    options.netStatistics = path("net").toStdString();
    options.runtimeFolder = path("run").toStdString();
    // A pptp that always exits 1, and an empty executable file as the PPP device.
    writeProgram("pptp", "#!/bin/sh\nexit 1\n");
    writeProgram("ppp-device", "");
    // Each counter holds 1500; the check on write compares against the five bytes of "1500\n".
    QDir().mkpath(path("net/ppp7/statistics"));
    for (const char *counter : {"tx_bytes", "rx_bytes"}) {
        QFile file(path("net/ppp7/statistics/") + counter);
        if (!file.open(QIODevice::WriteOnly) || file.write("1500\n") != 5)
            qFatal("cannot write the stand-in interface counters");
    }
    m_dialer = std::make_unique<platform::PppdDialer>(options);
    setOutcome({});
}

StandInPppd::~StandInPppd() = default;

void StandInPppd::setOutcome(const Outcome &outcome)
{
    writeProgram("pppd", "#!/bin/sh\n" + pppdScript(outcome));
}

// Through a new file renamed into place: a shell still running the old script reads it as
// it goes and must not see it change.
void StandInPppd::writeProgram(const QString &name, const QByteArray &script)
{
    // Written beside the target so that rename stays within one filesystem and replaces the file
    // in a single step.
    const QString next = path(name + ".new");
    QFile file(next);
    // Owner read, write and execute are set before the rename, so the program is runnable as soon
    // as it appears under its name.
    if (!file.open(QIODevice::WriteOnly) || file.write(script) != script.size() ||
        !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        qFatal("cannot write the stand-in %s", qPrintable(name));
    file.close();
    if (::rename(QFile::encodeName(next).constData(), QFile::encodeName(path(name)).constData()) !=
        0)
        qFatal("cannot put the stand-in %s in place", qPrintable(name));
}

} // namespace testsupport
