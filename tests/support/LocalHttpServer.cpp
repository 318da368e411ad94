/*
 * Serves scripted HTTP/1.1 answers on loopback. Each connection's bytes gather in its own buffer,
 * and onReadyRead hands them to parseRequest, which takes one whole request off the front. The
 * request is then recorded, paired with the next queued reply or else the default, and announced
 * through requestReceived. After that the server answers at once, starts a stream, or stays
 * silent. Streams write their body lazily, driven by bytesWritten or a timer, and record their
 * progress in m_streams by index, a list that is only appended to.
 */
#include "support/LocalHttpServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <QUrlQuery>

namespace {

// Statuses not listed get the generic phrase "Status"; this is used only when Reply::reason is
// empty.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

QByteArray LocalHttpServer::Request::header(const QByteArray &name) const
{
    // A linear scan in sent order, so with repeated headers the first one wins.
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

QString LocalHttpServer::Request::path() const
{
    const qsizetype q = target.indexOf('?');
    // Only the part before the first '?' is percent-decoded; "/a%20b?x=1" gives "/a b".
    return QUrl::fromPercentEncoding(q < 0 ? target : target.left(q));
}

QString LocalHttpServer::Request::queryItem(const QString &name) const
{
    const qsizetype q = target.indexOf('?');
    if (q < 0)
        return QString();
    // Pairs follow the first '?' and are split on '&'. Decoded keys are compared exactly, and the
    // first match wins.
    for (const QByteArray &pair : target.mid(q + 1).split('&')) {
        const qsizetype eq = pair.indexOf('=');
        const QByteArray key = eq < 0 ? pair : pair.left(eq);
        if (QUrl::fromPercentEncoding(key) != name)
            continue;
        QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        // '+' becomes a space before percent decoding, so "q=a+b%2B" gives "a b+".
        value.replace('+', ' ');
        const QString decoded = QUrl::fromPercentEncoding(value);
        // A key that is present must never come back null, because hasQueryItem tells present from
        // absent by nullness; an empty or missing value is returned as an empty string.
        return decoded.isNull() ? QStringLiteral("") : decoded;
    }
    return QString();
}

bool LocalHttpServer::Request::hasQueryItem(const QString &name) const
{
    return !queryItem(name).isNull();
}

LocalHttpServer::Reply LocalHttpServer::Reply::withBody(int status, const QByteArray &contentType,
                                                        const QByteArray &body)
{
    Reply r;
    r.status = status;
    // Content-Type is added only when one is given; answer adds Content-Length itself.
    if (!contentType.isEmpty())
        r.headers.append({"Content-Type", contentType});
    r.body = body;
    return r;
}

LocalHttpServer::Reply LocalHttpServer::Reply::json(int status, const QByteArray &body)
{
    return withBody(status, "application/json; charset=utf-8", body);
}

LocalHttpServer::Reply LocalHttpServer::Reply::silence()
{
    Reply r;
    r.silent = true;
    return r;
}

LocalHttpServer::Reply LocalHttpServer::Reply::stream(qint64 bytes, Framing framing, const QByteArray &prefix)
{
    // The prefix rides in body; startStream uses at most streamBytes of it and fills the rest with
    // streamFill.
    Reply r = json(200, prefix);
    r.streamBytes = bytes;
    r.streamFraming = framing;
    return r;
}

LocalHttpServer::Reply LocalHttpServer::Reply::trickle(qint64 bytes, int intervalMs)
{
    // A trickle always uses Length framing and the default prefix.
    Reply r = stream(bytes, Framing::Length);
    r.trickleMs = intervalMs;
    return r;
}

LocalHttpServer::LocalHttpServer(QObject *parent) : QObject(parent), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &LocalHttpServer::onNewConnection);
    // Port 0 lets the system pick a free port; a failed listen shows only through isListening.
    m_server->listen(QHostAddress::LocalHost, 0);
}

LocalHttpServer::~LocalHttpServer()
{
    for (QTcpSocket *socket : m_connections.keys()) {
        // Cutting the signals first keeps the disconnected handlers, which touch m_connections and
        // m_streams, from running during abort on an object being destroyed.
        socket->disconnect(this);
        socket->abort();
    }
}

bool LocalHttpServer::isListening() const
{
    return m_server->isListening();
}

quint16 LocalHttpServer::port() const
{
    return m_server->serverPort();
}

QString LocalHttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

QUrl LocalHttpServer::url(const QString &path) const
{
    return QUrl(baseUrl() + path);
}

