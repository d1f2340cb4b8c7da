// The operator's configuration file, read from disk at start.

#include "FuzzSupport.h"

#include "app/Configuration.h"

#include <QFile>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Created once per process; each input truncates and rewrites the same file.
    static const QTemporaryDir scratch;
    static const QString path = scratch.filePath(QStringLiteral("taverin.ini"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            fuzzsupport::fail("the scratch file cannot be written");
        file.write(fuzzsupport::bytes(data, size));
    }
    QStringList warnings;
    const app::Configuration config = app::Configuration::load(path, &warnings);
    // Whatever the bytes, loading must still fill these three settings.
    if (config.master1.isEmpty() || config.codePage.isEmpty() || config.settingsDir.isEmpty())
        fuzzsupport::fail("a setting the client cannot run without came out empty");
    for (const QString &warning : std::as_const(warnings)) {
        // Each warning has to begin with the file path and a colon.
        if (!warning.startsWith(path + u':'))
            fuzzsupport::fail("a warning that does not name the file and line");
    }
    return 0;
}
