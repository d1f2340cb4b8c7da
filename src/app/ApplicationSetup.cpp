#include "app/ApplicationSetup.h"

#include <QApplication>

namespace app {

void SetUpApplication()
{
    QApplication::setApplicationName(QStringLiteral("taverin"));
    // No display name: desktop platforms append it to the title of every window whose
    // title does not already end with it ("速度测试 — …"), and each window's caption must
    // read exactly as given. Windows and boxes that show the application title set it
    // themselves.
    QApplication::setQuitOnLastWindowClosed(false);
}

} // namespace app