void LocalHttpServer::enqueueReply(const Reply &reply)
{
    m_replies.push_back(reply);
}

void LocalHttpServer::setDefaultReply(const Reply &reply)
{
    m_defaultReply = reply;
}

bool LocalHttpServer::waitForRequests(int count, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (requestCount() < count && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return requestCount() >= count;
}

void LocalHttpServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        // Parenting frees sockets still open when the server goes; otherwise disconnected removes
        // the entry and deletes the socket later.
        socket->setParent(this);
        m_connections.insert(socket, Connection());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_connections.remove(socket);
            socket->deleteLater();
        });
    }
}

void LocalHttpServer::onReadyRead(QTcpSocket *socket)
{
    auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    it->buffer += socket->readAll();
    Request request;
    bool malformed = false;
    // On an incomplete request the bytes stay buffered until more arrive. A malformed one gets a
    // 400, is not recorded, and does not use up a queued reply.
    if (!parseRequest(it->buffer, request, malformed)) {
        if (malformed)
            answer(socket, Reply::withBody(400, "text/plain", "malformed request"));
        return;
    }
    m_requests.append(request);
    // Queued replies go first in, first out, in the order requests complete across all
    // connections.
    Reply reply = m_defaultReply;
    if (!m_replies.empty()) {
        reply = m_replies.front();
        m_replies.pop_front();
    }
    // Emitted before any answer, so a slot sees the request while its connection is still open.
    emit requestReceived(request);
    // A nonzero streamBytes takes precedence over silent. A silent reply leaves the socket open
    // and unanswered.
    if (reply.streamBytes > 0)
        startStream(socket, reply);
    else if (!reply.silent)
        answer(socket, reply);
}

bool LocalHttpServer::parseRequest(QByteArray &buffer, Request &request, bool &malformed)
{
    malformed = false;
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    // Nothing is parsed until the blank line ending the head has arrived, and the buffer is left
    // untouched on every false return.
    if (headEnd < 0)
        return false;
    // Lines are split on '\n' and trimmed, so the trailing '\r' of each CRLF goes.
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    Request r;
    r.requestLine = lines.value(0).trimmed();
    const QList<QByteArray> parts = r.requestLine.split(' ');
    // The request line needs exactly three space-separated parts, such as "GET /x HTTP/1.1".
    if (parts.size() != 3) {
        malformed = true;
        return false;
    }
    r.method = parts[0];
    r.target = parts[1];
    r.version = parts[2];
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // A header line with no colon, or with the colon first (an empty name), is malformed.
        if (colon <= 0) {
            malformed = true;
            return false;
        }
        r.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }

    qsizetype pos = headEnd + 4;
    // Chunked framing takes precedence over any Content-Length.
    if (r.header("Transfer-Encoding").toLower().contains("chunked")) {
        for (;;) {
            const qsizetype lineEnd = buffer.indexOf("\r\n", pos);
            if (lineEnd < 0)
                return false;
            bool ok = false;
            // Sizes are hex, and extensions after ';' are ignored; "1a;x=y" gives 26.
            const qsizetype size = buffer.mid(pos, lineEnd - pos).split(';').value(0).trimmed().toLongLong(&ok, 16);
            if (!ok) {
                malformed = true;
                return false;
            }
            if (size == 0) {
                // After the zero chunk comes the CRLF that ends the message; pos moves past it.
                const qsizetype trailerEnd = buffer.indexOf("\r\n", lineEnd + 2);
                if (trailerEnd < 0)
                    return false;
                pos = trailerEnd + 2;
                break;
            }
            // A chunk's data and its closing CRLF must both be buffered; size 5 with its size line
            // ending at L needs L + 9 bytes.
            if (buffer.size() < lineEnd + 2 + size + 2)
                return false;
            r.body += buffer.mid(lineEnd + 2, size);
            pos = lineEnd + 2 + size + 2;
        }
    } else {
        const QByteArray lengthText = r.header("Content-Length");
        bool ok = true;
        // A missing Content-Length means an empty body; a non-numeric or negative one is
        // malformed.
        const qsizetype length = lengthText.isEmpty() ? 0 : lengthText.toLongLong(&ok);
        if (!ok || length < 0) {
            malformed = true;
            return false;
        }
        if (buffer.size() < pos + length)
            return false;
        r.body = buffer.mid(pos, length);
        pos += length;
    }
    // Only the consumed bytes are dropped; anything after them stays for a later call.
    buffer.remove(0, pos);
    request = r;
    return true;
}

