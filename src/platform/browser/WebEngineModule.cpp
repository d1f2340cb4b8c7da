/*
 * Looks through candidate paths for the WebEngine module and returns its view-creating function,
 * or nullptr with a reason.
 */
#include "platform/browser/WebEngineModule.h"

#include <QFileInfo>
#include <QLibrary>

namespace platform {

CreateWebView loadWebEngineModule(const QStringList &paths, QString *problem)
{
    // Only the first path that names an existing file is tried; a later path is never tried, even
    // when loading the first one fails.
    for (const QString &path : paths) {
        const QFileInfo file(path);
        if (!file.isFile())
            continue;
        // Never unloaded: the views it makes live as long as the process.
        QLibrary module(file.absoluteFilePath());
        // problem is written without a null check, so it must point at a string whenever one of
        // the paths exists; when no path exists it is left untouched.
        if (!module.load()) {
            *problem = module.errorString();
            return nullptr;
        }
        const char *function = "taverin_create_web_view";
        auto create = reinterpret_cast<CreateWebView>(module.resolve(function));
        // A module that loads but lacks the function yields nullptr together with the reason.
        if (!create)
            *problem = QStringLiteral("%1 has no %2()").arg(module.fileName(), function);
        return create;
    }
    return nullptr;
}

} // namespace platform
