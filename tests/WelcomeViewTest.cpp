#include "app/WelcomeView.h"
#include "qcore/Utils.h"

#include "support/ChildTestRun.h"
#include "support/LocalHttpServer.h"
#include "support/ProcessTree.h"
#include "support/QtPrinters.h"
#include "support/RecordingShell.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <unistd.h>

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
    TWelcomeView view(server.url("/viziredova"), true, {}, &parent);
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
    TWelcomeView view(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort), true, {}, &parent);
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
        TWelcomeView view(QStringLiteral("https://example.invalid/"), c.embedBrowser, {}, &parent);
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
    TWelcomeView view(mark, true, {}, &parent);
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
    TWelcomeView view(QStringLiteral("http://127.0.0.1:1/"), true, {}, &parent);
    view.setBrowserProgram(writeScript(dir, "echo 'loaded ok'\nexit 3"));
    parent.show();
    ASSERT_NE(view.Browser(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return view.Browser() == nullptr; }, BrowserWaitMs));
    EXPECT_TRUE(view.showsLocalText());
}

namespace {

QByteArray procFile(qint64 pid, const QString &name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True for a renderer of the browser engine: the process that draws a page
// runs Blink's "Compositor" thread. (A renderer forked by the engine's
// zygote keeps the zygote's command line, so that does not tell.)
bool isRenderer(qint64 pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (procFile(pid, QStringLiteral("task/") + task + QStringLiteral("/comm")).trimmed() == "Compositor")
            return true;
    }
    return false;
}

// The browser program run by itself, as the given command line (wrapper
// first), reading what it says.
struct BrowserRun
{
    QProcess process;
    QByteArray said;

    void start(const QStringList &commandLine, const QProcessEnvironment &environment)
    {
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] { said += process.readAllStandardOutput(); });
        process.start(commandLine.first(), commandLine.mid(1));
    }
    ~BrowserRun()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished();
    }
};

} // namespace

// The page, from outside, is shown by a renderer in a process of its own
// under the browser engine's sandbox: seccomp filtering (mode 2) on top of
// its namespaces. Run as an ordinary user, as users run it; the engine
// refuses its sandbox as root.
TEST_F(WelcomeViewTest, PageRendersInASandboxedProcessForAnOrdinaryUser)
{
    LocalHttpServer server;
    server.setDefaultReply(LocalHttpServer::Reply::withBody(
        200, "text/html", "<html><head><title>Kavrelo</title></head><body><h1>Hej</h1></body></html>"));
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // The ordinary user keeps the engine's files in a home it can write.
    ASSERT_TRUE(QFile::setPermissions(home.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                       QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                       QFileDevice::WriteOther | QFileDevice::ExeOther));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.path() + QStringLiteral("/cache"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    QStringList commandLine;
    if (::geteuid() == 0)
        commandLine << QStringLiteral("setpriv") << QStringLiteral("--reuid=nobody") << QStringLiteral("--regid=nogroup")
                    << QStringLiteral("--clear-groups") << QStringLiteral("--");
    // A copy in that home: the build folder may lie where the ordinary
    // user cannot reach it (a clone under /root).
    const QString program = home.filePath(QStringLiteral("KavreloWelcome"));
    ASSERT_TRUE(QFile::copy(browserProgram(), program));
    ASSERT_TRUE(QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                   | QFileDevice::ReadOther | QFileDevice::ExeOther));
    commandLine << program << server.url(QStringLiteral("/viziredova")).toString();

    BrowserRun browser;
    browser.start(commandLine, environment);
    ASSERT_TRUE(browser.process.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return browser.said.contains("loaded "); }, BrowserWaitMs));
    ASSERT_TRUE(browser.said.contains("loaded ok")) << browser.said.toStdString();

    // The renderer of the page, and no renderer outside the sandbox.
    QStringList seen;
    int renderers = 0;
    int unfiltered = 0;
    for (const qint64 pid : descendantsOf(browser.process.processId())) {
        const QByteArray status = procFile(pid, QStringLiteral("status"));
        const bool filtered = status.contains("\nSeccomp:\t2\n");
        const bool renderer = isRenderer(pid);
        renderers += renderer;
        unfiltered += renderer && !filtered;
        seen << QStringLiteral("%1%2 %3").arg(pid).arg(renderer ? QStringLiteral(" renderer") : QString())
                    .arg(QString::fromLatin1(status.mid(status.indexOf("Seccomp:"), 10)));
    }
    const std::string processes = "the browser's processes:\n" + seen.join(QLatin1Char('\n')).toStdString();
    EXPECT_GE(renderers, 1) << processes;
    EXPECT_EQ(unfiltered, 0) << processes;
}

