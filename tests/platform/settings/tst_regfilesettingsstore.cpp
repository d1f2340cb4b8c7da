/*
 * Drives RegFileSettingsStore against a temporary folder and checks both what its API returns and
 * the exact bytes it leaves on disk. Each test builds a store on the folder, sometimes after
 * planting hand-written, broken or oddly permissioned files there. It then writes or reads keys
 * and values, and often opens a second store on the same folder to prove that what was saved
 * reloads. The helpers encode and decode UTF-16LE with a byte order mark and read raw files and
 * permission bits, so expectations can be written as text while the bytes are still compared. init
 * and cleanup give every test a fresh folder and a zero umask, and restore the previous umask
 * afterwards.
 */
#include "platform/settings/RegFileSettingsStore.h"

#include "SettingsTestSupport.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/stat.h>

using platform::RegFileSettingsStore;
using platform::RegistryRoot;
using platform::RegistryValue;

namespace {

// Root and key path most tests share; path components are separated by backslashes, as in the file
// format.
constexpr auto kUser = RegistryRoot::CurrentUser;
constexpr std::u16string_view kKey = u"Software\\Zorizov";

// Encodes text as the little-endian UTF-16 byte order mark followed by each code unit, low byte
// first; "A" (0x0041) gives the bytes FF FE 41 00. It works per QChar, so a surrogate pair goes
// out as two separate code units.
QByteArray utf16leWithBom(const QString &text)
{
    QByteArray bytes("\xFF\xFE");
    for (const QChar c : text) {
        bytes.append(static_cast<char>(c.unicode() & 0xFF));
        bytes.append(static_cast<char>(c.unicode() >> 8));
    }
    return bytes;
}

// Inverse of utf16leWithBom; returns an empty string unless the bytes start with that mark and
// have an even length, so a file in another encoding, or one with a stray trailing byte, never
// matches a non-empty expectation.
QString fromUtf16leWithBom(const QByteArray &bytes)
{
    if (!bytes.startsWith("\xFF\xFE") || bytes.size() % 2 != 0)
        return {};
    QString text;
    // Starts after the two mark bytes; the even-size check above keeps bytes[i + 1] in range.
    for (qsizetype i = 2; i < bytes.size(); i += 2)
        text.append(QChar(static_cast<char16_t>(static_cast<quint8>(bytes[i]) |
                                                static_cast<quint8>(bytes[i + 1]) << 8)));
    return text;
}

// A missing or unreadable file and an empty file both read as an empty array.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed check here is recorded and returns from this helper only, so the calling test carries
// on after it.
void writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(contents), contents.size());
}

// The permission bits as the file system has them; -1 when there is no such file.
int modeOf(const QString &path)
{
    struct stat status
    {
    };
    // lstat, not stat, so a symbolic link reports its own mode rather than its target's. The mask
    // keeps the set-user-ID, set-group-ID and sticky bits too, so 0600 matches only when none of
    // those are set.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    return int(status.st_mode & 07777);
}

// The start of a valid user.reg: key A with "x"="1".
const QByteArray kValidStart = "Windows Registry Editor Version 5.00\r\n\r\n"
                               "[HKEY_CURRENT_USER\\A]\r\n\"x\"=\"1\"\r\n";

} // namespace

// Each slot runs with a fresh folder from init, so no test sees another's files; each _data slot
// feeds the rows of the slot with the same name.
class TestRegFileSettingsStore : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void valuesSurviveReload_data();
    void valuesSurviveReload();

    void writesRegeditExportFormat_data();
    void writesRegeditExportFormat();

    void keyStructureSurvivesReload();

    void readsHandWrittenFiles_data();
    void readsHandWrittenFiles();
    void readsWideFilesInOrder();

    void keepsUnknownValueTypes();

    void corruptFileIsSetAside_data();
    void corruptFileIsSetAside();
    void directoryInPlaceOfFileIsSetAside();

    void failedSaveChangesNothing();
    void refusesNamesTheFileCannotHold();

    void filesAreTheUsersAlone_data();
    void filesAreTheUsersAlone();

private:
    // Absolute path of a name inside the temporary folder, used to inspect the store's files
    // directly.
    QString path(const QString &name) const { return m_dir->filePath(name); }
    std::filesystem::path folder() const { return m_dir->path().toStdString(); }

    // Owned here so cleanup can remove the folder before restoring the umask.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The umask in force before init, put back by cleanup.
    mode_t m_umask = 0;
};

