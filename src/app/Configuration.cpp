/*
 * Builds the Configuration. It starts from built-in defaults, overlays an optional INI file, then
 * applies the TAVERIN_SETTINGS_DIR override and falls back to the XDG settings folder. Each readX
 * helper leaves its target alone when the key is absent. When a value is rejected, it keeps the
 * current value and appends a warning naming the location, the key, the value and the value kept.
 * locate chooses the file path that load is then given, in the order the help text lists.
 */
#include "app/Configuration.h"

#include "app/AppInfo.h"
#include "app/IniDocument.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

namespace app {

namespace {

// A host name or dotted IPv4 address; the web site may also name a port.
bool isHost(const QString &host, bool portAllowed)
{
    // A name must start and end with a letter or digit and may hold dots and hyphens between.
    // Underscores and spaces fail.
    static const QRegularExpression name(QRegularExpression::anchoredPattern(
        QStringLiteral("[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?")));
    // The optional port has one to five digits with no leading zero. For example,
    // "example.org:8080" passes only where a port is allowed.
    static const QRegularExpression nameAndPort(QRegularExpression::anchoredPattern(
        QStringLiteral("[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?(:[1-9][0-9]{0,4})?")));
    // The 253-character limit covers the whole text, port included.
    return host.size() <= 253 && (portAllowed ? nameAndPort : name).match(host).hasMatch();
}

void readHost(const IniDocument &ini, const QString &key, QString &target, QStringList *warnings,
              bool portAllowed = false)
{
    if (!ini.contains(key))
        return;
    const QString value = ini.value(key);
    // An empty value fails the pattern, so it warns rather than clearing the default.
    if (isHost(value, portAllowed))
        target = value;
    else
        warnings->append(
            QStringLiteral("%1: %2 is not a host name or IPv4 address: \"%3\"; using %4")
                .arg(ini.where(key), key, value, target));
}

void readNumber(const IniDocument &ini, const QString &key, int &target, QStringList *warnings)
{
    if (!ini.contains(key))
        return;
    bool ok = false;
    // "12ms" fails toInt. "-1" converts but is refused as negative. Both keep the default and
    // warn.
    const int value = ini.value(key).toInt(&ok);
    if (ok && value >= 0)
        target = value;
    else
        warnings->append(QStringLiteral("%1: %2 is not a non-negative number; using %3")
                             .arg(ini.where(key), key)
                             .arg(target));
}

void readDialer(const IniDocument &ini, Configuration &config, QStringList *warnings)
{
    const QString dialerKey = QStringLiteral("platform/dialer");
    if (ini.contains(dialerKey)) {
        const QString dialer = ini.value(dialerKey);
        // The comparison is exact and case-sensitive, so "PPPD" is refused.
        if (QStringList{"auto", "networkmanager", "pppd", "sim"}.contains(dialer))
            config.dialer = dialer;
        else
            warnings->append(
                QStringLiteral(
                    "%1: dialer must be auto, networkmanager, pppd or sim, not \"%2\"; using %3")
                    .arg(ini.where(dialerKey), dialer, config.dialer));
    }
    Configuration::SimulatedDial &sim = config.simulatedDial;
    const QString outcomeKey = QStringLiteral("simdialer/outcome");
    if (ini.contains(outcomeKey)) {
        const QString outcome = ini.value(outcomeKey);
        if (QStringList{"connect", "fail", "hang", "drop"}.contains(outcome))
            sim.outcome = outcome;
        else
            warnings->append(QStringLiteral("%1: unknown simdialer outcome \"%2\"; using %3")
                                 .arg(ini.where(outcomeKey), outcome, sim.outcome));
    }
    // after, error and dropafter are each read on their own; one bad value does not stop the
    // others.
    readNumber(ini, QStringLiteral("simdialer/after"), sim.afterMs, warnings);
    readNumber(ini, QStringLiteral("simdialer/error"), sim.errorCode, warnings);
    readNumber(ini, QStringLiteral("simdialer/dropafter"), sim.dropAfterMs, warnings);
}

void readFile(const QString &path, Configuration &config, QStringList *warnings)
{
    IniDocument ini;
    // If the file cannot be read, no key is applied and every setting keeps its built-in default.
    if (!ini.read(path, warnings)) {
        warnings->append(
            QStringLiteral("configuration file %1 cannot be read; using built-in defaults")
                .arg(path));
        return;
    }
    readHost(ini, QStringLiteral("backend/master1"), config.master1, warnings);
    readHost(ini, QStringLiteral("backend/master2"), config.master2, warnings);
    readHost(ini, QStringLiteral("backend/pagehost"), config.pageHost, warnings);
    readHost(ini, QStringLiteral("backend/website"), config.website, warnings, true);
    const QString codePageKey = QStringLiteral("backend/codepage");
    if (ini.contains(codePageKey)) {
        const QString codePage = ini.value(codePageKey);
        // Valid only when Qt knows an encoding by that name.
        if (QStringDecoder(codePage.toLatin1().constData()).isValid())
            config.codePage = codePage;
        else
            warnings->append(QStringLiteral("%1: unknown codepage \"%2\"; using %3")
                                 .arg(ini.where(codePageKey), codePage, config.codePage));
    }
    readDialer(ini, config, warnings);
    // A relative settingsdir is resolved against the configuration file's folder, not the current
    // directory. With /etc/taverin/taverin.ini and "../data", the result is /etc/data.
    const QString dir = ini.value(QStringLiteral("platform/settingsdir"));
    if (!dir.isEmpty())
        config.settingsDir = QDir::cleanPath(QFileInfo(path).absoluteDir().absoluteFilePath(dir));
    // Keys that none of the reads above took are reported last.
    warnings->append(ini.unknownSettings());
}

} // namespace

QString Configuration::defaultSettingsDir()
{
    // An unset or empty XDG_CONFIG_HOME falls back to ~/.config.
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    const QString base = xdg.isEmpty() ? QDir::homePath() + QStringLiteral("/.config") : xdg;
    return base + QStringLiteral("/taverin");
}

Configuration Configuration::load(const QString &path, QStringList *warnings)
{
    Configuration config;
    // With no path, only defaults and the environment apply, and no warning is added.
    if (!path.isEmpty())
        readFile(path, config, warnings);
    const QString overrideDir = qEnvironmentVariable("TAVERIN_SETTINGS_DIR");
    // The environment wins over the file's settingsdir. It is resolved against the current
    // directory.
    if (!overrideDir.isEmpty())
        config.settingsDir = QDir::cleanPath(QDir::current().absoluteFilePath(overrideDir));
    // Reached when neither the environment nor the file named a folder.
    if (config.settingsDir.isEmpty())
        config.settingsDir = defaultSettingsDir();
    return config;
}

Configuration::Places Configuration::Places::forProgram(const QString &programFolder)
{
    const QString name = QStringLiteral("taverin.ini");
    // The order user, system, beside is the order in which locate tries them.
    return {QDir(defaultSettingsDir()).filePath(name), SystemConfigurationFile,
            QDir(programFolder).filePath(name)};
}

QString Configuration::locate(const QString &fromOption, const Places &places)
{
    // The command-line option comes first and is returned without checking that the file exists.
    // Next comes TAVERIN_CONFIG, then the first existing candidate.
    if (!fromOption.isEmpty())
        return fromOption;
    const QString fromEnvironment = qEnvironmentVariable("TAVERIN_CONFIG");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    for (const QString &candidate : {places.user, places.system, places.beside}) {
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    // An empty path makes load keep the built-in defaults.
    return QString();
}

} // namespace app
