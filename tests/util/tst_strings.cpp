/*
 * Tests util::IStrings and util::Strings, an object that holds one current text. Nearly every call
 * also hands its result back through an out parameter, and a keep flag decides whether that result
 * replaces the held text. Most tests build a fresh object with withText, run one call, then check
 * the out value and, through currentText, whether the held text changed. Path and program-file
 * cases use empty files that initTestCase creates in a temporary folder, along with environment
 * variables it sets. Settings cases run against a MemorySettingsStore that init puts into
 * app::services() for each test, and cleanup restores the services table saved before any test
 * ran.
 */
#include "app/Services.h"
#include "platform/http/HttpTransport.h"
#include "platform/settings/MemorySettingsStore.h"
#include "platform/settings/SettingsTestSupport.h"
#include "util/DateTimePattern.h"
#include "util/IStrings.h"
#include "util/Strings.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>
#include <QTest>

#include <bit>
#include <cmath>
#include <functional>

using platform::RegistryRoot;
using platform::RegistryValue;

using TextOperation = std::function<void(util::IStrings &, bool keep, QString &out)>;
// Registers the std::function type with Qt's meta-type system so that QTest can store it in a data
// column. keepDecidesWhetherResultBecomesText_data can then hand each row's operation to the test
// as a value.
Q_DECLARE_METATYPE(TextOperation)

namespace {

// Stands in for the HTTP service in httpGet. get answers with whatever reply the test prepared and
// records the URL asked for, so the test checks both the outcome and the exact request.
class FakeHttpTransport : public platform::HttpTransport
{
public:
    // Set by the test before the call. Every get returns this same value, so success, status, body
    // and error all come from the row.
    platform::HttpResult reply;
    // Every URL passed to get, in call order. httpGet compares it with a one-element list, which
    // proves the helper made exactly one request, to the exact URL.
    QList<QUrl> requested;

    platform::HttpResult get(const QUrl &url) override
    {
        requested.append(url);
        return reply;
    }
    // Answers any form post with a default-constructed HttpResult and records nothing.
    platform::HttpResult postForm(const QUrl &, const platform::FormFields &) override
    {
        return {};
    }
};

// Turns the fixed arrays that Split5, Split10 and Split20 fill into a QStringList, so QCOMPARE can
// compare them with a row's list and print both when they differ.
template <std::size_t N> QStringList toList(const std::array<QString, N> &array)
{
    return QStringList(array.cbegin(), array.cend());
}

// Returns a new object whose current text is the given string. Each test row gets its own
// instance, so nothing held by one call carries into the next.
std::shared_ptr<util::IStrings> withText(const QString &text)
{
    auto strings = util::IStrings::create();
    strings->SetText(text);
    return strings;
}

// Reads the held text back through GetText. The tests use it to tell whether a call changed the
// held text or only its out parameter.
QString currentText(util::IStrings &strings)
{
    QString text;
    strings.GetText(text);
    return text;
}

// Gives the eight bytes of a double in little-endian order on any host. On a big-endian machine
// bit_cast yields them most significant first, so they are reversed. dateTimeValues uses this to
// write a stored date value by hand.
std::vector<std::uint8_t> littleEndianDouble(double value)
{
    const auto bytes = std::bit_cast<std::array<std::uint8_t, 8>>(value);
    if constexpr (std::endian::native == std::endian::little)
        return {bytes.cbegin(), bytes.cend()};
    else
        return {bytes.crbegin(), bytes.crend()};
}

// Makes a folder the working directory for one test.
class CurrentDirectory
{
public:
    // Saves the current working directory, then switches to the given folder. The destructor
    // switches back, and it runs even when a failing QCOMPARE returns from the test early, so
    // later tests see the original directory.
    explicit CurrentDirectory(const QString &path) : m_previous(QDir::currentPath())
    {
        QDir::setCurrent(path);
    }
    ~CurrentDirectory() { QDir::setCurrent(m_previous); }

private:
    // The directory that was current before construction; the destructor restores it.
    QString m_previous;
};

} // namespace

// Slots run in declaration order, each preceded by init and followed by cleanup. The *_data slots
// build rows for the slot of the same name without the _data suffix.
class TestStrings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void splitToList_data();
    void splitToList();
    void splitToListWithEmptySeparatorMakesNoList();
    void split5_data();
    void split5();
    void longerSplitsDropExtraPiecesAndKeepText();

    void keepDecidesWhetherResultBecomesText_data();
    void keepDecidesWhetherResultBecomesText();
    void subText_data();
    void subText();
    void posOf_data();
    void posOf();
    void startsAndEndsWith_data();
    void startsAndEndsWith();
    void sameText_data();
    void sameText();
    void takeFirstAndLastChar();
    void deleteText_data();
    void deleteText();
    void asInteger_data();
    void asInteger();
    void base64DecodeText_data();
    void base64DecodeText();
    void base64DecodeWithoutKeepChangesNothing();
    void byteConversions();
    void randomDigits();
    void asDate_data();
    void asDate();
    void formatDateTime_data();
    void formatDateTime();
    void saveAndRestoreText();
    void constructorsSetText();

    void pathParts_data();
    void pathParts();
    void textFileRoundTrip();
    void parseJson_data();
    void parseJson();

    void expandEnvironment_data();
    void expandEnvironment();
    void resolveProgramFile_data();
    void resolveProgramFile();
    void resolveProgramFileKeep_data();
    void resolveProgramFileKeep();

    void httpGet_data();
    void httpGet();

    void openKeyWithOrWithoutLeadingBackslash_data();
    void openKeyWithOrWithoutLeadingBackslash();
    void openKeyCreatesOnlyWhenAsked();
    void readsGiveDefaults_data();
    void readsGiveDefaults();
    void readStringWithEmptyNameReadsDefaultValue();
    void writesStoreTypedValues();
    void writesFailWithoutOpenKeyOrWhenRefused();
    void keyAndValueNames();
    void collectSubKeysDepthFirst();
    void deleteKeyAndKeyExistsResolvePaths_data();
    void deleteKeyAndKeyExistsResolvePaths();
    void keyPathAndSavedKeyName();
    void dateTimeValues_data();
    void dateTimeValues();
    void readBinaryText_data();
    void readBinaryText();

private:
    // A copy of the global services table taken once, before any test runs. cleanup assigns it
    // back, so a pointer a test installed, such as http aimed at a stack object or settings set to
    // null, never reaches the next test.
    app::Services m_savedServices;
    // A fresh, empty store for each test, owned here. app::services().settings points at it only
    // between init and cleanup.
    std::unique_ptr<platform::MemorySettingsStore> m_store;
    // Lives for the whole run and removes its folder when destroyed. It holds the empty program
    // files used by resolveProgramFile and the file written by textFileRoundTrip.
    QTemporaryDir m_files;
};