// umask(0) returns the previous mask, which is saved for cleanup. With a zero umask, a file the
// store creates with a loose mode keeps that mode, so the mode checks below catch it instead of a
// restrictive umask hiding it.
void TestRegFileSettingsStore::init()
{
    // Nothing the store writes may depend on the umask to stay private.
    m_umask = ::umask(0);
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// Removes the folder first and then restores the umask, undoing init in reverse order.
void TestRegFileSettingsStore::cleanup()
{
    m_dir.reset();
    ::umask(m_umask);
}

// Rows cover each value kind the store writes, with names and texts that hold characters the file
// format must escape or encode.
void TestRegFileSettingsStore::valuesSurviveReload_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<RegistryValue>("value");

    // A binary value of 200 bytes, long enough to span several lines once written as hex; 255 - i
    // runs from 255 down to 56.
    std::vector<std::uint8_t> longBlob(200);
    for (std::size_t i = 0; i < longBlob.size(); ++i)
        longBlob[i] = static_cast<std::uint8_t>(255 - i);

    QTest::newRow("text") << "Language" << RegistryValue::fromString(u"en");
    QTest::newRow("Chinese") << "语言" << RegistryValue::fromString(u"简体中文");
    QTest::newRow("quotes and backslashes")
        << "say \"hi\"\\now" << RegistryValue::fromString(u"C:\\Program Files\\\"x\"\\");
    // The empty name stands for the key's default value, which the export format writes as @ (see
    // writesRegeditExportFormat).
    QTest::newRow("empty default value") << "" << RegistryValue::fromString(u"");
    // The length of 15 is passed explicitly so that the trailing NUL is part of the value; the
    // string built from the literal alone would stop at it.
    QTest::newRow("text with line breaks and NUL")
        << "Notes" << RegistryValue::fromString(std::u16string(u"one\r\ntwo\nthree\0", 15));
    QTest::newRow("dword zero") << "Zero" << RegistryValue::fromDWord(0);
    QTest::newRow("dword max") << "Max" << RegistryValue::fromDWord(0xFFFFFFFF);
    QTest::newRow("empty binary") << "Empty" << RegistryValue::fromBinary({});
    QTest::newRow("binary over several lines") << "Blob" << RegistryValue::fromBinary(longBlob);
}

// Writes through one store and checks the value in memory there, then destroys it and reloads from
// disk in a second store. The value, the key's single value name and the absence of diagnostics
// must all survive the reload.
void TestRegFileSettingsStore::valuesSurviveReload()
{
    QFETCH(QString, name);
    QFETCH(RegistryValue, value);

    // The folder does not exist yet.
    const std::filesystem::path settings = folder() / "nested" / "settings";
    {
        RegFileSettingsStore writer(settings);
        QVERIFY(writer.createKey(kUser, kKey));
        QVERIFY(writer.writeValue(kUser, kKey, u16(name), value));
        QCOMPARE(writer.readValue(kUser, kKey, u16(name)), std::optional(value));
    }

    // Opened only after the writer's scope has ended, so it can see only what the writer saved.
    RegFileSettingsStore reader(settings);
    QCOMPARE(reader.readValue(kUser, kKey, u16(name)), std::optional(value));
    QCOMPARE(toStringList(reader.valueNames(kUser, kKey)), QStringList{name});
    // takeDiagnostics hands out and clears the store's messages; an empty result means loading
    // found nothing to report.
    QVERIFY(reader.takeDiagnostics().empty());
}

// Each root has its own file; the file of the other root must stay absent when only this root is
// written.
void TestRegFileSettingsStore::writesRegeditExportFormat_data()
{
    QTest::addColumn<RegistryRoot>("root");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("otherFileName");
    QTest::addColumn<QString>("rootName");

    QTest::newRow("current user") << RegistryRoot::CurrentUser << "user.reg"
                                  << "machine.reg"
                                  << "HKEY_CURRENT_USER";
    QTest::newRow("local machine") << RegistryRoot::LocalMachine << "machine.reg"
                                   << "user.reg"
                                   << "HKEY_LOCAL_MACHINE";
}

