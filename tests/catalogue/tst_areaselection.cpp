/*
 * Exercises AreaSelection, which fills two area combo boxes, a line combo box and an area bar from
 * the shared server-list document and from the area and line indexes remembered in the settings
 * store, and fills a line table when a bar item is clicked. init builds a fresh window with four
 * combo boxes and a LineTableModel and hands them to AreaSelection as Controls. Each test then
 * installs a parsed document through app::client().ServerList and calls LoadAreaSelectors. After
 * that it drives AreaItemClick, AreaTxt2Change, AreaTxtChange or N14Click. Assertions read combo
 * box items and indexes, bar captions, table row names and the message boxes recorded by the
 * TestEnvironment.
 */
#include "catalogue/AreaSelection.h"

#include "app/ClientState.h"
#include "catalogue/ServerListDocument.h"
#include "latency/LineTableModel.h"
#include "support/TestEnvironment.h"

#include <QComboBox>
#include <QTest>
#include <QWidget>

using catalogue::AreaSelection;
using devbackend::DevBackend;
using platform::RegistryRoot;
using platform::RegistryValue;

namespace {

// Host the TestEnvironment is built with and that the refresh tests start their back end on.
const QString Master = QStringLiteral("127.0.65.1");
// Key under LocalMachine where remember stores the area and line indexes as strings.
const std::u16string SelectionKey = u"SOFTWARE\\zavazizud";

// Three sections holding 2, 3 and 1 entries, each value being three comma-separated fields. Most
// tests run on this document, so index 1 means the second section with lines w1 to w3.
const QString ThreeAreas = QStringLiteral("[东部]\ne1=10.0.1.1,90%,1\ne2=10.0.1.2,80%,0\n"
                                          "[西部]\nw1=10.0.2.1,70%,1\nw2=10.0.2.2,60%,1\n"
                                          "w3=10.0.2.3,50%,0\n"
                                          "[南部]\ns1=10.0.3.1,40%,1\n");

// Collects every item text of a combo box in order, so whole lists can be compared in one
// QCOMPARE.
QStringList items(const QComboBox &box)
{
    QStringList result;
    for (int i = 0; i < box.count(); ++i)
        result << box.itemText(i);
    return result;
}

} // namespace

class TestAreaSelection : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void loadAndOpenStartArea_data();
    void loadAndOpenStartArea();
    void areaChange_data();
    void areaChange();
    void workingSelectorRefillsLinesOnly();
    void batchTestBlocksRefill();
    void itemClickMovesHighlight();
    void refresh();
    void refreshWithEmptyReply();

private:
    void useDocument(const QString &text);
    void remember(const QString &area, const QString &line);
    QStringList tableNames() const;
    QStringList barCaptions() const;

    // Owns the settings store and message-box recorder; cleanup destroys it last.
    std::unique_ptr<testsupport::TestEnvironment> m_env;
    // Owns every combo box and the line model through Qt parenting, so the raw pointers below live
    // exactly as long as this window.
    std::unique_ptr<QWidget> m_window;
    QComboBox *m_areaTxt2 = nullptr;
    QComboBox *m_areaTxt = nullptr;
    QComboBox *m_lineTxt = nullptr;
    QComboBox *m_modes = nullptr;
    latency::LineTableModel *m_lines = nullptr;
    // Holds the raw control pointers from init, so it must be destroyed before m_window.
    std::unique_ptr<AreaSelection> m_selection;
};

void TestAreaSelection::init()
{
    m_env = std::make_unique<testsupport::TestEnvironment>(Master, Master);
    app::client().MasterHost = Master;
    m_window = std::make_unique<QWidget>();
    m_areaTxt2 = new QComboBox(m_window.get());
    m_areaTxt = new QComboBox(m_window.get());
    m_lineTxt = new QComboBox(m_window.get());
    m_modes = new QComboBox(m_window.get());
    // Seeded so that loadAndOpenStartArea can check that LoadAreaSelectors empties the mode box
    // (count 0).
    m_modes->addItem("old mode");
    m_lines = new latency::LineTableModel(m_window.get());
    m_selection = std::make_unique<AreaSelection>(AreaSelection::Controls{
        m_window.get(), m_areaTxt2, m_areaTxt, m_lineTxt, m_modes, m_lines});
}

