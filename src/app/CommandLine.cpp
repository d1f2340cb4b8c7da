/*
 * Turns the process arguments into a CommandLine and supplies the help and version texts. parse
 * skips the program name at index 0 and scans left to right. --help, -h or --version stop the scan
 * at once, and a --config without a file name stops it with a usage error. Any other argument is
 * passed over. For ["taverin", "--config", "a.ini", "--config=b.ini"], configFile ends as "b.ini".
 */
#include "app/CommandLine.h"

#include "app/AppInfo.h"

#include <optional>

namespace app {

CommandLine CommandLine::parse(const QStringList &arguments)
{
    CommandLine command;
    const QString configOption = QStringLiteral("--config");
    // Starting at 1 skips the program name that arguments puts at index 0.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            // Returns before later arguments are read, so "--help --config=" is help, not a usage
            // error.
            command.action = Action::ShowHelp;
            return command;
        }
        if (argument == QLatin1String("--version")) {
            command.action = Action::ShowVersion;
            return command;
        }
        std::optional<QString> file;
        // The next argument is always taken as the file name: "--config --help" sets configFile to
        // "--help". A trailing "--config" yields an empty name.
        if (argument == configOption)
            file = i + 1 < arguments.size() ? arguments.at(++i) : QString();
        else if (argument.startsWith(configOption + u'='))
            file = argument.mid(configOption.size() + 1);
        if (!file)
            continue;
        // Both "--config=" and a trailing "--config" end up here.
        if (file->isEmpty()) {
            command.action = Action::UsageError;
            command.error = QStringLiteral("option --config needs a file name");
            return command;
        }
        // As with other programs, a later --config wins.
        command.configFile = *file;
    }
    return command;
}

QStringList CommandLine::arguments(int argc, const char *const *argv)
{
    QStringList list;
    list.reserve(argc);
    // Keeps argv[0], which parse then skips. Each argument is decoded with the local 8-bit
    // encoding.
    for (int i = 0; i < argc; ++i)
        list.append(QString::fromLocal8Bit(argv[i]));
    return list;
}

QString CommandLine::helpText()
{
    // %1 is the application title and %2 is the system-wide configuration file.
    return QStringLiteral(
               "Usage: taverin [--config FILE] [Qt options]\n"
               "%1: log in to the service, test the latency of its lines and connect to\n"
               "one over PPTP or L2TP.\n"
               "\n"
               "Options:\n"
               "  --config FILE  read the configuration from FILE\n"
               "  -h, --help     print this help and exit\n"
               "  --version      print the version and exit\n"
               "Other options go to Qt, for example -platform offscreen.\n"
               "\n"
               "Configuration: the first of --config FILE, $TAVERIN_CONFIG,\n"
               "$XDG_CONFIG_HOME/taverin/taverin.ini (~/.config/taverin/taverin.ini),\n"
               "%2 and taverin.ini beside the program;\n"
               "built-in defaults without one.\n"
               "Settings (user.reg, machine.reg): the folder $TAVERIN_SETTINGS_DIR, else the\n"
               "configuration's settingsdir, else $XDG_CONFIG_HOME/taverin (~/.config/taverin).\n"
               "\n"
               "Exit status: 0 when the window closes or the login is abandoned, and after\n"
               "--help and --version; 2 for a wrong command line.\n"
               "See taverin(1).\n")
        .arg(ApplicationTitle, SystemConfigurationFile);
}

QString CommandLine::versionText()
{
    // Printed as "taverin " followed by ClientVersion and a new line.
    return QStringLiteral("taverin %1\n").arg(ClientVersion);
}

} // namespace app
