/*
 * Tests the HTML pane shown in a QTextBrowser: which clicked links it follows, and which character
 * set it uses to decode a page. The link tests point the pane at PageUrl and emit the inner view's
 * anchorClicked signal by hand. They then read back the address the pane reports. The charset
 * tests start a PageServer that answers every request with a fixed Content-Type and body, navigate
 * to it, and wait until the view's text equals Greeting, which only a right decoding gives. Every
 * pane is built with GBK as the code page for pages that declare nothing.
 */
#include "platform/browser/HtmlBrowserPane.h"

#include "devbackend/HttpConnection.h"

#include <QStringEncoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTextBrowser>

namespace {

// Nothing listens on this port, so navigating fails at once on loopback.
const QUrl PageUrl(QStringLiteral("http://127.0.74.1:9/taverinclient/top.htm"));

// Non-ASCII text whose GBK bytes differ from its UTF-8 bytes, so a page decoded with the wrong
// charset shows other characters and the final comparison fails.
const QString Greeting = QStringLiteral("欢迎使用网络加速器");

QByteArray gbk(const QString &text)
{
    QStringEncoder encoder("GBK");
    // GBK leaves ASCII as it is, so only Greeting's characters change and any meta tag in the page
    // stays readable.
    return encoder.encode(text);
}

// Builds the page as UTF-8 bytes; `meta` goes into the head so that a case can add its own charset
// declaration.
QByteArray page(const QString &meta = {})
{
    return (QStringLiteral("<html><head>") + meta + QStringLiteral("</head><body><p>") + Greeting +
            QStringLiteral("</p></body></html>"))
        .toUtf8();
}

QByteArray gbkPage(const QString &meta = {})
{
    // page() gives UTF-8, which is turned back into a QString and then encoded as GBK, so both
    // helpers hold the same markup.
    return gbk(QString::fromUtf8(page(meta)));
}

// Serves one page, with the Content-Type given, to every request.
class PageServer : public QObject
{
public:
    // contentType and body are captured by value because the handlers run long after the
    // constructor returns; each HttpConnection is parented to this server and lives as long as it
    // does.
    PageServer(const QByteArray &contentType, const QByteArray &body)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this, contentType, body] {
            // Takes every pending connection, since one newConnection signal can stand for
            // several.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                auto *connection = new devbackend::HttpConnection(socket, this);
                // The connection is the context object, so the reply handler goes away with its
                // connection.
                connect(connection, &devbackend::HttpConnection::requestReceived, connection,
                        [connection, contentType, body] {
                            devbackend::HttpReply reply;
                            reply.contentType = contentType;
                            reply.body = body;
                            connection->send(reply);
                        });
            }
        });
        // No port is given, so the system picks a free one; url() reads back the port it chose.
        if (!m_server.listen(QHostAddress(QStringLiteral("127.0.74.1"))))
            qFatal("cannot listen on 127.0.74.1");
    }

    QUrl url() const
    {
        return QUrl(QStringLiteral("http://127.0.74.1:%1/taverinclient/top.htm")
                        .arg(m_server.serverPort()));
    }

private:
    QTcpServer m_server;
};

} // namespace

class TestHtmlBrowserPane : public QObject
{
    Q_OBJECT

private slots:
    void linksInThePage_data();
    void linksInThePage();
    void pageCharset_data();
    void pageCharset();
};

void TestHtmlBrowserPane::linksInThePage_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("shownUrl");

    // Relative links resolve against PageUrl, so the expected address keeps its port 9 and, for a
    // plain relative link, its folder.
    QTest::newRow("relative") << "news.htm"
                              << "http://127.0.74.1:9/taverinclient/news.htm";
    QTest::newRow("root-relative") << "/pay.asp"
                                   << "http://127.0.74.1:9/pay.asp";
    QTest::newRow("absolute http") << "http://127.0.74.2/a.htm"
                                   << "http://127.0.74.2/a.htm";
    QTest::newRow("https") << "https://127.0.74.2/a.htm"
                           << "https://127.0.74.2/a.htm";
    // For these schemes the link is not followed, and the pane still reports PageUrl.
    QTest::newRow("local file") << "file:///etc/passwd" << PageUrl.toString();
    QTest::newRow("script") << "javascript:alert(1)" << PageUrl.toString();
    QTest::newRow("other scheme") << "ftp://127.0.74.2/x" << PageUrl.toString();
}

void TestHtmlBrowserPane::linksInThePage()
{
    QFETCH(QString, link);
    QFETCH(QString, shownUrl);
    QWidget window;
    platform::HtmlBrowserPane pane(QStringLiteral("GBK"), &window);
    // The load fails, but the pane already reports PageUrl, the base that the clicked links are
    // resolved against.
    pane.navigate(PageUrl);
    auto *view = pane.findChild<QTextBrowser *>();
    QVERIFY(view);

    // Emits what the view sends on a click, so the pane's link handling runs without a mouse or a
    // loaded page.
    emit view->anchorClicked(QUrl(link));

    QCOMPARE(pane.url().toString(), shownUrl);
}

void TestHtmlBrowserPane::pageCharset_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");

    const QString utf8Meta = QStringLiteral("<meta charset=\"utf-8\">");
    QTest::newRow("GBK page declaring nothing: the back end's code page")
        << QByteArray("text/html") << gbkPage();
    QTest::newRow("header charset") << QByteArray("text/html; charset=utf-8") << page();
    QTest::newRow("quoted header charset, upper case")
        << QByteArray("text/html; Charset=\"UTF-8\"") << page();
    // A known header charset wins over the meta tag: the body is GBK although its tag says utf-8.
    QTest::newRow("header charset before the meta tag")
        << QByteArray("text/html; charset=GBK") << gbkPage(utf8Meta);
    QTest::newRow("meta charset before the code page") << QByteArray("text/html") << page(utf8Meta);
    QTest::newRow("meta http-equiv charset")
        << QByteArray("text/html")
        << gbkPage("<META HTTP-EQUIV='Content-Type' CONTENT='text/html; charset=gb2312'>");
    // An unknown header charset is skipped rather than treated as an error, and the meta tag
    // decides next.
    QTest::newRow("unknown header charset: the meta tag")
        << QByteArray("text/html; charset=x-no-such-charset") << page(utf8Meta);
    QTest::newRow("unknown charsets everywhere: the code page")
        << QByteArray("text/html; charset=x-no-such-charset")
        << gbkPage("<meta charset=\"x-nor-this\">");
    // The UTF-8 byte order mark is the page's only declaration, so without it the GBK code page
    // would garble the text.
    QTest::newRow("byte order mark") << QByteArray("text/html") << "\xEF\xBB\xBF" + page();
}

void TestHtmlBrowserPane::pageCharset()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    PageServer server(contentType, body);
    QWidget window;
    platform::HtmlBrowserPane pane(QStringLiteral("GBK"), &window);
    auto *view = pane.findChild<QTextBrowser *>();
    QVERIFY(view);

    pane.navigate(server.url());

    // Waits only for some text before the exact comparison, so a wrong decoding fails as a
    // mismatch and not as a timeout.
    QTRY_VERIFY(!view->toPlainText().isEmpty());
    QCOMPARE(view->toPlainText(), Greeting);
}

QTEST_MAIN(TestHtmlBrowserPane)
#include "tst_htmlbrowserpane.moc"