// Compares the saved file character for character with a regedit-style export. Each ancestor key
// gets its own bracketed block even without values, and values keep insertion order. The default
// value is written as @, and backslashes and quotes in strings are escaped. A dword is written as
// eight lower-case hex digits (42 gives 0000002a), and binary as comma-separated lower-case hex.
void TestRegFileSettingsStore::writesRegeditExportFormat()
{
    QFETCH(RegistryRoot, root);
    QFETCH(QString, fileName);
    QFETCH(QString, otherFileName);
    QFETCH(QString, rootName);

    RegFileSettingsStore store(folder());
    // Creating Empty also creates Software and the key above it; Empty's block comes after its
    // parent's values.
    QVERIFY(store.createKey(root, u"Software\\Zorizov\\Empty"));
    QVERIFY(store.writeValue(root, kKey, u"", RegistryValue::fromString(u"default")));
    QVERIFY(store.writeValue(root, kKey, u"Path",
                             RegistryValue::fromString(u"C:\\Program Files\\Zorizov")));
    QVERIFY(store.writeValue(root, kKey, u"Count", RegistryValue::fromDWord(42)));
    QVERIFY(store.writeValue(root, kKey, u"Blob", RegistryValue::fromBinary({0x01, 0xab, 0xff})));
    QVERIFY(store.writeValue(root, kKey, u"Quote", RegistryValue::fromString(u"a \"b\"")));

    const QString expected = QStringLiteral("Windows Registry Editor Version 5.00\r\n"
                                            "\r\n"
                                            "[%1]\r\n"
                                            "\r\n"
                                            "[%1\\Software]\r\n"
                                            "\r\n"
                                            "[%1\\Software\\Zorizov]\r\n"
                                            "@=\"default\"\r\n"
                                            "\"Path\"=\"C:\\\\Program Files\\\\Zorizov\"\r\n"
                                            "\"Count\"=dword:0000002a\r\n"
                                            "\"Blob\"=hex:01,ab,ff\r\n"
                                            "\"Quote\"=\"a \\\"b\\\"\"\r\n"
                                            "\r\n"
                                            "[%1\\Software\\Zorizov\\Empty]\r\n"
                                            "\r\n")
                                 .arg(rootName);
    const QByteArray written = readFile(path(fileName));
    // Comparing the decoded text first gives a readable difference on failure; the raw comparison
    // then also checks the byte order mark and the byte order.
    QCOMPARE(fromUtf16leWithBom(written), expected);
    QCOMPARE(written, utf16leWithBom(expected));
    // Nothing was written under the other root, so its file is never created.
    QVERIFY(!QFile::exists(path(otherFileName)));
    // The temporary file used while saving must be gone once the save has finished.
    QVERIFY(!QFile::exists(path(fileName + ".tmp")));
}

// Key paths match case-insensitively and ignore leading and trailing backslashes, but the spelling
// first used is the one kept: Servers is listed as Servers although it was later reached as
// "servers". Subkeys and values are listed in creation order, not sorted, so the values come back
// as b, A, c. Deleting a key removes its whole subtree along with its values.
void TestRegFileSettingsStore::keyStructureSurvivesReload()
{
    {
        RegFileSettingsStore store(folder());
        QVERIFY(store.createKey(kUser, u"\\Software\\Zorizov\\Servers\\"));
        // A differently cased spelling of an existing parent adds Accounts beside Servers rather
        // than creating a second parent key.
        QVERIFY(store.createKey(kUser, u"SOFTWARE\\zorizov\\Accounts"));
        QVERIFY(store.createKey(kUser, u"software\\ZORIZOV\\servers\\Fast"));
        QVERIFY(store.createKey(kUser, u"Software\\Zorizov\\Doomed\\Deep"));
        QVERIFY(store.writeValue(kUser, u"Software\\Zorizov\\Doomed\\Deep", u"d",
                                 RegistryValue::fromDWord(1)));
        for (const char16_t *name : {u"b", u"A", u"c"})
            QVERIFY(store.writeValue(kUser, kKey, name, RegistryValue::fromString(name)));
        // Deleted through a lower-case spelling; the check after reloading shows that Doomed and
        // Deep no longer exist in the file.
        QVERIFY(store.deleteKey(kUser, u"software\\zorizov\\doomed"));
    }
    {
        RegFileSettingsStore store(folder());
        QCOMPARE(toStringList(store.subKeyNames(kUser, u"software\\zorizov")),
                 (QStringList{"Servers", "Accounts"}));
        QCOMPARE(toStringList(store.subKeyNames(kUser, u"Software\\Zorizov\\Servers")),
                 QStringList{"Fast"});
        QCOMPARE(toStringList(store.valueNames(kUser, kKey)), (QStringList{"b", "A", "c"}));
        QVERIFY(!store.keyExists(kUser, u"Software\\Zorizov\\Doomed"));
        // Value names match case-insensitively as well: "a" deletes the value saved as "A", and
        // the third store shows that the deletion was saved.
        QVERIFY(store.deleteValue(kUser, kKey, u"a"));
    }
    RegFileSettingsStore store(folder());
    QCOMPARE(toStringList(store.valueNames(kUser, kKey)), (QStringList{"b", "c"}));
}

