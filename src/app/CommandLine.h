#pragma once

#include <QString>
#include <QStringList>

namespace app {

// What the command line asks for. Read before any window system is touched, so that
// --help and --version answer on a machine without a display. Arguments the client does not
// know are left for Qt (-platform, -style …).
struct CommandLine
{
    enum class Action { Run, ShowHelp, ShowVersion, UsageError };

    Action action = Action::Run;
    QString configFile; // --config FILE; empty when not given
    QString error;      // with UsageError: what is wrong, one line

    static CommandLine parse(const QStringList &arguments);
    static QStringList arguments(int argc, const char *const *argv);

    // The texts printed on standard output, each ending in a new line.
    static QString helpText();
    static QString versionText();

    // Exit status of a usage error, as command-line programs use it.
    static constexpr int UsageErrorStatus = 2;
};

} // namespace app