// The view shows the maker's site only. What the page's scripts and frames
// ask for elsewhere never loads in the view (the other server hears
// nothing), opens nothing in the user's browser and opens no window. The
// page does its part once it has loaded and then asks its own site for
// /after, so the other server has had its chance by then.
TEST_F(WelcomeViewTest, PageItselfLoadsNothingFromElsewhere)
{
    struct Case
    {
        const char *name;
        const char *body;   // %1: the other server's address
        const char *script; // run once the page has loaded; %1 as above
    };
    const Case cases[] = {
        {"a script's click on a link", "<a id='away' href='%1'>Läs mer</a>", "away.click()"},
        {"a script's click on a link meant for a new window", "<a id='away' href='%1' target='_blank'>Läs mer</a>",
         "away.click()"},
        {"a script that navigates", "", "location.href = '%1'"},
        {"a script that opens a window", "", "open('%1')"},
        {"a frame", "<iframe src='%1'></iframe>", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LocalHttpServer elsewhere;
        LocalHttpServer site;
        const QString away = elsewhere.url(QStringLiteral("/away")).toString();
        const QString page = QStringLiteral("<html><body><h1>Hej</h1>%1<script>onload = function () {"
                                            " setTimeout(function () { %2; }, 100);"
                                            " setTimeout(function () { new Image().src = '/after'; }, 600); };"
                                            "</script></body></html>")
                                 .arg(QString::fromLatin1(c.body), QString::fromLatin1(c.script))
                                 .replace(QStringLiteral("%1"), away);
        site.setDefaultReply(LocalHttpServer::Reply::withBody(200, "text/html; charset=utf-8", page.toUtf8()));
        const auto asked = [&site](const QString &path) {
            for (const LocalHttpServer::Request &request : site.requests()) {
                if (request.path() == path)
                    return true;
            }
            return false;
        };

        QStringList opened;
        QWidget parent;
        TWelcomeView view(site.url(QStringLiteral("/viziredova")).toString(), true,
                          [&opened](const QString &address) { opened << address; }, &parent);
        view.setBrowserProgram(browserProgram());
        parent.show();
        ASSERT_TRUE(waitUntil([&] { return asked(QStringLiteral("/after")) || elsewhere.requestCount() > 0; },
                              BrowserWaitMs));
        EXPECT_EQ(elsewhere.requestCount(), 0) << elsewhere.requests().value(0).requestLine.toStdString();
        EXPECT_EQ(opened, QStringList{});
        EXPECT_NE(view.Browser(), nullptr) << "the page was given up";
    }
}

namespace {

// A virtual display (Xvfb) of the test's own, for the user's real clicks.
class VirtualDisplay
{
public:
    VirtualDisplay()
    {
        m_xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                              QStringLiteral("0"), QStringLiteral("800x600x24"),
                                              QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (m_xvfb.waitForStarted() && waitUntil([this] { return m_xvfb.canReadLine(); }, 10000))
            name = QStringLiteral(":") + QString::fromLatin1(m_xvfb.readLine().trimmed());
    }
    ~VirtualDisplay()
    {
        m_xvfb.terminate();
        m_xvfb.waitForFinished();
    }

    QString name; // ":N"; empty when Xvfb did not start

private:
    QProcess m_xvfb;
};

// A mouse click at a point of the screen, as the user's (xdotool); `button`
// 1 is the primary, 2 the middle and 3 the secondary button.
bool clickAt(const QPoint &point, int button = 1)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--sync"),
                                              QString::number(point.x()), QString::number(point.y()),
                                              QStringLiteral("click"), QString::number(button)});
    return xdotool.waitForFinished() && xdotool.exitCode() == 0;
}

} // namespace

// A link off the site that the user clicks, or chooses in the view's
// reading of the page (the keyboard's way: Return or Space on the link's
// button, as on a link of a web page), goes to the user's own browser (the
// main program's shell) and never loads in the view; the same for a link
// meant for a new window. On a display of its own, where the page's window
// sits in the view as in the program.
TEST_F(WelcomeViewTest, LinkOffTheSiteThatTheUserClicksOpensInTheUsersBrowser)
{
    VirtualDisplay display;
    ASSERT_FALSE(display.name.isEmpty()) << "Xvfb (scripts/setup.sh) is needed";
    struct Case
    {
        const char *target;
        // "mouse" on the page, or the link's button in the view's reading of
        // the page: "reading" (a click), "Return", "Enter" or "Space"
        const char *by;
    };
    for (const Case &c : {Case{"_self", "mouse"}, Case{"_blank", "mouse"}, Case{"_self", "reading"},
                          Case{"_self", "Return"}, Case{"_self", "Enter"}, Case{"_self", "Space"}}) {
        SCOPED_TRACE(std::string(c.target) + " by " + c.by);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DISPLAY"), display.name);
        environment.insert(QStringLiteral("KAVRELO_LINK_TARGET"), QString::fromLatin1(c.target));
        environment.insert(QStringLiteral("KAVRELO_LINK_BY"), QString::fromLatin1(c.by));
        const ChildTestRun run =
            runTestInChild(QStringLiteral("WelcomeViewTest.DISABLED_UserClicksALinkOffTheSite"), environment, {}, 60000);
        EXPECT_TRUE(run.passed()) << run.output.toStdString();
    }
}