// Files as a person or another tool might write them. The rows expect the reader to accept UTF-8
// with or without a byte order mark as well as UTF-16, LF or CRLF line ends, lines starting with
// ';', blank lines and spaces around '='. Upper-case type names and hex digits are accepted too,
// as are hex lists continued by a trailing backslash.
void TestRegFileSettingsStore::readsHandWrittenFiles_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("name");
    QTest::addColumn<RegistryValue>("expected");

    QTest::newRow("UTF-8, LF, comments, blank space")
        << QByteArray("Windows Registry Editor Version 5.00\n"
                      "; edited by hand\n"
                      "\n"
                      "[HKEY_CURRENT_USER\\Software\\Zorizov]\n"
                      "\n"
                      "  \"Language\" = \"中文\"  \n")
        << "Software\\Zorizov"
        << "Language" << RegistryValue::fromString(u"中文");
    QTest::newRow("UTF-8 with BOM, upper-case hex")
        << QByteArray("\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n"
                      "[HKEY_CURRENT_USER\\Software\\Zorizov]\r\n"
                      "\"Port\"=DWORD:0000FFFF\r\n")
        << "Software\\Zorizov"
        << "Port" << RegistryValue::fromDWord(0xFFFF);
    QTest::newRow("hex list continued over lines")
        << utf16leWithBom("Windows Registry Editor Version 5.00\r\n\r\n"
                          "[HKEY_CURRENT_USER\\Software\\Zorizov]\r\n"
                          "\"Blob\"=hex:00,01,\\\r\n"
                          "  02,03,\\\n"
                          "  04\r\n")
        << "Software\\Zorizov"
        << "Blob" << RegistryValue::fromBinary({0, 1, 2, 3, 4});
    // Blocks may come in any order and repeat under other spellings. The later value "X" replaces
    // "x" in place, so the value reads 2 while the test's valueNames check still lists it as x.
    QTest::newRow("child before parent, repeated block")
        << QByteArray("Windows Registry Editor Version 5.00\n"
                      "[HKEY_CURRENT_USER\\A\\B]\n"
                      "\"x\"=dword:00000001\n"
                      "[hkey_current_user\\A]\n"
                      "[HKEY_CURRENT_USER\\a\\b]\n"
                      "\"X\"=dword:00000002\n")
        << "A\\B"
        << "x" << RegistryValue::fromDWord(2);
    // The bytes of a hex(1) value are read as UTF-16LE code units with the terminating zero unit
    // dropped, so 68,00,69,00,00,00 yields the string "hi".
    QTest::newRow("hex(1) text") << QByteArray("Windows Registry Editor Version 5.00\n"
                                               "[HKEY_CURRENT_USER\\A]\n"
                                               "@=hex(1):68,00,69,00,00,00\n")
                                 << "A"
                                 << "" << RegistryValue::fromString(u"hi");
}

// Besides reading the value, loading must leave the file byte for byte as it was: reading alone
// does not rewrite the file into the store's own format.
void TestRegFileSettingsStore::readsHandWrittenFiles()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, key);
    QFETCH(QString, name);
    QFETCH(RegistryValue, expected);

    writeFile(path("user.reg"), contents);
    RegFileSettingsStore store(folder());
    QCOMPARE(store.readValue(kUser, u16(key), u16(name)), std::optional(expected));
    QCOMPARE(toStringList(store.valueNames(kUser, u16(key))), QStringList{name});
    QVERIFY(store.takeDiagnostics().empty());
    QCOMPARE(readFile(path("user.reg")), contents);
}

