// The janitor program of a pppd dial, run as the dialer runs it, with a stand-in for pppd
// and the dial's files in a temporary folder: when its input ends before "end" (the client
// is gone), the program ends and every file the dial made goes; after "end", or for a
// what a record the crash cut off names, nothing is touched.
#include "platform/dialer/DialRemains.h"
#include "platform/dialer/PppdPhonebook.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using platform::DialPlaces;
using platform::PppdPhonebook;

namespace {

const QByteArray kResolverBefore = "nameserver 192.0.2.53\n";
const QByteArray kResolverOfTheLink = "nameserver 198.51.100.53\n";

bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(contents) == contents.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestDialJanitor : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        for (const char *folder : {"peers", "ppp", "run/l2tp-3"})
            QVERIFY(QDir().mkpath(path(folder)));
        m_places.entryName = u"Line 3";
        m_places.linkName = "taverin-3";
        m_places.peersFolder = path("peers").toStdString();
        m_places.chapSecretsFile = path("ppp/chap-secrets").toStdString();
        m_places.papSecretsFile = path("ppp/pap-secrets").toStdString();
        m_places.peerDnsFile = path("ppp/resolv.conf").toStdString();
        m_places.resolverFile = path("resolv.conf").toStdString();
        m_places.runtimeFolder = path("run").toStdString();
        m_places.pppdPidFolder = path("run").toStdString();
        m_places.endingGrace = std::chrono::milliseconds(3000);

