/*
 * Makes one form POST over a bare QTcpSocket that bypasses any proxy, and turns the raw reply into
 * a FormPostReply. postFormOnce() runs a local event loop while an InputBlocker and a
 * HandlerGate::Hold are alive, with one timer bounding the connect and another the silence between
 * reads. The request is HTTP/1.0 with Connection: close, so the server closing the socket ends the
 * loop, and parseHttpReply() then splits status, headers and body. Any failure leaves ok false,
 * sets an error text and empties the body.
 */
#include "platform/http/FormPost.h"

#include "platform/http/HandlerGate.h"
#include "platform/http/InputBlocker.h"

#include <QEventLoop>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>

namespace platform {

namespace {

QByteArray requestHead(const QUrl &url, qsizetype bodySize, const QByteArray &userAgent,
                       const QByteArray &accept)
{
    // An empty path becomes "/", and the query is appended in its encoded form.
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    // The port is named in Host only when it is not 80, e.g. "host:8080"; url.port(80) also counts
    // a URL without a port as 80.
    if (url.port(80) != 80)
        host += ':' + QByteArray::number(url.port());
    return "POST " + target + " HTTP/1.0\r\nHost: " + host +
           "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           QByteArray::number(bodySize) + "\r\nAccept: " + accept + "\r\nUser-Agent: " + userAgent +
           "\r\nConnection: close\r\n\r\n";
}

// Decodes a chunked body; false when it is cut short or malformed.
bool unchunk(const QByteArray &chunked, QByteArray &body)
{
    qsizetype at = 0;
    for (;;) {
        const qsizetype lineEnd = chunked.indexOf("\r\n", at);
        if (lineEnd < 0)
            return false;
        bool ok = false;
        // The size line is hex, and any extension after ';' is dropped: "1a;x=y" gives 26.
        const qlonglong size =
            chunked.mid(at, lineEnd - at).split(';').first().trimmed().toLongLong(&ok, 16);
        // Bounding size by the input length keeps at + size from overflowing.
        if (!ok || size < 0 || size > chunked.size())
            return false;
        // The last, zero-size chunk ends the body; anything after it is not read.
        if (size == 0)
            return true;
        at = lineEnd + 2;
        if (at + size > chunked.size())
            return false;
        body += chunked.mid(at, size);
        // Moves past the data and the two CRLF bytes after it without checking them.
        at += size + 2;
    }
}

} // namespace

bool parseHttpReply(const QByteArray &raw, FormPostReply &reply)
{
    static const QRegularExpression statusLine(QStringLiteral("^HTTP/1\\.[01] ([0-9]{3})[ \\r]"));
    const qsizetype headEnd = raw.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return false;
    const QList<QByteArray> lines = raw.left(headEnd).split('\n');
    const QRegularExpressionMatch status =
        statusLine.match(QString::fromLatin1(lines.first() + ' '));
    if (!status.hasMatch())
        return false;
    reply.status = status.captured(1).toInt();

    qlonglong contentLength = -1;
    bool chunked = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Trimming drops the '\r' left by splitting on '\n'.
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length")
            contentLength = value.toLongLong();
        else if (name == "transfer-encoding")
            chunked = value.toLower().contains("chunked");
    }

    const QByteArray rest = raw.mid(headEnd + 4);
    // A chunked body wins over any Content-Length.
    if (chunked)
        return unchunk(rest, reply.body);
    if (contentLength >= 0) {
        if (rest.size() < contentLength)
            return false;
        // Bytes past Content-Length are dropped.
        reply.body = rest.left(contentLength);
        return true;
    }
    // Without either header the body runs until the close.
    reply.body = rest;
    return true;
}

FormPostReply postFormOnce(const QUrl &url, const QByteArray &body, const QByteArray &userAgent,
                           const QByteArray &accept, int connectMs, int readMs, qint64 maxBytes)
{
    FormPostReply reply;
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    QEventLoop loop;
    QTimer connectTimer;
    QTimer readTimer;
    connectTimer.setSingleShot(true);
    readTimer.setSingleShot(true);
    QByteArray raw;
    QString failure;
    // The first reason is kept even if later signals call fail again.
    const auto fail = [&](const QString &why) {
        if (failure.isEmpty())
            failure = why;
        socket.abort();
        loop.quit();
    };

    QObject::connect(&connectTimer, &QTimer::timeout, &loop,
                     [&] { fail(QStringLiteral("connect time-out")); });
    QObject::connect(&readTimer, &QTimer::timeout, &loop,
                     [&] { fail(QStringLiteral("read time-out")); });
    QObject::connect(&socket, &QTcpSocket::connected, &loop, [&] {
        connectTimer.stop();
        // The read time-out starts only once connected and restarts on each readyRead, so readMs
        // bounds the silence between reads, not the whole reply.
        readTimer.start(readMs);
        socket.write(requestHead(url, body.size(), userAgent, accept) + body);
    });
    QObject::connect(&socket, &QTcpSocket::readyRead, &loop, [&] {
        readTimer.start(readMs);
        raw += socket.readAll();
        // The limit is checked after appending, so one read past maxBytes is held before the
        // abort.
        if (raw.size() > maxBytes)
            fail(QStringLiteral("reply larger than %1 bytes").arg(maxBytes));
    });
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop,
                     [&](QAbstractSocket::SocketError error) {
                         // The server closing the connection is the normal end of a Connection:
                         // close reply; disconnected quits the loop for it.
                         if (error != QAbstractSocket::RemoteHostClosedError)
                             fail(socket.errorString());
                     });

    connectTimer.start(connectMs);
    socket.connectToHost(url.host(), quint16(url.port(80)));
    {
        // Both live only while the loop runs; when the Hold ends, handlers held meanwhile are
        // posted to run later.
        InputBlocker blocker;
        HandlerGate::Hold hold;
        loop.exec();
    }
    connectTimer.stop();
    readTimer.stop();

    // Checked in order: transport failure, empty reply, unparsable reply, non-2xx status.
    if (!failure.isEmpty()) {
        reply.error = failure;
    } else if (raw.isEmpty()) {
        reply.error = QStringLiteral("connection closed without a reply");
    } else if (!parseHttpReply(raw, reply)) {
        reply.error = QStringLiteral("malformed or truncated HTTP reply");
    } else if (reply.status < 200 || reply.status > 299) {
        reply.error = QStringLiteral("HTTP status %1").arg(reply.status);
    } else {
        reply.ok = true;
        return reply;
    }
    // No failed reply carries a body, not even a parsed non-2xx one.
    reply.body.clear();
    return reply;
}

} // namespace platform