// Many keys side by side and many values in one key, with blocks repeated in other
// spellings: the reader finds keys and values through indexes, which must agree with the
// lists in order, first spelling and replacement in place.
void TestRegFileSettingsStore::readsWideFilesInOrder()
{
    constexpr int Count = 3000;
    QByteArray contents = "Windows Registry Editor Version 5.00\n";
    QStringList keys;
    QStringList values;
    for (int i = 0; i < Count; ++i) {
        keys << QStringLiteral("Key%1").arg(i);
        contents += "[HKEY_CURRENT_USER\\Wide\\" + keys.last().toUtf8() + "]\n";
    }
    contents += "[HKEY_CURRENT_USER\\Wide]\n";
    for (int i = 0; i < Count; ++i) {
        values << QStringLiteral("Value%1").arg(i);
        // Values are written in unpadded hex (i = 255 gives dword:ff), so the reader has to accept
        // dword fields shorter than eight digits.
        contents += '"' + values.last().toUtf8() + "\"=dword:" + QByteArray::number(i, 16) + '\n';
    }
    // Repeated blocks under other spellings: KEY7 must resolve to Key7, and VALUE5 must replace
    // Value5 in its place, keeping both the list position and the first spelling. Last is new, so
    // it is appended at the end.
    contents += "[hkey_current_user\\WIDE\\KEY7]\n\"inner\"=\"7\"\n"
                "[HKEY_CURRENT_USER\\wide]\n\"VALUE5\"=\"five\"\n\"Last\"=dword:00000001\n";
    writeFile(path("user.reg"), contents);

    RegFileSettingsStore store(folder());
    QVERIFY(store.takeDiagnostics().empty());
    QCOMPARE(toStringList(store.subKeyNames(kUser, u"Wide")), keys);
    values << QStringLiteral("Last");
    QCOMPARE(toStringList(store.valueNames(kUser, u"Wide")), values);
    // Looked up through yet another spelling; the replacement changed the value's type from dword
    // to string.
    QCOMPARE(store.readValue(kUser, u"Wide", u"value5"), RegistryValue::fromString(u"five"));
    QCOMPARE(store.readValue(kUser, u"Wide", u"Value6"), RegistryValue::fromDWord(6));
    QCOMPARE(store.readValue(kUser, u"Wide\\Key7", u"inner"), RegistryValue::fromString(u"7"));
    // Only Key7's repeated block received a value; its neighbour Key8 gets none from it.
    QVERIFY(store.valueNames(kUser, u"Wide\\Key8").empty());
}

// Value types the store has no kind for are read as plain binary but keep their original hex(n)
// tag in the file when another value is saved. Only the tag's case changes, so B becomes b.
void TestRegFileSettingsStore::keepsUnknownValueTypes()
{
    writeFile(path("user.reg"), "Windows Registry Editor Version 5.00\n\n"
                                "[HKEY_CURRENT_USER\\Software\\Zorizov]\n"
                                "\"Home\"=hex(2):25,00,48,00,25,00,00,00\n"
                                "\"List\"=hex(7):61,00,00,00,00,00\n"
                                "\"Big\"=hex(B):01,00,00,00,00,00,00,00\n");
    RegFileSettingsStore store(folder());
    // Only the bytes come back through readValue; the type tag is not exposed.
    QCOMPARE(store.readValue(kUser, kKey, u"Home"),
             std::optional(RegistryValue::fromBinary({0x25, 0, 0x48, 0, 0x25, 0, 0, 0})));

    // This write saves the whole file, which is where the unknown types must survive.
    QVERIFY(store.writeValue(kUser, kKey, u"Other", RegistryValue::fromDWord(1)));
    const QString text = fromUtf16leWithBom(readFile(path("user.reg")));
    QVERIFY2(text.contains("[HKEY_CURRENT_USER\\Software\\Zorizov]\r\n"
                           "\"Home\"=hex(2):25,00,48,00,25,00,00,00\r\n"
                           "\"List\"=hex(7):61,00,00,00,00,00\r\n"
                           "\"Big\"=hex(b):01,00,00,00,00,00,00,00\r\n"
                           "\"Other\"=dword:00000001\r\n"),
             qPrintable(text));

    // Written through the store, the value becomes plain binary.
    QVERIFY(store.writeValue(kUser, kKey, u"Home", RegistryValue::fromBinary({1})));
    QVERIFY(fromUtf16leWithBom(readFile(path("user.reg"))).contains("\"Home\"=hex:01\r\n"));
}

// Each row is a user.reg the store must reject as a whole rather than load in part. The rows cover
// a wrong or misplaced header, NUL bytes, random data, a file cut off in the middle of a value,
// structural errors, malformed values and bad encodings.
void TestRegFileSettingsStore::corruptFileIsSetAside_data()
{
    QTest::addColumn<QByteArray>("contents");

    // 1 MiB filled from a fixed seed, so the garbage is the same on every run; fillRange writes
    // size() / 4 32-bit words, which covers the whole array.
    QByteArray garbage(1024 * 1024, '\0');
    QRandomGenerator random(7);
    random.fillRange(reinterpret_cast<quint32 *>(garbage.data()), garbage.size() / 4);

    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("other header") << QByteArray("REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\A]\r\n");
    QTest::newRow("header not first") << "\r\n" + kValidStart;
    QTest::newRow("all NUL") << QByteArray(4096, '\0');
    QTest::newRow("NULs inside a string")
        << kValidStart + "\"y\"=\"a" + QByteArray(8, '\0') + "\"\r\n";
    QTest::newRow("1 MB of garbage") << garbage;
    QTest::newRow("cut inside a string") << kValidStart + "\"y\"=\"abc";
    QTest::newRow("cut inside a hex list") << kValidStart + "\"y\"=hex:01,02,\\\r\n";
    QTest::newRow("value before any key")
        << QByteArray("Windows Registry Editor Version 5.00\r\n\"x\"=\"1\"\r\n");
    QTest::newRow("key under another root") << kValidStart + "[HKEY_LOCAL_MACHINE\\A]\r\n";
    QTest::newRow("empty name in key path") << kValidStart + "[HKEY_CURRENT_USER\\A\\\\B]\r\n";
    QTest::newRow("invalid hex") << kValidStart + "\"y\"=hex:01,0g\r\n";
    // Nine digits, one more than a dword field may hold.
    QTest::newRow("dword too long") << kValidStart + "\"y\"=dword:000000001\r\n";
    QTest::newRow("unknown escape") << kValidStart + "\"y\"=\"a\\n\"\r\n";
    // In exported files a value of - marks a deletion; the store treats it as corruption rather
    // than applying it.
    QTest::newRow("deletion line") << kValidStart + "\"x\"=-\r\n";
    QTest::newRow("unrecognised line") << kValidStart + "x=1\r\n";
    QTest::newRow("invalid UTF-8") << kValidStart + "\"y\"=\"\xC3\x28\"\r\n";
    // One byte appended to otherwise valid UTF-16 makes the length odd.
    QTest::newRow("odd UTF-16 length") << utf16leWithBom(QString::fromLatin1(kValidStart)) + "\n";
}

