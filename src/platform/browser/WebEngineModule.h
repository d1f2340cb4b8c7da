#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace platform {

// Qt WebEngine lives in a module of its own (taverin-webengine.so) that only links Qt
// WebEngine and makes its view: the client starts where Qt WebEngine is not installed, and
// its panes then show pages as text. The module's one function:
//     extern "C" QWidget *taverin_create_web_view(QWidget *parent);
// returns a view with a "url" property that loads the page it is set to.
using CreateWebView = QWidget *(*)(QWidget *parent);

inline const QString WebEngineModuleName = QStringLiteral("taverin-webengine.so");

// Loads the first of paths that exists. Nullptr when none exists, and also when the one
// found cannot be loaded (Qt WebEngine missing, a wrong file); then problem says why.
CreateWebView loadWebEngineModule(const QStringList &paths, QString *problem);

} // namespace platform