void TestStrings::initTestCase()
{
    // Every later use of m_files depends on the folder having been created.
    QVERIFY(m_files.isValid());
    // Only the existence of these files matters. Their names cover a plain name, a name with a
    // space that needs quotes on a command line, and mixed case with two dots.
    for (const QString &name : {QStringLiteral("svc.bin"), QStringLiteral("my svc.bin"),
                                QStringLiteral("Upper.v2.BIN")}) {
        QFile file(m_files.filePath(name));
        // Opening write-only creates the file empty, and it is closed again when the QFile goes
        // out of scope.
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // Expanded by the ExpandEnvironment rows; "/opt/taverin" is the value those rows expect.
    qputenv("TAVERIN_TEST_HOME", "/opt/taverin");
    // 1000 characters, so the expansion length cases are exact. With 23 more characters the result
    // is 1023 long and fits; with 24 it is 1024 and the text is left unexpanded.
    qputenv("TAVERIN_TEST_LONG", QByteArray(1000, 'x'));
    // Lets a command line that names "%TAVERIN_TEST_FILES%/svc.bin" expand to the real file in the
    // temporary folder. encodeName gives the path in the form the file system expects.
    qputenv("TAVERIN_TEST_FILES", QFile::encodeName(m_files.path()));
    // Taken after setup and before any test changes a service, so cleanup can restore a known
    // table.
    m_savedServices = app::services();
}

void TestStrings::init()
{
    // A new store per test keeps keys written by one test out of the next. The tests that count
    // keys or names depend on that.
    m_store = std::make_unique<platform::MemorySettingsStore>();
    // The object under test reaches settings only through this global pointer, so it must be set
    // before any key is opened.
    app::services().settings = m_store.get();
}

void TestStrings::cleanup()
{
    // The services table is restored first, so the settings pointer no longer refers to the store
    // when it is deleted on the next line.
    app::services() = m_savedServices;
    m_store.reset();
}

// Splitting ---------------------------------------------------------------------------

void TestStrings::splitToList_data()
{
    // Each row gives the text, the separator and the pieces SplitToList is expected to return.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QStringList>("pieces");

    const QString token = QStringLiteral("0123456789abcdef0123456789abcdef");
    // Empty pieces between separators are dropped, but the empty piece after a trailing separator
    // stays: "a,,b," gives "a", "b" and "".
    QTest::newRow("empty pieces dropped, last kept") << "a,,b,"
                                                     << "," << QStringList{"a", "b", ""};
    QTest::newRow("no separator") << "abc"
                                  << "," << QStringList{"abc"};
    // The empty piece before a leading separator is dropped, leaving just "x".
    QTest::newRow("leading separator") << ",x"
                                       << "," << QStringList{"x"};
    // Empty text still yields one piece, the empty string, rather than an empty list.
    QTest::newRow("empty text") << ""
                                << "," << QStringList{""};
    QTest::newRow("separator is case-sensitive") << "aXbxc"
                                                 << "x" << QStringList{"aXb", "c"};
    // The separator is matched left to right without overlap. After "b", "---" gives one "--" and
    // leaves "-c" as the last piece.
    QTest::newRow("multi-character separator is one unit") << "a--b---c"
                                                           << "--" << QStringList{"a", "b", "-c"};
    // A 32-character separator splits as one unit, and the trailing separator again leaves a final
    // empty piece.
    QTest::newRow("token separator")
        << "user" + token + "pass" + token << token << QStringList{"user", "pass", ""};
    // Only the whole separator splits: its first 31 characters inside the text leave the text as a
    // single piece.
    QTest::newRow("token fragment is no separator")
        << "user" + token.left(31) + "pass" << token
        << QStringList{"user" + token.left(31) + "pass"};
}

void TestStrings::splitToList()
{
    QFETCH(QString, text);
    QFETCH(QString, separator);
    QFETCH(QStringList, pieces);

    // The optional is empty only for an empty separator, as the next test checks. In every row
    // here it holds a list.
    const std::optional<QStringList> list = withText(text)->SplitToList(separator);
    QVERIFY(list.has_value());
    QCOMPARE(*list, pieces);
}

void TestStrings::splitToListWithEmptySeparatorMakesNoList()
{
    QVERIFY(!withText(QStringLiteral("a,b"))->SplitToList(QString()).has_value());
}

void TestStrings::split5_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QStringList>("fields");

    // The same 32-character form of separator as in splitToList, here inside a five-field split.
    const QString token = QStringLiteral("ffffffffffffffffffffffffffffffff");
    // Fields past the last piece are set to empty strings, not left holding their old values.
    QTest::newRow("line value") << "10.0.0.1,98%,1"
                                << "," << QStringList{"10.0.0.1", "98%", "1", "", ""};
    // At most five fields are filled, so "f" is dropped.
    QTest::newRow("sixth piece lost") << "a-b-c-d-e-f"
                                      << "-" << QStringList{"a", "b", "c", "d", "e"};
    // As with SplitToList, the empty piece before a leading separator is not counted, so "x" moves
    // into the first field.
    QTest::newRow("leading separator") << ",x"
                                       << "," << QStringList{"x", "", "", "", ""};
    QTest::newRow("empty text") << ""
                                << "," << QStringList{"", "", "", "", ""};
    // The empty piece between the two commas is skipped, so "0" moves up into the second field
    // instead of staying third.
    QTest::newRow("empty field skipped") << "10.0.0.2,,0"
                                         << "," << QStringList{"10.0.0.2", "0", "", "", ""};
    // With an empty separator nothing is split: the whole text goes into the first field.
    QTest::newRow("empty separator") << "a,b"
                                     << "" << QStringList{"a,b", "", "", "", ""};
    QTest::newRow("32-character separator") << "ok" + token + "name" + token + "secret" << token
                                            << QStringList{"ok", "name", "secret", "", ""};
}

void TestStrings::split5()
{
    QFETCH(QString, text);
    QFETCH(QString, separator);
    QFETCH(QStringList, fields);

    auto strings = withText(text);
    std::array<QString, 5> out;
    // Each slot is prefilled with "stale", so the comparison proves Split5 writes every slot,
    // including the unused ones.
    out.fill(QStringLiteral("stale"));
    strings->Split5(out, separator);
    QCOMPARE(toList(out), fields);
    // Splitting never changes the held text.
    QCOMPARE(currentText(*strings), text);
}

void TestStrings::longerSplitsDropExtraPiecesAndKeepText()
{
    QStringList numbers;
    // "1" to "25": more pieces than either Split10 or Split20 can hold.
    for (int i = 1; i <= 25; ++i)
        numbers.append(QString::number(i));
    const QString text = numbers.join(u' ');
    auto strings = withText(text);

    std::array<QString, 10> ten;
    // Split10 keeps the first ten pieces and drops the other fifteen.
    strings->Split10(ten, QStringLiteral(" "));
    QCOMPARE(toList(ten), numbers.mid(0, 10));

    std::array<QString, 20> twenty;
    strings->Split20(twenty, QStringLiteral(" "));
    QCOMPARE(toList(twenty), numbers.mid(0, 20));

    // The twenty-slot array still holds the numbers from the last split. After splitting "a b",
    // the join of all twenty equals "ab", which shows the eighteen unused slots were emptied.
    withText(QStringLiteral("a b"))->Split20(twenty, QStringLiteral(" "));
    QCOMPARE(toList(twenty).mid(0, 3), (QStringList{"a", "b", ""}));
    QCOMPARE(toList(twenty).join(QString()), QStringLiteral("ab"));

    // Three splits, and the held text is still the full line.
    QCOMPARE(currentText(*strings), text);
}

// Text --------------------------------------------------------------------------------

void TestStrings::keepDecidesWhetherResultBecomesText_data()
{
    // Each row gives a starting text, a call taking (strings, keep, out), and the result expected
    // both in out and, when kept, as the new held text.
    QTest::addColumn<QString>("text");
    QTest::addColumn<TextOperation>("operation");
    QTest::addColumn<QString>("result");

    // Only ASCII letters are folded: "Ä" keeps its case, while "A" and "Z" become lower case.
    QTest::newRow("LowerText folds A-Z only")
        << "AbÄ-Z"
        << TextOperation([](util::IStrings &s, bool k, QString &o) { s.LowerText(k, o); })
        << "abÄ-z";
    // The counterpart of LowerText: "ä" stays lower case while the ASCII letters are raised.
    QTest::newRow("UpperText folds a-z only")
        << "aBä-z"
        << TextOperation([](util::IStrings &s, bool k, QString &o) { s.UpperText(k, o); })
        << "ABä-Z";
    // Tab, space, carriage return and line feed are removed from both ends, but the ideographic
    // space U+3000 counts as text and stays.
    QTest::newRow("TrimText keeps ideographic space")
        << "\t\u3000ab \r\n"
        << TextOperation([](util::IStrings &s, bool k, QString &o) { s.TrimText(k, o); })
        << "\u3000ab";
    QTest::newRow("PrependText") << "b" << TextOperation([](util::IStrings &s, bool k, QString &o) {
        s.PrependText(QStringLiteral("a"), k, o);
    }) << "ab";
    QTest::newRow("AppendText") << "a" << TextOperation([](util::IStrings &s, bool k, QString &o) {
        s.AppendText(QStringLiteral("b"), k, o);
    }) << "ab";
    QTest::newRow("WrapText") << "x" << TextOperation([](util::IStrings &s, bool k, QString &o) {
        s.WrapText(QStringLiteral("\""), k, o);
    }) << "\"x\"";
    QTest::newRow("ReverseText") << "abc"
                                 << TextOperation([](util::IStrings &s, bool k, QString &o) {
                                        s.ReverseText(k, o);
                                    })
                                 << "cba";
    QTest::newRow("RepeatText") << "ab" << TextOperation([](util::IStrings &s, bool k, QString &o) {
        s.RepeatText(3, k, o);
    }) << "ababab";
    // A count of zero gives the empty string.
    QTest::newRow("RepeatText none")
        << "ab"
        << TextOperation([](util::IStrings &s, bool k, QString &o) { s.RepeatText(0, k, o); })
        << "";
    // The last argument picks the mode. Across these rows, 0 replaces the first match, 1 replaces
    // all matches, 2 the first ignoring case and 3 all ignoring case.
    QTest::newRow("ReplaceText first only")
        << "a.b.c" << TextOperation([](util::IStrings &s, bool k, QString &o) {
               s.ReplaceText(QStringLiteral("."), QStringLiteral("-"), o, k, 0);
           })
        << "a-b.c";
    QTest::newRow("ReplaceText all")
        << "a.b.c" << TextOperation([](util::IStrings &s, bool k, QString &o) {
               s.ReplaceText(QStringLiteral("."), QStringLiteral("-"), o, k, 1);
           })
        << "a-b-c";
    // Modes 0 and 1 compare exactly, so "route" matches neither "Route" nor "ROUTE".
    QTest::newRow("ReplaceText case-sensitive misses")
        << "Route ROUTE" << TextOperation([](util::IStrings &s, bool k, QString &o) {
               s.ReplaceText(QStringLiteral("route"), QStringLiteral("r"), o, k, 1);
           })
        << "Route ROUTE";
    QTest::newRow("ReplaceText ignoring case, first")
        << "Route ROUTE" << TextOperation([](util::IStrings &s, bool k, QString &o) {
               s.ReplaceText(QStringLiteral("route"), QStringLiteral("r"), o, k, 2);
           })
        << "r ROUTE";
    QTest::newRow("ReplaceText ignoring case, all")
        << "Route ROUTE" << TextOperation([](util::IStrings &s, bool k, QString &o) {
               s.ReplaceText(QStringLiteral("route"), QStringLiteral("r"), o, k, 3);
           })
        << "r r";
    // An empty search text replaces nothing, and the result is the text as it was.
    QTest::newRow("ReplaceText of nothing")
        << "abc" << TextOperation([](util::IStrings &s, bool k, QString &o) {
               s.ReplaceText(QString(), QStringLiteral("x"), o, k, 1);
           })
        << "abc";
    // Suffixes are tried in list order and the first that matches wins. ".bak" matches first, so
    // only it is replaced, even though "exe.bak" is longer.
    QTest::newRow("ReplaceSuffix first in list order")
        << "setup.exe.bak" << TextOperation([](util::IStrings &s, bool k, QString &o) {
               s.ReplaceSuffix({QStringLiteral(".bak"), QStringLiteral("exe.bak")}, o, k,
                               QStringLiteral(".old"));
           })
        << "setup.exe.old";
    // When earlier entries do not match, a later one can.
    QTest::newRow("ReplaceSuffix later entry")
        << "setup.exe" << TextOperation([](util::IStrings &s, bool k, QString &o) {
               s.ReplaceSuffix({QStringLiteral(".bak"), QStringLiteral(".exe")}, o, k,
                               QStringLiteral(".dll"));
           })
        << "setup.dll";
    QTest::newRow("ReplaceSuffix no match")
        << "setup.exe" << TextOperation([](util::IStrings &s, bool k, QString &o) {
               // Neither ".bak" nor the empty entry matches, so the text comes back unchanged.
               s.ReplaceSuffix({QStringLiteral(".bak"), QString()}, o, k, QStringLiteral(".x"));
           })
        << "setup.exe";
    // An empty list yields the empty string, unlike a list with no match. With keep, the held text
    // is emptied too.
    QTest::newRow("ReplaceSuffix empty list")
        << "setup.exe" << TextOperation([](util::IStrings &s, bool k, QString &o) {
               s.ReplaceSuffix({}, o, k, QStringLiteral(".x"));
           })
        << "";
    // Expansion also trims the blanks around the result, leaving "/opt/taverin/bin".
    QTest::newRow("ExpandEnvironment")
        << " %TAVERIN_TEST_HOME%/bin "
        << TextOperation([](util::IStrings &s, bool k, QString &o) { s.ExpandEnvironment(k, o); })
        << "/opt/taverin/bin";
}

