#include "app/ApplicationSetup.h"
#include "app/ClientState.h"
#include "app/CommandLine.h"
#include "app/Configuration.h"
#include "app/PlatformLayers.h"
#include "app/Services.h"
#include "connection/L2tpEnablement.h"
#include "mainwindow/Tfrmmain.h"
#include "platform/processes/ProcessTable.h"

#include <QApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char *argv[])
{
    const app::CommandLine command =
        app::CommandLine::parse(app::CommandLine::arguments(argc, argv));
    switch (command.action) {
    case app::CommandLine::Action::ShowHelp:
        std::fputs(qPrintable(app::CommandLine::helpText()), stdout);
        return 0;
    case app::CommandLine::Action::ShowVersion:
        std::fputs(qPrintable(app::CommandLine::versionText()), stdout);
        return 0;
    case app::CommandLine::Action::UsageError:
        std::fprintf(stderr, "taverin: %s\nTry 'taverin --help'.\n", qPrintable(command.error));
        return app::CommandLine::UsageErrorStatus;
    case app::CommandLine::Action::Run:
        break;
    }

    // Qt WebEngine, loaded later from its module, shares OpenGL contexts with the application;
    // that can only be set before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    app::ProgramFolder() = QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + u'/');
    app::SetUpApplication();

    QStringList warnings;
    app::services().config = app::Configuration::load(
        app::Configuration::locate(command.configFile,
                                   app::Configuration::Places::forProgram(app::ProgramFolder())),
        &warnings);
    for (const QString &warning : std::as_const(warnings))
        std::fprintf(stderr, "taverin: %s\n", qPrintable(warning));
    app::PlatformLayers layers(app::services().config);
    layers.install(app::services());
    // Before any window: later steps may need to end a system process.
    app::services().processes->enableDebugPrivilege();
    connection::SeedL2tpSwitch();

    // Ending the process goes through the message loop when it runs; an end requested
    // while the main window is still being created (an abandoned login) is returned
    // from here before the loop starts.
    std::optional<int> endedWith;
    mainwindow::Tfrmmain frmmain([&endedWith](int exitCode) {
        endedWith = exitCode;
        QCoreApplication::exit(exitCode);
    });
    frmmain.FormCreate();
    if (endedWith)
        return *endedWith;
    frmmain.show();
    return QApplication::exec();
}