// Constructing the store leaves the corrupt file alone. On first use the store renames it to
// user.reg.bad, replacing an older copy, with mode 0600, and then behaves as if there were no
// file. A single diagnostic names both paths and is handed out only once.
void TestRegFileSettingsStore::corruptFileIsSetAside()
{
    QFETCH(QByteArray, contents);
    writeFile(path("user.reg"), contents);
    // An older set-aside file, which the newer corrupt file must overwrite.
    writeFile(path("user.reg.bad"), "an older corrupt file");

    RegFileSettingsStore store(folder());
    QVERIFY2(QFile::exists(path("user.reg")), "read before first use");

    QCOMPARE(store.readValue(kUser, u"A", u"x"), std::nullopt);
    QVERIFY(store.subKeyNames(kUser, u"").empty());
    QVERIFY(!QFile::exists(path("user.reg")));
    QCOMPARE(readFile(path("user.reg.bad")), contents);
    // Private to the owner even though the umask is zero.
    QCOMPARE(modeOf(path("user.reg.bad")), 0600);

    const std::vector<std::string> diagnostics = store.takeDiagnostics();
    QCOMPARE(diagnostics.size(), 1u);
    const QString line = QString::fromStdString(diagnostics.front());
    QVERIFY2(line.contains(path("user.reg") + " is corrupt"), qPrintable(line));
    QVERIFY2(line.contains("kept as " + path("user.reg.bad")), qPrintable(line));
    QVERIFY(store.takeDiagnostics().empty());

    // The store carries on with a fresh file.
    QVERIFY(store.createKey(kUser, u"A"));
    QVERIFY(store.writeValue(kUser, u"A", u"x", RegistryValue::fromString(u"2")));
    // A new store on the same folder loads the fresh file without complaint, so nothing of the
    // corrupt content came back.
    RegFileSettingsStore reloaded(folder());
    QCOMPARE(reloaded.readValue(kUser, u"A", u"x"), std::optional(RegistryValue::fromString(u"2")));
    QVERIFY(reloaded.takeDiagnostics().empty());
}

// A directory named user.reg is handled like a corrupt file: it is renamed with its contents to
// user.reg.bad. The root key still exists, and the next save creates a regular file in its place.
void TestRegFileSettingsStore::directoryInPlaceOfFileIsSetAside()
{
    QVERIFY(QDir(m_dir->path()).mkpath("user.reg"));
    writeFile(path("user.reg/inside"), "kept");

    RegFileSettingsStore store(folder());
    // An empty path names the root itself, which exists even when there is no file.
    QVERIFY(store.keyExists(kUser, u""));
    QCOMPARE(store.takeDiagnostics().size(), 1u);
    QCOMPARE(readFile(path("user.reg.bad/inside")), QByteArray("kept"));

    QVERIFY(store.writeValue(kUser, u"", u"v", RegistryValue::fromDWord(1)));
    QVERIFY(QFileInfo(path("user.reg")).isFile());
}