void TestAreaSelection::cleanup()
{
    // Order matters: the selection points into the window's controls, and both may use the
    // environment, so teardown runs selection, window, environment.
    m_selection.reset();
    m_window.reset();
    m_env.reset();
}

void TestAreaSelection::useDocument(const QString &text)
{
    // Replaces the shared document with a freshly parsed one; because it is a shared_ptr,
    // refreshWithEmptyReply can test by pointer identity whether a refresh replaced it.
    app::client().ServerList = std::make_shared<const catalogue::ServerListDocument>(
        catalogue::ServerListDocument::parse(text));
}

void TestAreaSelection::remember(const QString &area, const QString &line)
{
    // The key is created even when both arguments are null; a value is written only for a non-null
    // string, so a null QString means "nothing stored" while an empty one is stored as text.
    m_env->settings.createKey(RegistryRoot::LocalMachine, SelectionKey);
    if (!area.isNull())
        m_env->settings.writeValue(RegistryRoot::LocalMachine, SelectionKey, u"AREACombobox2",
                                   RegistryValue::fromString(area.toStdU16String()));
    if (!line.isNull())
        m_env->settings.writeValue(RegistryRoot::LocalMachine, SelectionKey, u"IPCombobox2",
                                   RegistryValue::fromString(line.toStdU16String()));
}

// Reads the name column of every row the line model currently holds.
QStringList TestAreaSelection::tableNames() const
{
    QStringList names;
    for (int row = 0; row < m_lines->rowCount(); ++row)
        names << m_lines->record(row).name;
    return names;
}

// Captions of the area bar's items in bar order; the start item is the last one.
QStringList TestAreaSelection::barCaptions() const
{
    QStringList captions;
    for (const auto &item : m_selection->areaBar().items())
        captions << item->caption;
    return captions;
}