// Each row runs on two fresh objects. With keep the held text becomes the result; without it only
// out does. out starts as "stale", so both runs prove out is written.
void TestStrings::keepDecidesWhetherResultBecomesText()
{
    QFETCH(QString, text);
    QFETCH(TextOperation, operation);
    QFETCH(QString, result);

    auto kept = withText(text);
    QString out = QStringLiteral("stale");
    operation(*kept, true, out);
    QCOMPARE(out, result);
    QCOMPARE(currentText(*kept), result);

    auto unkept = withText(text);
    out = QStringLiteral("stale");
    operation(*unkept, false, out);
    QCOMPARE(out, result);
    QCOMPARE(currentText(*unkept), text);
}

void TestStrings::subText_data()
{
    // Index is 1-based and count is the number of characters to take. Indices at or below zero
    // count from the end as the rows show.
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("sub");

    // Text "abcdef".
    QTest::newRow("from start") << 1 << 3 << "abc";
    // Starting at the third character, "c", two characters give "cd".
    QTest::newRow("middle") << 3 << 2 << "cd";
    // The count is cut at the end of the text: from "e" only "ef" is left.
    QTest::newRow("count past end") << 5 << 10 << "ef";
    QTest::newRow("index past end") << 7 << 1 << "";
    // Index -1 is the last character, so at most one character, "f", is available.
    QTest::newRow("index -1 is the last character") << -1 << 5 << "f";
    // Index -2 starts at "e", the second character from the end.
    QTest::newRow("index -2 counts from the end") << -2 << 2 << "ef";
    // Zero is treated as past the end and yields nothing.
    QTest::newRow("index 0 is past the end") << 0 << 2 << "";
    // A negative index beyond the length is clamped to the first character.
    QTest::newRow("far negative index starts at first") << -20 << 2 << "ab";
    QTest::newRow("negative count") << 2 << -1 << "";
}

void TestStrings::subText()
{
    QFETCH(int, index);
    QFETCH(int, count);
    QFETCH(QString, sub);

    QString out;
    withText(QStringLiteral("abcdef"))->SubText(index, count, out);
    QCOMPARE(out, sub);
}

void TestStrings::posOf_data()
{
    // Positions are 1-based, and 0 means no match.
    QTest::addColumn<QString>("needle");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("position");

    // Text "abcabc".
    QTest::newRow("first") << "bc" << 0 << 2;
    // A negative start searches the whole text.
    QTest::newRow("negative start searches all") << "bc" << -3 << 2;
    // A match that begins exactly at the start position is found.
    QTest::newRow("start at occurrence") << "bc" << 2 << 2;
    // Starting at 3 passes the "bc" at 2, so the next one, at 5, is reported.
    QTest::newRow("start after first occurrence") << "bc" << 3 << 5;
    QTest::newRow("start past end") << "bc" << 10 << 0;
    // The search is case-sensitive, so "BC" is not found.
    QTest::newRow("case-sensitive") << "BC" << 0 << 0;
    // An empty needle reports no match rather than position 1.
    QTest::newRow("empty needle") << "" << 0 << 0;
}

void TestStrings::posOf()
{
    QFETCH(QString, needle);
    QFETCH(int, start);
    QFETCH(int, position);

    QCOMPARE(withText(QStringLiteral("abcabc"))->PosOf(needle, start), position);
}

void TestStrings::startsAndEndsWith_data()
{
    // Both checks are case-sensitive, so ".EXE" matches neither end of the text.
    QTest::addColumn<QString>("part");
    QTest::addColumn<bool>("starts");
    QTest::addColumn<bool>("ends");

    // Text "rundll32.exe".
    QTest::newRow("prefix") << "rundll" << true << false;
    QTest::newRow("suffix") << ".exe" << false << true;
    QTest::newRow("other case") << ".EXE" << false << false;
    QTest::newRow("whole text") << "rundll32.exe" << true << true;
    // With an empty part, StartsWith reports true while EndsWith reports false, as this row
    // expects.
    QTest::newRow("empty") << "" << true << false;
}

void TestStrings::startsAndEndsWith()
{
    QFETCH(QString, part);
    QFETCH(bool, starts);
    QFETCH(bool, ends);

    auto strings = withText(QStringLiteral("rundll32.exe"));
    QCOMPARE(strings->StartsWith(part), starts);
    QCOMPARE(strings->EndsWith(part), ends);
}

void TestStrings::sameText_data()
{
    // The mode decides how case is compared; each row compares against the text "Route-Ä".
    QTest::addColumn<QString>("other");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("same");

    // Text "Route-Ä".
    QTest::newRow("exact, mode 0") << "Route-Ä" << 0 << true;
    QTest::newRow("case differs, mode 0") << "route-Ä" << 0 << false;
    // Mode 1 ignores case only for ASCII letters: "ROUTE" matches "Route".
    QTest::newRow("case differs, mode 1") << "ROUTE-Ä" << 1 << true;
    // Mode 1 does not fold "ä" onto "Ä", so these count as different.
    QTest::newRow("non-Latin case differs, mode 1") << "Route-ä" << 1 << false;
    // Mode 2 compares case as well, so "route" differs from "Route".
    QTest::newRow("case differs, mode 2") << "route-Ä" << 2 << false;
}

void TestStrings::sameText()
{
    QFETCH(QString, other);
    QFETCH(int, mode);
    QFETCH(bool, same);

    QCOMPARE(withText(QStringLiteral("Route-Ä"))->SameText(other, mode), same);
}

void TestStrings::takeFirstAndLastChar()
{
    auto strings = withText(QStringLiteral("abc"));
    QString out;
    // Without keep, out gets the first character and the held text stays whole.
    strings->TakeFirstChar(false, out);
    QCOMPARE(out, QStringLiteral("a"));
    QCOMPARE(currentText(*strings), QStringLiteral("abc"));
    // With keep, the character is removed from the held text: "abc" becomes "bc".
    strings->TakeFirstChar(true, out);
    QCOMPARE(currentText(*strings), QStringLiteral("bc"));

    strings->TakeLastChar(false, out);
    QCOMPARE(out, QStringLiteral("c"));
    QCOMPARE(currentText(*strings), QStringLiteral("bc"));
    // Taking the last character of "bc" with keep leaves "b".
    strings->TakeLastChar(true, out);
    QCOMPARE(currentText(*strings), QStringLiteral("b"));

    auto empty = util::IStrings::create();
    out = QStringLiteral("kept");
    // On empty text TakeLastChar leaves out as it was ("kept"), whereas TakeFirstChar on the next
    // line sets out to empty. Callers must not assume the two agree.
    empty->TakeLastChar(true, out);
    QCOMPARE(out, QStringLiteral("kept"));
    empty->TakeFirstChar(true, out);
    QCOMPARE(out, QString());
}

