/*
 * Runs PppdDialer against shell scripts written into a temporary folder in place of pppd, xl2tpd
 * and the pptp client, with every path in the options pointed there. Each script records its
 * arguments, touches "terminated" on SIGTERM and then runs the case's behaviour. For PPTP, pppd's
 * lines are echoed. For L2TP, `say` appends lines to the pppd log named in the options that xl2tpd
 * received. Tests dial, poll connectState() until a state or error code appears, refresh, and then
 * check recorded arguments, phone-book files and the processes that are left.
 */
#include "platform/dialer/PppdDialer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using platform::ConnectionHandle;
using platform::DialCredentials;
using platform::DialEntry;
using platform::LinkCounters;
using platform::PppdDialer;
using platform::PppdDialerOptions;
namespace Errors = platform::DialerErrors;
namespace States = platform::DialStates;
using namespace std::chrono_literals;

namespace {

// The L2TP entry's name holds a blank, so its xl2tpd section and its quoted remotename line are
// checked with one.
constexpr std::u16string_view kEntry = u"Office";
constexpr std::u16string_view kL2tpEntry = u"Branch Office";
// Limit of each QTRY wait; the 1 s authentication patience and the scripts' sleeps fit well inside
// it.
constexpr int kPatienceMs = 5000;

// What pppd prints while it brings a PPTP link up, as far as the dialer reads it.
const QByteArray kLinkUpLines = "echo 'Using interface ppp7'\n"
                                "echo 'Connect: ppp7 <--> /dev/pts/9'\n"
                                "echo 'CHAP authentication succeeded'\n"
                                "echo 'local  IP address 10.8.0.2'\n"
                                "echo 'remote IP address 10.8.0.1'\n";

// The same progress as pppd of an L2TP dial writes it to its log file.
const QByteArray kL2tpLinkUpLines = "say 'Using interface ppp7'\n"
                                    "say 'Connect: ppp7 <--> /dev/pts/9'\n"
                                    "say 'CHAP authentication succeeded'\n"
                                    "say 'local  IP address 10.8.0.2'\n"
                                    "say 'remote IP address 10.8.0.1'\n";
// Keeps a script running after its lines, as a live link does, until a signal ends it.
const QByteArray kRunOn = "while :; do sleep 1; done\n";

// Entries default to PPTP; callers pass L2tpOnly for the xl2tpd path.
DialEntry entryFor(const QString &host,
                   platform::VpnStrategy strategy = platform::VpnStrategy::PptpOnly)
{
    DialEntry entry;
    entry.host = host.toStdU16String();
    entry.strategy = strategy;
    return entry;
}

QList<QByteArray> linesOf(const QByteArray &text)
{
    // "a\nb\n" splits into "a", "b" and an empty last item, which is dropped so the count equals
    // the number of lines.
    QList<QByteArray> lines = text.split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeExecutable(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        return false;
    // Owner-only rights, with execute, so that the dialer can start the script by its path.
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The words of a line as pppd reads its secrets files, written here apart from the
// dialer's own reader so that the two cannot share a mistake.
QList<QByteArray> pppdWords(const QByteArray &line)
{
    // Scans one line character by character, building `word` and noting in `inWord` that a word
    // has begun, so that a quoted empty string still counts as a word.
    QList<QByteArray> words;
    QByteArray word;
    bool inWord = false;
    char quote = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // A blank outside quotes ends the current word, if any.
        if (quote == 0 && (c == ' ' || c == '\t')) {
            if (inWord)
                words.append(word);
            word.clear();
            inWord = false;
        } else if (quote == 0 && !inWord && c == '#') {
            break;
        } else if (c == quote) {
            quote = 0;
        } else if (quote == 0 && (c == '"' || c == '\'')) {
            quote = c;
            inWord = true;
        } else if (c == '\\' && i + 1 < line.size()) {
            const char e = line[++i];
            inWord = true;
            // Up to three octal digits make one byte: "\101" gives 1*64 + 0*8 + 1 = 65, the letter
            // A.
            if (e >= '0' && e <= '7') {
                int value = e - '0';
                for (int n = 0;
                     n < 2 && i + 1 < line.size() && line[i + 1] >= '0' && line[i + 1] <= '7'; ++n)
                    value = value * 8 + (line[++i] - '0');
                word.append(static_cast<char>(value));
            } else {
                // n, r, t and s stand for newline, carriage return, tab and blank; any other
                // escaped character, such as a quote or a backslash, stands for itself.
                const QByteArray plain = "nrts";
                const QByteArray meant = "\n\r\t ";
                const qsizetype at = plain.indexOf(e);
                word.append(at >= 0 ? meant[at] : e);
            }
        } else {
            word.append(c);
            inWord = true;
        }
    }
    // The last word has no blank after it and is added here.
    if (inWord)
        words.append(word);
    return words;
}

// Asks the dialer to refresh first, since a drop after Connected shows only once the status has
// been queried.
std::uint16_t refreshed(PppdDialer &dialer, ConnectionHandle handle)
{
    dialer.refreshStatus(handle);
    return dialer.connectState();
}

} // namespace

class TestPppdDialer : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // A new folder for each test, so no files from one test reach the next.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_options.peersFolder = path("peers").toStdString();
        m_options.chapSecretsFile = path("ppp/chap-secrets").toStdString();
        m_options.papSecretsFile = path("ppp/pap-secrets").toStdString();
        m_options.peerDnsFile = path("ppp/resolv.conf").toStdString();
        m_options.resolverFile = path("resolv.conf").toStdString();
        m_options.changeRoutes = false;
        // hangUpKillsPppdThatIgnoresTerminate checks that a pppd ignoring SIGTERM is not killed
        // before these 500 ms.
        m_options.endingGrace = 500ms;
        // The "never authenticates" row must end in AuthenticationServerSilent after this second,
        // whereas pppd alone would go on waiting.
        m_options.authenticationPatience = 1s;
        m_options.pppd = path("pppd").toStdString();
        m_options.pptp = path("pptp").toStdString();
        m_options.xl2tpd = path("xl2tpd").toStdString();
        m_options.pppDevice = path("ppp-device").toStdString();
        m_options.netStatistics = path("net").toStdString();
        m_options.runtimeFolder = path("run").toStdString();
        m_options.janitor = TAVERIN_DIAL_JANITOR_BUILT;
        // Fails at once if it is run; the pppd script never runs its pty command, so only its
        // presence matters.
        QVERIFY(writeExecutable(path("pptp"), "#!/bin/sh\nexit 1\n"));
        // An empty file passes the check for kernel PPP support; missingPartsFailTheDialAtOnce
        // removes it.
        QVERIFY(writeExecutable(path("ppp-device"), ""));
        // ppp7 is the interface every script announces; the counters are read from files under its
        // name.
        QVERIFY(QDir().mkpath(path("net/ppp7/statistics")));
        m_dialer = std::make_unique<PppdDialer>(m_options);
        // Every test starts with entry Office and user alice, which several tests expect to find
        // untouched beside their own.
        QCOMPARE(m_dialer->writeEntry(kEntry, entryFor("203.0.113.7")), 0u);
        QCOMPARE(m_dialer->writeCredentials(kEntry, {u"alice", u"s3cret pass"}), 0u);
    }

    void cleanup()
    {
        // The dialer goes before the folder, so its ending of running scripts and its removal of
        // files still find their paths.
        m_dialer.reset();
        m_dir.reset();
    }

    void dialFollowsPppd_data()
    {
        QTest::addColumn<QByteArray>("behaviour");
        QTest::addColumn<uint>("finalState");
        QTest::addColumn<uint>("refreshedState");

        // finalState is read as reports arrive; refreshedState follows a status query, which is
        // where a drop after Connected shows.
        QTest::newRow("link comes up") << kLinkUpLines + "while :; do sleep 1; done\n"
                                       << uint(States::Connected) << uint(States::Connected);
        QTest::newRow("password refused")
            << QByteArray("echo 'Using interface ppp7'\necho 'Connect: ppp7 <--> /dev/pts/9'\n"
                          "echo 'MS-CHAP authentication failed'\nexit 19\n")
            << uint(Errors::AuthenticationFailure) << uint(Errors::AuthenticationFailure);
        QTest::newRow("connect script failed")
            << QByteArray("echo 'Connect script failed'\nexit 8\n") << uint(Errors::NoAnswer)
            << uint(Errors::NoAnswer);
        QTest::newRow("no kernel support")
            << QByteArray("echo 'This system lacks kernel support for PPP.'\nexit 4\n")
            << uint(Errors::DeviceNotAvailable) << uint(Errors::DeviceNotAvailable);
        // Connected and then a hang-up line: the state word stays Connected and only the refresh
        // gives NoConnection.
        QTest::newRow("drops after connecting")
            << kLinkUpLines + "sleep 0.2\necho 'Modem hangup'\nexit 16\n"
            << uint(States::Connected) << uint(Errors::NoConnection);
        // pppd itself would wait for the challenge for ever.
        QTest::newRow("server answers LCP, never authenticates")
            << QByteArray("echo 'Using interface ppp7'\necho 'Connect: ppp7 <--> /dev/pts/9'\n"
                          "echo 'rcvd [LCP ConfAck id=0x1 <asyncmap 0x0> <magic 0x5a1b2c3d>]'\n" +
                          kRunOn)
            << uint(Errors::AuthenticationServerSilent) << uint(Errors::AuthenticationServerSilent);
        // The patience starts with the server's answer, not with the call.
        QTest::newRow("server slow to answer LCP, then authenticates")
            << QByteArray("echo 'Using interface ppp7'\necho 'Connect: ppp7 <--> /dev/pts/9'\n"
                          "sleep 2\necho 'rcvd [LCP ConfAck id=0x1 <asyncmap 0x0>]'\n"
                          "sleep 0.5\n" +
                          kLinkUpLines.mid(kLinkUpLines.indexOf("echo 'CHAP")) + kRunOn)
            << uint(States::Connected) << uint(States::Connected);
    }

    void dialFollowsPppd()
    {
        QFETCH(QByteArray, behaviour);
        QFETCH(uint, finalState);
        QFETCH(uint, refreshedState);
        writePppd(behaviour);

        ConnectionHandle handle = 0;
        QCOMPARE(m_dialer->dial(kEntry, handle), 0u);
        QVERIFY(handle != 0);
        // Waits up to 5 s. In the slow row, Connected comes about 2.5 s after the call, past the 1
        // s patience, which shows that the patience counts from the LCP answer.
        QTRY_COMPARE_WITH_TIMEOUT(m_dialer->connectState(), finalState, kPatienceMs);
        QTRY_COMPARE_WITH_TIMEOUT(refreshed(*m_dialer, handle), refreshedState, kPatienceMs);
        QCOMPARE(m_dialer->firstActiveConnection().has_value(),
                 refreshedState == States::Connected);

        // The script's printf wrote one argument per line.
        const QList<QByteArray> arguments = readFile(path("pppd.args")).split('\n');
        const QByteArray peerFile = path("peers/Office").toUtf8();
        QVERIFY(arguments.size() >= 2);
        // The peer file comes first, as "file" and its path.
        QCOMPARE(arguments.mid(0, 2), (QList<QByteArray>{"file", peerFile}));
        QVERIFY(arguments.contains("nodetach"));
        QVERIFY(arguments.contains("linkname"));
        QCOMPARE(arguments.mid(arguments.indexOf("ipparam"), 2),
                 (QList<QByteArray>{"ipparam", "Office"}));
        // The whole pptp command line is one argument: program, host and its two flags.
        QCOMPARE(arguments.mid(arguments.indexOf("pty"), 2),
                 (QList<QByteArray>{"pty", path("pptp").toUtf8() +
                                               " 203.0.113.7 --nolaunchpppd --nohostroute"}));
        QVERIFY(arguments.contains("require-mppe"));
        // Credentials stay in the secrets files and never reach the command line, which process
        // listings show to every user.
        for (const QByteArray &argument : arguments)
            QVERIFY(!argument.contains("alice") && !argument.contains("s3cret"));
    }

    void failureTextNamesPppdsReason()
    {
        writePppd("echo 'MS-CHAP authentication failed'\nexit 19\n");
        ConnectionHandle handle = 0;
        QCOMPARE(m_dialer->dial(kEntry, handle), 0u);
        QTRY_COMPARE_WITH_TIMEOUT(m_dialer->connectState(), Errors::AuthenticationFailure,
                                  kPatienceMs);
        const QString text = QString::fromStdU16String(m_dialer->statusText());
        // The status text carries pppd's own line, not only an error code.
        QVERIFY2(text.contains("MS-CHAP authentication failed"), qPrintable(text));
    }

    // pppd's debug lines quote the server's packets, which may say anything; only pppd's own
    // lines tell why a dial failed. Here the server requires MPPE, which we did offer: no
    // second start without it.
    void packetLinesTellNothing()
    {
        // Each start appends to "starts". The rcvd line quotes the server's words, but the
        // decision must come from pppd's own "LCP terminated by peer" line.
        writePppd("echo started >> \"$here/starts\"\necho 'Using interface ppp7'\n"
                  "echo 'rcvd [LCP TermReq id=0x2 \"MPPE required but peer negotiation failed\"]'\n"
                  "echo 'LCP terminated by peer (MPPE required but peer negotiation failed)'\n"
                  "exit 16\n");
        ConnectionHandle handle = 0;
        QCOMPARE(m_dialer->dial(kEntry, handle), 0u);
        QTRY_COMPARE_WITH_TIMEOUT(m_dialer->connectState(), Errors::NoRemoteEncryption,
                                  kPatienceMs);
        // One start only: this refusal leads to no second start without MPPE, unlike the rows of
        // encryptionIsDroppedOnlyWhenTheServerRefusedIt.
        QCOMPARE(linesOf(readFile(path("starts"))).size(), 1);
        const QString text = QString::fromStdU16String(m_dialer->statusText());
        QVERIFY2(text.contains("pppd: LCP terminated by peer"), qPrintable(text));
    }

    void connectedLinkReportsAddressAndCountersUntilHungUp()
    {
        writePppd(kLinkUpLines + "while :; do sleep 1; done\n");
        // Counters are in place before the dial, as the kernel would have them once ppp7 exists.
        writeCounters("1234", "56789");
        ConnectionHandle handle = 0;
        QCOMPARE(m_dialer->dial(kEntry, handle), 0u);
        QTRY_COMPARE_WITH_TIMEOUT(m_dialer->connectState(), States::Connected, kPatienceMs);

        std::u16string address;
        QCOMPARE(m_dialer->tunnelAddress(handle, address), 0u);
        // The address is the one from pppd's "local IP address" line.
        QVERIFY(address == u"10.8.0.2");
        LinkCounters counters;
        QCOMPARE(m_dialer->counters(handle, counters), 0u);
        QCOMPARE(counters.bytesSent, 1234u);
        QCOMPARE(counters.bytesReceived, 56789u);
        // Above 2^32 = 4294967296: read as 32 bits, 5000000000 would wrap to 705032704, so this
        // checks the full width.
        writeCounters("5000000000", "6000000000");
        QCOMPARE(m_dialer->counters(handle, counters), 0u);
        QCOMPARE(counters.bytesSent, 5'000'000'000u);

        // The TERM trap touches "terminated", so its presence right after hangUp shows that pppd
        // was signalled before hangUp returned.
        m_dialer->hangUp(handle, 5s);
        QVERIFY2(QFile::exists(path("terminated")), "pppd was not asked to terminate");
        // After a hang-up, every query about the link answers NoConnection.
        QCOMPARE(refreshed(*m_dialer, handle), Errors::NoConnection);
        QCOMPARE(m_dialer->counters(handle, counters), Errors::NoConnection);
        QCOMPARE(m_dialer->tunnelAddress(handle, address), Errors::NoConnection);
        QVERIFY(!m_dialer->firstActiveConnection().has_value());
    }

    void encryptionIsDroppedOnlyWhenTheServerRefusedIt_data()
    {
        QTest::addColumn<bool>("l2tp");
        QTest::addColumn<bool>("required");
        QTest::addColumn<QByteArray>("refusal");
        QTest::addColumn<int>("status");
        QTest::addColumn<uint>("finalState");
        QTest::addColumn<int>("attempts");

        // The lines and statuses are pppd's own, seen against pptpd and xl2tpd.
        const QByteArray noMppe = "MPPE required but peer negotiation failed";
        const QByteArray papOnly = "MPPE required, but MS-CHAP[v2] nor EAP-TLS auth are performed.";
        // Two attempts mean a first start with MPPE that meets the refusal and a second start
        // without it that connects.
        QTest::newRow("server offers no MPPE")
            << false << false << noMppe << 10 << uint(States::Connected) << 2;
        QTest::newRow("server checks the password by PAP")
            << false << false << papOnly << 10 << uint(States::Connected) << 2;
        QTest::newRow("L2TP: server checks the password by CHAP")
            << true << false << papOnly << 10 << uint(States::Connected) << 2;
        // When the entry requires encryption, the refusal ends the dial as NoRemoteEncryption
        // after one start.
        QTest::newRow("entry requires encryption")
            << false << true << noMppe << 10 << uint(Errors::NoRemoteEncryption) << 1;
        QTest::newRow("L2TP: entry requires encryption")
            << true << true << noMppe << 10 << uint(Errors::NoRemoteEncryption) << 1;
        // A refused password is not an encryption refusal, so there is no second start.
        QTest::newRow("password refused")
            << false << false << QByteArray("MS-CHAP authentication failed: E=691") << 19
            << uint(Errors::AuthenticationFailure) << 1;
    }

    void encryptionIsDroppedOnlyWhenTheServerRefusedIt()
    {
        QFETCH(bool, l2tp);
        QFETCH(bool, required);
        QFETCH(QByteArray, refusal);
        QFETCH(int, status);
        QFETCH(uint, finalState);
        QFETCH(int, attempts);
        DialEntry entry = entryFor("203.0.113.9", l2tp ? platform::VpnStrategy::L2tpOnly
                                                       : platform::VpnStrategy::PptpOnly);
        entry.requireDataEncryption = required;
        QCOMPARE(m_dialer->writeEntry(u"Crypt", entry), 0u);
        QCOMPARE(m_dialer->writeCredentials(u"Crypt", {u"carol", u"pw"}), 0u);
        // Each start notes whether it was asked for MPPE; asked, it meets the refusal.
        if (l2tp) {
            // For L2TP this pppd is never run; the xl2tpd script plays the whole exchange and
            // writes pppd's lines to the log.
            writePppd(kLinkUpLines);
            // Looks for a require-mppe line in the options file it was given. If there is one, it
            // logs the refusal, reports pppd's exit code as xl2tpd does and idles; otherwise it
            // logs a link coming up.
            writeXl2tpd("grep -qx require-mppe \"$options\" && m=1 || m=0\n"
                        "echo \"$m\" >> \"$here/attempts\"\n"
                        "if [ $m = 1 ]; then say 'Using interface ppp7'\n"
                        "say '" +
                        refusal +
                        "'\nsay 'Connection terminated.'\n"
                        "echo 'pppd exited for call 9 with code " +
                        QByteArray::number(status) + "'\n" + kRunOn + "fi\n" + kL2tpLinkUpLines +
                        kRunOn);
        } else {
            // Looks for require-mppe among its arguments. If it is there, it prints the refusal
            // and exits with the row's status; otherwise it brings the link up.
            writePppd("for a; do [ \"$a\" = require-mppe ] && m=1; done\n"
                      "echo \"${m:-0}\" >> \"$here/attempts\"\n"
                      "if [ \"$m\" = 1 ]; then echo 'Using interface ppp7'\necho '" +
                      refusal + "'\nexit " + QByteArray::number(status) + "\nfi\n" + kLinkUpLines +
                      kRunOn);
        }

        ConnectionHandle handle = 0;
        QCOMPARE(m_dialer->dial(u"Crypt", handle), 0u);
        QTRY_COMPARE_WITH_TIMEOUT(m_dialer->connectState(), finalState, kPatienceMs);
        // One line per start: "1" if MPPE was asked for, "0" if not.
        const QList<QByteArray> seen = linesOf(readFile(path("attempts")));
        QCOMPARE(seen.size(), attempts);
        QCOMPARE(seen.first(), QByteArray("1"));
        if (attempts == 2)
            QCOMPARE(seen.last(), QByteArray("0"));
        // A failed dial's text quotes the refusal line that decided it.
        if (finalState != States::Connected) {
            const QString text = QString::fromStdU16String(m_dialer->statusText());
            QVERIFY2(text.contains(QString::fromUtf8(refusal)), qPrintable(text));
        }
    }

    void l2tpSendsFromAPortOfItsOwnWhile1701IsTaken()
    {
        const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
        QVERIFY(holder >= 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(1701);
        // The port counts as held whether this socket took it or something else already had it.
        const bool held =
            ::bind(holder, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 ||
            errno == EADDRINUSE;
        prepareL2tp(kL2tpLinkUpLines + kRunOn);
        ConnectionHandle handle = 0;
        QCOMPARE(m_dialer->dial(kL2tpEntry, handle), 0u);
        QTRY_COMPARE_WITH_TIMEOUT(m_dialer->connectState(), States::Connected, kPatienceMs);
        ::close(holder);
        // Checked only after the socket is closed, so that a failure does not leave it open.
        QVERIFY2(held, "UDP 1701 could not be taken for the test");
        const QList<QByteArray> config = linesOf(readFile(path("seen.conf")));
        QVERIFY(config.size() > 2);
        QCOMPARE(config[0], QByteArray("[global]"));
        // The [global] section comes first, and its port line second.
        QVERIFY(config[1].startsWith("port = "));
        // mid(7) skips "port = ", which is seven characters; 0 would mean no number was read.
        const int port = config[1].mid(7).toInt();
        QVERIFY2(port > 0 && port != 1701, config[1].constData());
    }

    void peerDnsFileGoesWithTheLinkUnlessItWasThereBefore_data()
    {
        QTest::addColumn<bool>("before");
        QTest::newRow("written by the dial") << false;
        QTest::newRow("there before") << true;
    }

    void peerDnsFileGoesWithTheLinkUnlessItWasThereBefore()
    {
        QFETCH(bool, before);
        QVERIFY(QDir().mkpath(path("ppp")));
        if (before) {
            QFile earlier(path("ppp/resolv.conf"));
            QVERIFY(earlier.open(QIODevice::WriteOnly));
            earlier.write("nameserver 192.0.2.1\n");
        }
        // Writes the peer DNS file while it runs, as pppd does with usepeerdns.
        writePppd("echo 'nameserver 198.51.100.53' > \"$here/ppp/resolv.conf\"\n" + kLinkUpLines +
                  kRunOn);
        ConnectionHandle handle = 0;
        QCOMPARE(m_dialer->dial(kEntry, handle), 0u);
        QTRY_COMPARE_WITH_TIMEOUT(m_dialer->connectState(), States::Connected, kPatienceMs);
        QVERIFY(QFile::exists(path("ppp/resolv.conf")));
        m_dialer->hangUp(handle, 5s);
        // The file is removed at hang-up only when the dial made it; one that already existed
        // stays, even though the link overwrote it.
        QCOMPARE(QFile::exists(path("ppp/resolv.conf")), before);
    }

    // A link that ends before the script that changed the resolver has: the copy that
    // script kept goes back.
    void resolverComesBackWhenItsScriptDidNotRun()
    {
        QFile resolver(path("resolv.conf"));
        QVERIFY(resolver.open(QIODevice::WriteOnly));
        resolver.write("nameserver 192.0.2.53\n");
        resolver.close();
        // Keeps a copy named for ppp7 and puts the link's server in place, as the script that
        // changes the resolver would, but never restores it.
        writePppd("cp \"$here/resolv.conf\" \"$here/resolv.conf.pppd-backup.ppp7\"\n"
                  "echo 'nameserver 198.51.100.53' > \"$here/resolv.conf\"\n" +
                  kLinkUpLines + kRunOn);
        ConnectionHandle handle = 0;
        QCOMPARE(m_dialer->dial(kEntry, handle), 0u);
        QTRY_COMPARE_WITH_TIMEOUT(m_dialer->connectState(), States::Connected, kPatienceMs);
        m_dialer->hangUp(handle, 5s);
        // The hang-up copies the kept resolver back and removes the copy.
        QCOMPARE(readFile(path("resolv.conf")), QByteArray("nameserver 192.0.2.53\n"));
        QVERIFY(!QFile::exists(path("resolv.conf.pppd-backup.ppp7")));
    }

    void hangUpKillsPppdThatIgnoresTerminate()
    {
        // trap '' makes the shell ignore SIGTERM; the script writes its own pid so that the test
        // can watch it.
        writePppd("trap '' TERM\necho $$ > \"$here/pid\"\nwhile :; do sleep 0.05; done\n");
        ConnectionHandle handle = 0;
        QCOMPARE(m_dialer->dial(kEntry, handle), 0u);
        QTRY_VERIFY_WITH_TIMEOUT(!readFile(path("pid")).trimmed().isEmpty(), kPatienceMs);
        const pid_t pid = readFile(path("pid")).trimmed().toInt();
        // With no output at all, the dial rests at ConnectDevice.
        QTRY_COMPARE_WITH_TIMEOUT(m_dialer->connectState(), States::ConnectDevice, kPatienceMs);

        // It is given endingGrace, in the background.
        QElapsedTimer timer;
        timer.start();
        // hangUp returns within a second, far sooner than the kill, which comes later in the
        // background.
        m_dialer->hangUp(handle, 100ms);
        QVERIFY(timer.elapsed() < 1000);
        QCOMPARE(refreshed(*m_dialer, handle), Errors::NoConnection);
        // kill with signal 0 only checks that the process exists: 0 while it lives, -1 once it is
        // gone.
        QCOMPARE(::kill(pid, 0), 0);
        QTRY_COMPARE_WITH_TIMEOUT(::kill(pid, 0), -1, kPatienceMs);
        // The kill came no earlier than the 500 ms endingGrace set in init.
        QVERIFY(timer.elapsed() >= 500);
    }

    // pppd may still report progress while it ends; none of it reaches the state word,
    // which the client may read as a link that came up after all.
    void reportsAfterAHangUpLeaveTheStateWordAlone()
    {
        // Until it is signalled, the script only names its interface, which leaves the dial at
        // DeviceConnected. On SIGTERM it touches "terminated", waits 0.3 s, prints every link-up
        // line and exits.
        writePppd("ending() {\ntouch \"$here/terminated\"\nsleep 0.3\n" + kLinkUpLines +
                  "exit 5\n}\ntrap ending TERM\necho 'Using interface ppp7'\n"
                  "while :; do sleep 0.05; done\n");
        ConnectionHandle handle = 0;
        QCOMPARE(m_dialer->dial(kEntry, handle), 0u);
        QTRY_COMPARE_WITH_TIMEOUT(m_dialer->connectState(), States::DeviceConnected, kPatienceMs);
        m_dialer->hangUp(handle, 100ms);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path("terminated")), kPatienceMs);
        // Gives the lines printed after the signal time to be read before the state is checked.
        QTest::qWait(1000);
        QCOMPARE(m_dialer->connectState(), States::DeviceConnected);
        QVERIFY(!m_dialer->firstActiveConnection().has_value());
        QCOMPARE(refreshed(*m_dialer, handle), Errors::NoConnection);
    }

    void destructionEndsRunningPppd()
    {
        // A script that ends only by a signal and writes its pid.
        writePppd("echo $$ > \"$here/pid\"\nwhile :; do sleep 0.05; done\n");
        ConnectionHandle handle = 0;
        QCOMPARE(m_dialer->dial(kEntry, handle), 0u);
        QTRY_VERIFY_WITH_TIMEOUT(!readFile(path("pid")).trimmed().isEmpty(), kPatienceMs);
        const pid_t pid = readFile(path("pid")).trimmed().toInt();
        // The pid is gone right after the dialer is destroyed, so the dialer also reaped it: an
        // unreaped child would still answer kill(pid, 0).
        m_dialer.reset();
        QCOMPARE(::kill(pid, 0), -1);
    }

    void missingPartsFailTheDialAtOnce_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("missing");
        const QString pptp = QString::fromStdU16String(std::u16string(kEntry));
        const QString l2tp = QString::fromStdU16String(std::u16string(kL2tpEntry));
        QTest::newRow("PPTP: pppd") << pptp << "pppd";
        QTest::newRow("PPTP: pptp client") << pptp << "pptp";
        QTest::newRow("PPTP: kernel PPP support") << pptp << "ppp-device";
        QTest::newRow("L2TP: xl2tpd") << l2tp << "xl2tpd";
        QTest::newRow("L2TP: pppd") << l2tp << "pppd";
        QTest::newRow("L2TP: kernel PPP support") << l2tp << "ppp-device";
    }

    void missingPartsFailTheDialAtOnce()
    {
        QFETCH(QString, entry);
        QFETCH(QString, missing);
        // Both dial paths are fully prepared, so only the part removed below is missing.
        writePppd(kLinkUpLines);
        prepareL2tp(kL2tpLinkUpLines + kRunOn);
        // Each row removes one file that the dialer checks for before it starts anything.
        QVERIFY(QFile::remove(path(missing)));
        ConnectionHandle handle = 0;
        // The refusal comes from dial() itself, with no handle given out.
        QCOMPARE(m_dialer->dial(entry.toStdU16String(), handle), Errors::DeviceNotAvailable);
        QCOMPARE(handle, ConnectionHandle(0));
        QCOMPARE(m_dialer->connectState(), Errors::DeviceNotAvailable);
        const QString text = QString::fromStdU16String(m_dialer->statusText());
        // The text names the exact missing path.
        QVERIFY2(text.contains(path(missing)), qPrintable(text));
        // What the user cannot install with a package is said in Chinese.
        if (missing == "ppp-device")
            QCOMPARE(text, QStringLiteral("无法拨号：内核不支持 PPP（没有 %1），PPTP 和 L2TP "
                                          "连接都需要它")
                               .arg(path(missing)));
        // Nothing was started and no runtime folder was made.
        QVERIFY(!QFile::exists(path("pppd.args")));
        QVERIFY(!QFile::exists(path("xl2tpd.args")));
        QVERIFY(!QFile::exists(path("run/l2tp-1")));
    }

    void l2tpDialFollowsXl2tpdAndPppdLog_data()
    {
        QTest::addColumn<QByteArray>("behaviour");
        QTest::addColumn<uint>("finalState");
        QTest::addColumn<uint>("refreshedState");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("stoppedByDialer");

        // An empty reason leaves the status text unchecked; stoppedByDialer means the dialer had
        // to signal an xl2tpd that was still running.
        QTest::newRow("link comes up") << kL2tpLinkUpLines + kRunOn << uint(States::Connected)
                                       << uint(States::Connected) << QString() << false;
        QTest::newRow("password refused")
            << QByteArray("say 'Using interface ppp7'\nsay 'Connect: ppp7 <--> /dev/pts/9'\n"
                          "say 'CHAP authentication failed'\nsay 'Connection terminated.'\n"
                          "echo 'Connection 31418 closed to 203.0.113.8, port 1701'\nexit 0\n")
            << uint(Errors::AuthenticationFailure) << uint(Errors::AuthenticationFailure)
            << "pppd: CHAP authentication failed" << false;
        QTest::newRow("server silent")
            << QByteArray("echo 'Maximum retries exceeded for tunnel 31418.  Closing.'\nexit 0\n")
            << uint(Errors::NoAnswer) << uint(Errors::NoAnswer)
            << "xl2tpd: Maximum retries exceeded" << false;
        QTest::newRow("server silent, per-tunnel wording")
            << QByteArray("echo 'control_finish: maximum retries exceeded.'\nexit 0\n")
            << uint(Errors::NoAnswer) << uint(Errors::NoAnswer) << "maximum retries exceeded"
            << false;
        QTest::newRow("port 1701 taken")
            << QByteArray("echo 'init_network: Unable to bind UDP socket: Address in use. "
                          "Terminating.'\nexit 1\n")
            << uint(Errors::DeviceNotAvailable) << uint(Errors::DeviceNotAvailable)
            << "Unable to bind UDP socket" << false;
        // xl2tpd idles on after the server closes the call, so the dialer has to end it.
        QTest::newRow("server closes the call")
            << "echo 'network_thread: Connection closed to 203.0.113.8, port 1701 (Goodbye)'\n" +
                   kRunOn
            << uint(Errors::PortDisconnected) << uint(Errors::PortDisconnected) << "Goodbye"
            << true;
        QTest::newRow("server closes the tunnel, xl2tpd idles on")
            << "echo 'Connection 31418 closed to 203.0.113.8, port 1701 (Server closing)'\n" +
                   kRunOn
            << uint(Errors::PortDisconnected) << uint(Errors::PortDisconnected) << "Server closing"
            << true;
        // pppd's exit code arrives only through xl2tpd's own line; this code maps to
        // NoPppProtocols.
        QTest::newRow("pppd negotiation fails, reported by xl2tpd")
            << "say 'Using interface ppp7'\n"
               "echo 'child_handler : pppd exited for call 7 with code 10'\n" +
                   kRunOn
            << uint(Errors::NoPppProtocols) << uint(Errors::NoPppProtocols) << "with code 10"
            << true;
        // xl2tpd ending with nothing in either log still fails the dial, as PortDisconnected.
        QTest::newRow("xl2tpd ends without a word")
            << QByteArray("exit 1\n") << uint(Errors::PortDisconnected)
            << uint(Errors::PortDisconnected) << QString() << false;
        // pppd's log ends the link while xl2tpd runs on: Connected, NoConnection on refresh, and
        // the dialer ends xl2tpd.
        QTest::newRow("pppd's link drops after connecting")
            << kL2tpLinkUpLines + "sleep 0.2\nsay 'Connection terminated.'\n" + kRunOn
            << uint(States::Connected) << uint(Errors::NoConnection) << QString() << true;
        QTest::newRow("xl2tpd ends after connecting")
            << kL2tpLinkUpLines + "sleep 0.2\nexit 0\n"
            << uint(States::Connected) << uint(Errors::NoConnection) << QString() << false;
    }

    void l2tpDialFollowsXl2tpdAndPppdLog()
    {
        QFETCH(QByteArray, behaviour);
        QFETCH(uint, finalState);
        QFETCH(uint, refreshedState);
        QFETCH(QString, reason);
        QFETCH(bool, stoppedByDialer);
        prepareL2tp(behaviour);

        ConnectionHandle handle = 0;
        QCOMPARE(m_dialer->dial(kL2tpEntry, handle), 0u);
        QVERIFY(handle != 0);
        QTRY_COMPARE_WITH_TIMEOUT(m_dialer->connectState(), finalState, kPatienceMs);
        if (!reason.isEmpty()) {
            const QString text = QString::fromStdU16String(m_dialer->statusText());
            QVERIFY2(text.contains(reason), qPrintable(text));
        }
        QTRY_COMPARE_WITH_TIMEOUT(refreshed(*m_dialer, handle), refreshedState, kPatienceMs);
        QCOMPARE(m_dialer->firstActiveConnection().has_value(),
                 refreshedState == States::Connected);
        if (stoppedByDialer)
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path("terminated")), kPatienceMs);

        const QList<QByteArray> config = linesOf(readFile(path("seen.conf")));
        // The lns line carries the entry's host.
        QVERIFY(config.contains("lns = 203.0.113.8"));
        // The first L2TP dial of a fresh dialer works in run/l2tp-1, and the pppd options file is
        // kept there.
        QVERIFY(config.contains("pppoptfile = " + path("run/l2tp-1/options.pppd").toUtf8()));
        // pppd is never started by the dialer for L2TP; xl2tpd is given its options file instead.
        QVERIFY(!QFile::exists(path("pppd.args")));
    }

    void l2tpDialWritesPrivateFilesAndHangUpRemovesThem()
    {
        prepareL2tp(kL2tpLinkUpLines + kRunOn);
        ConnectionHandle handle = 0;
        QCOMPARE(m_dialer->dial(kL2tpEntry, handle), 0u);
        QTRY_COMPARE_WITH_TIMEOUT(m_dialer->connectState(), States::Connected, kPatienceMs);
        std::u16string address;
        QCOMPARE(m_dialer->tunnelAddress(handle, address), 0u);
        QVERIFY(address == u"10.8.0.2");

        const QByteArray runtime = path("run/l2tp-1").toUtf8();
        // The config, the secrets, the pid file and the control file all live in the dial's own
        // folder.
        QCOMPARE(linesOf(readFile(path("xl2tpd.args"))),
                 (QList<QByteArray>{"-D", "-c", runtime + "/xl2tpd.conf", "-s",
                                    runtime + "/l2tp-secrets", "-p", runtime + "/xl2tpd.pid", "-C",
                                    runtime + "/l2tp-control"}));
        QList<QByteArray> config = linesOf(readFile(path("seen.conf")));
        // Another port only while something holds UDP 1701 on this machine.
        if (config.size() > 9 && config.first() == "[global]")
            config.remove(0, 2);
        // The section is named after the entry, with the host as lns and the options file in the
        // dial's folder.
        QCOMPARE(config,
                 (QList<QByteArray>{"[lac Branch Office]", "lns = 203.0.113.8", "autodial = yes",
                                    "redial = no", "require authentication = no", "ppp debug = no",
                                    "pppoptfile = " + runtime + "/options.pppd"}));
        // The same options as a PPTP peer file, plus require-mppe, a log file in the dial's folder
        // that the tests read, and linkname taverin-1.
        QCOMPARE(
            linesOf(readFile(path("seen.options"))),
            (QList<QByteArray>{"remotename \"Branch Office\"", "noauth", "refuse-eap",
                               "noipdefault", "nodefaultroute", "usepeerdns",
                               "lcp-echo-interval 10", "lcp-echo-failure 3", "nobsdcomp",
                               "nodeflate", "novj", "user \"bob\"", "name \"bob\"", "require-mppe",
                               "logfile \"" + runtime + "/pppd.log\"", "linkname taverin-1"}));
        // The L2TP password reaches none of what xl2tpd was given.
        for (const char *seen : {"xl2tpd.args", "seen.conf", "seen.options"})
            QVERIFY(!readFile(path(seen)).contains("l2tp secret"));
        struct stat status
        {
        };
        QCOMPARE(::stat(runtime.constData(), &status), 0);
        // Mode 0700 lets no other user into the dial's folder.
        QCOMPARE(status.st_mode & 0777, 0700u);

        m_dialer->hangUp(handle, 5s);
        QVERIFY2(QFile::exists(path("terminated")), "xl2tpd was not asked to terminate");
        // The hang-up removes the dial's folder with everything in it.
        QVERIFY(!QFile::exists(path("run/l2tp-1")));
        QCOMPARE(refreshed(*m_dialer, handle), Errors::NoConnection);
        QVERIFY(!m_dialer->firstActiveConnection().has_value());
    }

    // xl2tpd ends its pppd at once and the tunnel with it; a hang-up asks pppd itself, so
    // that it ends the link while the tunnel still carries its goodbye.
    void l2tpHangUpEndsPppdBeforeXl2tpd()
    {
        QVERIFY(QDir().mkpath(path("var-run")));
        m_options.pppdPidFolder = path("var-run").toStdString();
        m_options.endingGrace = 5s; // the stand-in xl2tpd notices a signal between sleeps
        // A new dialer, so that it takes the pid folder and the longer grace.
        m_dialer = std::make_unique<PppdDialer>(m_options);
        // Its pppd names the options file, as xl2tpd's does, and keeps its pid file.
        prepareL2tp("sh -c 'trap \"touch $1/pppd-terminated; exit 5\" TERM; "
                    "while :; do sleep 0.05; done' \"$options\" \"$here\" &\n"
                    "pppd=$!\necho $pppd > \"$here/var-run/ppp-taverin-1.pid\"\n" +
                    kL2tpLinkUpLines +
                    "wait $pppd\ntouch \"$here/pppd-ended-first\"\n"
                    "echo 'pppd exited for call 1 with code 5'\n"
                    "echo 'call_close: Call 7 to 203.0.113.8 disconnected'\n" +
                    kRunOn);
        ConnectionHandle handle = 0;
        QCOMPARE(m_dialer->dial(kL2tpEntry, handle), 0u);
        QTRY_COMPARE_WITH_TIMEOUT(m_dialer->connectState(), States::Connected, kPatienceMs);
        m_dialer->hangUp(handle, 5s);
        // The inner shell plays pppd, with the options path as $0 and the test folder as $1.
        // xl2tpd waits on it, so "pppd-ended-first" exists only if pppd was ended while xl2tpd
        // still ran.
        QVERIFY(QFile::exists(path("pppd-terminated")));
        QVERIFY2(QFile::exists(path("pppd-ended-first")), "xl2tpd ended before its pppd");
        QVERIFY(QFile::exists(path("terminated")));
    }

    void hostileHostsAreRefused_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("l2tp");
        QTest::newRow("L2TP: host name") << "vpn-1.example.net" << true << true;
        QTest::newRow("L2TP: config line") << "1.2.3.4\nlns = evil" << false << true;
        QTest::newRow("L2TP: section") << "1.2.3.4]\n[global" << false << true;
        QTest::newRow("host name") << "vpn-1.example.net" << true << false;
        QTest::newRow("IPv4") << "198.51.100.255" << true << false;
        QTest::newRow("extra option") << "1.2.3.4 plugin evil.so" << false << false;
        QTest::newRow("line break") << "1.2.3.4\nnoauth" << false << false;
        QTest::newRow("backquotes") << "`id`" << false << false;
        QTest::newRow("command substitution") << "$(id)" << false << false;
        QTest::newRow("command list") << "1.2.3.4;id" << false << false;
        QTest::newRow("option") << "-x" << false << false;
        // Each dot-separated label is checked on its own, not only the start of the whole name.
        QTest::newRow("label starting with '-'") << "vpn.-x" << false << false;
        QTest::newRow("quote") << "1.2.3.4\"" << false << false;
        QTest::newRow("empty label") << "vpn..example" << false << false;
        QTest::newRow("octet out of range") << "256.1.1.1" << false << false;
        QTest::newRow("three numbers") << "1.2.3" << false << false;
        QTest::newRow("empty") << "" << false << false;
        // 254 characters, one more than the longest host name allowed.
        QTest::newRow("too long") << QString(254, 'a') << false << false;
    }

    void hostileHostsAreRefused()
    {
        QFETCH(QString, host);
        QFETCH(bool, accepted);
        QFETCH(bool, l2tp);
        writePppd(kLinkUpLines);
        writeXl2tpd(kL2tpLinkUpLines);
        const std::uint32_t written =
            m_dialer->writeEntry(u"Other", entryFor(host, l2tp ? platform::VpnStrategy::L2tpOnly
                                                               : platform::VpnStrategy::PptpOnly));
        // A refused host writes no peer file and gives InvalidParameter.
        QCOMPARE(written, accepted ? 0u : Errors::InvalidParameter);
        QCOMPARE(QFile::exists(path("peers/Other")), accepted);
        if (accepted)
            return;
        ConnectionHandle handle = 0;
        // The refused entry does not exist, so its dial starts nothing and makes no runtime
        // folder.
        QCOMPARE(m_dialer->dial(u"Other", handle), Errors::CannotFindEntry);
        QVERIFY(!QFile::exists(path("pppd.args")));
        QVERIFY(!QFile::exists(path("xl2tpd.args")));
        QVERIFY(!QFile::exists(path("run")));
    }

    void hostileEntryNamesAreRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("slash") << "../../evil";
        QTest::newRow("absolute") << "/tmp/evil";
        QTest::newRow("parent") << "..";
        QTest::newRow("option") << "-evil";
        QTest::newRow("line break") << "a\nb";
    }

    void hostileEntryNamesAreRefused()
    {
        QFETCH(QString, name);
        const std::u16string entryName = name.toStdU16String();
        QCOMPARE(m_dialer->validateEntryName(entryName), Errors::InvalidName);
        QCOMPARE(m_dialer->writeEntry(entryName, entryFor("10.0.0.1")), Errors::InvalidName);
        // The peers folder still holds only the Office entry.
        QCOMPARE(QDir(path("peers")).entryList(QDir::Files), QStringList{"Office"});
        // Nothing was written under the refused name, so there is no entry to give credentials to.
        QCOMPARE(m_dialer->writeCredentials(entryName, {u"u", u"p"}), Errors::CannotFindEntry);
        ConnectionHandle handle = 0;
        QCOMPARE(m_dialer->dial(entryName, handle), Errors::CannotFindEntry);
    }

    void credentialsRoundTripThroughSecrets_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::newRow("plain") << "bob"
                               << "hunter2";
        QTest::newRow("quotes") << "bob \"the\" 'user'"
                                << "pa\"ss'word";
        // In the password, a backslash is followed by a quote and later by another backslash, and
        // a last one ends it without swallowing the quote that closes the word.
        QTest::newRow("backslashes") << "dom\\bob"
                                     << "a\\\"b\\\\c\\";
        QTest::newRow("line breaks") << "bob"
                                     << "one\ntwo\r\nthree";
        // The blanks and the '#' must be kept as part of the words, not read as separators or a
        // comment.
        QTest::newRow("comment and spaces") << " bob "
                                            << "# not a comment \t";
        QTest::newRow("shell and controls") << "$(id)"
                                            << "`id`\x01\x7f;0";
        QTest::newRow("non-ASCII") << "张三"
                                   << "密码☃";
        // Empty user and password must still yield four words, written as empty quoted strings.
        QTest::newRow("empty") << ""
                               << "";
    }

    void credentialsRoundTripThroughSecrets()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        // Branch is written next to Office, so the check below also shows that Office's lines
        // survive.
        QCOMPARE(m_dialer->writeEntry(u"Branch", entryFor("10.1.1.1")), 0u);
        QCOMPARE(m_dialer->writeCredentials(u"Branch",
                                            {user.toStdU16String(), password.toStdU16String()}),
                 0u);

        for (const char *secrets : {"ppp/chap-secrets", "ppp/pap-secrets"}) {
            QMap<QByteArray, QList<QByteArray>> byServer;
            // Each line is read with pppdWords, the reader kept apart from the dialer's own.
            for (const QByteArray &line : readFile(path(secrets)).split('\n')) {
                const QList<QByteArray> words = pppdWords(line);
                if (!words.isEmpty()) {
                    // A secrets line is client, server, secret and addresses; "*" allows any
                    // address.
                    QCOMPARE(words.size(), 4);
                    // One line per server name, so writing an entry's credentials never leaves a
                    // second line.
                    QVERIFY2(!byServer.contains(words[1]), words[1].constData());
                    byServer.insert(words[1], words);
                }
            }
            // QMap keys come out sorted.
            QCOMPARE(byServer.keys(), (QList<QByteArray>{"Branch", "Office"}));
            QCOMPARE(byServer["Branch"],
                     (QList<QByteArray>{user.toUtf8(), "Branch", password.toUtf8(), "*"}));
            QCOMPARE(byServer["Office"],
                     (QList<QByteArray>{"alice", "Office", "s3cret pass", "*"}));
            struct stat status
            {
            };
            QCOMPARE(::stat(path(secrets).toUtf8().constData(), &status), 0);
            // Only the owner may read or write the secrets.
            QCOMPARE(status.st_mode & 0777, 0600u);
        }
        // The peer file never carries the password; an empty password is trivially contained and
        // so excepted.
        QVERIFY(!readFile(path("peers/Branch")).contains(password.toUtf8()) || password.isEmpty());
    }

    void secretsThatPppdWouldReadAsFileNamesAreRefused()
    {
        // pppd reads a secret that starts with "@" as the name of a file to read it from, so such
        // a secret is refused.
        QCOMPARE(m_dialer->writeCredentials(kEntry, {u"alice", u"@/etc/shadow"}),
                 Errors::InvalidParameter);
        QVERIFY(!readFile(path("ppp/chap-secrets")).contains("shadow"));
        // An "@" anywhere but at the start is plain text.
        QCOMPARE(m_dialer->writeCredentials(kEntry, {u"alice", u"x@/etc/shadow"}), 0u);
    }

    void peerFileHoldsTheEntrysOptions()
    {
        DialEntry entry = entryFor("vpn.example.net");
        // Each disallowed method becomes a refuse- line in the peer file.
        entry.requirePap = false;
        entry.requireMsChap = false;
        QCOMPARE(m_dialer->writeEntry(kEntry, entry), 0u);
        QList<QByteArray> lines;
        for (const QByteArray &line : readFile(path("peers/Office")).split('\n'))
            if (!line.startsWith('#') && !line.isEmpty())
                lines.append(line);
        // The user and name lines come from alice's credentials, written in init; writing the
        // entry again keeps them.
        QCOMPARE(lines, (QList<QByteArray>{"remotename \"Office\"", "user \"alice\"",
                                           "name \"alice\"", "noauth", "refuse-eap", "noipdefault",
                                           "nodefaultroute", "usepeerdns", "lcp-echo-interval 10",
                                           "lcp-echo-failure 3", "refuse-pap", "refuse-mschap",
                                           "nobsdcomp", "nodeflate", "novj"}));
        std::u16string host;
        // The host is read back from the entry's peer file.
        QCOMPARE(m_dialer->entryHost(kEntry, host), 0u);
        QVERIFY(host == u"vpn.example.net");
    }

    // The controller reads an error code in the state word as a failed dial, and deletes
    // every entry twice on its way out.
    void failedPhoneBookCallsLeaveTheDialAlone_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<uint>("code");
        QTest::addColumn<QString>("reported"); // empty: no diagnostic line

        QTest::newRow("second delete of an entry")
            << "delete twice" << uint(Errors::CannotFindEntry) << QString();
        QTest::newRow("entry under a name that cannot be one")
            << "write under a bad name" << uint(Errors::InvalidName)
            << "phone-book entry \"../x\" not written: the entry name is not acceptable";
        // A folder named Office.tmp in the peers folder makes creating the entry's file fail, as
        // AccessDenied.
        QTest::newRow("entry file that cannot be made")
            << "write over a folder" << uint(Errors::AccessDenied)
            << "phone-book entry \"Office\" not written: cannot create ";
        QTest::newRow("credentials of a missing entry")
            << "credentials" << uint(Errors::CannotFindEntry)
            << "phone-book entry \"Branch\" not given its credentials: no such entry";
    }

    void failedPhoneBookCallsLeaveTheDialAlone()
    {
        QFETCH(QString, call);
        QFETCH(uint, code);
        QFETCH(QString, reported);
        std::vector<std::string> lines;
        // Collects every diagnostic line the dialer emits during the call.
        m_dialer->setDiagnosticSink([&lines](const std::string &line) { lines.push_back(line); });
        writePppd("echo 'Using interface ppp7'\necho 'Connect: ppp7 <--> /dev/pts/9'\n" + kRunOn);
        ConnectionHandle handle = 0;
        QCOMPARE(m_dialer->dial(kEntry, handle), 0u);
        // The script stops after "Connect", so the dial rests at Authenticate while the phone-book
        // call runs.
        QTRY_COMPARE_WITH_TIMEOUT(m_dialer->connectState(), States::Authenticate, kPatienceMs);
        const std::u16string text = m_dialer->statusText();

        std::uint32_t result = 0;
        if (call == "delete twice") {
            QCOMPARE(m_dialer->deleteEntry(kEntry), 0u);
            result = m_dialer->deleteEntry(kEntry);
        } else if (call == "write under a bad name") {
            result = m_dialer->writeEntry(u"../x", entryFor("10.0.0.1"));
        } else if (call == "write over a folder") {
            QVERIFY(QDir().mkpath(path("peers/Office.tmp")));
            result = m_dialer->writeEntry(kEntry, entryFor("10.0.0.1"));
        } else {
            result = m_dialer->writeCredentials(u"Branch", {u"bob", u"pw"});
        }

        // A failed phone-book call gives its code only as the result; the state word, the text and
        // a refresh all keep the dial's own state.
        QCOMPARE(result, code);
        QCOMPARE(m_dialer->connectState(), States::Authenticate);
        QVERIFY(m_dialer->statusText() == text);
        QCOMPARE(refreshed(*m_dialer, handle), States::Authenticate);
        // At most one diagnostic line: none for a second delete, one naming the entry for the
        // others.
        QCOMPARE(lines.size(), reported.isEmpty() ? 0u : 1u);
        if (!reported.isEmpty())
            QVERIFY2(QString::fromStdString(lines.front()).contains(reported),
                     lines.front().c_str());
    }

    void phoneBookEntriesComeAndGo()
    {
        // A name already in use gives EntryExists; a free one gives 0.
        QCOMPARE(m_dialer->validateEntryName(kEntry), Errors::EntryExists);
        QCOMPARE(m_dialer->validateEntryName(u"Branch"), 0u);
        QCOMPARE(m_dialer->writeEntry(u"Branch", entryFor("10.1.1.1")), 0u);
        QCOMPARE(m_dialer->writeCredentials(u"Branch", {u"bob", u"pw"}), 0u);

        // Deleting removes the peer file and Office's secrets lines, and leaves Branch's.
        QCOMPARE(m_dialer->deleteEntry(kEntry), 0u);
        QCOMPARE(m_dialer->validateEntryName(kEntry), 0u);
        QVERIFY(!QFile::exists(path("peers/Office")));
        const QByteArray secrets = readFile(path("ppp/chap-secrets"));
        QVERIFY(!secrets.contains("alice"));
        QVERIFY(secrets.contains("\"bob\""));
        std::u16string host;
        QCOMPARE(m_dialer->entryHost(kEntry, host), Errors::CannotFindEntry);
        QCOMPARE(m_dialer->deleteEntry(kEntry), Errors::CannotFindEntry);

        // The phone book lives in the files: a new dialer finds what the old one wrote.
        PppdDialer reopened(m_options);
        // A second dialer finds Branch only through the files written by the first.
        QCOMPARE(reopened.entryHost(u"Branch", host), 0u);
        QVERIFY(host == u"10.1.1.1");
    }

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }

    // A stand-in pppd that records its arguments, notes a SIGTERM and then behaves so.
    void writePppd(const QByteArray &behaviour)
    {
        // $here is the folder holding the script; printf writes each argument on its own line; on
        // SIGTERM the script touches "terminated" and exits with 5.
        const QByteArray script = "#!/bin/sh\nhere=\"$(dirname \"$0\")\"\n"
                                  "printf '%s\\n' \"$@\" > \"$here/pppd.args\"\n"
                                  "trap 'touch \"$here/terminated\"; exit 5' TERM\n" +
                                  behaviour;
        QVERIFY(writeExecutable(path("pppd"), script));
    }

    // A stand-in xl2tpd that records its arguments and the files it was given, notes a
    // SIGTERM and then behaves so: `say` appends a line to the log its pppd would write.
    void writeXl2tpd(const QByteArray &behaviour)
    {
        // Finds the -c argument, copies that config and the pppd options file named by its
        // pppoptfile line, and reads the log path from the options' logfile line. $options and
        // `say` are left for the behaviour to use.
        const QByteArray script =
            "#!/bin/sh\nhere=\"$(dirname \"$0\")\"\n"
            "printf '%s\\n' \"$@\" > \"$here/xl2tpd.args\"\n"
            "while [ $# -gt 0 ]; do [ \"$1\" = -c ] && conf=\"$2\"; shift; done\n"
            "cp \"$conf\" \"$here/seen.conf\"\n"
            "options=\"$(sed -n 's/^pppoptfile = //p' \"$conf\")\"\n"
            "cp \"$options\" \"$here/seen.options\"\n"
            "log=\"$(sed -n 's/^logfile \"\\(.*\\)\"$/\\1/p' \"$options\")\"\n"
            "say() { echo \"$1\" >> \"$log\"; }\n"
            "trap 'touch \"$here/terminated\"; exit 0' TERM\n" +
            behaviour;
        QVERIFY(writeExecutable(path("xl2tpd"), script));
    }

    // An L2TP entry and the programs its dial needs; its pppd must never run directly.
    void prepareL2tp(const QByteArray &xl2tpdBehaviour)
    {
        // Fails the test at once if the entry cannot be written, before any script is prepared.
        QCOMPARE(m_dialer->writeEntry(kL2tpEntry,
                                      entryFor("203.0.113.8", platform::VpnStrategy::L2tpOnly)),
                 0u);
        QCOMPARE(m_dialer->writeCredentials(kL2tpEntry, {u"bob", u"l2tp secret"}), 0u);
        writePppd(kLinkUpLines);
        writeXl2tpd(xl2tpdBehaviour);
    }

    void writeCounters(const QByteArray &sent, const QByteArray &received)
    {
        // Writes tx_bytes and rx_bytes in the layout of /sys/class/net, under the folder set as
        // netStatistics.
        for (const auto &[name, value] : {std::pair{"tx_bytes", sent}, {"rx_bytes", received}}) {
            QFile file(path("net/ppp7/statistics/") + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(value + "\n");
        }
    }

    // Held by pointer, so that init can make a new folder for each test and cleanup can remove it
    // after the dialer.
    std::unique_ptr<QTemporaryDir> m_dir;
    PppdDialerOptions m_options;
    std::unique_ptr<PppdDialer> m_dialer;
};

QTEST_GUILESS_MAIN(TestPppdDialer)
#include "tst_pppddialer.moc"
