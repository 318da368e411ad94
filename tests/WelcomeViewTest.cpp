#include "app/WelcomeView.h"

#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// The welcome view runs its page in the browser program KavreloWelcome. The
// tests run offscreen, where the page loads without a window: they see the
// program start on every show (the page server is asked for the page) and
// end on every hide.

namespace {

const int BrowserWaitMs = 20000;

// Answers every HTTP request with a small page and records the paths asked
// for. A browser also asks for /favicon.ico, so count the page's own path.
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
    qsizetype requestsFor(const QString &path) const { return paths.count(path); }

    QStringList paths;

private:
    QTcpServer m_server;
};

// The browser program of this build tree, beside the main program.
QString browserProgram()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../KavreloWelcome");
}

// A stand-in browser program: a shell script with the given body. The view
// passes the page's address as the script's last argument ($1 offscreen).
QString writeScript(const QTemporaryDir &dir, const char *body)
{
    const QString path = dir.filePath(QStringLiteral("browser.sh"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(QByteArray("#!/bin/sh\n") + body + '\n');
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

class WelcomeViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The browser refuses its sandbox when the tests run as root.
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
};

} // namespace

TEST_F(WelcomeViewTest, StartsTheBrowserOnEveryShowAndEndsItWhenHidden)
{
    PageServer server;
    QWidget parent;
    parent.resize(600, 400);
    TWelcomeView view(server.url("/viziredova"), true, &parent);
    view.setBrowserProgram(browserProgram());
    view.hide();
    parent.show();
    EXPECT_EQ(view.Browser(), nullptr); // nothing runs before the view shows

    view.show();
    QPointer<QProcess> first = view.Browser();
    ASSERT_FALSE(first.isNull());
    ASSERT_TRUE(waitUntil([&] { return server.requestsFor(QStringLiteral("/viziredova")) == 1; }, BrowserWaitMs))
        << server.paths.join(QLatin1Char(' ')).toStdString();

    // Hidden, the browser is asked to end and its memory goes with it.
    view.hide();
    EXPECT_EQ(view.Browser(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return first.isNull(); }, BrowserWaitMs)) << "the browser did not end";

    view.show();
    ASSERT_NE(view.Browser(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return server.requestsFor(QStringLiteral("/viziredova")) == 2; }, BrowserWaitMs));
    EXPECT_EQ(view.navigations(), 2);
    EXPECT_EQ(view.Browser()->state(), QProcess::Running);
}

TEST_F(WelcomeViewTest, PageThatCannotLoadEndsTheBrowserAndGivesTheLocalText)
{
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        closedPort = probe.serverPort();
    }
    QWidget parent;
    TWelcomeView view(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort), true, &parent);
    view.setBrowserProgram(browserProgram());
    parent.show();
    QPointer<QProcess> browser = view.Browser();
    ASSERT_FALSE(browser.isNull());
    ASSERT_TRUE(waitUntil([&] { return browser.isNull(); }, BrowserWaitMs)) << "the browser did not end";
    EXPECT_EQ(view.Browser(), nullptr);
    EXPECT_TRUE(view.showsLocalText());
}

TEST_F(WelcomeViewTest, WithoutTheBrowserTheLocalTextShows)
{
    struct Case
    {
        const char *name;
        bool embedBrowser;
        QString program;
    };
    const Case cases[] = {
        {"browser switched off", false, browserProgram()},
        {"no browser program", true, QString()},
        {"browser program that cannot start", true, QStringLiteral("/nonexistent/KavreloWelcome")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QWidget parent;
        TWelcomeView view(QStringLiteral("https://example.invalid/"), c.embedBrowser, &parent);
        view.setBrowserProgram(c.program);
        parent.show();
        ASSERT_TRUE(waitUntil([&] { return view.Browser() == nullptr; }, BrowserWaitMs));
        EXPECT_TRUE(view.showsLocalText());
        EXPECT_EQ(view.navigations(), 1);
    }
}

TEST_F(WelcomeViewTest, HidingEndsTheBrowserByClosingItsInput)
{
    // The stand-in ends only when its input closes, and then leaves a mark
    // at the "address"; a browser merely killed later would leave none.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString mark = dir.filePath(QStringLiteral("ended"));
    QWidget parent;
    TWelcomeView view(mark, true, &parent);
    view.setBrowserProgram(writeScript(dir, "cat >/dev/null\necho ended >\"$1\""));
    parent.show();
    QPointer<QProcess> browser = view.Browser();
    ASSERT_FALSE(browser.isNull());
    ASSERT_TRUE(browser->waitForStarted());

    view.hide();
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(mark); }, BrowserWaitMs)) << "the browser's input stayed open";
    ASSERT_TRUE(waitUntil([&] { return browser.isNull(); }, BrowserWaitMs));
}

TEST_F(WelcomeViewTest, BrowserThatEndsByItselfGivesTheLocalText)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QWidget parent;
    TWelcomeView view(QStringLiteral("http://127.0.0.1:1/"), true, &parent);
    view.setBrowserProgram(writeScript(dir, "echo 'loaded ok'\nexit 3"));
    parent.show();
    ASSERT_NE(view.Browser(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return view.Browser() == nullptr; }, BrowserWaitMs));
    EXPECT_TRUE(view.showsLocalText());
}
