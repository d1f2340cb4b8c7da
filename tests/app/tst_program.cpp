/*
 * Runs the built client as a separate process, from a copy in a temporary folder, and checks its
 * command-line answers, the order in which it looks for its configuration file, and how it reports
 * a broken file. Each configuration file names a different loopback page host, and PageHosts
 * listens on all of them. The host that gets asked for the login page shows which file the client
 * read. environment() builds a minimal environment that points home, XDG config and settings into
 * the temporary folder; init empties those folders before each row, and cleanup kills a client
 * that is still running.
 */
#include "app/AppInfo.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <map>

// The program as a user starts it: what it answers on the command line, which configuration
// file it reads, and what it does with a broken one. The client runs offscreen from a copy
// in a folder of the test's own, with loopback back ends only.
namespace {

// The address of the page host each configuration file of the test names; the page the login
// window shows at start is fetched from there, which tells what file the client read.
const std::map<QString, QString> PageHostOf{{"option", "127.0.91.1"},
                                            {"environment", "127.0.91.2"},
                                            {"user", "127.0.91.3"},
                                            {"beside", "127.0.91.4"},
                                            {"broken", "127.0.91.5"}};

QByteArray configurationFor(const QString &address)
{
    return QStringLiteral("[backend]\nmaster1=%1\nmaster2=%1\npagehost=%1\nwebsite=%1:8000\n"
                          "[platform]\ndialer=sim\n")
        .arg(address)
        .toUtf8();
}

// QVERIFY inside a void helper returns only from the helper, so a failure here is recorded but the
// calling test continues.
void writeFile(const QString &path, const QByteArray &content)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Page hosts on port 8000 that note which of them was asked for the login window's page.
class PageHosts : public QObject
{
public:
    PageHosts()
    {
        for (const auto &[place, address] : PageHostOf) {
            auto *server = new QTcpServer(this);
            // Each 127.0.91.x address must be free on port 8000; otherwise the test process stops.
            if (!server->listen(QHostAddress(address), 8000))
                qFatal("cannot listen on %s:8000", qPrintable(address));
            connect(server, &QTcpServer::newConnection, this, [this, server, address] {
                // Takes every connection that is pending, not just one, per signal.
                while (QTcpSocket *socket = server->nextPendingConnection()) {
                    connect(socket, &QTcpSocket::readyRead, this, [this, socket, address] {
                        // Only a request for the login page counts; every request gets an empty
                        // 404 and is closed, so the client is served no page.
                        if (socket->readAll().startsWith("GET /taverinclient/top.htm "))
                            asked.append(address);
                        socket->write("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
                        socket->disconnectFromHost();
                    });
                }
            });
        }
    }

    // Addresses in the order their login page was requested.
    QStringList asked;
};

} // namespace

class TestProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void commandLineAnswersWithoutADisplay_data();
    void commandLineAnswersWithoutADisplay();
    void readsTheFirstFileFound_data();
    void readsTheFirstFileFound();
    void brokenFileNamesItsLinesAndTheClientStarts();

private:
    QProcessEnvironment environment() const;
    void start(const QStringList &arguments, const QProcessEnvironment &environment);

    QTemporaryDir m_dir;
    QString m_program;
    QProcess m_client;
};

void TestProgram::initTestCase()
{
    const QString built = qEnvironmentVariable("TAVERIN_PROGRAM");
    QVERIFY2(QFileInfo(built).isExecutable(), "TAVERIN_PROGRAM names no program");
    // A copy, so that nothing the build put beside the program is found there.
    m_program = m_dir.filePath("bin/taverin");
    QVERIFY(QDir().mkpath(m_dir.filePath("bin")));
    QVERIFY(QFile::copy(built, m_program));
}

void TestProgram::init()
{
    for (const char *folder : {"home", "xdg", "settings"}) {
        QDir(m_dir.filePath(folder)).removeRecursively();
        QVERIFY(QDir().mkpath(m_dir.filePath(folder)));
    }
    // A beside file left over from an earlier row would otherwise be found.
    QFile::remove(m_dir.filePath("bin/taverin.ini"));
}

void TestProgram::cleanup()
{
    if (m_client.state() != QProcess::NotRunning) {
        m_client.kill();
        m_client.waitForFinished(10000);
    }
}

QProcessEnvironment TestProgram::environment() const
{
    // Starts empty rather than from the system environment, so no outside TAVERIN_CONFIG or
    // DISPLAY reaches the client.
    QProcessEnvironment environment;
    environment.insert("PATH", qEnvironmentVariable("PATH"));
    environment.insert("HOME", m_dir.filePath("home"));
    environment.insert("XDG_CONFIG_HOME", m_dir.filePath("xdg"));
    environment.insert("TAVERIN_SETTINGS_DIR", m_dir.filePath("settings"));
    // The offscreen platform lets the client open its windows without a display.
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    return environment;
}

void TestProgram::start(const QStringList &arguments, const QProcessEnvironment &environment)
{
    m_client.setProcessEnvironment(environment);
    m_client.start(m_program, arguments);
    // Like writeFile, a failed QVERIFY here only returns from start.
    QVERIFY(m_client.waitForStarted(10000));
}

void TestProgram::commandLineAnswersWithoutADisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    const QString usage = "Usage: taverin [--config FILE] [Qt options]\n";
    QTest::newRow("--help") << QStringList{"--help"} << 0 << usage << QString();
    QTest::newRow("-h") << QStringList{"-h"} << 0 << usage << QString();
    // --help still wins after other options, including an unusable platform and a missing file.
    QTest::newRow("--help after other options")
        << QStringList{"-platform", "xcb", "--config", "/nowhere.ini", "--help"} << 0 << usage
        << QString();
    QTest::newRow("--version") << QStringList{"--version"} << 0 << "taverin 6.0\n" << QString();
    // A missing file name for --config exits with status 2 and writes only to stderr.
    QTest::newRow("--config without a file")
        << QStringList{"--config"} << 2 << QString()
        << "taverin: option --config needs a file name\nTry 'taverin --help'.\n";
}

void TestProgram::commandLineAnswersWithoutADisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);

    // No display at all: a program that opened a window system here would fail.
    QProcessEnvironment noDisplay = environment();
    // The environment has no DISPLAY, so the xcb platform would fail if the program opened a
    // connection to the window system.
    noDisplay.insert("QT_QPA_PLATFORM", "xcb");
    start(arguments, noDisplay);
    QVERIFY(m_client.waitForFinished(20000));
    const QString printed = QString::fromUtf8(m_client.readAllStandardOutput());
    const QString complained = QString::fromUtf8(m_client.readAllStandardError());

    QCOMPARE(m_client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_client.exitCode(), status);
    QCOMPARE(complained, err);
    // out is only the start of the output, since help goes on after the usage line; an empty out
    // requires empty output.
    QVERIFY2(printed.startsWith(out) && (out.isEmpty() == printed.isEmpty()), qPrintable(printed));
    if (arguments.contains("--help")) {
        // The search order as the client applies it, with the package's file.
        QVERIFY(printed.contains(app::SystemConfigurationFile));
        QVERIFY(printed.contains("$XDG_CONFIG_HOME/taverin/taverin.ini"));
    }
}

void TestProgram::readsTheFirstFileFound_data()
{
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("read");

    // Each row drops the first place of the row before, so the file expected to be read is always
    // the first one present.
    QTest::newRow("--config first")
        << QStringList{"option", "environment", "user", "beside"} << "option";
    QTest::newRow("then $TAVERIN_CONFIG")
        << QStringList{"environment", "user", "beside"} << "environment";
    QTest::newRow("then the user's file") << QStringList{"user", "beside"} << "user";
    QTest::newRow("then the one beside the program") << QStringList{"beside"} << "beside";
}

void TestProgram::readsTheFirstFileFound()
{
    QFETCH(QStringList, present);
    QFETCH(QString, read);
    if (read == "beside" && QFileInfo::exists(app::SystemConfigurationFile))
        QSKIP("this machine has a system-wide configuration file, which comes first");

    PageHosts hosts;
    QProcessEnvironment environment = this->environment();
    QStringList arguments;
    for (const QString &place : present) {
        // "user" and "beside" go where the client searches; "option" and "environment" go into the
        // temporary folder and are named by argument or variable.
        const QString path = place == "user"     ? m_dir.filePath("xdg/taverin/taverin.ini")
                             : place == "beside" ? m_dir.filePath("bin/taverin.ini")
                                                 : m_dir.filePath(place + ".ini");
        writeFile(path, configurationFor(PageHostOf.at(place)));
        if (place == "option")
            arguments << "--config" << path;
        if (place == "environment")
            environment.insert("TAVERIN_CONFIG", path);
    }
    start(arguments, environment);

    // Waits up to 30 seconds for the client to start and request its login page.
    QTRY_VERIFY_WITH_TIMEOUT(!hosts.asked.isEmpty(), 30000);
    // Exactly one host may be asked, so a client that read two files would fail here too.
    QCOMPARE(hosts.asked, QStringList{PageHostOf.at(read)});
}

void TestProgram::brokenFileNamesItsLinesAndTheClientStarts()
{
    PageHosts hosts;
    const QString path = m_dir.filePath("xdg/taverin/taverin.ini");
    writeFile(path, configurationFor(PageHostOf.at("broken")) +
                        "timeout=30\n"      // line 8: no such setting
                        "[simdialer]\n"     //
                        "after=soon\n"      // line 10: not a number
                        "outcome connect\n" // line 11: no "="
                        "[simdialer\n"      // line 12: broken header
                        "error=691\n");
    start({}, environment());

    // The client reads the rest of the file and opens its login window, which asks the
    // file's page host for its page, and keeps running.
    QTRY_VERIFY_WITH_TIMEOUT(!hosts.asked.isEmpty(), 30000);
    QCOMPARE(hosts.asked, QStringList{PageHostOf.at("broken")});
    // Gives a client that exits after opening its login window time to do so before its state is
    // checked.
    QTest::qWait(500);
    QCOMPARE(m_client.state(), QProcess::Running);

    const QStringList complained =
        QString::fromUtf8(m_client.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    const QStringList expected{
        "taverin: " + path + ":10: simdialer/after is not a non-negative number; using 3000",
        "taverin: " + path + ":8: unknown setting platform/timeout; line ignored",
    };
    for (const QString &line : expected)
        QVERIFY2(complained.contains(line), qPrintable(complained.join(u'\n')));
    for (const QString &line : {QString(":11: not a setting"), QString(":12: a section is")}) {
        QVERIFY2(complained.filter("taverin: " + path + line).size() == 1,
                 qPrintable(complained.join(u'\n')));
    }
}

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