void TestAreaSelection::loadAndOpenStartArea_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<QString>("rememberedArea"); // null: no value stored
    QTest::addColumn<QString>("rememberedLine");
    QTest::addColumn<int>("areaIndex");
    QTest::addColumn<QStringList>("lineItems");
    QTest::addColumn<int>("lineIndex");
    QTest::addColumn<QStringList>("bar");
    QTest::addColumn<QStringList>("rows"); // after the start item is clicked

    // The bar lists each area in document order and then one more item, the start area, appended
    // at the end. With "1" remembered, the start area is 西部, giving 东部, 西部, 南部, 西部.
    const QStringList bar{"东部", "西部", "南部"};
    QTest::newRow("first run") << ThreeAreas << QString() << QString() << 0
                               << QStringList{"e1", "e2"} << 0 << bar + QStringList{"东部"}
                               << QStringList{"e1", "e2"};
    // Stored "1" and "2" pick the second area and the third of its three lines.
    QTest::newRow("remembered area and line")
        << ThreeAreas << "1"
        << "2" << 1 << QStringList{"w1", "w2", "w3"} << 2 << bar + QStringList{"西部"}
        << QStringList{"w1", "w2", "w3"};
    QTest::newRow("nothing selected at the last close")
        << ThreeAreas << "-1"
        << "-1" << 0 << QStringList{"e1", "e2"} << 0 << bar + QStringList{"东部"}
        << QStringList{"e1", "e2"};
    // Indexes past the end of either list are not clamped; both fall back to 0.
    QTest::newRow("remembered indexes beyond the lists")
        << ThreeAreas << "7"
        << "9" << 0 << QStringList{"e1", "e2"} << 0 << bar + QStringList{"东部"}
        << QStringList{"e1", "e2"};
    QTest::newRow("line index beyond the remembered area's list")
        << ThreeAreas << "2"
        << "2" << 2 << QStringList{"s1"} << 0 << bar + QStringList{"南部"} << QStringList{"s1"};
    QTest::newRow("not numbers") << ThreeAreas << "x"
                                 << "1.5" << 0 << QStringList{"e1", "e2"} << 0
                                 << bar + QStringList{"东部"} << QStringList{"e1", "e2"};
    // A trailing newline or space makes the whole stored value unusable, so the first area is
    // chosen as if nothing were stored.
    QTest::newRow("numbers with more after them")
        << ThreeAreas << "1\n"
        << "2 " << 0 << QStringList{"e1", "e2"} << 0 << bar + QStringList{"东部"}
        << QStringList{"e1", "e2"};
    // Route is listed in both area combo boxes and can be the start area, but the leading bar
    // captions leave it out; it reappears only as the appended start item.
    QTest::newRow("first section is Route")
        << "[Route]\nr1=10.9.0.1,1%,0\n[东部]\ne1=10.0.1.1,90%,1\n"
        << QString() << QString() << 0 << QStringList{"r1"} << 0 << QStringList{"东部", "Route"}
        << QStringList{"r1"};
    // With no section, both indexes are -1, the bar is empty and there is no start item.
    QTest::newRow("no section at all")
        << "just text\n"
        << QString() << QString() << -1 << QStringList{} << -1 << QStringList{} << QStringList{};
    // Entries with empty values still appear in the line selector, but clicking the start item
    // gives no table rows.
    QTest::newRow("area of empty values") << "[空]\na=\nb=\n[东部]\ne1=10.0.1.1,90%,1\n"
                                          << QString() << QString() << 0 << QStringList{"a", "b"}
                                          << 0 << QStringList{"空", "东部", "空"} << QStringList{};
    // A flag that is not a number, or is empty, still lets the following entries load; the first
    // record's l2tpstatus is checked after the click.
    QTest::newRow("flag that is not a number keeps the lines after it")
        << "[东部]\ne1=10.0.1.1,90%,x\ne2=10.0.1.2,80%,\ne3=10.0.1.3,70%,1\n"
        << QString() << QString() << 0 << QStringList{"e1", "e2", "e3"} << 0
        << QStringList{"东部", "东部"} << QStringList{"e1", "e2", "e3"};
}

void TestAreaSelection::loadAndOpenStartArea()
{
    QFETCH(QString, document);
    QFETCH(QString, rememberedArea);
    QFETCH(QString, rememberedLine);
    QFETCH(int, areaIndex);
    QFETCH(QStringList, lineItems);
    QFETCH(int, lineIndex);
    QFETCH(QStringList, bar);
    QFETCH(QStringList, rows);
    useDocument(document);
    remember(rememberedArea, rememberedLine);

    // Loading alone fills the selectors and the bar but leaves the table empty until a bar item is
    // clicked.
    m_selection->LoadAreaSelectors();

    const QStringList sections = app::client().ServerList->sectionNames();
    QCOMPARE(items(*m_areaTxt2), sections);
    QCOMPARE(items(*m_areaTxt), sections);
    QCOMPARE(m_areaTxt2->currentIndex(), areaIndex);
    QCOMPARE(m_areaTxt->currentIndex(), areaIndex);
    QCOMPARE(items(*m_lineTxt), lineItems);
    QCOMPARE(m_lineTxt->currentIndex(), lineIndex);
    QCOMPARE(barCaptions(), bar);
    // The mode box seeded in init must have been cleared.
    QCOMPARE(m_modes->count(), 0);
    QVERIFY(m_env->settings.keyExists(RegistryRoot::LocalMachine, SelectionKey));
    QCOMPARE(m_lines->rowCount(), 0);

    if (bar.isEmpty()) {
        QVERIFY(!m_selection->startItem());
        return;
    }
    // The start item is always the last bar item when the bar is not empty.
    QCOMPARE(m_selection->startItem(), m_selection->areaBar().items().back().get());
    m_selection->AreaItemClick(m_selection->startItem());
    // Clicking the start item fills the table and highlights that item without showing any message
    // box.
    QCOMPARE(tableNames(), rows);
    QVERIFY(m_selection->startItem()->highlighted);
    QVERIFY(m_env->boxes.shown().isEmpty());
    // Only the row whose document holds a ",x" flag checks the unsupported-L2TP text on its first
    // record.
    if (!rows.isEmpty() && document.contains(",x"))
        QCOMPARE(m_lines->record(0).l2tpstatus, QString("不支持"));
}