void TestStrings::deleteText_data()
{
    // DeleteText has no keep flag: the remaining text goes to out and becomes the held text. The
    // index is 1-based.
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("remaining");

    // Text "abcdef".
    QTest::newRow("middle") << 2 << 2 << "adef";
    // A count past the end deletes only up to the end: from "e" on, leaving "abcd".
    QTest::newRow("count past end") << 5 << 10 << "abcd";
    // An index of 0, or one past the end, deletes nothing.
    QTest::newRow("index 0") << 0 << 2 << "abcdef";
    QTest::newRow("index past end") << 7 << 1 << "abcdef";
    QTest::newRow("count 0") << 1 << 0 << "abcdef";
}

void TestStrings::deleteText()
{
    QFETCH(int, index);
    QFETCH(int, count);
    QFETCH(QString, remaining);

    auto strings = withText(QStringLiteral("abcdef"));
    QString out;
    strings->DeleteText(index, count, out);
    QCOMPARE(out, remaining);
    QCOMPARE(currentText(*strings), remaining);
}

void TestStrings::asInteger_data()
{
    // Each row gives the 32-bit and the 64-bit result. 0 is also what a failed conversion gives.
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint32>("int32");
    QTest::addColumn<qint64>("int64");

    QTest::newRow("decimal") << "42" << 42 << qint64(42);
    QTest::newRow("signs") << "-17" << -17 << qint64(-17);
    QTest::newRow("plus") << "+8" << 8 << qint64(8);
    // Leading blanks are skipped, but a trailing blank makes the conversion fail.
    QTest::newRow("leading blanks") << "  7" << 7 << qint64(7);
    QTest::newRow("trailing blank") << "7 " << 0 << qint64(0);
    // Both "$" and "0x" mark hexadecimal, in either letter case.
    QTest::newRow("dollar hex") << "$1F" << 31 << qint64(31);
    QTest::newRow("0x hex") << "0x1f" << 31 << qint64(31);
    QTest::newRow("negative hex") << "-$10" << -16 << qint64(-16);
    // As 32 bits, "$FFFFFFFF" wraps to -1; as 64 bits it is 4294967295.
    QTest::newRow("hex wraps") << "$FFFFFFFF" << -1 << qint64(0xFFFFFFFF);
    QTest::newRow("int32 limits") << "-2147483648" << std::numeric_limits<qint32>::min()
                                  << qint64(std::numeric_limits<qint32>::min());
    // One past the 32-bit maximum fails for AsInteger and gives 0, but AsInt64 still converts it.
    QTest::newRow("past int32") << "2147483648" << 0 << qint64(2147483648LL);
    QTest::newRow("int64 max") << "9223372036854775807" << 0 << std::numeric_limits<qint64>::max();
    // One past the 64-bit maximum fails and gives 0 rather than wrapping.
    QTest::newRow("past int64") << "9223372036854775808" << 0 << qint64(0);
    // Any stray character, a lone sign or a lone prefix fails the whole conversion.
    QTest::newRow("not a number") << "12a" << 0 << qint64(0);
    QTest::newRow("sign only") << "-" << 0 << qint64(0);
    QTest::newRow("prefix only") << "$" << 0 << qint64(0);
    QTest::newRow("empty") << "" << 0 << qint64(0);
    // A decimal fraction is not truncated; the conversion fails.
    QTest::newRow("fraction") << "1.5" << 0 << qint64(0);
}

void TestStrings::asInteger()
{
    QFETCH(QString, text);
    QFETCH(qint32, int32);
    QFETCH(qint64, int64);

    auto strings = withText(text);
    QCOMPARE(strings->AsInteger(), int32);
    QCOMPARE(strings->AsInt64(), int64);
}

void TestStrings::base64DecodeText_data()
{
    QTest::addColumn<QString>("encoded");
    QTest::addColumn<QString>("decoded");

    QTest::newRow("padded") << "aGVsbG8="
                            << "hello";
    // Padding is optional; the unpadded text decodes the same.
    QTest::newRow("unpadded") << "aGVsbG8"
                              << "hello";
    // Characters outside the Base64 alphabet, such as line breaks, "*" and blanks, are skipped
    // before decoding.
    QTest::newRow("foreign characters skipped") << "aG\r\nVs*bG 8="
                                                << "hello";
    // A character beyond Latin-1 is skipped the same way.
    QTest::newRow("non-Latin-1 characters skipped") << "aGV中sbG8="
                                                    << "hello";
    // Whitespace around the decoded text is trimmed, leaving "hi".
    QTest::newRow("result trimmed") << "IGhpIAo="
                                    << "hi";
    // Each decoded byte becomes one character, one for one, without UTF-8 decoding, so a single
    // byte gives the single character "é".
    QTest::newRow("bytes become characters") << "6Q=="
                                             << "\u00e9";
    QTest::newRow("empty") << ""
                           << "";
}

void TestStrings::base64DecodeText()
{
    QFETCH(QString, encoded);
    QFETCH(QString, decoded);

    auto strings = withText(encoded);
    // Base64DecodeText has no out parameter, so the result can only be seen through the held text,
    // and the test passes keep.
    strings->Base64DecodeText(true);
    QCOMPARE(currentText(*strings), decoded);
}

void TestStrings::base64DecodeWithoutKeepChangesNothing()
{
    auto strings = withText(QStringLiteral("aGVsbG8="));
    // Without keep the call has no visible effect: the held text is unchanged and nothing else is
    // returned.
    strings->Base64DecodeText(false);
    QCOMPARE(currentText(*strings), QStringLiteral("aGVsbG8="));
}

void TestStrings::byteConversions()
{
    auto strings = util::IStrings::create();
    QString out;
    // Each byte becomes the character with the same code, so byte 0xE9 becomes "é".
    strings->FromAnsiChars("A\xe9z", false, out);
    QCOMPARE(out, QStringLiteral("A\u00e9z"));
    // A null pointer gives empty text rather than failing.
    strings->FromAnsiChars(nullptr, false, out);
    QCOMPARE(out, QString());

    // The three bytes are expected to yield the text "692", and keep makes that the held text as
    // well.
    strings->ByteDigits("A\x09\xff", true, out);
    QCOMPARE(out, QStringLiteral("692"));
    QCOMPARE(currentText(*strings), QStringLiteral("692"));
}

void TestStrings::randomDigits()
{
    auto strings = util::IStrings::create();
    QString out;
    // A count of zero gives the empty string.
    strings->RandomDigits(0, false, out);
    QCOMPARE(out, QString());

    // Each pick appends a number from 1 to 10 as text, so the result's length varies with how many
    // picks were 10.
    strings->RandomDigits(50, true, out);
    // Fifty picks of "1" to "10": a "0" only ever ends a "10".
    static const QRegularExpression Picks(
        QRegularExpression::anchoredPattern(QStringLiteral("(10|[1-9]){50}")));
    QVERIFY2(Picks.match(out).hasMatch(), qPrintable(out));
    // A "0" can only follow a "1" as part of "10", so "00" and a leading "0" are impossible.
    QVERIFY(!out.contains(QStringLiteral("00")));
    QVERIFY(!out.startsWith(u'0'));
    // With keep, the random digits also become the held text.
    QCOMPARE(currentText(*strings), out);
}

void TestStrings::asDate_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("date");

    // Parsed dates carry midnight as their time.
    QTest::newRow("ISO") << "2024-03-01" << QDateTime(QDate(2024, 3, 1), QTime(0, 0));
    // The text is trimmed first, and slash-separated dates with unpadded month and day are
    // accepted.
    QTest::newRow("slashes") << " 2024/3/9 " << QDateTime(QDate(2024, 3, 9), QTime(0, 0));
    // A day the calendar does not have gives a null QDateTime, not a rolled-over date.
    QTest::newRow("no such day") << "2024-02-30" << QDateTime();
    QTest::newRow("not a date") << "soon" << QDateTime();
}

void TestStrings::asDate()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, date);

    QCOMPARE(withText(text)->AsDate(), date);
}