TEST_F(WelcomeViewTest, DISABLED_UserClicksALinkOffTheSite)
{
    LocalHttpServer elsewhere;
    LocalHttpServer site;
    const QString away = elsewhere.url(QStringLiteral("/away")).toString();
    // The link fills the page, so a click anywhere on it is on the link.
    site.setDefaultReply(LocalHttpServer::Reply::withBody(
        200, "text/html; charset=utf-8",
        "<html><body><h1>Om &lt;b&gt;Kavrelo&lt;/b&gt;</h1><p>Talböcker <i>på</i> minneskort.</p><a href='" +
            away.toUtf8() + "' target='" + qgetenv("KAVRELO_LINK_TARGET") +
            "' style='position: fixed; left: 0; top: 0; width: 100%; height: 100%'>Läs mer</a></body></html>"));
    QStringList opened;
    QWidget window;
    window.resize(600, 400);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *view = new TWelcomeView(site.url(QStringLiteral("/viziredova")).toString(), true,
                                  [&opened](const QString &address) { opened << address; }, &window);
    layout->addWidget(view);
    view->setBrowserProgram(browserProgram());
    window.show();
    ASSERT_TRUE(waitUntil([&] { return !view->showsLocalText(); }, BrowserWaitMs)) << "the page did not show";

    const QByteArray by = qgetenv("KAVRELO_LINK_BY");
    if (by != "mouse") {
        // The keyboard's way: the link's button in the view's reading.
        // The page's text in its blocks, as plain text, then its link.
        QPushButton *link = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (link = view->findChild<QPushButton *>()) != nullptr; }, BrowserWaitMs));
        EXPECT_EQ(link->accessibleName(), QStringLiteral("Läs mer"));
        QStringList texts;
        for (const QLabel *label : view->findChildren<QLabel *>()) {
            if (label->isVisibleTo(view) && label->focusPolicy() == Qt::StrongFocus && label->textFormat() == Qt::PlainText)
                texts << label->text();
        }
        EXPECT_EQ(texts, (QStringList{QStringLiteral("Om <b>Kavrelo</b>"), QStringLiteral("Talböcker på minneskort.")}));
        if (by == "reading") {
            link->click();
        } else {
            window.activateWindow();
            link->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(waitUntil([&] { return link->hasFocus(); }, BrowserWaitMs));
            const Qt::Key key = by == "Return" ? Qt::Key_Return : by == "Enter" ? Qt::Key_Enter : Qt::Key_Space;
            QTest::keyClick(link, key, by == "Enter" ? Qt::KeypadModifier : Qt::NoModifier);
        }
        ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }, BrowserWaitMs));
    } else {
        // Clicked again until the page's window is drawn and takes the click.
        const QPoint middle = view->mapToGlobal(view->rect().center());
        ASSERT_TRUE(waitUntil(
            [&] { return !opened.isEmpty() || (clickAt(middle) && waitUntil([&] { return !opened.isEmpty(); }, 500)); },
            BrowserWaitMs));
    }
    EXPECT_EQ(opened, QStringList{away});
    EXPECT_EQ(elsewhere.requestCount(), 0) << elsewhere.requests().value(0).requestLine.toStdString();
}

// A click of the user's counts for the link it was on, once, and for
// nothing else: a page whose script goes elsewhere every 200 ms, and after a
// click on its plain text clicks its own link and goes elsewhere again,
// opens nothing in the user's browser; the user's click on the link then
// opens just that link. On a display of its own, as the click test above.
TEST_F(WelcomeViewTest, OnlyTheLinkTheUserClicksOpensInTheUsersBrowser)
{
    VirtualDisplay display;
    ASSERT_FALSE(display.name.isEmpty()) << "Xvfb (scripts/setup.sh) is needed";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), display.name);
    const ChildTestRun run =
        runTestInChild(QStringLiteral("WelcomeViewTest.DISABLED_PageGoesElsewhereAfterTheUsersClick"), environment, {},
                       90000);
    EXPECT_TRUE(run.passed()) << run.output.toStdString();
}

