#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

namespace app {

// An INI file read line by line, so that every problem can name its line. Lines are
// "[section]", "name = value" or comments (";" or "#" first); a ";" ends a value unless
// the value is in double quotes. Settings are addressed as "section/name".
class IniDocument
{
public:
    // Reads the file at path. A line that is none of the above is reported in warnings as
    // "path:line: …" and skipped. False when the file cannot be read at all.
    bool read(const QString &path, QStringList *warnings);

    bool contains(const QString &key) const;
    QString value(const QString &key) const;
    // "path:line" of the setting, for messages about its value.
    QString where(const QString &key) const;

    // One warning for each setting that was never asked for: a misspelt name or a setting
    // this client does not have.
    QStringList unknownSettings() const;

private:
    struct Setting
    {
        QString value;
        int line = 0;
    };

    // Where reading stands: the section the next settings belong to.
    struct Cursor
    {
        QString section;
        bool brokenSection = false; // its settings are skipped, the header was reported
    };

    QString location(int line) const;
    void readLine(const QString &text, int line, Cursor &cursor, QStringList *warnings);

    QString m_path;
    QHash<QString, Setting> m_settings;
    mutable QSet<QString> m_asked;
};

} // namespace app
