/*
 * Reads an INI file into "section/name" settings, each remembering the line it came from. read
 * splits the bytes into lines, decodes each one as UTF-8 and passes it to readLine, and a Cursor
 * carries the current section from line to line. contains and value record every key they are
 * asked for. unknownSettings, called once all lookups are done, then reports the settings nobody
 * asked for, in line order. A key that appears twice keeps its last value and line.
 */
#include "app/IniDocument.h"

#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <optional>

namespace app {

namespace {

// The value after "=": quoted text as it stands, else up to a ";" comment, trimmed. Empty
// optional when a quote is not closed or text follows the closing quote.
std::optional<QString> parseValue(QStringView text)
{
    // Examples: `"a;b" ; note` gives a;b, `x ; y` gives x, `"a" b` gives nullopt, and `"a` gives
    // nullopt.
    text = text.trimmed();
    if (!text.startsWith(u'"')) {
        const qsizetype comment = text.indexOf(u';');
        return (comment < 0 ? text : text.left(comment)).trimmed().toString();
    }
    // The search starts after the opening quote, and there is no escape, so a quoted value cannot
    // itself hold a double quote.
    const qsizetype closing = text.indexOf(u'"', 1);
    if (closing < 0)
        return std::nullopt;
    // After the closing quote only a ";" comment may follow.
    const QStringView rest = text.mid(closing + 1).trimmed();
    if (!rest.isEmpty() && !rest.startsWith(u';'))
        return std::nullopt;
    return text.mid(1, closing - 1).toString();
}

} // namespace

bool IniDocument::read(const QString &path, QStringList *warnings)
{
    // State is reset before the open, so a failed read leaves an empty document whose messages
    // still name this path.
    m_path = path;
    m_settings.clear();
    m_asked.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray content = file.readAll();
    // A read error partway through returns false instead of parsing partial content.
    if (file.error() != QFileDevice::NoError)
        return false;

    Cursor cursor;
    int number = 0;
    // Splitting on '\n' and chopping a trailing '\r' accepts both LF and CRLF files. Skipped lines
    // still count, so each number matches the line in an editor.
    for (QByteArray &line : content.split('\n')) {
        ++number;
        // A UTF-8 byte-order mark is only stripped from the first line.
        if (number == 1 && line.startsWith("\xEF\xBB\xBF"))
            line.remove(0, 3);
        if (line.endsWith('\r'))
            line.chop(1);
        // A fresh stateless decoder for each line keeps a bad byte sequence from affecting the
        // next line, and hasError then refers to this line alone.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8.decode(line);
        // A NUL byte decodes without error, so it is checked separately.
        if (utf8.hasError() || line.contains('\0')) {
            warnings->append(
                QStringLiteral("%1: not UTF-8 text; line ignored").arg(location(number)));
            continue;
        }
        readLine(text, number, cursor, warnings);
    }
    return true;
}

void IniDocument::readLine(const QString &text, int line, Cursor &cursor, QStringList *warnings)
{
    const QStringView trimmed = QStringView(text).trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(u';') || trimmed.startsWith(u'#'))
        return;
    if (trimmed.startsWith(u'[')) {
        const qsizetype closing = trimmed.indexOf(u']');
        const QStringView name =
            closing < 0 ? QStringView() : trimmed.mid(1, closing - 1).trimmed();
        const QStringView rest = closing < 0 ? QStringView() : trimmed.mid(closing + 1).trimmed();
        // `[a] ; c` is accepted; `[]`, `[a` and `[a] x` are rejected.
        if (name.isEmpty() || (!rest.isEmpty() && !rest.startsWith(u';'))) {
            warnings->append(QStringLiteral("%1: a section is written [name]: \"%2\"; the "
                                            "settings under it are ignored")
                                 .arg(location(line), trimmed));
            cursor.brokenSection = true;
            return;
        }
        cursor.section = name.toString();
        cursor.brokenSection = false;
        return;
    }
    const qsizetype equals = trimmed.indexOf(u'=');
    const QStringView name = equals < 0 ? QStringView() : trimmed.left(equals).trimmed();
    // This check comes before brokenSection, so malformed lines are still reported under a broken
    // header.
    if (name.isEmpty()) {
        warnings->append(QStringLiteral("%1: not a setting (name = value), a [section] or a "
                                        "comment: \"%2\"; line ignored")
                             .arg(location(line), trimmed));
        return;
    }
    // The header was already reported, so its settings are dropped without further warnings.
    if (cursor.brokenSection)
        return;
    if (cursor.section.isEmpty()) {
        warnings->append(QStringLiteral("%1: %2 is not under a [section]; line ignored")
                             .arg(location(line), name));
        return;
    }
    const std::optional<QString> value = parseValue(trimmed.mid(equals + 1));
    if (!value) {
        warnings->append(QStringLiteral("%1: the quoted value of %2 is not closed, or text "
                                        "follows it; line ignored")
                             .arg(location(line), name));
        return;
    }
    // insert replaces an earlier setting with the same case-sensitive key, so the last line wins.
    m_settings.insert(cursor.section + u'/' + name.toString(), Setting{*value, line});
}

bool IniDocument::contains(const QString &key) const
{
    m_asked.insert(key);
    return m_settings.contains(key);
}

QString IniDocument::value(const QString &key) const
{
    m_asked.insert(key);
    return m_settings.value(key).value;
}

QString IniDocument::where(const QString &key) const
{
    return location(m_settings.value(key).line);
}

QStringList IniDocument::unknownSettings() const
{
    QList<std::pair<int, QString>> unknown;
    for (auto it = m_settings.cbegin(); it != m_settings.cend(); ++it) {
        if (!m_asked.contains(it.key()))
            unknown.append({it->line, it.key()});
    }
    // Pairs sort by line, then by key, so warnings come out in file order.
    std::sort(unknown.begin(), unknown.end());
    QStringList warnings;
    for (const auto &[line, key] : std::as_const(unknown))
        warnings.append(
            QStringLiteral("%1: unknown setting %2; line ignored").arg(location(line), key));
    return warnings;
}

QString IniDocument::location(int line) const
{
    return QStringLiteral("%1:%2").arg(m_path).arg(line);
}

} // namespace app