TEST_F(WelcomeViewTest, DISABLED_PageGoesElsewhereAfterTheUsersClick)
{
    LocalHttpServer elsewhere;
    LocalHttpServer site;
    const QString link = elsewhere.url(QStringLiteral("/link")).toString();
    const QString scripted = elsewhere.url(QStringLiteral("/script")).toString();
    // Plain text fills the upper half, the link the lower half.
    const QString page =
        QStringLiteral(
            "<html><body style='margin: 0'>"
            "<p id='text' style='position: fixed; left: 0; top: 0; width: 100%; height: 50%; margin: 0'>"
            "Talböcker på minneskort.</p>"
            "<a id='link' href='%1' style='position: fixed; left: 0; top: 50%; width: 100%; height: 50%'>Läs mer</a>"
            "<script>"
            "setInterval(function () { location.href = '%2'; }, 200);"
            "function goOn(mark) {"
            "  var n = 0, again = setInterval(function () {"
            "    location.href = '%2';"
            "    if (++n === 5) { clearInterval(again); new Image().src = mark; }"
            "  }, 100);"
            "}"
            "var text = document.getElementById('text'), link = document.getElementById('link');"
            "text.addEventListener('click', function () {"
            "  new Image().src = '/clicked';"
            "  location.href = '%2';"
            "  link.click();"
            "  goOn('/after');"
            "});"
            "link.addEventListener('click', function (event) { if (event.isTrusted) goOn('/after-link'); });"
            "</script></body></html>")
            .arg(link, scripted);
    site.setDefaultReply(LocalHttpServer::Reply::withBody(200, "text/html; charset=utf-8", page.toUtf8()));
    const auto asked = [&site](const QString &path) {
        for (const LocalHttpServer::Request &request : site.requests()) {
            if (request.path() == path)
                return true;
        }
        return false;
    };

    QStringList opened;
    QWidget window;
    window.resize(600, 400);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *view = new TWelcomeView(site.url(QStringLiteral("/viziredova")).toString(), true,
                                  [&opened](const QString &address) { opened << address; }, &window);
    layout->addWidget(view);
    view->setBrowserProgram(browserProgram());
    window.show();
    ASSERT_TRUE(waitUntil([&] { return !view->showsLocalText(); }, BrowserWaitMs)) << "the page did not show";

    // Clicked again until the page's window is drawn and takes the click.
    const QPoint text = view->mapToGlobal(QPoint(view->width() / 2, view->height() / 4));
    ASSERT_TRUE(waitUntil(
        [&] {
            return asked(QStringLiteral("/clicked"))
                   || (clickAt(text) && waitUntil([&] { return asked(QStringLiteral("/clicked")); }, 500));
        },
        BrowserWaitMs));
    ASSERT_TRUE(waitUntil([&] { return asked(QStringLiteral("/after")); }, BrowserWaitMs));
    QCoreApplication::processEvents();
    EXPECT_EQ(opened, QStringList{}) << "opened after a click on the page's plain text";

    const QPoint onLink = view->mapToGlobal(QPoint(view->width() / 2, view->height() * 3 / 4));
    ASSERT_TRUE(waitUntil(
        [&] { return !opened.isEmpty() || (clickAt(onLink) && waitUntil([&] { return !opened.isEmpty(); }, 500)); },
        BrowserWaitMs));
    // The page goes on trying for a while after that click.
    ASSERT_TRUE(waitUntil([&] { return asked(QStringLiteral("/after-link")); }, BrowserWaitMs));
    QCoreApplication::processEvents();
    EXPECT_EQ(opened.count(link), opened.size()) << opened.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(elsewhere.requestCount(), 0) << elsewhere.requests().value(0).requestLine.toStdString();
}

