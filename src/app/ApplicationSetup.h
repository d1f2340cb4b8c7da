#pragma once

#include <QIcon>

namespace app {

// What the process sets on the application object before any window exists.
void SetUpApplication();

// The application icon at every size the build rendered it: the windows' and the tray's.
QIcon ApplicationIcon();

} // namespace app