void LocalHttpServer::answer(QTcpSocket *socket, const Reply &reply)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' '
                     + (reply.reason.isEmpty() ? reasonPhrase(reply.status) : reply.reason) + "\r\n";
    for (const auto &[name, value] : reply.headers)
        out += name + ": " + value + "\r\n";
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += reply.body;
    socket->write(out);
    // The socket closes once the pending bytes are written, so every direct answer ends its
    // connection.
    socket->disconnectFromHost();
}

void LocalHttpServer::startStream(QTcpSocket *socket, const Reply &reply)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' '
                      + (reply.reason.isEmpty() ? reasonPhrase(reply.status) : reply.reason) + "\r\n";
    for (const auto &[name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    const bool chunked = reply.streamFraming == Framing::Chunked;
    // Close framing sends neither header, so the client finds the end only when the connection
    // closes.
    if (reply.streamFraming == Framing::Length)
        head += "Content-Length: " + QByteArray::number(reply.streamBytes) + "\r\n";
    else if (chunked)
        head += "Transfer-Encoding: chunked\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head);

    // QList appends may reallocate, so the lambdas look their entry up by index on every call
    // instead of keeping a reference.
    const qsizetype index = m_streams.size();
    m_streams.append(Stream{reply.streamBytes, 0, false});
    // The prefix is clipped so the body never exceeds streamBytes.
    const QByteArray prefix = reply.body.left(reply.streamBytes);
    const char fill = reply.streamFill;
    // The body's bytes from `from` on, at most `count` of them.
    const auto slice = [prefix, fill](qint64 from, qint64 count) {
        QByteArray part;
        if (from < prefix.size())
            part = prefix.mid(from, count);
        // For example, with a 24-byte prefix, from 20 and count 10 give the last 4 prefix bytes
        // and then 6 fill bytes.
        part.append(count - part.size(), fill);
        return part;
    };
    // Writes the body's next `count` bytes (in a chunk of their own when
    // chunked) and counts them; the body's end is the empty chunk.
    const auto send = [this, socket, index, slice, chunked](qint64 count) {
        Stream &s = m_streams[index];
        const QByteArray part = slice(s.written, count);
        const QByteArray framed =
            chunked ? QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n" : part;
        // Progress counts only when the socket accepted the whole framed piece, so a failed write
        // leaves written unchanged.
        if (socket->write(framed) == framed.size())
            s.written += part.size();
        // Chunked framing ends with the empty chunk. For Close framing, the disconnect itself
        // marks the end.
        if (s.written >= s.total) {
            if (chunked)
                socket->write("0\r\n\r\n");
            socket->disconnectFromHost();
        }
    };
    // Either a disconnect or an error marks the stream ended, which Stream::cutShort relies on.
    connect(socket, &QTcpSocket::disconnected, this, [this, index] { m_streams[index].ended = true; });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, index] { m_streams[index].ended = true; });

    if (reply.trickleMs > 0) {
        auto *timer = new QTimer(socket);
        // The timer belongs to the socket and uses it as its context, so it goes when the socket
        // goes.
        connect(timer, &QTimer::timeout, socket, [this, socket, index, send, timer] {
            const Stream &s = m_streams[index];
            if (s.ended || socket->state() != QAbstractSocket::ConnectedState)
                return timer->stop();
            // One byte per tick, so trickle(10, 100) takes about a second.
            send(1);
            if (s.written >= s.total)
                timer->stop();
        });
        timer->start(reply.trickleMs);
        return;
    }

    // Written as the client takes it, one piece at a time: the next piece
    // goes when the last has left, so the server keeps to the pace of a
    // client that shares its thread and never holds more than one piece.
    const qint64 Chunk = 64 * 1024;
    const auto feed = [this, socket, index, send, Chunk] {
        const Stream &s = m_streams[index];
        // Bytes still waiting in the socket mean the last piece has not left yet; the next
        // bytesWritten calls feed again.
        if (s.ended || s.written >= s.total || socket->state() != QAbstractSocket::ConnectedState
            || socket->bytesToWrite() > 0)
            return;
        // A 100 MB body goes out in 64 KiB pieces, and the last piece carries the remainder.
        send(std::min(Chunk, s.total - s.written));
    };
    connect(socket, &QTcpSocket::bytesWritten, this, feed);
    // This first call starts the body; every later piece is driven by bytesWritten.
    feed();
}
