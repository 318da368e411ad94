// What a hostile answer to the cloud call costs the program: a stand-in for
// the cloud service, a child process of this program, answers the call with
// a body of many MB in chunks (no Content-Length), written as fast as the
// connection takes it. Prints the program's resident memory before the call
// and its peak during it, how much of the answer the stand-in got out before
// the program closed the connection, and how long that took.
//
//   bench_cloud [--mb N]   N MB of answer (default 1200)
#include "BenchMemory.h"
#include "qcore/Cloud.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUuid>

#include <cstdio>
#include <memory>

namespace {

// The stand-in: prints its port, answers the first request with a small
// JSON answer and the second with `bytes` of blanks in 64 KiB chunks, keeping
// up to 1 MiB waiting in its socket, then prints "sent N" (the body's bytes
// handed to the connection) when the connection ends and quits.
int serve(qint64 bytes)
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 1;
    std::printf("%d\n", server.serverPort());
    std::fflush(stdout);
    int requests = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket *socket = server.nextPendingConnection();
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [&, socket, buffer] {
            *buffer += socket->readAll();
            const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            // The call's body is a short JSON text with its length.
            const qsizetype at = buffer->toLower().indexOf("content-length:");
            const qsizetype lineEnd = buffer->indexOf("\r\n", at);
            const qsizetype length = at < 0 ? 0 : buffer->mid(at + 15, lineEnd - at - 15).trimmed().toLongLong();
            if (buffer->size() < headEnd + 4 + length)
                return;
            socket->disconnect(socket);
            if (++requests == 1) {
                const QByteArray body = R"({"currentVersion":"1.0"})";
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                              "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
                socket->disconnectFromHost();
                return;
            }
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n"
                          "Connection: close\r\n\r\n");
            const QByteArray piece(64 * 1024, ' ');
            const QByteArray chunk = QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
            auto sent = std::make_shared<qint64>(0);
            const auto feed = [socket, chunk, piece, sent, bytes] {
                while (socket->state() == QAbstractSocket::ConnectedState && *sent < bytes
                       && socket->bytesToWrite() < 1024 * 1024) {
                    socket->write(chunk);
                    *sent += piece.size();
                }
                if (*sent >= bytes && socket->state() == QAbstractSocket::ConnectedState) {
                    socket->write("0\r\n\r\n");
                    socket->disconnectFromHost();
                }
            };
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, feed);
            const auto ended = [socket, sent] {
                // What the socket still held never went out.
                std::printf("sent %lld\n", static_cast<long long>(*sent - socket->bytesToWrite()));
                std::fflush(stdout);
                QCoreApplication::quit();
            };
            QObject::connect(socket, &QTcpSocket::disconnected, socket, ended);
            QObject::connect(socket, &QTcpSocket::errorOccurred, socket, ended);
            feed();
        });
    });
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    qint64 mb = 1200;
    if (const qsizetype at = args.indexOf(QStringLiteral("--mb")); at > 0 && at + 1 < args.size())
        mb = args.at(at + 1).toLongLong();
    if (args.size() == 3 && args.at(1) == QLatin1String("--serve"))
        return serve(args.at(2).toLongLong());

    QProcess standIn;
    standIn.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    standIn.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--serve"), QString::number(mb * 1000 * 1000)});
    if (!standIn.waitForReadyRead(10000)) {
        std::fprintf(stderr, "the stand-in did not start\n");
        return 1;
    }
    const QByteArray port = standIn.readLine().trimmed();
    qputenv("KAVRELO_CLOUD_BASEURL", "http://127.0.0.1:" + port + "/api/");
    qputenv("KAVRELO_CLOUD_KEY", "bench");

    // A first call with a small answer, so the network layer is set up
    // before the idle size is taken.
    bool answered = false;
    const QUuid serial = QUuid::createUuid();
    TCloud::PhoneHome(QStringLiteral("BENCH"), serial, [&](const TqcoreRESTResponse &) { answered = true; });
    QElapsedTimer wait;
    wait.start();
    while (!answered && wait.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (!answered) {
        std::fprintf(stderr, "the first call got no answer\n");
        return 1;
    }

    const qint64 idleKb = statusKb("VmRSS:");
    resetPeak();
    QElapsedTimer timer;
    timer.start();
    TCloud::PhoneHome(QStringLiteral("BENCH"), serial, {});
    QByteArray report;
    while (!report.startsWith("sent ") && timer.elapsed() < 600000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (standIn.canReadLine())
            report = standIn.readLine().trimmed();
    }
    const double seconds = double(timer.elapsed()) / 1000;
    const qint64 peakKb = statusKb("VmHWM:");
    standIn.waitForFinished(5000);
    std::printf("a %lld MB answer in chunks to the cloud call (limit %lld bytes)\n", static_cast<long long>(mb),
                static_cast<long long>(TCloud::PhoneHomeLimits.maxContentBytes));
    std::printf("  resident before the call  %8.1f MB\n", double(idleKb) / 1024);
    std::printf("  peak during the call      %8.1f MB (%+.1f MB)\n", double(peakKb) / 1024,
                double(peakKb - idleKb) / 1024);
    std::printf("  answer the server got out %8.1f MB before the connection closed, after %.2f s\n",
                double(report.mid(5).toLongLong()) / 1e6, seconds);
    return report.startsWith("sent ") ? 0 : 1;
}
