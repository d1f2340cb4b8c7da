/*
 * Unit tests for the command-line parser and the configuration loader. They cover the order in
 * which a configuration file is searched for, the reading of INI text with warnings that carry a
 * file and line prefix, the fallback to built-in defaults for missing or refused values, and
 * environment overrides. Each test function starts from init(), which clears the override
 * variables and pins XDG_CONFIG_HOME to "/xdg". Expected paths such as "/xdg/taverin" therefore
 * stay fixed even after a test unsets that variable. Files under test are written into one
 * temporary directory that all test functions share.
 */
#include "app/CommandLine.h"
#include "app/Configuration.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using app::CommandLine;
using app::Configuration;

// Data-driven Qt test object: each *_data slot supplies rows that the slot of the same name
// without the suffix fetches and checks.
class TestConfiguration : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void commandLine_data();
    void commandLine();

    void locate_data();
    void locate();
    void placesOfTheProgram();

    void load_data();
    void load();
    void brokenLines_data();
    void brokenLines();

    void defaultsWhenNoFile();
    void settingsDirectoryOverride();
    void dialerChoice_data();
    void dialerChoice();

private:
    QString writeFile(const QString &name, const QByteArray &content);

    QTemporaryDir m_dir;
};

// Runs before every test function, so a test that unsets XDG_CONFIG_HOME or sets an override
// variable does not leak into the next one.
void TestConfiguration::init()
{
    qunsetenv("TAVERIN_CONFIG");
    qunsetenv("TAVERIN_SETTINGS_DIR");
    qputenv("XDG_CONFIG_HOME", "/xdg");
}

// XDG_CONFIG_HOME is not cleared here, because init() sets it again before each test.
void TestConfiguration::cleanup()
{
    qunsetenv("TAVERIN_CONFIG");
    qunsetenv("TAVERIN_SETTINGS_DIR");
}

// Files with the same name overwrite each other in the shared directory. The QFile closes when it
// goes out of scope on return, so the content is on disk before the caller loads the path. A write
// failure stops the whole run through qFatal rather than failing one row.
QString TestConfiguration::writeFile(const QString &name, const QByteArray &content)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    file.write(content);
    return path;
}

// Each row holds an argv list (program name first), the action expected from the parser and the
// config path it should record.
void TestConfiguration::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<CommandLine::Action>("action");
    QTest::addColumn<QString>("configFile");

    using Action = CommandLine::Action;
    QTest::newRow("nothing") << QStringList{"taverin"} << Action::Run << QString();
    QTest::newRow("config file") << QStringList{"taverin", "--config", "/a.ini"} << Action::Run
                                 << "/a.ini";
    QTest::newRow("config file with equals sign")
        << QStringList{"taverin", "--config=/b.ini"} << Action::Run << "/b.ini";
    QTest::newRow("the later config file wins")
        << QStringList{"taverin", "--config", "/a.ini", "--config=/b.ini"} << Action::Run
        << "/b.ini";
    // "-platform offscreen" must pass through without being taken as an error or as a value for
    // --config.
    QTest::newRow("Qt's own options are left alone")
        << QStringList{"taverin", "-platform", "offscreen", "--config", "/a.ini"} << Action::Run
        << "/a.ini";
    // Asking for help does not discard the config file already given, so "/a.ini" is still
    // expected.
    QTest::newRow("help") << QStringList{"taverin", "--config", "/a.ini", "--help"}
                          << Action::ShowHelp << "/a.ini";
    QTest::newRow("short help") << QStringList{"taverin", "-h"} << Action::ShowHelp << QString();
    // With --version before --help, the version action is expected.
    QTest::newRow("version") << QStringList{"taverin", "--version", "--help"} << Action::ShowVersion
                             << QString();
    QTest::newRow("config without a file")
        << QStringList{"taverin", "--config"} << Action::UsageError << QString();
    QTest::newRow("config with an empty file name")
        << QStringList{"taverin", "--config="} << Action::UsageError << QString();
    // The word after a bare --config is taken verbatim as the file name even when it starts with
    // dashes, so this is a Run with file "--help", not a help request.
    QTest::newRow("a file name that looks like an option")
        << QStringList{"taverin", "--config", "--help"} << Action::Run << "--help";
}