void TestStrings::formatDateTime_data()
{
    // Each pattern is formatted for one fixed moment, with rows set against its fields.
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("formatted");

    // 2024-03-05 07:08:09.045, a Tuesday.
    QTest::newRow("date padded") << "yyyy-mm-dd"
                                 << "2024-03-05";
    QTest::newRow("date unpadded") << "yy/m/d"
                                   << "24/3/5";
    // "mm" means minutes right after an hour field; elsewhere it means the month.
    QTest::newRow("minutes after hours") << "hh:mm:ss"
                                         << "07:08:09";
    // Here no hour precedes it, so the first "mm" is the month, 03, and "nn" gives the minutes,
    // 08.
    QTest::newRow("month when no hour before") << "mm nn"
                                               << "03 08";
    QTest::newRow("unpadded time") << "h:n:s"
                                   << "7:8:9";
    // "z" gives the milliseconds unpadded (45) and "zzz" pads them to three digits (045).
    QTest::newRow("milliseconds") << "z zzz"
                                  << "45 045";
    // The pattern letters are matched in either case.
    QTest::newRow("upper-case letters") << "YYYY-MM-DD HH:NN"
                                        << "2024-03-05 07:08";
    // Text in single or double quotes is copied literally, without the quotes.
    QTest::newRow("quoted literal") << "'day' d \"at\" h"
                                    << "day 5 at 7";
    // An unterminated quote runs to the end of the pattern and is copied as literal text.
    QTest::newRow("unterminated quote") << "d 'rest"
                                        << "5 rest";
    // Three letters give abbreviated names and four give full names, taken from the locale the
    // call passes.
    QTest::newRow("names") << "ddd mmm"
                           << "Tue Mar";
    QTest::newRow("long names") << "dddd mmmm"
                                << "Tuesday March";
    // Characters that are not pattern letters are copied as they are.
    QTest::newRow("other characters") << "[yyyy]_#"
                                      << "[2024]_#";
}

void TestStrings::formatDateTime()
{
    QFETCH(QString, pattern);
    QFETCH(QString, formatted);

    const QDateTime moment(QDate(2024, 3, 5), QTime(7, 8, 9, 45));
    // The C locale fixes the day and month names to English whatever the system locale is.
    QCOMPARE(util::formatDateTime(moment, pattern, QLocale::c()), formatted);
}

void TestStrings::saveAndRestoreText()
{
    auto strings = util::IStrings::create();
    // Restoring before anything was saved gives empty text.
    strings->RestoreText();
    QCOMPARE(currentText(*strings), QString());
    strings->SetText(QStringLiteral("first"));
    // Save keeps a copy of "first", which survives the later SetText.
    strings->SaveText();
    strings->SetText(QStringLiteral("second"));
    strings->RestoreText();
    QCOMPARE(currentText(*strings), QStringLiteral("first"));
    // TextLength counts characters of the restored text: "first" has 5.
    QCOMPARE(strings->TextLength(), 5);
}

void TestStrings::constructorsSetText()
{
    QString out;
    // The integer constructor holds the number as decimal text, sign included.
    util::Strings(-12).GetText(out);
    QCOMPARE(out, QStringLiteral("-12"));
    util::Strings(QStringLiteral("x")).GetText(out);
    QCOMPARE(out, QStringLiteral("x"));
    util::Strings().GetText(out);
    QCOMPARE(out, QString());

    util::Strings numbers;
    // SetInteger writes the decimal text to out and also makes it the held text.
    numbers.SetInteger(2024, out);
    QCOMPARE(out, QStringLiteral("2024"));
    QCOMPARE(currentText(numbers), QStringLiteral("2024"));
}

// Files and paths ---------------------------------------------------------------------

void TestStrings::pathParts_data()
{
    // Each row gives a path and the four parts that the File*Part calls should return for it.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("drive");

    // The folder part keeps its trailing backslash, and the drive part is the letter and colon.
    QTest::newRow("Windows path") << "C:\\Windows\\system32\\svchost.exe"
                                  << "svchost.exe"
                                  << ".exe"
                                  << "C:\\Windows\\system32\\"
                                  << "C:";
    // The extension is only the part after the last dot, ".1". A POSIX path has no drive.
    QTest::newRow("POSIX path") << "/usr/lib/tool.so.1"
                                << "tool.so.1"
                                << ".1"
                                << "/usr/lib/"
                                << "";
    // With no separator after the drive, the folder part is just "D:".
    QTest::newRow("drive relative") << "D:setup.exe"
                                    << "setup.exe"
                                    << ".exe"
                                    << "D:"
                                    << "D:";
    // A dot in a folder name does not count as an extension of the file name.
    QTest::newRow("dot in folder only") << "C:\\a.b\\readme"
                                        << "readme"
                                        << ""
                                        << "C:\\a.b\\"
                                        << "C:";
    // For UNC paths the drive part is the server and share, "\\server\share".
    QTest::newRow("UNC") << "\\\\server\\share\\dir\\f.txt"
                         << "f.txt"
                         << ".txt"
                         << "\\\\server\\share\\dir\\"
                         << "\\\\server\\share";
    // With nothing after the share, the share is taken as the file name, and the folder ends after
    // the server.
    QTest::newRow("UNC share only") << "\\\\server\\share"
                                    << "share"
                                    << ""
                                    << "\\\\server\\"
                                    << "\\\\server\\share";
    // Forward slashes are treated the same as backslashes in UNC form.
    QTest::newRow("UNC with slashes") << "//server/share/f"
                                      << "f"
                                      << ""
                                      << "//server/share/"
                                      << "//server/share";
    QTest::newRow("file URL") << "FILE://C:/dir/page.htm"
                              << "page.htm"
                              << ".htm"
                              << "FILE://C:/dir/"
                              << "C:";
    QTest::newRow("bare name") << "notes"
                               << "notes"
                               << ""
                               << ""
                               << "";
    // Empty text gives an empty value for every part.
    QTest::newRow("empty") << ""
                           << ""
                           << ""
                           << ""
                           << "";
}

void TestStrings::pathParts()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QFETCH(QString, ext);
    QFETCH(QString, folder);
    QFETCH(QString, drive);

    auto strings = withText(path);
    QString out;
    strings->FileNamePart(out);
    QCOMPARE(out, name);
    strings->FileExtPart(out);
    QCOMPARE(out, ext);
    strings->FilePathPart(out);
    QCOMPARE(out, folder);
    strings->FileDrivePart(out);
    QCOMPARE(out, drive);
    // None of the part calls changes the held text.
    QCOMPARE(currentText(*strings), path);
}

void TestStrings::textFileRoundTrip()
{
    const QString path = m_files.filePath(QStringLiteral("round-trip.txt"));
    auto writer = withText(QStringLiteral("  上海1=127.0.1.1\n"));
    // SaveTextFile writes the held text, not its argument, to the given path.
    QVERIFY(writer->SaveTextFile(path));
    QVERIFY(writer->FileExistsAt(path));
    // A folder does not count as an existing file.
    QVERIFY(!writer->FileExistsAt(m_files.path()));

    auto reader = withText(QStringLiteral("before"));
    // Loading a missing file leaves the held text as it was ("before").
    reader->LoadTextFile(m_files.filePath(QStringLiteral("missing.txt")));
    QCOMPARE(currentText(*reader), QStringLiteral("before"));
    reader->LoadTextFile(path);
    // The loaded text lacks the saved text's leading blanks and trailing newline, so the round
    // trip trims them.
    QCOMPARE(currentText(*reader), QStringLiteral("上海1=127.0.1.1"));

    // Saving into a folder that does not exist reports failure.
    QVERIFY(!writer->SaveTextFile(m_files.filePath(QStringLiteral("no-such-dir/x.txt"))));

    auto named = withText(path);
    // With an empty argument, FileExistsAt checks the held text as the path.
    QVERIFY(named->FileExistsAt(QString()));
}

void TestStrings::parseJson_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("parsed");

    // Only a JSON object parses. An array, a broken document and empty text all leave out without
    // a value.
    QTest::newRow("object") << R"({"days": 30, "user": "alice"})" << true;
    QTest::newRow("array") << "[1, 2]" << false;
    QTest::newRow("broken") << R"({"days": )" << false;
    QTest::newRow("empty") << "" << false;
}

void TestStrings::parseJson()
{
    QFETCH(QString, text);
    QFETCH(bool, parsed);

    // out starts with a stale object, so a failed parse is shown to clear it rather than leave it
    // alone.
    std::optional<QJsonObject> out = QJsonObject{{QStringLiteral("stale"), 1}};
    withText(text)->ParseJson(out);
    QCOMPARE(out.has_value(), parsed);
    if (parsed)
        QCOMPARE(out->value(QStringLiteral("user")).toString(), QStringLiteral("alice"));
}

// Environment and program files -------------------------------------------------------

void TestStrings::expandEnvironment_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expanded");

    // Matches the value initTestCase put into TAVERIN_TEST_LONG.
    const QString long1000 = QString(1000, u'x');
    QTest::newRow("known name") << "%TAVERIN_TEST_HOME%\\bin"
                                << "/opt/taverin\\bin";
    // A reference to a variable that is not set stays as written, percent signs and all.
    QTest::newRow("unknown name left as written") << "%TAVERIN_NO_SUCH_NAME%\\bin"
                                                  << "%TAVERIN_NO_SUCH_NAME%\\bin";
    // Variable names are case-sensitive, so the lower-case reference is not expanded.
    QTest::newRow("names are case-sensitive") << "%taverin_test_home%"
                                              << "%taverin_test_home%";
    QTest::newRow("trimmed") << "  %TAVERIN_TEST_HOME% \t"
                             << "/opt/taverin";
    // A lone "%" does not start a reference, and the reference after it is still expanded.
    QTest::newRow("lone percent before a reference") << "100% %TAVERIN_TEST_HOME%"
                                                     << "100% /opt/taverin";
    // A reference without its closing "%" is left as written.
    QTest::newRow("unclosed reference") << "a %TAVERIN_TEST_HOME"
                                        << "a %TAVERIN_TEST_HOME";
    // 1000 expanded characters plus 23 gives 1023, which fits.
    QTest::newRow("1023 characters fit")
        << "%TAVERIN_TEST_LONG%" + QString(23, u'y') << long1000 + QString(23, u'y');
    // 1024 characters do not fit, and the text comes back unexpanded.
    QTest::newRow("1024 characters do not fit")
        << "%TAVERIN_TEST_LONG%" + QString(24, u'y') << "%TAVERIN_TEST_LONG%" + QString(24, u'y');
    // When the expansion does not fit, the text is also left untrimmed.
    QTest::newRow("far too long keeps text untrimmed")
        << " %TAVERIN_TEST_LONG%%TAVERIN_TEST_LONG% "
        << " %TAVERIN_TEST_LONG%%TAVERIN_TEST_LONG% ";
}