// When a save fails, each mutating call returns false and its change is undone in memory too, so
// the store's view keeps matching the file on disk. Once the obstacle is gone, the next save
// writes the whole state, including keys made before the failure.
void TestRegFileSettingsStore::failedSaveChangesNothing()
{
    const auto english = std::optional(RegistryValue::fromString(u"en"));
    RegFileSettingsStore store(folder());
    QVERIFY(store.createKey(kUser, u"Software\\Zorizov\\Old"));
    QVERIFY(store.writeValue(kUser, kKey, u"Language", *english));
    const QByteArray before = readFile(path("user.reg"));

    // Tests run as root, where a read-only folder stops nothing; a directory in the way of
    // the temporary file does.
    QVERIFY(QDir(m_dir->path()).mkpath("user.reg.tmp"));

    // Replacing a value, adding one, creating a key, deleting a key and deleting a value are each
    // tried in turn; every failed call must leave the earlier state readable.
    QVERIFY(!store.writeValue(kUser, kKey, u"Language", RegistryValue::fromString(u"de")));
    QCOMPARE(store.readValue(kUser, kKey, u"Language"), english);
    QVERIFY(!store.writeValue(kUser, kKey, u"Added", RegistryValue::fromDWord(1)));
    QCOMPARE(toStringList(store.valueNames(kUser, kKey)), QStringList{"Language"});
    QVERIFY(!store.createKey(kUser, u"Software\\Zorizov\\New"));
    QVERIFY(!store.keyExists(kUser, u"Software\\Zorizov\\New"));
    QVERIFY(!store.deleteKey(kUser, u"Software\\Zorizov\\Old"));
    QVERIFY(store.keyExists(kUser, u"Software\\Zorizov\\Old"));
    QVERIFY(!store.deleteValue(kUser, kKey, u"Language"));
    QCOMPARE(store.readValue(kUser, kKey, u"Language"), english);

    // Still byte for byte what the last successful save wrote.
    QCOMPARE(readFile(path("user.reg")), before);
    const std::vector<std::string> diagnostics = store.takeDiagnostics();
    QVERIFY(!diagnostics.empty());
    // The first diagnostic names the temporary path the save could not use.
    QVERIFY(QString::fromStdString(diagnostics.front()).contains(path("user.reg.tmp")));

    QVERIFY(QDir(path("user.reg.tmp")).removeRecursively());
    // Retried after the obstacle has been removed.
    QVERIFY(store.writeValue(kUser, kKey, u"Language", RegistryValue::fromString(u"de")));
    RegFileSettingsStore reloaded(folder());
    QCOMPARE(reloaded.readValue(kUser, kKey, u"Language"),
             std::optional(RegistryValue::fromString(u"de")));
    QVERIFY(reloaded.keyExists(kUser, u"Software\\Zorizov\\Old"));
}

// A key or value name containing CR, LF or NUL is refused and leaves no trace: no part of the
// refused key path is created, so Software lists only the key made afterwards.
void TestRegFileSettingsStore::refusesNamesTheFileCannotHold()
{
    RegFileSettingsStore store(folder());
    QVERIFY(!store.createKey(kUser, u"Software\\Line\nBreak"));
    QVERIFY(store.createKey(kUser, kKey));
    QVERIFY(!store.writeValue(kUser, kKey, u"a\r\nb", RegistryValue::fromDWord(1)));
    // The explicit length of 3 keeps the NUL inside the name.
    QVERIFY(!store.writeValue(kUser, kKey, std::u16string_view(u"a\0b", 3),
                              RegistryValue::fromDWord(1)));
    QVERIFY(store.valueNames(kUser, kKey).empty());
    QCOMPARE(toStringList(store.subKeyNames(kUser, u"Software")), QStringList{"Zorizov"});
}

// Rows set the folder's and user.reg's modes and what a crash left at user.reg.tmp; reported is a
// fragment that the single diagnostic must contain.
void TestRegFileSettingsStore::filesAreTheUsersAlone_data()
{
    QTest::addColumn<QString>("folder");   // below the temporary folder
    QTest::addColumn<int>("folderMode");   // -1: the folder does not exist yet
    QTest::addColumn<int>("fileMode");     // of an existing user.reg; -1: none
    QTest::addColumn<QString>("leftOver"); // what a crash left at user.reg.tmp
    QTest::addColumn<QString>("reported"); // empty: no diagnostic line

    // A folder the store creates itself, parents included, calls for no diagnostic.
    QTest::newRow("new folder and its parent") << "parent/settings" << -1 << -1 << ""
                                               << "";
    // An existing folder open to others is tightened and reported once, with its old mode written
    // in octal.
    QTest::newRow("0755 folder with a 0644 file")
        << "settings" << 0755 << 0644 << ""
        << "was open to other users (mode 0755); it is now 0700";
    QTest::newRow("0777 folder with a 0640 file") << "settings" << 0777 << 0640 << ""
                                                  << "was open to other users (mode 0777)";
    QTest::newRow("0711 folder") << "settings" << 0711 << -1 << ""
                                 << "(mode 0711)";
    // A private folder holding a world-writable file: after saving, the file is 0600 and nothing
    // is reported.
    QTest::newRow("0700 folder with a 0666 file") << "settings" << 0700 << 0666 << ""
                                                  << "";
    // A leftover regular file at the temporary name must not pass its readable mode on to the next
    // save.
    QTest::newRow("temporary file readable by all") << "settings" << 0700 << 0644 << "file"
                                                    << "";
    // A symbolic link at the temporary name must be replaced, not followed, so the file it points
    // to stays unchanged.
    QTest::newRow("temporary name links to another file") << "settings" << 0700 << 0644 << "link"
                                                          << "";
}