namespace {

// The names of the windows shown on a display (xdotool).
QStringList shownWindows(const QString &display)
{
    QProcess xdotool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    xdotool.setProcessEnvironment(environment);
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                              QStringLiteral("--name"), QStringLiteral(""),
                                              QStringLiteral("getwindowname"), QStringLiteral("%@")});
    if (!xdotool.waitForFinished())
        return {QStringLiteral("(xdotool did not answer)")};
    return QString::fromUtf8(xdotool.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

// The page's script dialogs show nothing: no window in the program's name
// where the page could ask the user for anything (a password). An alert is
// passed over, a question answered no, a prompt cancelled, and the page's
// script goes on at once. The browser program alone on a display of its
// own, with no window of its own shown.
TEST_F(WelcomeViewTest, ThePagesScriptDialogsShowNothing)
{
    VirtualDisplay display;
    ASSERT_FALSE(display.name.isEmpty()) << "Xvfb (scripts/setup.sh) is needed";
    struct Case
    {
        const char *dialog;
        const char *answer; // what the script saw, as it reports it
    };
    const Case cases[] = {
        {"alert('Kavrelo behöver ditt lösenord')", "undefined"},
        {"confirm('Vill du fortsätta?')", "false"},
        {"prompt('Lösenord för Kavrelo Viziredova:', '')", "null"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dialog);
        LocalHttpServer site;
        site.setDefaultReply(LocalHttpServer::Reply::withBody(
            200, "text/html; charset=utf-8",
            QByteArray("<html><body><h1>Hej</h1><script>onload = function () {"
                       " var answer = ") + c.dialog + "; new Image().src = '/answer/' + String(answer); };"
                       "</script></body></html>"));
        const auto answered = [&site]() -> QString {
            for (const LocalHttpServer::Request &request : site.requests()) {
                if (request.path().startsWith(QStringLiteral("/answer/")))
                    return request.path().mid(8);
            }
            return QString();
        };
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DISPLAY"), display.name);
        BrowserRun browser;
        browser.start({browserProgram(), site.url(QStringLiteral("/viziredova")).toString()}, environment);
        ASSERT_TRUE(browser.process.waitForStarted());
        QStringList shown;
        ASSERT_TRUE(waitUntil([&] { return !answered().isNull() || !(shown = shownWindows(display.name)).isEmpty(); },
                              BrowserWaitMs))
            << browser.said.toStdString();
        EXPECT_EQ(shown, QStringList{});
        EXPECT_EQ(answered(), QString::fromLatin1(c.answer));
        EXPECT_EQ(shownWindows(display.name), QStringList{});
    }
}

// Only web and mail addresses reach the shell from the page: never a file or
// a program the shell would start.
TEST_F(WelcomeViewTest, OnlyWebAndMailAddressesFromThePageReachTheShell)
{
    struct Case
    {
        const char *said;
        const char *opened; // null: nothing
    };
    const Case cases[] = {
        {"open https://www.example.org/a%20b", "https://www.example.org/a%20b"},
        {"open mailto:support@example.org", "mailto:support@example.org"},
        {"open file:///usr/bin/xterm", nullptr},
        {"open /usr/bin/xterm", nullptr},
        {"open xterm", nullptr},
        {"open smb://server/share", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.said);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QStringList opened;
        QWidget parent;
        TWelcomeView view(QStringLiteral("http://127.0.0.1:1/"), true,
                          [&opened](const QString &address) { opened << address; }, &parent);
        view.setBrowserProgram(writeScript(dir, (QByteArray("echo '") + c.said + "'\ncat >/dev/null").constData()));
        parent.show();
        ASSERT_NE(view.Browser(), nullptr);
        ASSERT_TRUE(view.Browser()->waitForReadyRead(BrowserWaitMs));
        QCoreApplication::processEvents();
        EXPECT_EQ(opened, c.opened ? QStringList{QString::fromLatin1(c.opened)} : QStringList{});
    }
}

namespace {

// True once the page asked its site for `path` (a mark the page's script
// leaves with an image's request).
bool asked(const LocalHttpServer &site, const QString &path)
{
    for (const LocalHttpServer::Request &request : site.requests()) {
        if (request.path() == path)
            return true;
    }
    return false;
}

// Runs the DISABLED_ test `name` in a child on a display of its own, with
// the given variables set; true when it passed (its output in *output).
bool passesOnADisplay(const char *name, const QList<QPair<QString, QString>> &variables, QByteArray *output)
{
    VirtualDisplay display;
    if (display.name.isEmpty()) {
        *output = "Xvfb (scripts/setup.sh) is needed";
        return false;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), display.name);
    for (const auto &[variable, value] : variables)
        environment.insert(variable, value);
    const ChildTestRun run = runTestInChild(QStringLiteral("WelcomeViewTest.") + QLatin1String(name), environment, {}, 90000);
    *output = run.output;
    return run.passed();
}

// The welcome view with the real browser program in a window of its own, as
// in the program, recording what it would open in the user's browser.
struct ShownWelcome
{
    QStringList opened;
    QWidget window;
    TWelcomeView *view = nullptr;

    explicit ShownWelcome(const QUrl &page, const QString &program = browserProgram())
    {
        window.resize(600, 400);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new TWelcomeView(page.toString(), true, [this](const QString &address) { opened << address; }, &window);
        layout->addWidget(view);
        view->setBrowserProgram(program);
        window.show();
    }

    // A screen point of the view, as a fraction of its width and height.
    QPoint at(double x, double y) const
    {
        return view->mapToGlobal(QPoint(int(view->width() * x), int(view->height() * y)));
    }
};

} // namespace

// A page opens no dialog: a file input (its script clicks it after the
// user's click on the page, as a real user's click allows) is answered with
// no files and shows no file chooser, a colour input shows no colour
// chooser. No window appears on the display beside the program's own.
TEST_F(WelcomeViewTest, ThePagesInputsOpenNoDialogs)
{
    for (const char *input : {"file", "color"}) {
        for (const char *how : {"click", "showPicker"}) {
            SCOPED_TRACE(std::string(input) + " " + how);
            QByteArray output;
            EXPECT_TRUE(passesOnADisplay("DISABLED_UserClickMakesThePageOpenAnInput",
                                         {{QStringLiteral("KAVRELO_INPUT"), QString::fromLatin1(input)},
                                          {QStringLiteral("KAVRELO_INPUT_BY"), QString::fromLatin1(how)}},
                                         &output))
                << output.toStdString();
        }
    }
}

