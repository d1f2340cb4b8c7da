/*
 * Checks how pppd failures become dialer error codes. A PppdFailureCause is fed the logged lines
 * in order through readLine, then code() combines what those lines showed with the wait status
 * pppd ended with; errorForPppdExit maps a wait status on its own. Rows whose lines name no cause
 * (a drop, missing kernel support) pin that the exit status alone decides, while lines naming a
 * cause override it. Every row also requires that noted() has a value exactly when line() is
 * non-empty.
 */
#include "platform/dialer/Dialer.h"
#include "platform/dialer/PppdExitStatus.h"

#include <QTest>

#include <sys/wait.h>

using platform::PppdFailureCause;
namespace Errors = platform::DialerErrors;

namespace {

// Puts the exit code where WEXITSTATUS reads it and leaves the signal bits zero, so the status
// reads as a normal exit; exited(19) gives 19 << 8 = 4864.
int exited(int status)
{
    return status << 8; // a wait status as waitpid() reports a normal exit
}

} // namespace

class TestPppdExitStatus : public QObject
{
    Q_OBJECT

private slots:
    // Each row is what pppd and the pptp client printed, and how pppd ended, when the tunnel
    // rig dialled its servers with them.
    void logLinesNameTheCause_data()
    {
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<int>("exitStatus");
        QTest::addColumn<uint>("code");
        QTest::addColumn<bool>("encryptionRefused");

        // The lone "Connection terminated." and the empty server message must still leave the
        // authentication failure as the cause.
        QTest::newRow("MS-CHAPv2 password refused")
            << QStringList{"Connect: ppp0 <--> /dev/pts/0",
                           "MS-CHAP authentication failed: ", "CHAP authentication failed",
                           "Connection terminated."}
            << 19 << uint(Errors::AuthenticationFailure) << false;
        QTest::newRow("MS-CHAPv2 password refused, with the server's message")
            << QStringList{"MS-CHAP authentication failed: E=691 Authentication failure"} << 19
            << uint(Errors::AuthenticationFailure) << false;
        QTest::newRow("PAP password refused")
            << QStringList{"Remote message: Login incorrect", "PAP authentication failed",
                           "Connection terminated."}
            << 19 << uint(Errors::AuthenticationFailure) << false;
        // pppd itself reports the failed MPPE negotiation here, and only in such rows is
        // encryptionRefused expected to be true.
        QTest::newRow("server offers no MPPE")
            << QStringList{"CHAP authentication succeeded",
                           "MPPE required but peer negotiation failed", "Connection terminated."}
            << 10 << uint(Errors::NoRemoteEncryption) << true;
        QTest::newRow("server checks the password without MS-CHAP")
            << QStringList{"PAP authentication succeeded",
                           "MPPE required, but MS-CHAP[v2] nor EAP-TLS auth are performed.",
                           "Connection terminated."}
            << 10 << uint(Errors::NoRemoteEncryption) << true;
        // The same MPPE text arrives inside the peer's LCP termination, so the code is
        // NoRemoteEncryption while encryptionRefused stays false.
        QTest::newRow("server requires MPPE we did not offer")
            << QStringList{"CHAP authentication succeeded",
                           "LCP terminated by peer (MPPE required but peer negotiation failed)",
                           "Modem hangup", "Connection terminated."}
            << 16 << uint(Errors::NoRemoteEncryption) << false;
        // The pptp client's connect failure outranks exit status 16, which on its own would give
        // RemoteDisconnected as in the drop row below.
        QTest::newRow("nothing listens")
            << QStringList{"anon warn[open_inetsock:pptp_callmgr.c:352]: connect: Connection "
                           "refused",
                           "anon fatal[callmgr_main:pptp_callmgr.c:134]: Could not open control "
                           "connection to 203.0.113.99",
                           "anon fatal[open_callmgr:pptp.c:525]: Call manager exited with error "
                           "256",
                           "Modem hangup", "Connection terminated."}
            << 16 << uint(Errors::NoAnswer) << false;
        QTest::newRow("no route to the server")
            << QStringList{"anon warn[open_inetsock:pptp_callmgr.c:352]: connect: Network is "
                           "unreachable",
                           "anon fatal[open_callmgr:pptp.c:525]: Call manager exited with error "
                           "256"}
            << 16 << uint(Errors::NoAnswer) << false;
        // A failed name lookup, with the same exit status 16, must give ServerNameNotResolved
        // rather than NoAnswer.
        QTest::newRow("pptp cannot resolve the name")
            << QStringList{"anon fatal[get_ip_address:pptp.c:472]: getaddrinfo(): Temporary "
                           "failure in name resolution",
                           "Modem hangup", "Connection terminated."}
            << 16 << uint(Errors::ServerNameNotResolved) << false;
        // "MPPE disabled" in an LCP termination must not count as refused encryption; with nothing
        // else noted, status 16 decides.
        QTest::newRow("a drop: the status decides")
            << QStringList{"LCP terminated by peer (MPPE disabled)", "Modem hangup",
                           "Connection terminated."}
            << 16 << uint(Errors::RemoteDisconnected) << false;
        QTest::newRow("no kernel support: the status decides")
            << QStringList{"This system lacks kernel support for PPP."} << 4
            << uint(Errors::DeviceNotAvailable) << false;
        QTest::newRow("echo requests unanswered")
            << QStringList{"No response to 3 echo-requests", "Serial link appears to be "
                                                             "disconnected."}
            << 15 << uint(Errors::RemoteNotResponding) << false;
    }

    void logLinesNameTheCause()
    {
        QFETCH(QStringList, log);
        QFETCH(int, exitStatus);
        QFETCH(uint, code);
        QFETCH(bool, encryptionRefused);
        // A fresh cause per row, so nothing noted in one row carries into the next.
        PppdFailureCause cause;
        for (const QString &line : log)
            cause.readLine(line.toStdString());
        // code() takes a full wait status, not the bare exit code, hence exited().
        QCOMPARE(cause.code(exited(exitStatus)), code);
        QCOMPARE(cause.encryptionRefused(), encryptionRefused);
        QCOMPARE(cause.noted().has_value(), !cause.line().empty());
    }

    void everyExitStatusHasItsCode_data()
    {
        QTest::addColumn<int>("waitStatus");
        QTest::addColumn<uint>("code");
        // Expected code for each exit status 0 to 19, indexed by the status.
        const uint table[] = {619, 619, 619, 5,   633, 619, 633, 633, 678, 800,
                              720, 930, 629, 629, 629, 721, 629, 629, 633, 691};
        for (int status = 0; status < 20; ++status)
            QTest::addRow("exit %d", status) << exited(status) << table[status];
        // A status past the table, and a death by signal, must both fall back to PortDisconnected.
        QTest::newRow("exit 20") << exited(20) << uint(Errors::PortDisconnected);
        // A bare signal number is the wait status of a process killed by that signal, so WIFEXITED
        // is false for this row.
        QTest::newRow("killed") << int(SIGKILL) << uint(Errors::PortDisconnected);
    }

    void everyExitStatusHasItsCode()
    {
        QFETCH(int, waitStatus);
        QFETCH(uint, code);
        QCOMPARE(platform::errorForPppdExit(waitStatus), code);
    }
};

QTEST_GUILESS_MAIN(TestPppdExitStatus)
#include "tst_pppdexitstatus.moc"