// For a usage error the config path is not compared; instead the error message must name the
// offending option.
void TestConfiguration::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(CommandLine::Action, action);
    QFETCH(QString, configFile);

    const CommandLine command = CommandLine::parse(arguments);
    QCOMPARE(command.action, action);
    if (action == CommandLine::Action::UsageError)
        QVERIFY(command.error.contains("--config"));
    else
        QCOMPARE(command.configFile, configFile);
}

// Each row names the --config value, the TAVERIN_CONFIG value and which candidate files exist. The
// expected value is either a literal path or one of the words user, system or beside.
void TestConfiguration::locate_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QString>("present"); // files that exist: u(ser), s(ystem), b(eside)
    QTest::addColumn<QString>("expected");

    // Together the rows encode the precedence option > environment > user file > system file >
    // file beside the program > empty string for built-in defaults.
    QTest::newRow("option wins over everything") << "/opt.ini"
                                                 << "/env.ini"
                                                 << "usb"
                                                 << "/opt.ini";
    QTest::newRow("environment before the user's file") << QString() << "/env.ini"
                                                        << "usb"
                                                        << "/env.ini";
    QTest::newRow("the user's file before the system's") << QString() << QString() << "usb"
                                                         << "user";
    QTest::newRow("the system's file before the program's") << QString() << QString() << "sb"
                                                            << "system";
    QTest::newRow("beside the program (a build tree)") << QString() << QString() << "b"
                                                       << "beside";
    QTest::newRow("the user's file alone") << QString() << QString() << "u"
                                           << "user";
    QTest::newRow("nothing: built-in defaults") << QString() << QString() << QString() << QString();
}

// The three candidate places are built under a fresh temporary root, so the files this row creates
// never affect another row.
void TestConfiguration::locate()
{
    QFETCH(QString, option);
    QFETCH(QString, environment);
    QFETCH(QString, present);
    QFETCH(QString, expected);

    QTemporaryDir root;
    const Configuration::Places places{root.filePath("xdg/taverin/taverin.ini"),
                                       root.filePath("etc/taverin/taverin.ini"),
                                       root.filePath("bin/taverin.ini")};
    const QHash<QChar, QString> byLetter{
        {u'u', places.user}, {u's', places.system}, {u'b', places.beside}};
    // Each letter in "present" creates an empty file at the matching place, making its parent
    // directories first. For example "sb" creates only the system and beside files.
    for (const QChar letter : present) {
        const QString path = byLetter.value(letter);
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // Left unset when empty; init() has already removed any earlier value.
    if (!environment.isEmpty())
        qputenv("TAVERIN_CONFIG", environment.toLocal8Bit());
    const QHash<QString, QString> byName{
        {"user", places.user}, {"system", places.system}, {"beside", places.beside}};
    // Translates the words user, system and beside into the real temporary paths. Any other value,
    // such as "/env.ini" or an empty string, is kept as it is.
    expected = byName.value(expected, expected);

    QCOMPARE(Configuration::locate(option, places), expected);
}

// With XDG_CONFIG_HOME set to "/xdg", the user file is "/xdg/taverin/taverin.ini". The system file
// is always under /etc, and the beside file sits in the given program directory.
void TestConfiguration::placesOfTheProgram()
{
    const auto places = Configuration::Places::forProgram("/opt/taverin/bin");
    QCOMPARE(places.user, QString("/xdg/taverin/taverin.ini"));
    QCOMPARE(places.system, QString("/etc/taverin/taverin.ini"));
    QCOMPARE(places.beside, QString("/opt/taverin/bin/taverin.ini"));

    // Without the variable, the user file falls back to ~/.config under the home directory.
    qunsetenv("XDG_CONFIG_HOME");
    QCOMPARE(Configuration::Places::forProgram("/usr/bin").user,
             QDir::homePath() + "/.config/taverin/taverin.ini");
}

// The expected list is in the fixed order master1, master2, pagehost, website, codepage. Defaults
// come from a default-constructed Configuration, except the code page, which is written literally
// as "GBK".
void TestConfiguration::load_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("expected"); // master1, master2, pagehost, website, codepage
    QTest::addColumn<int>("warnings");

    const Configuration defaults;
    QTest::newRow("all keys") << QByteArray("[backend]\nmaster1=127.0.0.5\nmaster2=node2.test\n"
                                            "pagehost=pages.test\nwebsite=www.test:8000\n"
                                            "codepage=GB18030\n")
                              << QStringList{"127.0.0.5", "node2.test", "pages.test",
                                             "www.test:8000", "GB18030"}
                              << 0;
    QTest::newRow("missing keys keep defaults")
        << QByteArray("[backend]\nmaster2=127.0.0.6\n")
        << QStringList{defaults.master1, "127.0.0.6", defaults.pageHost, defaults.website, "GBK"}
        << 0;
    // Three refusals, one warning each: a value with a scheme and a path, a host with a space, and
    // an unknown code page. Each refused key keeps its default.
    QTest::newRow("bad host and unknown code page are refused")
        << QByteArray("[backend]\nmaster1=http://evil/x\nmaster2=a b\ncodepage=NOPE-42\n")
        << QStringList{defaults.master1, defaults.master2, defaults.pageHost, defaults.website,
                       "GBK"}
        << 3;
    // A host with ":8000" is refused for master1 but accepted for website, giving exactly one
    // warning.
    QTest::newRow("a port is only for the web site")
        << QByteArray("[backend]\nmaster1=127.0.0.5:8000\nwebsite=127.0.0.5:8080\n")
        << QStringList{defaults.master1, defaults.master2, defaults.pageHost, "127.0.0.5:8080",
                       "GBK"}
        << 1;
    // Ten bytes including NULs and invalid UTF-8; -1 tells load() not to count the warnings, and
    // only the all-defaults result is checked.
    QTest::newRow("binary junk") << QByteArray("\x00\xff\xfe[[[=\n\x01\x02", 10)
                                 << QStringList{defaults.master1, defaults.master2,
                                                defaults.pageHost, defaults.website, "GBK"}
                                 << -1;
}