void TestStrings::expandEnvironment()
{
    QFETCH(QString, text);
    QFETCH(QString, expanded);

    QString out;
    withText(text)->ExpandEnvironment(false, out);
    QCOMPARE(out, expanded);
}

void TestStrings::resolveProgramFile_data()
{
    // Resolution finds files through the current directory, which resolveProgramFile switches to
    // the temporary folder.
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<QString>("programFile");

    // The working directory holds "svc.bin", "my svc.bin" and "Upper.v2.BIN".
    QTest::newRow("existing file") << "svc.bin"
                                   << "svc.bin";
    // Blanks around the command line are dropped, and only the first word is taken as the program.
    QTest::newRow("first word of command line") << "  svc.bin -k netsvcs "
                                                << "svc.bin";
    // A quoted first word keeps its embedded space and loses the quotes.
    QTest::newRow("quoted path with arguments") << "\"my svc.bin\" -a"
                                                << "my svc.bin";
    // The program file keeps the case the command line gives it.
    QTest::newRow("original case of first word") << "Upper.v2.BIN /x"
                                                 << "Upper.v2.BIN";
    QTest::newRow("quoted original case") << "\"Upper.v2.BIN\" /x"
                                          << "Upper.v2.BIN";
    // Variables in the first word are expanded, giving the full path of the file.
    QTest::newRow("environment in first word")
        << "%TAVERIN_TEST_FILES%/svc.bin -x" << m_files.filePath(QStringLiteral("svc.bin"));
    // This path is returned although no such file exists in the working directory.
    QTest::newRow("svchost fallback") << "C:\\Windows\\system32\\svchost.exe -k netsvcs"
                                      << "C:\\Windows\\system32\\svchost.exe";
    // A rundll32 command line resolves to the lower-cased launcher name with a trailing space.
    QTest::newRow("rundll32 launcher") << " RunDll32.exe shell32.dll,Control_RunDLL"
                                       << "rundll32.exe ";
}

void TestStrings::resolveProgramFile()
{
    QFETCH(QString, commandLine);
    QFETCH(QString, programFile);

    // Switches to the temporary folder for this row only; the destructor switches back when the
    // test returns.
    const CurrentDirectory inFiles(m_files.path());
    auto strings = withText(commandLine);
    QString out;
    strings->ResolveProgramFile(false, out);
    QCOMPARE(out, programFile);
    // Without keep, the command line stays the held text.
    QCOMPARE(currentText(*strings), commandLine);
}

void TestStrings::resolveProgramFileKeep_data()
{
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<QString>("programFile");
    QTest::addColumn<QString>("textAfter");

    // With keep, a rundll32 command line becomes the held text trimmed and lower-cased, arguments
    // included, while out still gets the launcher name.
    QTest::newRow("rundll32 keeps the normalised command line")
        << " RunDll32.exe shell32.dll,Control_RunDLL "
        << "rundll32.exe "
        << "rundll32.exe shell32.dll,control_rundll";
    // For other programs, keep makes the resolved program file the held text.
    QTest::newRow("others keep the program file") << "C:\\Windows\\system32\\svchost.exe -k netsvcs"
                                                  << "C:\\Windows\\system32\\svchost.exe"
                                                  << "C:\\Windows\\system32\\svchost.exe";
}

void TestStrings::resolveProgramFileKeep()
{
    QFETCH(QString, commandLine);
    QFETCH(QString, programFile);
    QFETCH(QString, textAfter);

    auto strings = withText(commandLine);
    QString out;
    strings->ResolveProgramFile(true, out);
    QCOMPARE(out, programFile);
    QCOMPARE(currentText(*strings), textAfter);
}

// HTTP --------------------------------------------------------------------------------

void TestStrings::httpGet_data()
{
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("keep");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("textAfter");

    // On success out gets the body, and keep also makes it the held text.
    QTest::newRow("success, keep") << true << "[华东]" << true << "[华东]"
                                   << "[华东]";
    QTest::newRow("success, no keep") << true << "[华东]" << false << "[华东]"
                                      << "before";
    // On failure out is empty even though the reply carries a body, and keep empties the held
    // text.
    QTest::newRow("failure, keep empties text") << false << "partial" << true << ""
                                                << "";
    // Without keep a failure leaves the held text as it was.
    QTest::newRow("failure, no keep") << false << "" << false << ""
                                      << "before";
}

void TestStrings::httpGet()
{
    QFETCH(bool, ok);
    QFETCH(QString, body);
    QFETCH(bool, keep);
    QFETCH(QString, out);
    QFETCH(QString, textAfter);

    FakeHttpTransport http;
    http.reply =
        platform::HttpResult{ok, ok ? 200 : 0, body, ok ? QString() : QStringLiteral("refused")};
    // The fake lives on this test's stack. cleanup restores the saved services table, so the
    // pointer does not outlive it.
    app::services().http = &http;

    const QString url = QStringLiteral("http://127.0.0.1:8000/sysadmin/useradmin/"
                                       "vpnlist7193.php?viewstr=e7d2f9a0c3b");
    auto strings = withText(QStringLiteral("before"));
    QString result = QStringLiteral("stale");
    strings->HttpGet(url, keep, result);
    QCOMPARE(result, out);
    QCOMPARE(currentText(*strings), textAfter);
    // Exactly one request was made, to the URL as given.
    QCOMPARE(http.requested, QList<QUrl>{QUrl(url)});
}

// Settings ----------------------------------------------------------------------------

void TestStrings::openKeyWithOrWithoutLeadingBackslash_data()
{
    // OpenKey paths are resolved below the key prefix whether or not they start with a backslash,
    // so written and read forms may differ and still meet.
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("writePath");
    QTest::addColumn<QString>("readPath");
    QTest::addColumn<QString>("storePath");

    QTest::newRow("from the root, written with backslash") << ""
                                                           << "\\SOFTWARE\\zavazizud"
                                                           << "SOFTWARE\\zavazizud"
                                                           << "SOFTWARE\\zavazizud";
    QTest::newRow("from the root, read with backslash") << ""
                                                        << "Software\\zorizov"
                                                        << "\\Software\\zorizov"
                                                        << "Software\\zorizov";
    // Even with a leading backslash, "\zorizov" opens below the prefix "Software".
    QTest::newRow("below a prefix") << "Software"
                                    << "\\zorizov"
                                    << "zorizov"
                                    << "Software\\zorizov";
}

void TestStrings::openKeyWithOrWithoutLeadingBackslash()
{
    QFETCH(QString, prefix);
    QFETCH(QString, writePath);
    QFETCH(QString, readPath);
    QFETCH(QString, storePath);

    auto writer = util::IStrings::create();
    writer->SetRootKey(RegistryRoot::LocalMachine);
    writer->SetKeyPrefix(prefix);
    writer->OpenKey(writePath, true);
    writer->SetValueName(QStringLiteral("area"));
    // A string write succeeds only with a key opened under the chosen root. The store then holds
    // the value under the combined path.
    QVERIFY(writer->WriteString(QStringLiteral("华东电信")));
    QCOMPARE(m_store->readValue(RegistryRoot::LocalMachine, u16(storePath), u"area"),
             RegistryValue::fromString(u"华东电信"));

    auto reader = util::IStrings::create();
    reader->SetRootKey(RegistryRoot::LocalMachine);
    reader->SetKeyPrefix(prefix);
    reader->OpenKey(readPath, false);
    reader->SetValueName(QStringLiteral("area"));
    QString out;
    // The reader opens the same key through the other spelling, without creating it, and finds the
    // value.
    reader->ReadString(false, out);
    QCOMPARE(out, QStringLiteral("华东电信"));
}

