#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <deque>

class QTcpServer;
class QTcpSocket;

// A small HTTP/1.1 server on 127.0.0.1 for tests. It records every request
// (request line, headers in order, body) and answers each with the next
// scripted reply, or the default one (200, empty body) when none is queued.
// A silent reply answers nothing and keeps the connection open until the
// server goes. A streamed reply sends a body of a given size, generated as
// the client takes it (so a test can offer far more than it holds), or one
// byte at a time at an interval, framed by its Content-Length, in chunks, or
// by the connection's end; streams() tells how much of it went out before
// the client hung up. Every answer closes its connection.
//
//   LocalHttpServer server;
//   server.enqueueReply(LocalHttpServer::Reply::json(200, R"({"a":1})"));
//   ... send to server.url("/api/x") ...
//   ASSERT_TRUE(server.waitForRequests(1));
//   server.requests()[0].queryItem("code");
class LocalHttpServer : public QObject
{
    Q_OBJECT
public:
    using HeaderList = QList<QPair<QByteArray, QByteArray>>;

    // How a streamed answer shows where its body ends: its size named in
    // Content-Length, chunks (Transfer-Encoding: chunked) ending with an
    // empty one, or nothing but the end of the connection.
    enum class Framing { Length, Chunked, Close };

    struct Request
    {
        QByteArray requestLine; // "POST /api/x?code=... HTTP/1.1"
        QByteArray method;      // "POST"
        QByteArray target;      // "/api/x?code=..." as sent
        QByteArray version;     // "HTTP/1.1"
        HeaderList headers;     // as sent, in order
        QByteArray body;        // de-chunked when sent chunked

        // First header of that name, compared ignoring case; empty when absent.
        QByteArray header(const QByteArray &name) const;
        // The decoded path of the target, without the query.
        QString path() const;
        // The decoded value of a query parameter; a null QString when absent.
        QString queryItem(const QString &name) const;
        bool hasQueryItem(const QString &name) const;
    };

    struct Reply
    {
        int status = 200;
        QByteArray reason; // the standard phrase when empty
        HeaderList headers;
        QByteArray body;
        bool silent = false;
        // In place of body: this many bytes of `streamFill`, written as the
        // client reads them, one byte every trickleMs when that is set.
        qint64 streamBytes = 0;
        char streamFill = ' ';
        int trickleMs = 0;
        Framing streamFraming = Framing::Length;

        static Reply withBody(int status, const QByteArray &contentType, const QByteArray &body);
        static Reply json(int status, const QByteArray &body);
        static Reply silence();
        // A JSON answer of `bytes` bytes (`prefix`, then blanks), streamed.
        static Reply stream(qint64 bytes, Framing framing, const QByteArray &prefix = "{\"currentVersion\":\"9.0\"}");
        // A JSON answer of `bytes` bytes, one byte every `intervalMs`.
        static Reply trickle(qint64 bytes, int intervalMs);
    };

    // One streamed answer as it went.
    struct Stream
    {
        qint64 total = 0;   // the body's size
        qint64 written = 0; // bytes of the body handed to the connection (without the chunks' framing)
        bool ended = false; // the connection is closed
        // The client closed the connection before the whole body was written.
        bool cutShort() const { return ended && written < total; }
    };

    // The most of a streamed answer that gets out to a client that has
    // stopped reading: what the connection's buffers take on this machine
    // (a few MB in the kernel each way on loopback, and the server's one
    // piece at a time), with room to spare, and far below the 100 MB the
    // tests offer.
    static constexpr qint64 HeldInTransit = 16 * 1024 * 1024;

    // Listens at once on 127.0.0.1 on a free port.
    explicit LocalHttpServer(QObject *parent = nullptr);
    ~LocalHttpServer() override;

    bool isListening() const;
    quint16 port() const;
    // "http://127.0.0.1:<port>"
    QString baseUrl() const;
    // baseUrl() followed by path, which should begin with "/".
    QUrl url(const QString &path) const;

    void enqueueReply(const Reply &reply);
    void setDefaultReply(const Reply &reply);

    QList<Request> requests() const { return m_requests; }
    QList<Stream> streams() const { return m_streams; }
    int requestCount() const { return static_cast<int>(m_requests.size()); }
    // Runs the event loop until at least count requests have arrived.
    bool waitForRequests(int count, int timeoutMs = 5000);

signals:
    void requestReceived(const LocalHttpServer::Request &request);

private:
    struct Connection
    {
        QByteArray buffer;
    };

    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    // Takes one complete request off the front of buffer; false when incomplete.
    static bool parseRequest(QByteArray &buffer, Request &request, bool &malformed);
    void answer(QTcpSocket *socket, const Reply &reply);
    void startStream(QTcpSocket *socket, const Reply &reply);

    QTcpServer *m_server = nullptr;
    QHash<QTcpSocket *, Connection> m_connections;
    std::deque<Reply> m_replies;
    Reply m_defaultReply;
    QList<Request> m_requests;
    QList<Stream> m_streams;
};