void TestConfiguration::load()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, expected);
    QFETCH(int, warnings);

    QStringList problems;
    const Configuration config = Configuration::load(writeFile("c.ini", content), &problems);

    QCOMPARE((QStringList{config.master1, config.master2, config.pageHost, config.website,
                          config.codePage}),
             expected);
    // A negative count skips the warning check, so rows can test the result without pinning the
    // number of problems.
    if (warnings >= 0)
        QCOMPARE(problems.size(), warnings);
    // A settings directory is expected even for junk input, since it has a default of its own.
    QVERIFY(!config.settingsDir.isEmpty());
}

// Each expected warning is written "line|text". The test checks that the problem starts with
// "<path>:<line>: " and contains the text.
void TestConfiguration::brokenLines_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("expected"); // master1, master2, dialer, settings folder
    QTest::addColumn<QStringList>("warnings"); // "line|text the warning has"

    const Configuration defaults;
    QTest::newRow("a line that is no setting")
        << QByteArray("[backend]\nmaster1=127.0.0.5\nthis is junk\nmaster2=127.0.0.6\n")
        << QStringList{"127.0.0.5", "127.0.0.6", defaults.dialer, "/xdg/taverin"}
        << QStringList{"3|not a setting (name = value), a [section] or a comment: \"this is "
                       "junk\""};
    // After the unclosed "[platform" header, settings are skipped until the next valid header.
    // dialer=sim therefore stays at its default without a warning of its own, and the second
    // [backend] resumes reading.
    QTest::newRow("a broken section header skips its settings")
        << QByteArray("[backend]\nmaster1=127.0.0.5\n[platform\ndialer=sim\n[backend]\n"
                      "master2=127.0.0.6\n")
        << QStringList{"127.0.0.5", "127.0.0.6", defaults.dialer, "/xdg/taverin"}
        << QStringList{"3|a section is written [name]: \"[platform\""};
    QTest::newRow("text after a section header")
        << QByteArray("[platform] dialer=sim\ndialer=sim\n")
        << QStringList{defaults.master1, defaults.master2, defaults.dialer, "/xdg/taverin"}
        << QStringList{"1|a section is written [name]"};
    QTest::newRow("a setting before any section")
        << QByteArray("master1=127.0.0.5\n[backend]\nmaster2=127.0.0.6\n")
        << QStringList{defaults.master1, "127.0.0.6", defaults.dialer, "/xdg/taverin"}
        << QStringList{"1|master1 is not under a [section]"};
    QTest::newRow("a misspelt name")
        << QByteArray("[backend]\nmastr1=127.0.0.5\n[platform]\ndialer=sim\n")
        << QStringList{defaults.master1, defaults.master2, "sim", "/xdg/taverin"}
        << QStringList{"2|unknown setting backend/mastr1"};
    QTest::newRow("a bad value names its line")
        << QByteArray("; operator's file\n[backend]\n\nmaster1 = bad host\n")
        << QStringList{defaults.master1, defaults.master2, defaults.dialer, "/xdg/taverin"}
        << QStringList{"4|backend/master1 is not a host name or IPv4 address: \"bad host\""};
    QTest::newRow("an unclosed quote")
        << QByteArray("[backend]\nmaster1=\"127.0.0.5\nmaster2=127.0.0.6\n")
        << QStringList{defaults.master1, "127.0.0.6", defaults.dialer, "/xdg/taverin"}
        << QStringList{"2|the quoted value of master1 is not closed"};
    QTest::newRow("text after a quote")
        << QByteArray("[backend]\nmaster1=\"127.0.0.5\" x\n")
        << QStringList{defaults.master1, defaults.master2, defaults.dialer, "/xdg/taverin"}
        << QStringList{"2|the quoted value of master1 is not closed, or text follows it"};
    QTest::newRow("not UTF-8") << QByteArray(
                                      "[backend]\nmaster1=127.0.0.5\xff\nmaster2=127.0.0.6\n")
                               << QStringList{defaults.master1, "127.0.0.6", defaults.dialer,
                                              "/xdg/taverin"}
                               << QStringList{"2|not UTF-8 text"};
    // The expected warnings are compared by position, in the order listed here.
    QTest::newRow("several at once, in line order")
        << QByteArray("junk\n[backend]\nmaster1=a b\nwhat=1\n[platform]\ndialer=magic\n")
        << QStringList{defaults.master1, defaults.master2, defaults.dialer, "/xdg/taverin"}
        << QStringList{"1|not a setting", "3|backend/master1 is not a host name",
                       "6|dialer must be", "4|unknown setting backend/what"};
    // The BOM, CRLF endings, ";" and "#" comments and indented comments produce no warnings.
    // Inside quotes the ";" and the trailing space are kept. A relative settingsdir resolves
    // against the file's own directory, giving "<dir>/a;b ".
    QTest::newRow("comments, quotes, CRLF and a byte-order mark are no problem")
        << QByteArray("\xEF\xBB\xBF[backend] ; nodes\r\nmaster1 = 127.0.0.5 ; first node\r\n"
                      "# note\r\n  ; indented note\r\n[platform]\r\nsettingsdir=\"a;b \" ; "
                      "quoted\r\ndialer=sim;\r\n")
        << QStringList{"127.0.0.5", defaults.master2, "sim", "<dir>/a;b "} << QStringList{};
    QTest::newRow("the later of two settings counts")
        << QByteArray("[backend]\nmaster1=127.0.0.5\nmaster1=127.0.0.7\n")
        << QStringList{"127.0.0.7", defaults.master2, defaults.dialer, "/xdg/taverin"}
        << QStringList{};
}