void TestAreaSelection::areaChange_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<int>("chosen");
    QTest::addColumn<QStringList>("lineItems");
    QTest::addColumn<int>("lineIndex");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("filled area") << ThreeAreas << 1 << QStringList{"w1", "w2", "w3"} << 0
                                 << QStringList{"w1", "w2", "w3"};
    QTest::newRow("area of empty values lists its lines, no rows")
        << "[东部]\ne1=10.0.1.1,90%,1\n[空]\na=\nb=\n"
        << 1 << QStringList{"a", "b"} << 0 << QStringList{};
    // A section with no entries empties the line selector, leaving its index at -1, and the table.
    QTest::newRow("area without entries clears the line selector")
        << "[东部]\ne1=10.0.1.1,90%,1\n[无]\n"
        << 1 << QStringList{} << -1 << QStringList{};
}

void TestAreaSelection::areaChange()
{
    QFETCH(QString, document);
    QFETCH(int, chosen);
    QFETCH(QStringList, lineItems);
    QFETCH(int, lineIndex);
    QFETCH(QStringList, rows);
    useDocument(document);
    m_selection->LoadAreaSelectors();
    // Loading and clicking the start item first gives the table rows that the area change must
    // replace.
    m_selection->AreaItemClick(m_selection->startItem());

    m_areaTxt2->setCurrentIndex(chosen);
    // Choosing a different area in AreaTxt2 refills both the line selector and the table from that
    // area and drops the highlight from the selected item.
    m_selection->AreaTxt2Change();

    QCOMPARE(items(*m_lineTxt), lineItems);
    QCOMPARE(m_lineTxt->currentIndex(), lineIndex);
    QCOMPARE(tableNames(), rows);
    QVERIFY(!m_selection->selectedItem()->highlighted);
}

void TestAreaSelection::workingSelectorRefillsLinesOnly()
{
    useDocument(ThreeAreas);
    m_selection->LoadAreaSelectors();
    m_selection->AreaItemClick(m_selection->startItem());

    m_areaTxt->setCurrentIndex(1);
    // Changing the working selector AreaTxt refills the line selector but leaves the table on the
    // start area.
    m_selection->AreaTxtChange();

    QCOMPARE(items(*m_lineTxt), (QStringList{"w1", "w2", "w3"}));
    QCOMPARE(m_lineTxt->currentIndex(), 0);
    QCOMPARE(tableNames(), (QStringList{"e1", "e2"}));
}

void TestAreaSelection::batchTestBlocksRefill()
{
    useDocument(ThreeAreas);
    m_selection->LoadAreaSelectors();
    m_selection->AreaItemClick(m_selection->startItem());
    // Marks row 0 so the test can tell that the table was not rebuilt.
    m_lines->setDelay(0, "42");
    // Reset again before any assertion, because a failing QCOMPARE returns early and would
    // otherwise leave the global flag set for the next test.
    app::BatchTestRunning() = true;

    m_areaTxt2->setCurrentIndex(2);
    m_selection->AreaTxt2Change();
    m_selection->AreaItemClick(m_selection->areaBar().items().at(1).get());
    app::BatchTestRunning() = false;

    // One information box per refused action, the area change first and the bar click second.
    QCOMPARE(m_env->boxes.texts(), (QStringList{"请先关闭测速", "请先关闭Ping测试"}));
    QCOMPARE(m_env->boxes.shown().first().icon, platform::BoxIcon::Information);
    // The area combo box keeps the new index although its lines and the table were not refilled.
    QCOMPARE(m_areaTxt2->currentIndex(), 2);
    QCOMPARE(items(*m_lineTxt), (QStringList{"e1", "e2"}));
    QCOMPARE(tableNames(), (QStringList{"e1", "e2"}));
    QCOMPARE(m_lines->record(0).delay, QString("42"));
    // The start item keeps its highlight because the bar click was refused.
    QVERIFY(m_selection->startItem()->highlighted);
}

