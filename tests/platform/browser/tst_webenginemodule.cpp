/*
 * Checks loadWebEngineModule, which walks a list of module paths in order and settles on the first
 * file that exists. It returns that module's web-view creation function, or an empty one with a
 * problem text when the file cannot be used. Two environment variables name test modules: one that
 * exports a fake view creator, and one that lacks the function. A temporary folder supplies paths
 * that do not exist and a text file posing as a library.
 */
#include "platform/browser/WebEngineBrowserPane.h"
#include "platform/browser/WebEngineModule.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using platform::loadWebEngineModule;

// How the client finds the Qt WebEngine module, with stand-in modules: the real one would
// start a browser engine.
class TestWebEngineModule : public QObject
{
    Q_OBJECT

private slots:
    void firstExistingModuleIsLoaded();
    void unusableModule_data();
    void unusableModule();
    void noModule();

private:
    QTemporaryDir m_dir;
};

void TestWebEngineModule::firstExistingModuleIsLoaded()
{
    QString problem;
    // The absent first path is skipped, the fake module is used, and the module without the
    // function, listed after it, is never reached.
    const platform::CreateWebView createView = loadWebEngineModule(
        {m_dir.filePath("absent.so"), qEnvironmentVariable("FAKE_WEB_VIEW_MODULE"),
         qEnvironmentVariable("NO_WEB_VIEW_MODULE")},
        &problem);
    QVERIFY2(createView, qPrintable(problem));

    // Navigation reaches the created view's url property, and the pane reports the same address
    // back.
    platform::WebEngineBrowserPaneFactory factory(createView);
    QWidget window;
    std::unique_ptr<platform::BrowserPane> pane(factory.create(&window));
    auto *view = pane->findChild<QWidget *>("fakeWebView");
    QVERIFY(view);
    const QUrl page("http://127.0.0.1:8000/taverinclient/top.htm");
    pane->navigate(page);
    QCOMPARE(view->property("url").toUrl(), page);
    QCOMPARE(pane->url(), page);
}

void TestWebEngineModule::unusableModule_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("problem");

    QTest::newRow("without the function")
        << qEnvironmentVariable("NO_WEB_VIEW_MODULE") << "taverin_create_web_view";
    QTest::newRow("not a library") << "<text>"
                                   << "taverin-webengine.so";
}

void TestWebEngineModule::unusableModule()
{
    QFETCH(QString, module);
    QFETCH(QString, problem);
    // "<text>" is a marker that is replaced by a real file holding text, whose name the problem
    // text must then contain.
    if (module == "<text>") {
        module = m_dir.filePath("taverin-webengine.so");
        QFile file(module);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a library\n");
    }

    QString said;
    // A usable module after an unusable one is not tried: the first one found is the one.
    QVERIFY(!loadWebEngineModule({module, qEnvironmentVariable("FAKE_WEB_VIEW_MODULE")}, &said));
    QVERIFY2(said.contains(problem), qPrintable(said));
}

void TestWebEngineModule::noModule()
{
    QString said;
    // Neither a missing file nor a folder counts as a module, so no problem is reported: an empty
    // text means no module was found, not a broken one.
    QVERIFY(!loadWebEngineModule({m_dir.filePath("a.so"), m_dir.path()}, &said));
    QVERIFY(said.isEmpty());
}

QTEST_MAIN(TestWebEngineModule)
#include "tst_webenginemodule.moc"