void TestConfiguration::brokenLines()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, warnings);

    const QString path = writeFile("broken.ini", content);
    QStringList problems;
    const Configuration config = Configuration::load(path, &problems);

    // "<dir>" stands for the shared temporary directory, because relative settings directories
    // resolve against the folder of the file that was loaded.
    expected.replaceInStrings("<dir>", m_dir.path());
    QCOMPARE((QStringList{config.master1, config.master2, config.dialer, config.settingsDir}),
             expected);
    QCOMPARE(problems.size(), warnings.size());
    // Problems must appear in exactly the listed order, each prefixed with the file path and its
    // line number.
    for (qsizetype i = 0; i < warnings.size(); ++i) {
        const QString line = warnings.at(i).section(u'|', 0, 0);
        const QString text = warnings.at(i).section(u'|', 1);
        QVERIFY2(problems.at(i).startsWith(path + u':' + line + ": ") &&
                     problems.at(i).contains(text),
                 qPrintable(problems.at(i)));
    }
}

// A missing file yields one problem naming it, and defaults are used: master nodes under
// ".example.net" and the settings directory under XDG_CONFIG_HOME.
void TestConfiguration::defaultsWhenNoFile()
{
    QStringList problems;
    const Configuration missing = Configuration::load(m_dir.filePath("absent.ini"), &problems);
    QCOMPARE(problems.size(), 1);
    QVERIFY(problems.first().contains("absent.ini"));
    QVERIFY(missing.master1.endsWith(".example.net"));
    QVERIFY(missing.master2.endsWith(".example.net"));
    QCOMPARE(missing.settingsDir, QString("/xdg/taverin"));

    // Even an empty path yields a settings directory, here ~/.config/taverin. The problems list is
    // reused and not checked again.
    qunsetenv("XDG_CONFIG_HOME");
    QCOMPARE(Configuration::load(QString(), &problems).settingsDir,
             QDir::homePath() + "/.config/taverin");
}