TEST_F(WelcomeViewTest, DISABLED_UserClickMakesThePageOpenAnInput)
{
    LocalHttpServer site;
    // The text fills the page; the page answers a click on it by opening
    // its input, and tells what the input held a moment later.
    const QByteArray page = "<html><body style='margin: 0'>"
                            "<p id='text' style='position: fixed; left: 0; top: 0; width: 100%; height: 100%; margin: 0'>"
                            "Talböcker på minneskort.</p><input id='input' type='" + qgetenv("KAVRELO_INPUT") + "'>"
                            "<script>"
                            "text.addEventListener('click', function () {"
                            "  new Image().src = '/clicked';"
                            "  input." + qgetenv("KAVRELO_INPUT_BY") + "();"
                            "  setTimeout(function () {"
                            "    new Image().src = '/after/' + encodeURIComponent(input.files ? input.files.length : input.value);"
                            "  }, 1500);"
                            "});"
                            "</script></body></html>";
    site.setDefaultReply(LocalHttpServer::Reply::withBody(200, "text/html; charset=utf-8", page));
    ShownWelcome shown(site.url(QStringLiteral("/viziredova")));
    ASSERT_TRUE(waitUntil([&] { return !shown.view->showsLocalText(); }, BrowserWaitMs)) << "the page did not show";
    const QString display = qEnvironmentVariable("DISPLAY");
    const QStringList before = shownWindows(display);

    const QPoint text = shown.at(0.5, 0.5);
    ASSERT_TRUE(waitUntil(
        [&] {
            return asked(site, QStringLiteral("/clicked"))
                   || (clickAt(text) && waitUntil([&] { return asked(site, QStringLiteral("/clicked")); }, 500));
        },
        BrowserWaitMs));
    QStringList shownMeanwhile;
    const auto answered = [&]() -> QString {
        for (const LocalHttpServer::Request &request : site.requests()) {
            if (request.path().startsWith(QStringLiteral("/after/")))
                return request.path().mid(7);
        }
        return QString();
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const QString &window : shownWindows(display)) {
                if (!before.contains(window) && !shownMeanwhile.contains(window))
                    shownMeanwhile << window;
            }
            return !answered().isNull();
        },
        BrowserWaitMs));
    EXPECT_EQ(shownMeanwhile, QStringList{});
    // No file, and the colour the input started with.
    EXPECT_EQ(answered(), qgetenv("KAVRELO_INPUT") == "file" ? QStringLiteral("0") : QStringLiteral("#000000"));
    EXPECT_EQ(shown.opened, QStringList{});
}

// A mail address from the page reaches the mail client with its addressees,
// copy, subject and text only: never a file to attach or any other field a
// mail client takes. The shell records what the program hands it.
TEST_F(WelcomeViewTest, MailAddressFromThePageKeepsOnlyThePlainFields)
{
    struct Case
    {
        const char *said;
        const char *opened;
    };
    const Case cases[] = {
        {"open mailto:support@example.org", "mailto:support@example.org"},
        {"open mailto:support@example.org?attach=/home/user/.ssh/id_rsa",
         "mailto:support@example.org"},
        {"open mailto:a@example.org,b@example.org?subject=Hej%20d%C3%A5&Attachment=%2Fetc%2Fpasswd&body=1%262%3D3+4"
         "&x-attach=~/.ssh&CC=c@example.org&bcc=spy@example.org&in-reply-to=x&to=other@example.org#frag",
         "mailto:a@example.org,b@example.org?subject=Hej%20d%C3%A5&body=1%262%3D3%2B4&cc=c%40example.org"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.said);
        RecordingShell shell;
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QWidget parent;
        TWelcomeView view(QStringLiteral("http://127.0.0.1:1/"), true,
                          [](const QString &address) { TUtils::Execute(address); }, &parent);
        view.setBrowserProgram(writeScript(dir, (QByteArray("echo '") + c.said + "'\ncat >/dev/null").constData()));
        parent.show();
        ASSERT_NE(view.Browser(), nullptr);
        ASSERT_TRUE(view.Browser()->waitForReadyRead(BrowserWaitMs));
        QCoreApplication::processEvents();
        EXPECT_EQ(shell.opened(), QStringList{QString::fromLatin1(c.opened)});
    }
}

namespace {

// A stand-in browser program that gives the view a page's reading and
// follows a link the view asks for by saying "open" for it, as the browser
// does for a link off the site. `content` is its "content" JSON.
// A stand-in browser that shows content and answers each line it is told
// whose first word is word (by default: a link followed goes elsewhere).
QString readingBrowser(const QTemporaryDir &dir, const QByteArray &content, const QByteArray &word = "follow",
                       const QByteArray &answer = R"(echo "open $address")")
{
    return writeScript(dir, "echo 'loaded ok'\necho 'content " + content + "'\n"
                            "while read -r word address; do\n"
                            "  if [ \"$word\" = " + word + " ]; then " + answer + "; fi\n"
                            "done");
}

} // namespace

// An "&" in the page's text shows as itself and gives the page no keyboard
// shortcut in the main window: Alt and the letter after an "&" in a link's
// text follows nothing. Keys are read by the window's shortcuts only while it
// is the active window on a display.
TEST_F(WelcomeViewTest, PageTextTakesNoKeysOfTheWindow)
{
    QByteArray output;
    EXPECT_TRUE(passesOnADisplay("DISABLED_AltAndALetterOfThePagesText", {}, &output)) << output.toStdString();
}