void TestStrings::openKeyCreatesOnlyWhenAsked()
{
    auto strings = util::IStrings::create();
    // No root is set, so the default, CurrentUser, is used, as the store checks below show.
    strings->SetValueName(QStringLiteral("user"));
    // Opening a missing key without create does not make it, and writes then fail.
    strings->OpenKey(QStringLiteral("Software\\zorizov"), false);
    QVERIFY(!m_store->keyExists(RegistryRoot::CurrentUser, u"Software\\zorizov"));
    QVERIFY(!strings->WriteString(QStringLiteral("alice")));

    // With create the key is made, and the same write now succeeds.
    strings->OpenKey(QStringLiteral("Software\\zorizov"), true);
    QVERIFY(m_store->keyExists(RegistryRoot::CurrentUser, u"Software\\zorizov"));
    QVERIFY(strings->WriteString(QStringLiteral("alice")));
    QCOMPARE(m_store->readValue(RegistryRoot::CurrentUser, u"Software\\zorizov", u"user"),
             RegistryValue::fromString(u"alice"));
    // The key exists only under the default root, not under LocalMachine.
    QVERIFY(!m_store->keyExists(RegistryRoot::LocalMachine, u"Software\\zorizov"));
}

void TestStrings::readsGiveDefaults_data()
{
    // Each row names one way a read can find nothing usable. Every read must then give its type's
    // default.
    QTest::addColumn<QString>("situation");

    QTest::newRow("missing value") << "missing value";
    QTest::newRow("value of another type") << "other type";
    QTest::newRow("key not opened") << "not opened";
    QTest::newRow("key does not exist") << "missing key";
    QTest::newRow("key closed") << "closed";
    QTest::newRow("no settings store") << "no store";
}

void TestStrings::readsGiveDefaults()
{
    QFETCH(QString, situation);

    // "other" is stored as a string and "flag" as a DWORD, so each row can aim a read at a missing
    // value, a value of the wrong type or a readable one.
    QVERIFY(m_store->createKey(RegistryRoot::CurrentUser, u"Software\\zorizov"));
    QVERIFY(m_store->writeValue(RegistryRoot::CurrentUser, u"Software\\zorizov", u"other",
                                RegistryValue::fromString(u"1")));
    QVERIFY(m_store->writeValue(RegistryRoot::CurrentUser, u"Software\\zorizov", u"flag",
                                RegistryValue::fromDWord(1)));

    auto strings = withText(QStringLiteral("before"));
    if (situation != QLatin1String("not opened")) {
        strings->OpenKey(situation == QLatin1String("missing key")
                             ? QStringLiteral("Software\\nothing")
                             : QStringLiteral("Software\\zorizov"),
                         false);
    }
    if (situation == QLatin1String("closed"))
        strings->CloseKey();
    // With no settings store at all, reads fall back to defaults. cleanup puts the saved services
    // table back.
    if (situation == QLatin1String("no store"))
        app::services().settings = nullptr;
    if (situation == QLatin1String("missing value"))
        strings->SetValueName(QStringLiteral("nothing"));
    else if (situation == QLatin1String("other type"))
        strings->SetValueName(QStringLiteral("other"));
    else
        strings->SetValueName(QStringLiteral("flag"));

    QCOMPARE(strings->ReadBool(), false);
    QCOMPARE(strings->ReadInteger(), 0);
    QCOMPARE(strings->ReadDateTime(), QDateTime());
    QString out = QStringLiteral("stale");
    strings->ReadBinaryText(false, out);
    QCOMPARE(out, QString());
    // For "other type" the string value is readable, so ReadString is only checked in the other
    // rows.
    if (situation != QLatin1String("other type")) {
        QVERIFY(!strings->ValueExists(QStringLiteral("nothing")));
        // With keep, a read that finds nothing also empties the held text ("before").
        strings->ReadString(true, out);
        QCOMPARE(out, QString());
        QCOMPARE(currentText(*strings), QString());
    }
}

void TestStrings::readStringWithEmptyNameReadsDefaultValue()
{
    QVERIFY(m_store->createKey(RegistryRoot::LocalMachine, u"SOFTWARE\\zavazizud"));
    QVERIFY(m_store->writeValue(RegistryRoot::LocalMachine, u"SOFTWARE\\zavazizud", u"",
                                RegistryValue::fromString(u"default")));
    QVERIFY(m_store->writeValue(RegistryRoot::LocalMachine, u"SOFTWARE\\zavazizud", u"named",
                                RegistryValue::fromString(u"named value")));

    auto strings = util::IStrings::create();
    strings->SetRootKey(RegistryRoot::LocalMachine);
    // With no value name set, ReadString reads the value with the empty name, the key's default
    // value.
    strings->OpenKey(QStringLiteral("\\SOFTWARE\\zavazizud"), false);
    QString out;
    strings->ReadString(true, out);
    QCOMPARE(out, QStringLiteral("default"));
    QCOMPARE(currentText(*strings), QStringLiteral("default"));
    // Value names are matched ignoring case: "NAMED" finds "named".
    strings->SetValueName(QStringLiteral("NAMED"));
    strings->ReadString(false, out);
    QCOMPARE(out, QStringLiteral("named value"));
    // Without keep, the second read leaves the held text at "default".
    QCOMPARE(currentText(*strings), QStringLiteral("default"));
}

void TestStrings::writesStoreTypedValues()
{
    auto strings = util::IStrings::create();
    strings->OpenKey(QStringLiteral("Software\\zorizov"), true);
    const auto stored = [this](const char16_t *name) {
        return m_store->readValue(RegistryRoot::CurrentUser, u"Software\\zorizov", name);
    };

    strings->SetValueName(QStringLiteral("redial"));
    // Booleans are stored as DWORD 1 or 0.
    QVERIFY(strings->WriteBool(true));
    QCOMPARE(stored(u"redial"), RegistryValue::fromDWord(1));
    QVERIFY(strings->ReadBool());
    QVERIFY(strings->WriteBool(false));
    QCOMPARE(stored(u"redial"), RegistryValue::fromDWord(0));
    QVERIFY(!strings->ReadBool());

    strings->SetValueName(QStringLiteral("count"));
    // A negative integer is stored as a DWORD in two's complement: -2 becomes 0xFFFFFFFE, which
    // reads back as -2.
    QVERIFY(strings->WriteInteger(-2));
    QCOMPARE(stored(u"count"), RegistryValue::fromDWord(0xFFFFFFFEU));
    QCOMPARE(strings->ReadInteger(), -2);
    // ReadBool is true for any nonzero DWORD, not only 1.
    QVERIFY(strings->ReadBool());

    strings->SetValueName(QStringLiteral("user"));
    QVERIFY(strings->WriteString(QStringLiteral("张三")));
    QCOMPARE(stored(u"user"), RegistryValue::fromString(u"张三"));
    // ValueExists matches names ignoring case.
    QVERIFY(strings->ValueExists(QStringLiteral("USER")));

    // DeleteValue removes the current value, and a second call reports failure because nothing is
    // left.
    QVERIFY(strings->DeleteValue());
    QVERIFY(!stored(u"user").has_value());
    QVERIFY(!strings->DeleteValue());
}

void TestStrings::writesFailWithoutOpenKeyOrWhenRefused()
{
    auto unopened = util::IStrings::create();
    unopened->SetValueName(QStringLiteral("user"));
    // With no key opened, every write and delete reports failure.
    QVERIFY(!unopened->WriteString(QStringLiteral("alice")));
    QVERIFY(!unopened->WriteBool(true));
    QVERIFY(!unopened->WriteInteger(1));
    QVERIFY(!unopened->WriteDateTime(QDateTime(QDate(2024, 1, 1), QTime(0, 0))));
    QVERIFY(!unopened->DeleteValue());

    QVERIFY(m_store->createKey(RegistryRoot::LocalMachine, u"SOFTWARE\\zavazizud"));
    // From here on the store refuses changes under LocalMachine.
    m_store->setWritable(RegistryRoot::LocalMachine, false);
    auto refused = util::IStrings::create();
    refused->SetRootKey(RegistryRoot::LocalMachine);
    refused->OpenKey(QStringLiteral("\\SOFTWARE\\zavazizud"), true);
    refused->SetValueName(QStringLiteral("area"));
    QVERIFY(!refused->WriteString(QStringLiteral("华东")));
    // A refused delete leaves the key in place.
    QVERIFY(!refused->DeleteKey(QStringLiteral("\\SOFTWARE")));
    QVERIFY(m_store->keyExists(RegistryRoot::LocalMachine, u"SOFTWARE\\zavazizud"));

    // Opening with create under a read-only root does not create the key, and the write after it
    // fails.
    refused->OpenKey(QStringLiteral("\\SOFTWARE\\new"), true);
    QVERIFY(!m_store->keyExists(RegistryRoot::LocalMachine, u"SOFTWARE\\new"));
    QVERIFY(!refused->WriteString(QStringLiteral("华东")));
}

