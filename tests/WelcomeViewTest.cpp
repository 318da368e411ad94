#include "app/WelcomeView.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWebEngineView>
#include <gtest/gtest.h>

// The browser engine (Chromium inside Qt WebEngine, not built with the
// sanitizer) frees some of its own objects with a sized delete of another
// size and keeps a few allocations until the process ends. The sanitizers
// see the whole process, so without these settings they would stop this
// test program on the engine's habits.
extern "C" [[gnu::used, gnu::visibility("default")]] const char *__asan_default_options()
{
    return "new_delete_type_mismatch=0";
}

extern "C" [[gnu::used, gnu::visibility("default")]] const char *__lsan_default_suppressions()
{
    return "leak:libQt6WebEngineCore.so\nleak:libfontconfig.so\n";
}

namespace {

// Answers every HTTP request with a small page and counts the requests.
class PageServer : public QObject
{
public:
    PageServer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray request = socket->readAll();
                    if (!request.startsWith("GET "))
                        return;
                    paths.append(QString::fromLatin1(request.split(' ').value(1)));
                    const QByteArray body = "<html><head><title>Kavrelo</title></head><body><h1>Hej</h1></body></html>";
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        m_server.listen(QHostAddress::LocalHost);
    }
    QString url(const char *path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(QString::fromLatin1(path));
    }

    QStringList paths;

private:
    QTcpServer m_server;
};

class WelcomeViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The browser refuses its sandbox when the tests run as root.
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    }
};

} // namespace

TEST_F(WelcomeViewTest, LoadsThePageOnEveryShowAndMakesTheBrowserOnce)
{
    PageServer server;
    QWidget parent;
    parent.resize(600, 400);
    TWelcomeView view(server.url("/viziredova"), true, &parent);
    view.hide();
    parent.show();
    EXPECT_EQ(view.Browser(), nullptr); // nothing heavy before the view shows

    view.show();
    ASSERT_NE(view.Browser(), nullptr);
    QWebEngineView *browser = view.Browser();
    QTRY_COMPARE_WITH_TIMEOUT(server.paths.size(), 1, 20000);
    EXPECT_EQ(server.paths.first(), QStringLiteral("/viziredova"));
    QTRY_COMPARE_WITH_TIMEOUT(browser->title(), QStringLiteral("Kavrelo"), 20000);
    EXPECT_FALSE(view.showsLocalText());

    view.hide();
    view.show();
    QTRY_COMPARE_WITH_TIMEOUT(server.paths.size(), 2, 20000);
    EXPECT_EQ(view.Browser(), browser);
    EXPECT_EQ(view.navigations(), 2);
}

TEST_F(WelcomeViewTest, PageThatCannotLoadGivesTheLocalText)
{
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        closedPort = probe.serverPort();
    }
    QWidget parent;
    TWelcomeView view(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort), true, &parent);
    parent.show();
    QTRY_VERIFY_WITH_TIMEOUT(view.showsLocalText(), 20000);
    ASSERT_NE(view.Browser(), nullptr);
}

TEST_F(WelcomeViewTest, WithoutTheBrowserTheLocalTextShows)
{
    QWidget parent;
    TWelcomeView view(QStringLiteral("https://example.invalid/"), false, &parent);
    parent.show();
    EXPECT_EQ(view.Browser(), nullptr);
    EXPECT_TRUE(view.showsLocalText());
    EXPECT_EQ(view.navigations(), 1);
}
