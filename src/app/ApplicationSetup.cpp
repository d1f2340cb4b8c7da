#include "app/ApplicationSetup.h"

#include "app/AppInfo.h"

#include <QApplication>
#include <QDir>

namespace app {

void SetUpApplication()
{
    QApplication::setApplicationName(QStringLiteral("taverin"));
    // No display name: desktop platforms append it to the title of every window whose
    // title does not already end with it ("速度测试 — …"), and each window's caption must
    // read exactly as given. Windows and boxes that show the application title set it
    // themselves.
    QApplication::setQuitOnLastWindowClosed(false);
    // The desktop entry's name: on Wayland the desktop finds the entry, and its icon, by it.
    QGuiApplication::setDesktopFileName(DesktopId);
    QApplication::setWindowIcon(ApplicationIcon());
}

QIcon ApplicationIcon()
{
    QIcon icon;
    for (const QFileInfo &file : QDir(QStringLiteral(":/icons")).entryInfoList(QDir::Files))
        icon.addFile(file.filePath());
    return icon;
}

} // namespace app