// "state/here" in s.ini resolves against the folder s.ini is in. TAVERIN_SETTINGS_DIR then takes
// precedence over the file's setting.
void TestConfiguration::settingsDirectoryOverride()
{
    QStringList problems;
    const QString path = writeFile("s.ini", "[platform]\nsettingsdir=state/here\n");
    QCOMPARE(Configuration::load(path, &problems).settingsDir, m_dir.filePath("state/here"));

    qputenv("TAVERIN_SETTINGS_DIR", "/override");
    QCOMPARE(Configuration::load(path, &problems).settingsDir, QString("/override"));
    // Both loads append to the same list, so an empty list means neither load warned.
    QVERIFY(problems.isEmpty());
}

// The defaults checked are dialer "auto", outcome "connect" and a 3000 ms delay. They apply both
// with an empty file and when values are refused.
void TestConfiguration::dialerChoice_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("dialer");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("afterMs");
    QTest::addColumn<int>("warnings");

    QTest::newRow("chosen per protocol by default") << QByteArray() << "auto"
                                                    << "connect" << 3000 << 0;
    QTest::newRow("NetworkManager")
        << QByteArray("[platform]\ndialer=networkmanager\n") << "networkmanager"
        << "connect" << 3000 << 0;
    QTest::newRow("pppd") << QByteArray("[platform]\ndialer=pppd\n") << "pppd"
                          << "connect" << 3000 << 0;
    // The [simdialer] section sets the outcome and the delay, read from "after" in milliseconds.
    // The "error" key is accepted without a warning.
    QTest::newRow("simulated, failing")
        << QByteArray("[platform]\ndialer=sim\n[simdialer]\noutcome=fail\nafter=500\nerror=678\n")
        << "sim"
        << "fail" << 500 << 0;
    // Three refusals, each falling back to its default with a warning: an unknown dialer, an
    // unknown outcome and a negative delay.
    QTest::newRow("unknown dialer and outcome, bad delay")
        << QByteArray("[platform]\ndialer=magic\n[simdialer]\noutcome=maybe\nafter=-4\n") << "auto"
        << "connect" << 3000 << 3;
}

void TestConfiguration::dialerChoice()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, dialer);
    QFETCH(QString, outcome);
    QFETCH(int, afterMs);
    QFETCH(int, warnings);

    QStringList problems;
    const Configuration config = Configuration::load(writeFile("d.ini", content), &problems);

    QCOMPARE(config.dialer, dialer);
    QCOMPARE(config.simulatedDial.outcome, outcome);
    QCOMPARE(config.simulatedDial.afterMs, afterMs);
    QCOMPARE(problems.size(), warnings);
}

// Runs the tests with a non-GUI application object, since nothing here needs a display.
QTEST_GUILESS_MAIN(TestConfiguration)
#include "tst_configuration.moc"