void TestAreaSelection::itemClickMovesHighlight()
{
    useDocument(ThreeAreas);
    m_selection->LoadAreaSelectors();
    catalogue::AreaBarItem *start = m_selection->startItem();
    m_selection->AreaItemClick(start);
    catalogue::AreaBarItem *west = m_selection->areaBar().items().at(1).get();

    // Clicking another bar item moves the highlight and fills the table from that area.
    m_selection->AreaItemClick(west);

    QVERIFY(!start->highlighted);
    QVERIFY(west->highlighted);
    QCOMPARE(m_selection->selectedItem(), west);
    QCOMPARE(tableNames(), (QStringList{"w1", "w2", "w3"}));
    // A bar click leaves the line selector on the start area.
    QCOMPARE(items(*m_lineTxt), (QStringList{"e1", "e2"}));
}

void TestAreaSelection::refresh()
{
    // The returned handle keeps the back end alive for the whole test; N14Click fetches the new
    // list from it.
    auto backend = testsupport::startBackend(Master);
    useDocument(ThreeAreas);
    // Stored indexes 1 and 1; after the refresh the second area is chosen with line index 0.
    remember("1", "1");
    m_selection->LoadAreaSelectors();
    m_areaTxt2->setCurrentIndex(2);
    m_selection->AreaTxt2Change();

    // N14Click replaces the document with the back end's list and reloads every selector and the
    // table; the area chosen just before is not kept.
    m_selection->N14Click();

    QCOMPARE(app::client().ServerList->sectionNames(),
             (QStringList{"华东电信", "华北网通", "华南", "Route"}));
    QCOMPARE(m_areaTxt2->currentIndex(), 1);
    QCOMPARE(items(*m_lineTxt), (QStringList{"北京1", "北京2", "北京3"}));
    QCOMPARE(m_lineTxt->currentIndex(), 0);
    QCOMPARE(tableNames(), (QStringList{"北京1", "北京2", "北京3"}));
    QCOMPARE(m_selection->selectedItem()->caption, QString("华北网通"));
    QVERIFY(!m_selection->selectedItem()->highlighted);
    QVERIFY(m_env->boxes.shown().isEmpty());
}

void TestAreaSelection::refreshWithEmptyReply()
{
    auto backend = testsupport::startBackend(Master);
    // The list request gets an HTTP 500 answer, so the refresh must leave everything as it was.
    backend->setFault("vpnlist7193.php", DevBackend::Fault::Http500);
    useDocument(ThreeAreas);
    m_selection->LoadAreaSelectors();
    // Kept so the test can check that the same document object is still installed after the failed
    // refresh.
    const auto before = app::client().ServerList;

    m_selection->N14Click();

    QCOMPARE(m_env->boxes.texts(), QStringList{"无法更新服务器列表，请稍后再试"});
    // The failure message is shown without an icon.
    QCOMPARE(m_env->boxes.shown().first().icon, platform::BoxIcon::None);
    QCOMPARE(app::client().ServerList, before);
    // The area selector still lists the old document's three areas.
    QCOMPARE(items(*m_areaTxt2), (QStringList{"东部", "西部", "南部"}));
}

QTEST_MAIN(TestAreaSelection)
#include "tst_areaselection.moc"