TEST_F(WelcomeViewTest, DISABLED_AltAndALetterOfThePagesText)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ShownWelcome shown(QUrl(QStringLiteral("http://127.0.0.1:1/")),
                       readingBrowser(dir, R"([[["Frågor & svar, &Quux"]],[["&Zeta","https://zeta.example/"]],)"
                                           R"([["Q&uux","https://quux.example/"]],[["Sist","https://sist.example/"]]])"));
    QList<QPushButton *> links;
    ASSERT_TRUE(waitUntil([&] { return (links = shown.view->findChildren<QPushButton *>()).size() == 3; },
                          BrowserWaitMs));
    shown.window.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return shown.window.isActiveWindow(); }, BrowserWaitMs));

    QTest::keyClick(&shown.window, Qt::Key_Z, Qt::AltModifier);
    QTest::keyClick(&shown.window, Qt::Key_Q, Qt::AltModifier);
    QTest::keyClick(&shown.window, Qt::Key_U, Qt::AltModifier);
    // A button's shortcut presses it a moment later, as this does.
    links.last()->animateClick();
    ASSERT_TRUE(waitUntil([&] { return !shown.opened.isEmpty(); }, BrowserWaitMs));
    EXPECT_EQ(shown.opened, QStringList{QStringLiteral("https://sist.example/")});

    // What the screen reader says, and what shows, is the page's text.
    QStringList names;
    for (const QPushButton *link : links)
        names << link->accessibleName();
    EXPECT_EQ(names, (QStringList{QStringLiteral("&Zeta"), QStringLiteral("Q&uux"), QStringLiteral("Sist")}));
    const QLabel *text = shown.view->findChild<QLabel *>();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), QStringLiteral("Frågor & svar, &Quux"));
}

// Only the user's click with the primary or the middle button on a link
// opens it, and only by the navigation that click starts: the page's script
// going to the link later (here five times, from 300 ms after the user's
// action) opens nothing after a right-click on the link and the menu closed
// with Escape, after a click the page cancelled, or after a click whose link
// the page turned to a place on itself (no navigation elsewhere followed;
// the script waits 3 s). A middle-button click opens the link.
TEST_F(WelcomeViewTest, OnlyAClickThatFollowsTheLinkOpensIt)
{
    for (const char *action : {"right click", "cancelled click", "click that went nowhere", "middle click"}) {
        SCOPED_TRACE(action);
        QByteArray output;
        EXPECT_TRUE(passesOnADisplay("DISABLED_PageGoesToTheLinkAfterTheUsersAction",
                                     {{QStringLiteral("KAVRELO_ACTION"), QString::fromLatin1(action)}}, &output))
            << output.toStdString();
    }
}

TEST_F(WelcomeViewTest, DISABLED_PageGoesToTheLinkAfterTheUsersAction)
{
    struct Action
    {
        const char *name;
        int button;
        const char *event;    // the page's handler for the user's action
        const char *handling; // what that handler does before it goes on
        int goesOnAfterMs;
    };
    const Action actions[] = {
        {"right click", 3, "contextmenu", "", 300},
        {"cancelled click", 1, "click", "event.preventDefault();", 300},
        {"click that went nowhere", 1, "click", "link.href = '#here';", 3000},
        {"middle click", 2, "auxclick", "", 300},
    };
    const QByteArray name = qgetenv("KAVRELO_ACTION");
    const Action *action = std::find_if(std::begin(actions), std::end(actions),
                                        [&name](const Action &a) { return name == a.name; });
    ASSERT_NE(action, std::end(actions)) << name.toStdString();

    LocalHttpServer elsewhere;
    LocalHttpServer site;
    const QString link = elsewhere.url(QStringLiteral("/link")).toString();
    // The link fills the page.
    const QString page =
        QStringLiteral(
            "<html><body style='margin: 0'>"
            "<a id='link' href='%1' style='position: fixed; left: 0; top: 0; width: 100%; height: 100%'>Läs mer</a>"
            "<p id='here'>Här.</p>"
            "<script>"
            "link.addEventListener('%2', function (event) {"
            "  if (!event.isTrusted) return;"
            "  %3"
            "  new Image().src = '/acted';"
            "  setTimeout(function () {"
            "    var n = 0, again = setInterval(function () {"
            "      location.href = '%1';"
            "      if (++n === 5) { clearInterval(again); new Image().src = '/after'; }"
            "    }, 100);"
            "  }, %4);"
            "});"
            "</script></body></html>")
            .arg(link, QString::fromLatin1(action->event), QString::fromLatin1(action->handling))
            .arg(action->goesOnAfterMs);
    site.setDefaultReply(LocalHttpServer::Reply::withBody(200, "text/html; charset=utf-8", page.toUtf8()));
    ShownWelcome shown(site.url(QStringLiteral("/viziredova")));
    ASSERT_TRUE(waitUntil([&] { return !shown.view->showsLocalText(); }, BrowserWaitMs)) << "the page did not show";

    // Clicked again until the page's window is drawn and takes the click.
    const QPoint onLink = shown.at(0.5, 0.5);
    ASSERT_TRUE(waitUntil(
        [&] {
            return asked(site, QStringLiteral("/acted"))
                   || (clickAt(onLink, action->button)
                       && waitUntil([&] { return asked(site, QStringLiteral("/acted")); }, 500));
        },
        BrowserWaitMs));
    if (action->button == 3) {
        // The page's menu, closed as the user would.
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
    }
    ASSERT_TRUE(waitUntil([&] { return asked(site, QStringLiteral("/after")); }, BrowserWaitMs));
    QCoreApplication::processEvents();
    if (action->button == 2) {
        // Once for each click (one more may have gone before the page's mark).
        ASSERT_TRUE(waitUntil([&] { return !shown.opened.isEmpty(); }, BrowserWaitMs));
        EXPECT_EQ(shown.opened.count(link), shown.opened.size()) << shown.opened.join(QLatin1Char(' ')).toStdString();
    } else {
        EXPECT_EQ(shown.opened, QStringList{});
    }
    EXPECT_EQ(elsewhere.requestCount(), 0) << elsewhere.requests().value(0).requestLine.toStdString();
}

