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
// server goes. Every answer closes its connection.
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

        static Reply withBody(int status, const QByteArray &contentType, const QByteArray &body);
        static Reply json(int status, const QByteArray &body);
        static Reply silence();
    };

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

    QTcpServer *m_server = nullptr;
    QHash<QTcpSocket *, Connection> m_connections;
    std::deque<Reply> m_replies;
    Reply m_defaultReply;
    QList<Request> m_requests;
};