        PppdPhonebook book(m_places.peersFolder, m_places.chapSecretsFile, m_places.papSecretsFile);
        platform::DialEntry entry;
        entry.host = u"203.0.113.10";
        for (const std::u16string name : {u"Line 3", u"Other"}) {
            QCOMPARE(book.write(name, entry), 0u);
            QCOMPARE(book.writeCredentials(name, {u"user", u"secret"}), 0u);
        }
        // Mid-link: pppd's script has put the link's name servers in place and kept the
        // machine's own beside them.
        QVERIFY(writeFile(path("resolv.conf"), kResolverOfTheLink));
        QVERIFY(writeFile(path("resolv.conf.pppd-backup.ppp7"), kResolverBefore));
        QVERIFY(writeFile(path("ppp/resolv.conf"), kResolverOfTheLink));
    }

    void cleanup()
    {
        if (m_pppd.state() != QProcess::NotRunning) {
            m_pppd.kill();
            m_pppd.waitForFinished();
        }
        QVERIFY(m_dir.remove());
    }

    void clientGoneClearsTheDialAway_data()
    {
        QTest::addColumn<bool>("endingNewline");
        QTest::newRow("the last record whole") << true;
        // A client killed while it wrote a record left a fragment; what came before counts.
        QTest::newRow("the last record cut off") << false;
    }

    void clientGoneClearsTheDialAway()
    {
        QFETCH(bool, endingNewline);
        QVERIFY(startPppd());
        QProcess janitor;
        QVERIFY(startJanitor(janitor));
        janitor.write(records() + "folder " + path("run/l2tp-3").toUtf8() +
                      (endingNewline ? "\n" : ""));
        janitor.closeWriteChannel();
        QVERIFY(janitor.waitForFinished(15000));
        QCOMPARE(janitor.exitCode(), 0);

        // pppd was asked to end, as a hang-up asks it.
        QVERIFY(m_pppd.waitForFinished(5000));
        QCOMPARE(m_pppd.exitStatus(), QProcess::CrashExit);
        QCOMPARE(m_pppd.exitCode(), SIGTERM);
        // The entry's peer file and secrets lines are gone, the other entry's stay.
        QVERIFY(!QFile::exists(peerFile(u"Line 3")));
        QVERIFY(QFile::exists(peerFile(u"Other")));
        for (const char *secrets : {"ppp/chap-secrets", "ppp/pap-secrets"}) {
            const QByteArray lines = readFile(path(secrets));
            QVERIFY2(!lines.contains("Line 3") && lines.contains("Other"), lines.constData());
        }
        // The machine's resolver is back, and pppd's file of name servers, which the dial
        // made, is gone.
        QCOMPARE(readFile(path("resolv.conf")), kResolverBefore);
        QVERIFY(!QFile::exists(path("resolv.conf.pppd-backup.ppp7")));
        QVERIFY(!QFile::exists(path("ppp/resolv.conf")));
        QCOMPARE(QFile::exists(path("run/l2tp-3")), !endingNewline);
    }

    // The pptp client's call manager, run by pppd's pty command, ignores the first signal
    // while it waits on a server that never answers, and may be forked after pppd ended:
    // the janitor ends it all the same.
    void clientGoneEndsThePtyCommand()
    {
        QVERIFY(startPppd());
        // Ignores SIGTERM, and forks a copy of itself (the same command line) a moment later.
        const QString script = QStringLiteral(
            "trap '' TERM; sleep 0.3; (while :; do sleep 0.1; done) & while :; do sleep 0.1; done");
        QProcess pty;
        pty.start(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), script});
        QVERIFY(pty.waitForStarted());
        const QByteArray command = "/bin/bash -c " + script.toUtf8();
        QTRY_COMPARE(runningCount(command), 2);

        QProcess janitor;
        QVERIFY(startJanitor(janitor));
        janitor.write(records() + "pty " + command + "\n");
        janitor.closeWriteChannel();
        QVERIFY(janitor.waitForFinished(15000));
        QCOMPARE(janitor.exitCode(), 0);
        QVERIFY(pty.waitForFinished(5000));
        QTRY_COMPARE(runningCount(command), 0);
    }

    void programKnownByItsCommandOnly_data()
    {
        QTest::addColumn<QByteArray>("announced");
        QTest::addColumn<bool>("ended");
        QTest::newRow("its command") << QByteArray("/bin/sleep 600 0.125") << true;
        QTest::newRow("another command") << QByteArray("/bin/sleep 600 0.25") << false;
        QTest::newRow("a part of its command") << QByteArray("/bin/sleep 600") << false;
    }

    // A client killed while it started pppd said which command it started but not yet
    // the pid: the janitor finds pppd by its command line, and only a process that runs
    // exactly that command.
    void programKnownByItsCommandOnly()
    {
        QFETCH(QByteArray, announced);
        QFETCH(bool, ended);
        m_pppd.start(QStringLiteral("/bin/sleep"),
                     {QStringLiteral("600"), QStringLiteral("0.125")});
        QVERIFY(m_pppd.waitForStarted());
        QProcess janitor;
        QVERIFY(startJanitor(janitor));
        janitor.write("starting " + announced + "\n");
        janitor.closeWriteChannel();
        QVERIFY(janitor.waitForFinished(15000));
        QCOMPARE(janitor.exitCode(), 0);
        if (ended) {
            QVERIFY(m_pppd.waitForFinished(5000));
            QCOMPARE(m_pppd.exitCode(), SIGTERM);
        } else {
            QCOMPARE(m_pppd.state(), QProcess::Running);
        }
    }

    // The dialer put everything back itself and said so: nothing is touched.
    void endLeavesAllBe()
    {
        QVERIFY(startPppd());
        QProcess janitor;
        QVERIFY(startJanitor(janitor));
        janitor.write(records() + "end\n");
        QVERIFY(janitor.waitForFinished(15000));
        QCOMPARE(janitor.exitCode(), 0);
        QCOMPARE(m_pppd.state(), QProcess::Running);
        QVERIFY(QFile::exists(peerFile(u"Line 3")));
        QVERIFY(readFile(path("ppp/chap-secrets")).contains("Line 3"));
        QCOMPARE(readFile(path("resolv.conf")), kResolverOfTheLink);
        QVERIFY(QFile::exists(path("ppp/resolv.conf")));
        QVERIFY(QFile::exists(path("run/l2tp-3")));
    }

    // Paths that are not the dial's are never removed.
    void folderOutsideTheRuntimeFolderIsRefused()
    {
        DialPlaces places = m_places;
        platform::DialRemains remains(places);
        QVERIFY(!remains.take("folder " + m_dir.path().toStdString()));
        QVERIFY(!remains.take("folder " + path("run/../peers").toStdString()));
        QVERIFY(!remains.take("folder " + path("run").toStdString()));
        QVERIFY(remains.take("folder " + path("run/l2tp-3").toStdString()));
    }

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString peerFile(std::u16string_view name) const
    {
        return QString::fromStdString(
            PppdPhonebook(m_places.peersFolder, m_places.chapSecretsFile, m_places.papSecretsFile)
                .peerFile(name)
                .string());
    }

    // A stand-in for pppd that ends only by a signal.
    bool startPppd()
    {
        m_pppd.start(QStringLiteral("/bin/sleep"), {QStringLiteral("600")});
        return m_pppd.waitForStarted();
    }

    bool startJanitor(QProcess &janitor) const
    {
        QStringList arguments;
        for (const std::string &word : m_places.arguments())
            arguments << QString::fromStdString(word);
        janitor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        janitor.start(QStringLiteral(TAVERIN_DIAL_JANITOR_BUILT), arguments);
        return janitor.waitForStarted();
    }

    // Processes whose command line, its words joined by blanks, is `command`.
    static int runningCount(const QByteArray &command)
    {
        int count = 0;
        const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
        for (const QString &pid : pids) {
            QByteArray words = readFile(QStringLiteral("/proc/%1/cmdline").arg(pid));
            words.replace('\0', ' ');
            count += words.trimmed() == command ? 1 : 0;
        }
        return count;
    }

    QByteArray records() const
    {
        return "program " + QByteArray::number(m_pppd.processId()) + "\ninterface ppp7\n" +
               "new-peer-dns-file\n";
    }

    QTemporaryDir m_dir;
    DialPlaces m_places;
    QProcess m_pppd;
};

QTEST_GUILESS_MAIN(TestDialJanitor)
#include "tst_dialjanitor.moc"