void TestStrings::keyAndValueNames()
{
    // Parents are made along with the keys, so "Software\app" exists with two direct children.
    for (const char16_t *path : {u"Software\\app\\b", u"Software\\app\\a", u"Software\\app\\a\\x"})
        QVERIFY(m_store->createKey(RegistryRoot::CurrentUser, path));
    for (const char16_t *name : {u"v2", u"v1"}) {
        QVERIFY(m_store->writeValue(RegistryRoot::CurrentUser, u"Software\\app", name,
                                    RegistryValue::fromDWord(0)));
    }

    auto strings = util::IStrings::create();
    // Only a prefix is set and no key is open. KeyNames then gives an empty list and HasSubKeys
    // reports false.
    strings->SetKeyPrefix(QStringLiteral("Software"));
    QStringList names{QStringLiteral("stale")};
    strings->KeyNames(names);
    QCOMPARE(names, QStringList());
    QVERIFY(!strings->HasSubKeys());

    strings->OpenKey(QStringLiteral("app"), false);
    QVERIFY(strings->HasSubKeys());
    strings->KeyNames(names);
    // Direct children only, so "a\x" is absent, and in the order the keys were created, not
    // sorted.
    QCOMPARE(names, (QStringList{"b", "a"}));
    names = QStringList{QStringLiteral("stale")};
    strings->ValueNames(names);
    // Value names likewise come in the order they were written.
    QCOMPARE(names, (QStringList{"v2", "v1"}));

    strings->OpenKey(QStringLiteral("app\\b"), false);
    QVERIFY(!strings->HasSubKeys());
    // A key with no values clears the list rather than leaving the previous names in it.
    strings->ValueNames(names);
    QCOMPARE(names, QStringList());
}

void TestStrings::collectSubKeysDepthFirst()
{
    // "Other\c" lies outside "R", and the CurrentUser key below lies under another root; neither
    // may appear.
    for (const char16_t *path : {u"R\\a\\a1\\deep", u"R\\a\\a2", u"R\\b", u"Other\\c"})
        QVERIFY(m_store->createKey(RegistryRoot::LocalMachine, path));
    QVERIFY(m_store->createKey(RegistryRoot::CurrentUser, u"R\\user-only"));

    auto strings = util::IStrings::create();
    QStringList keys{QStringLiteral("kept")};
    strings->CollectSubKeys(keys, QStringLiteral("R"), RegistryRoot::LocalMachine);
    // Keys are appended after what the list held, with full paths, each parent before its
    // children, depth first.
    QCOMPARE(keys, (QStringList{"kept", "R\\a", "R\\a\\a1", "R\\a\\a1\\deep", "R\\a\\a2", "R\\b"}));

    // A start key that does not exist adds nothing and is not created.
    strings->CollectSubKeys(keys, QStringLiteral("R\\missing"), RegistryRoot::LocalMachine);
    QCOMPARE(keys.size(), 6);
    QVERIFY(!m_store->keyExists(RegistryRoot::LocalMachine, u"R\\missing"));
}

void TestStrings::deleteKeyAndKeyExistsResolvePaths_data()
{
    QTest::addColumn<bool>("keyOpen");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("deleted");

    // Prefix "Software"; open key (when open) "Software\app"; keys "Software\app\child",
    // "child" and "Software\child" exist.
    QTest::newRow("relative to the open key") << true << "child"
                                              << "Software\\app\\child";
    QTest::newRow("from the root with a key open") << true << "\\child"
                                                   << "child";
    QTest::newRow("relative to the prefix") << false << "child"
                                            << "Software\\child";
    QTest::newRow("full path from the root") << false << "\\Software\\app\\child"
                                             << "Software\\app\\child";
}

void TestStrings::deleteKeyAndKeyExistsResolvePaths()
{
    QFETCH(bool, keyOpen);
    QFETCH(QString, key);
    QFETCH(QString, deleted);

    const QStringList all{QStringLiteral("Software\\app\\child"), QStringLiteral("child"),
                          QStringLiteral("Software\\child")};
    for (const QString &path : all)
        QVERIFY(m_store->createKey(RegistryRoot::CurrentUser, u16(path)));

    auto strings = util::IStrings::create();
    strings->SetKeyPrefix(QStringLiteral("Software"));
    if (keyOpen)
        strings->OpenKey(QStringLiteral("app"), false);

    // Each row deletes one key. The loop afterwards checks that only the expected path is gone.
    QVERIFY(strings->KeyExists(key));
    QVERIFY(strings->DeleteKey(key));
    QVERIFY(!strings->KeyExists(key));
    // Deleting a key that no longer exists reports failure.
    QVERIFY(!strings->DeleteKey(key));
    for (const QString &path : all)
        QCOMPARE(m_store->keyExists(RegistryRoot::CurrentUser, u16(path)), path != deleted);
}

void TestStrings::keyPathAndSavedKeyName()
{
    auto strings = util::IStrings::create();
    strings->SetKeyPrefix(QStringLiteral("Software"));
    strings->OpenKey(QStringLiteral("\\zorizov"), true);
    QString path;
    strings->KeyPath(path);
    // KeyPath gives the full path below the root, prefix included.
    QCOMPARE(path, QStringLiteral("Software\\zorizov"));

    // SaveKeyName remembers the open key, so RestoreKeyName can return to it after another
    // OpenKey.
    strings->SaveKeyName();
    // An empty path opens the prefix itself.
    strings->OpenKey(QString(), false);
    strings->KeyPath(path);
    QCOMPARE(path, QStringLiteral("Software"));
    strings->RestoreKeyName();
    strings->KeyPath(path);
    QCOMPARE(path, QStringLiteral("Software\\zorizov"));
}

void TestStrings::dateTimeValues_data()
{
    QTest::addColumn<QDateTime>("moment");
    // Dates are stored as a day count from 1899-12-30, with the time of day as the fraction.
    QTest::addColumn<double>("days");

    QTest::newRow("day zero noon") << QDateTime(QDate(1899, 12, 30), QTime(12, 0)) << 0.5;
    // 36526 whole days plus six hours, 6/24 = 0.25, gives 36526.25.
    QTest::newRow("2000-01-01 06:00") << QDateTime(QDate(2000, 1, 1), QTime(6, 0)) << 36526.25;
    // Before day zero the time fraction is negative as well: the day before at 06:00 is stored as
    // -1.25, not -0.75.
    QTest::newRow("before day zero") << QDateTime(QDate(1899, 12, 29), QTime(6, 0)) << -1.25;
    QTest::newRow("with milliseconds") << QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9, 45))
                                       << 45356.0 + (7 * 3600 + 8 * 60 + 9 + 0.045) / 86400.0;
}

void TestStrings::dateTimeValues()
{
    QFETCH(QDateTime, moment);
    QFETCH(double, days);

    auto strings = util::IStrings::create();
    strings->OpenKey(QStringLiteral("Software\\zorizov"), true);
    strings->SetValueName(QStringLiteral("last"));
    QVERIFY(strings->WriteDateTime(moment));
    const auto stored =
        m_store->readValue(RegistryRoot::CurrentUser, u"Software\\zorizov", u"last");
    QVERIFY(stored.has_value());
    // The date is stored as a binary value holding one eight-byte double.
    QCOMPARE(stored->type, platform::ValueType::Binary);
    QCOMPARE(stored->binary.size(), std::size_t{8});
    // The bytes are read as a little-endian 64-bit integer and reinterpreted as a double.
    const auto storedDays =
        std::bit_cast<double>(qFromLittleEndian<quint64>(stored->binary.data()));
    // Milliseconds do not divide a day exactly in binary, so the day count is compared within 1e-9
    // of a day.
    QVERIFY2(std::abs(storedDays - days) < 1e-9, qPrintable(QString::number(storedDays, 'g', 17)));

    QCOMPARE(strings->ReadDateTime(), moment);

    // Writes bytes built independently of WriteDateTime, so ReadDateTime is shown to decode the
    // format itself and not just read back its own output.
    QVERIFY(m_store->writeValue(RegistryRoot::CurrentUser, u"Software\\zorizov", u"last",
                                RegistryValue::fromBinary(littleEndianDouble(days))));
    QCOMPARE(strings->ReadDateTime(), moment);
}

void TestStrings::readBinaryText_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("text");

    // Bytes are read as little-endian UTF-16 units, and the text stops at the first zero unit.
    QTest::newRow("up to the first zero") << QByteArray("a\0b\0c\0\0\0d\0", 10) << "abc";
    QTest::newRow("no zero") << QByteArray("h\0i\0", 4) << "hi";
    // A final odd byte cannot form a unit and is ignored.
    QTest::newRow("odd last byte ignored") << QByteArray("h\0i", 3) << "h";
    QTest::newRow("Chinese") << QByteArray("\x0a\x4e\x77\x6d", 4) << "上海";
    // Only the first 256 bytes are read, giving 128 units, each two "x" bytes, 0x7878.
    QTest::newRow("only 256 bytes") << QByteArray(300, 'x') << QString(128, QChar(0x7878));
}

void TestStrings::readBinaryText()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, text);

    QVERIFY(m_store->createKey(RegistryRoot::CurrentUser, u"Software\\zorizov"));
    QVERIFY(m_store->writeValue(RegistryRoot::CurrentUser, u"Software\\zorizov", u"blob",
                                RegistryValue::fromBinary({data.cbegin(), data.cend()})));
    auto strings = util::IStrings::create();
    strings->OpenKey(QStringLiteral("Software\\zorizov"), false);
    strings->SetValueName(QStringLiteral("blob"));
    QString out;
    // With keep, the decoded text also becomes the held text.
    strings->ReadBinaryText(true, out);
    QCOMPARE(out, text);
    QCOMPARE(currentText(*strings), text);
}

QTEST_GUILESS_MAIN(TestStrings)
#include "tst_strings.moc"
