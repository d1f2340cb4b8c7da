#include "platform/browser/HtmlBrowserPane.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QStringDecoder>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace platform {

namespace {

constexpr qint64 MaxPageBytes = 2 * 1024 * 1024;
// Where a page may declare its charset in a meta tag, as browsers look for it.
constexpr qsizetype MetaScanBytes = 1024;

// The value of the charset parameter in a Content-Type text, without quotes; empty when
// there is none.
QByteArray charsetParameter(QByteArrayView text)
{
    const QByteArray lower = text.toByteArray().toLower();
    qsizetype at = lower.indexOf("charset");
    while (at >= 0) {
        qsizetype value = at + 7;
        while (value < lower.size() && lower.at(value) == ' ')
            ++value;
        if (value < lower.size() && lower.at(value) == '=') {
            ++value;
            while (value < lower.size() &&
                   (lower.at(value) == ' ' || lower.at(value) == '"' || lower.at(value) == '\''))
                ++value;
            qsizetype end = value;
            while (end < lower.size() && !QByteArrayView(" \"';>/\t\r\n").contains(lower.at(end)))
                ++end;
            return lower.mid(value, end - value);
        }
        at = lower.indexOf("charset", value);
    }
    return {};
}

// The charset a meta tag near the top of the page declares, either as
// <meta charset="..."> or inside <meta http-equiv="Content-Type" content="...">.
QByteArray metaCharset(const QByteArray &body)
{
    const QByteArray head = body.left(MetaScanBytes).toLower();
    for (qsizetype tag = head.indexOf("<meta"); tag >= 0; tag = head.indexOf("<meta", tag + 1)) {
        const qsizetype end = head.indexOf('>', tag);
        const QByteArray charset =
            charsetParameter(QByteArrayView(head).sliced(tag, (end < 0 ? head.size() : end) - tag));
        if (!charset.isEmpty())
            return charset;
    }
    return {};
}

// A decoder for the page: a byte order mark decides, then the charset of the HTTP header,
// then that of a meta tag, then the back end's code page (its pages often declare none).
// A charset that cannot be decoded counts as none.
QStringDecoder pageDecoder(const QByteArray &contentType, const QByteArray &body,
                           const QString &fallbackCodePage)
{
    if (const std::optional<QStringConverter::Encoding> bom =
            QStringConverter::encodingForData(body))
        return QStringDecoder(*bom);
    for (const QByteArray &charset : {charsetParameter(contentType), metaCharset(body)}) {
        if (charset.isEmpty())
            continue;
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid())
            return decoder;
    }
    return QStringDecoder(fallbackCodePage.toLatin1().constData());
}

} // namespace

HtmlBrowserPane::HtmlBrowserPane(const QString &fallbackCodePage, QWidget *parent)
    : BrowserPane(parent), m_fallbackCodePage(fallbackCodePage), m_view(new QTextBrowser(this)),
      m_network(new QNetworkAccessManager(this))
{
    m_network->setProxy(QNetworkProxy::NoProxy);
    m_view->setOpenLinks(false);
    m_view->setFrameShape(QFrame::NoFrame);
    connect(m_view, &QTextBrowser::anchorClicked, this, &HtmlBrowserPane::followLink);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
}

void HtmlBrowserPane::navigate(const QUrl &url)
{
    if (m_pending)
        m_pending->abort();
    m_url = url;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = m_network->get(request);
    m_pending = reply;
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > MaxPageBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { showReply(reply); });
}

void HtmlBrowserPane::followLink(const QUrl &link)
{
    // Links come from the page: relative ones are relative to it, and only web pages are
    // followed, never local files or other schemes.
    const QUrl target = m_url.resolved(link);
    if (target.scheme() == QLatin1String("http") || target.scheme() == QLatin1String("https"))
        navigate(target);
}

void HtmlBrowserPane::showReply(QNetworkReply *reply)
{
    reply->deleteLater();
    if (reply != m_pending)
        return;
    m_pending = nullptr;
    if (reply->error() != QNetworkReply::NoError) {
        m_view->clear();
        return;
    }
    const QByteArray body = reply->readAll();
    QStringDecoder decoder = pageDecoder(
        reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(), body, m_fallbackCodePage);
    m_view->setHtml(decoder.decode(body));
}

BrowserPane *HtmlBrowserPaneFactory::create(QWidget *parent)
{
    return new HtmlBrowserPane(m_fallbackCodePage, parent);
}

} // namespace platform