// Modes are set with chmod under the zero umask from init, so they are exactly the row's values.
// After the first read the folder must already be 0700. After writes under both roots, the folder
// and any parent the store created must be 0700 and both files 0600, with no temporary file left
// and the link target untouched. A second store on the now-private folder reports nothing.
void TestRegFileSettingsStore::filesAreTheUsersAlone()
{
    QFETCH(QString, folder);
    QFETCH(int, folderMode);
    QFETCH(int, fileMode);
    QFETCH(QString, leftOver);
    QFETCH(QString, reported);
    const QString settings = path(folder);
    const QString userFile = settings + "/user.reg";
    if (folderMode >= 0) {
        QVERIFY(QDir().mkpath(settings));
        QCOMPARE(::chmod(QFile::encodeName(settings).constData(), mode_t(folderMode)), 0);
    }
    if (fileMode >= 0) {
        writeFile(userFile, kValidStart);
        QCOMPARE(::chmod(QFile::encodeName(userFile).constData(), mode_t(fileMode)), 0);
    }
    writeFile(path("elsewhere"), "not the store's");
    if (leftOver == "file")
        writeFile(userFile + ".tmp", "half a save");
    else if (leftOver == "link")
        QVERIFY(QFile::link(path("elsewhere"), userFile + ".tmp"));

    // Built after the setup, so it meets the row's files and modes as they are.
    RegFileSettingsStore store(settings.toStdString());
    // The first look already closes the folder, before anything is saved.
    QCOMPARE(store.readValue(kUser, u"A", u"x"),
             fileMode >= 0 ? std::optional(RegistryValue::fromString(u"1")) : std::nullopt);
    if (folderMode >= 0)
        QCOMPARE(modeOf(settings), 0700);
    QVERIFY(store.createKey(kUser, kKey));
    QVERIFY(store.createKey(RegistryRoot::LocalMachine, kKey));
    // Written twice, so the second save replaces a file that the first save made.
    for (const char16_t *password : {u"hunter2", u"hunter3"}) {
        QVERIFY(store.writeValue(kUser, kKey, u"password", RegistryValue::fromString(password)));
        QVERIFY(store.writeValue(RegistryRoot::LocalMachine, kKey, u"IPCombobox2",
                                 RegistryValue::fromString(u"1")));
    }

    QCOMPARE(modeOf(settings), 0700);
    // For a nested folder, its parent, also created by the store, must be private as well.
    if (folder.contains('/'))
        QCOMPARE(modeOf(path(folder.section('/', 0, 0))), 0700);
    QCOMPARE(modeOf(userFile), 0600);
    QCOMPARE(modeOf(settings + "/machine.reg"), 0600);
    // -1: neither a temporary file nor a link remains after saving.
    QCOMPARE(modeOf(userFile + ".tmp"), -1);
    QCOMPARE(readFile(path("elsewhere")), QByteArray("not the store's"));
    // The file holds the last of the two writes.
    QVERIFY(fromUtf16leWithBom(readFile(userFile)).contains("\"password\"=\"hunter3\""));

    // Said once, however often the store is used afterwards.
    const std::vector<std::string> lines = store.takeDiagnostics();
    // At most one line per store: none when the row expects no report, one otherwise.
    QCOMPARE(lines.size(), reported.isEmpty() ? 0u : 1u);
    if (!reported.isEmpty()) {
        const QString line = QString::fromStdString(lines.front());
        // The line starts with the folder path followed by a space.
        QVERIFY2(line.startsWith("settings folder " + settings + " ") && line.contains(reported),
                 qPrintable(line));
    }
    RegFileSettingsStore again(settings.toStdString());
    QVERIFY(again.writeValue(kUser, kKey, u"password", RegistryValue::fromString(u"x")));
    QVERIFY(again.takeDiagnostics().empty());
}

QTEST_APPLESS_MAIN(TestRegFileSettingsStore)
#include "tst_regfilesettingsstore.moc"