// The reading of a long page holds its top: at most MaxReadingParts links
// and as many text blocks, in the page's order. A page that loads again
// and reads the same leaves the reading as it is, and the keyboard on the
// link it was on (the stand-in gives the same reading again when the view
// shows the focus on a link of the page, then a mark).
TEST_F(WelcomeViewTest, ReadingHoldsTheTopOfALongPageAndStaysWhenThePageReadsTheSame)
{
    for (const char *test : {"DISABLED_ReadingOfAPageOfManyLinks", "DISABLED_PageReadsTheSameAgain",
                             "DISABLED_LinkFollowedToAPageThatReadsTheSame"}) {
        SCOPED_TRACE(test);
        QByteArray output;
        EXPECT_TRUE(passesOnADisplay(test, {}, &output)) << output.toStdString();
    }
}

TEST_F(WelcomeViewTest, DISABLED_ReadingOfAPageOfManyLinks)
{
    QJsonArray blocks;
    for (int i = 1; i <= 6500; ++i) {
        blocks.append(QJsonArray{QJsonArray{QStringLiteral("Text %1").arg(i)}});
        blocks.append(QJsonArray{QJsonArray{QStringLiteral("Länk %1").arg(i), QStringLiteral("/%1").arg(i)}});
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ShownWelcome shown(QUrl(QStringLiteral("http://127.0.0.1:1/")),
                       readingBrowser(dir, QJsonDocument(blocks).toJson(QJsonDocument::Compact)));
    ASSERT_TRUE(waitUntil([&] { return !shown.view->findChildren<QPushButton *>().isEmpty(); }, BrowserWaitMs));
    QStringList links;
    for (const QPushButton *link : shown.view->findChildren<QPushButton *>())
        links << link->accessibleName();
    QStringList texts;
    for (const QLabel *text : shown.view->findChildren<QLabel *>())
        texts << text->text();
    ASSERT_EQ(links.size(), TWelcomeView::MaxReadingParts);
    EXPECT_EQ(links.first(), QStringLiteral("Länk 1"));
    EXPECT_EQ(links.last(), QStringLiteral("Länk %1").arg(TWelcomeView::MaxReadingParts));
    ASSERT_EQ(texts.size(), TWelcomeView::MaxReadingParts);
    EXPECT_EQ(texts.last(), QStringLiteral("Text %1").arg(TWelcomeView::MaxReadingParts));
}

TEST_F(WelcomeViewTest, DISABLED_PageReadsTheSameAgain)
{
    const QByteArray content = R"([[["Om Kavrelo"]],[["Först","https://a.example/"]],[["Sedan","https://b.example/"]]])";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ShownWelcome shown(QUrl(QStringLiteral("http://127.0.0.1:1/")),
                       readingBrowser(dir, content, "focus",
                                      "echo 'loaded ok'; echo 'content " + content
                                          + "'; echo 'open https://again.example/'"));
    QList<QPushButton *> links;
    ASSERT_TRUE(waitUntil([&] { return (links = shown.view->findChildren<QPushButton *>()).size() == 2; },
                          BrowserWaitMs));
    shown.window.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return shown.window.isActiveWindow(); }, BrowserWaitMs));
    QPointer<QPushButton> second = links.last();
    second->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return !shown.opened.isEmpty(); }, BrowserWaitMs));
    ASSERT_FALSE(second.isNull()) << "the reading was made anew";
    EXPECT_TRUE(second->hasFocus());
    EXPECT_EQ(shown.view->findChildren<QPushButton *>(), links);
}

// The user follows a link to a page that reads as the one they left: the
// reading is read again from its top, as any page followed from it is.
TEST_F(WelcomeViewTest, DISABLED_LinkFollowedToAPageThatReadsTheSame)
{
    const QByteArray content = R"([[["Om Kavrelo"]],[["Först","/a"]],[["Sedan","/b"]]])";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ShownWelcome shown(QUrl(QStringLiteral("http://127.0.0.1:1/")),
                       readingBrowser(dir, content, "follow", "echo 'loaded ok'; echo 'content " + content + "'"));
    QList<QPushButton *> links;
    ASSERT_TRUE(waitUntil([&] { return (links = shown.view->findChildren<QPushButton *>()).size() == 2; },
                          BrowserWaitMs));
    shown.window.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return shown.window.isActiveWindow(); }, BrowserWaitMs));
    links.last()->setFocus(Qt::TabFocusReason);
    links.last()->click();
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto *top = qobject_cast<QLabel *>(QApplication::focusWidget());
            return top && top->text() == QStringLiteral("Om Kavrelo");
        },
        BrowserWaitMs))
        << "the focus stayed on the link followed";
}
