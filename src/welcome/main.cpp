// KavreloWelcome: shows one web page for the main program's welcome view.
//
//   KavreloWelcome [--parent WINDOW] ADDRESS
//
// With --parent the page's window is made a child of that native window (the
// welcome view's browser area) and shown there; without it the page loads
// with no window shown.
//
// The page's renderer runs in a process of its own inside the browser
// engine's sandbox (namespaces and seccomp); the engine refuses that sandbox
// when run as root unless QTWEBENGINE_DISABLE_SANDBOX=1 is set outside.
// Only pages of the page's own site (its scheme, host and port) are shown;
// a link the user follows anywhere else is handed to the main program
// ("open URL") to open in the user's own browser. Where the page itself
// would go elsewhere (a script's navigation, a redirect, a frame's page) is
// refused and opens nothing. What a page of the site loads into itself from
// other hosts (images, scripts, styles, fetch) does go out, as for any web
// page: the maker's site needs such parts. No downloads, no new windows, no
// dialogs (the page's scripts', a file or colour input's), no file of the
// user's.
//
// The keyboard stays in the main program, which reads the page to a screen
// reader from the page's text and links that this program gives it (a
// screen reader does not follow the window of another program placed in
// the main program's).
//
// Lines the program reads on standard input:
//   size W H       the browser area's new size, in device-independent pixels
//   focus link N   the main program's reading of the page is on the page's
//                  link N (counted as in "content"): show the focus there
//   follow URL     the user chose that link in the main program's reading
// and it ends when standard input closes, so it never outlives the main
// program. Lines it writes on standard output:
//   window ID                   the page's native window, placed in the parent
//   loaded ok | loaded failed   the page has loaded, or could not be loaded
//   content JSON                the loaded page's text and links (see
//                               TWelcomePage::tellContent)
//   open URL                    the user followed a link off the site: the
//                               main program opens it in the user's browser
#include "app/ProgramNames.h"
#include "platform/ForeignWindow.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QUrl>
#include <QWebEngineDownloadRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWindow>

#include <cstdio>

// The browser engine (Chromium, not built with the sanitizers) frees some of
// its own objects with a sized delete of another size and keeps a few
// allocations until the process ends; in a sanitizer build these settings
// keep the sanitizers from stopping the program on the engine's habits.
extern "C" [[gnu::used, gnu::visibility("default")]] const char *__asan_default_options()
{
    return "new_delete_type_mismatch=0:detect_leaks=0";
}

namespace {

void say(const char *line)
{
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The page's own site: the scheme, host and port of the address the program
// was started with (the maker's https site; a local one in tests).
class TSite
{
public:
    explicit TSite(const QUrl &home) : m_home(home) {}

    bool holds(const QUrl &url) const
    {
        return url.scheme() == m_home.scheme() && url.host() == m_home.host() &&
               url.port(defaultPort(url)) == m_home.port(defaultPort(m_home));
    }

private:
    static int defaultPort(const QUrl &url) { return url.scheme() == QLatin1String("https") ? 443 : 80; }

    QUrl m_home;
};

// The script that reads the page's visible text in blocks and runs (see
// TWelcomePage::tellContent).
const char *const ReadContent = R"js(
(function () {
  var blocks = [], runs = null, links = [], size = 0;
  function flush() { if (runs) blocks.push(runs); runs = null; }
  function add(text, address) {
    text = text.replace(/\s+/g, ' ');
    if (!text.trim() || size > 100000) return;
    size += text.length;
    if (!runs) runs = [];
    runs.push(address ? [text, address] : [text]);
  }
  function walk(node) {
    if (node.nodeType === Node.TEXT_NODE) { add(node.data); return; }
    if (node.nodeType !== Node.ELEMENT_NODE) return;
    var style = getComputedStyle(node);
    if (style.display === 'none' || style.visibility === 'hidden' ||
        /^(SCRIPT|STYLE|NOSCRIPT|TEMPLATE)$/.test(node.tagName)) return;
    if (node.tagName === 'A' && node.href) {
      links.push(node);
      add(node.innerText || node.textContent || node.href, node.href);
      return;
    }
    if (node.tagName === 'IMG') { if (node.alt) add(node.alt); return; }
    var block = !/^inline/.test(style.display);
    if (block) flush();
    for (var child = node.firstChild; child; child = child.nextSibling) walk(child);
    if (block) flush();
  }
  if (document.body) walk(document.body);
  flush();
  window.kavreloLinks = links;
  return JSON.stringify(blocks);
})()
)js";

// The engine reports a script's navigation as a followed link too, so the
// page's own click on a link, or its script going elsewhere at any time,
// cannot be told from the user's link by its kind. This script notes, for
// each click the user makes on the page, the address of the link clicked
// (null for a click beside any link). Only the clicks that follow a link
// count: the primary button's, and the middle button's (a link for a new
// window); the secondary button opens a menu and follows nothing. Clicks
// that the page's scripts make are not the user's (not "trusted") and are
// passed over. The note holds only for the navigation the click starts at
// once: it goes when the page cancels the click (no navigation follows),
// with the next navigation elsewhere (TakeClicked), and after a moment
// (ClickHoldsMs) when no navigation came. It runs in a world of its own,
// before the page's scripts: they can neither see nor change what it noted.
const char *const NoteClicks = R"js(
(function () {
  function note(event) {
    if (!event.isTrusted) return;
    var follows = event.type === 'click' ? event.button === 0 : event.button === 1;
    var path = event.composedPath(), address = null;
    for (var i = 0; follows && i < path.length; ++i) {
      var node = path[i];
      if ((node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement) && node.href) {
        address = node.href;
        break;
      }
    }
    var noted = address ? {address: address, at: performance.now()} : null;
    window.kavreloClicked = noted;
    // After the click has gone through the page's handlers.
    if (noted) setTimeout(function () {
      if (event.defaultPrevented && window.kavreloClicked === noted) window.kavreloClicked = null;
    }, 0);
  }
  addEventListener('click', note, true);
  addEventListener('auxclick', note, true);
})()
)js";

// How long after the user's click its navigation may come, in ms.
constexpr int ClickHoldsMs = 2000;

// Takes the note of the user's last click on the page: says whether it was
// on a link to `address` (in the page's own spelling of an address) and
// still holds, so that one click opens one page.
const char *const TakeClicked = R"js(
(function (address, holdsMs) {
  var noted = window.kavreloClicked;
  window.kavreloClicked = null;
  try { address = new URL(address).href; } catch (e) { return false; }
  return !!noted && noted.address === address && performance.now() - noted.at <= holdsMs;
})(%1[0], %2)
)js";

// The largest reading of a page given to the main program, in bytes.
constexpr qsizetype MaxContent = 256 * 1024;

// The page shown: it stays on its site. A link the user follows off the site
// goes to the main program, which opens it in the user's own browser; where
// the page itself would go elsewhere (a redirect, a script's navigation, a
// frame) is refused.
class TWelcomePage : public QWebEnginePage
{
public:
    TWelcomePage(QWebEngineProfile *profile, const TSite &site, QObject *parent)
        : QWebEnginePage(profile, parent), m_site(site)
    {
        // Script opens no windows by itself; a link meant for a new window
        // still comes to createWindow.
        settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        QWebEngineScript noteClicks;
        noteClicks.setName(QStringLiteral("kavreloNoteClicks"));
        noteClicks.setSourceCode(QString::fromLatin1(NoteClicks));
        noteClicks.setInjectionPoint(QWebEngineScript::DocumentCreation);
        noteClicks.setWorldId(QWebEngineScript::ApplicationWorld);
        noteClicks.setRunsOnSubFrames(false);
        scripts().insert(noteClicks);
    }

    // A link the user chose in the main program's reading of the page:
    // shown here when it is on the site, else opened by the main program.
    void follow(const QUrl &url)
    {
        if (m_site.holds(url))
            load(url);
        else
            say(QByteArray("open " + url.toEncoded()).constData());
    }

    // A followed link as the engine reports it, which may be the page's own
    // doing: shown here when it is on the site; opened by the main program
    // only when the user's last click on the page was on a link to just
    // this address, and only once for that click.
    void followClicked(const QUrl &url)
    {
        if (m_site.holds(url)) {
            load(url);
            return;
        }
        const QByteArray address =
            QJsonDocument(QJsonArray{url.toString(QUrl::FullyEncoded)}).toJson(QJsonDocument::Compact);
        runJavaScript(QString::fromLatin1(TakeClicked).arg(QString::fromUtf8(address), QString::number(ClickHoldsMs)),
                      QWebEngineScript::ApplicationWorld, [url](const QVariant &clicked) {
                          if (clicked.toBool())
                              say(QByteArray("open " + url.toEncoded()).constData());
                      });
    }

    // Tells the main program the page's text and links, for its reading of
    // the page: "content" and a JSON array of blocks (headings, paragraphs,
    // list items), each an array of runs, ["text"] or ["text", "address"].
    // The page's scripts cannot see the script that reads it (a world of
    // its own), which keeps the links it found for `focusLink`.
    void tellContent()
    {
        runJavaScript(QString::fromLatin1(ReadContent), QWebEngineScript::ApplicationWorld, [](const QVariant &result) {
            const QByteArray json = result.toString().toUtf8();
            if (!json.isEmpty() && json.size() <= MaxContent)
                say(QByteArray("content " + json).constData());
        });
    }

    // Shows the keyboard focus on the page's link `index` (in the order
    // tellContent gave them), as the main program's reading of it moves.
    void focusLink(int index)
    {
        // The page's own focus ring shows only while its window has the
        // keyboard, which it never has: an outline of our own.
        runJavaScript(QStringLiteral("(function (n) { var a = window.kavreloLinks && kavreloLinks[n];"
                                     " if (!a) return;"
                                     " if (window.kavreloFocused) kavreloFocused.style.outline = '';"
                                     " a.style.outline = '2px solid Highlight'; a.focus();"
                                     " a.scrollIntoView({block: 'nearest'}); window.kavreloFocused = a; })(%1)")
                          .arg(index),
                      QWebEngineScript::ApplicationWorld);
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        if (m_site.holds(url))
            return true;
        // A frame's empty document holds nothing from elsewhere.
        if (!isMainFrame && url.scheme() == QLatin1String("about"))
            return true;
        if (type == NavigationTypeLinkClicked && isMainFrame)
            followClicked(url);
        return false;
    }

    // The page's scripts show no dialogs: they would be windows of their
    // own in this program's name, above the main program's, where a page
    // could ask for anything (a password in a prompt). An alert is passed
    // over, a question is answered "no" and a prompt cancelled.
    void javaScriptAlert(const QUrl &, const QString &) override {}
    bool javaScriptConfirm(const QUrl &, const QString &) override { return false; }
    bool javaScriptPrompt(const QUrl &, const QString &, const QString &, QString *) override { return false; }

    // No file of the user's leaves through the page: a file input (or a
    // script's file picker) is answered with no files, and no dialog shows.
    QStringList chooseFiles(FileSelectionMode, const QStringList &, const QStringList &) override { return {}; }

    // Never a window of its own: a link meant for a new window is caught
    // by a page that is never shown and followed as any other link.
    QWebEnginePage *createWindow(WebWindowType) override;

private:
    TSite m_site;
};

// Takes the first address a new window was to show, hands a followed link to
// the page that asked for the window, and goes.
class TNewWindowCatcher : public QWebEnginePage
{
public:
    TNewWindowCatcher(TWelcomePage *opener) : QWebEnginePage(opener->profile(), opener), m_opener(opener) {}

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool) override
    {
        if (type == NavigationTypeLinkClicked)
            m_opener->followClicked(url);
        deleteLater();
        return false;
    }

private:
    TWelcomePage *m_opener;
};

QWebEnginePage *TWelcomePage::createWindow(WebWindowType)
{
    return new TNewWindowCatcher(this);
}

// This program shows no dialog: the engine's own user interface opens one
// for some of what a page asks (a colour input's colour chooser), a window
// of its own in this program's name. Every dialog is kept off the screen
// as it would show and rejected (the page's input keeps its value).
class TNoDialogs : public QObject
{
protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto *dialog = qobject_cast<QDialog *>(object); dialog && dialog->isWindow()) {
                dialog->setAttribute(Qt::WA_DontShowOnScreen);
                // Not here: the dialog is in the middle of being shown.
                QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
            }
        }
        return QObject::eventFilter(object, event);
    }
};

// A page inside the main program's window, which keeps the keyboard.
class TWelcomeBrowser : public QWebEngineView
{
public:
    using QWebEngineView::QWebEngineView;

    // Puts the page's window inside the native window `host` (the main
    // program's) and shows it there.
    void embedIn(QWindow *host)
    {
        m_host = host;
        setWindowFlags(Qt::FramelessWindowHint);
        // The page appears without taking the keyboard from the main window.
        setAttribute(Qt::WA_ShowWithoutActivating);
        resize(host->size());
        show();
        placeInHost();
    }

protected:
    bool event(QEvent *event) override
    {
        // The engine's first frame makes Qt create the window anew (for
        // OpenGL), as a top-level one: put it back.
        if (event->type() == QEvent::WinIdChange && m_host)
            QMetaObject::invokeMethod(this, [this] { placeInHost(); }, Qt::QueuedConnection);
        return QWebEngineView::event(event);
    }

private:
    void placeInHost()
    {
        QWindow *window = windowHandle();
        if (!window || window->parent() == m_host)
            return;
        window->setParent(m_host);
        window->setPosition(0, 0);
        // The keyboard stays with the main program, wherever the pointer is.
        m_foreignWindow->passKeysOn(winId());
        say(QByteArray("window " + QByteArray::number(static_cast<qulonglong>(winId()))).constData());
    }

    QWindow *m_host = nullptr;
    std::unique_ptr<platform::ForeignWindow> m_foreignWindow = platform::ForeignWindow::create();
};

// The screen reader's view of this program: the page is the one child of
// the application. Qt lists only windows without a parent window there, and
// the page's window has one (the main program's).
class TWelcomeAccessible : public QAccessibleApplication
{
public:
    static inline QWidget *page = nullptr;

    int childCount() const override { return page ? 1 : 0; }
    QAccessibleInterface *child(int index) const override
    {
        return index == 0 && page ? QAccessible::queryAccessibleInterface(page) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child && page && child->object() == page ? 0 : -1;
    }
};

QAccessibleInterface *accessibleApplication(const QString &, QObject *object)
{
    return object == qApp ? new TWelcomeAccessible : nullptr;
}

} // namespace

int main(int argc, char *argv[])
{
    // No graphics process: the page is drawn in software. The renderer runs
    // in its own sandboxed process; a page that crashes it ends only that
    // process, and this program then reports the page as failed.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu " + qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"));
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // A dialog of the desktop's own (GTK's colour chooser) would show before
    // Qt's dialog object does, out of reach of TNoDialogs.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication app(argc, argv);
    TNoDialogs noDialogs;
    app.installEventFilter(&noDialogs);
    QApplication::setApplicationName(QStringLiteral("KavreloWelcome"));
    QApplication::setApplicationDisplayName(AppTitle);

    QStringList args = QApplication::arguments().mid(1);
    WId parent = 0;
    if (args.size() >= 2 && args.first() == QLatin1String("--parent")) {
        bool ok = false;
        parent = static_cast<WId>(args.at(1).toULongLong(&ok));
        if (!ok) {
            std::fprintf(stderr, "KavreloWelcome: \"%s\" is no window\n", qPrintable(args.at(1)));
            return 2;
        }
        args = args.mid(2);
    }
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: KavreloWelcome [--parent WINDOW] ADDRESS\n");
        return 2;
    }

    // Off the record: the page leaves nothing behind in the user's folders.
    QWebEngineProfile profile;
    // Nothing is saved from the page.
    QObject::connect(&profile, &QWebEngineProfile::downloadRequested, [](QWebEngineDownloadRequest *download) {
        download->cancel();
    });
    const QUrl home(args.first());
    TWelcomeBrowser view;
    view.setPage(new TWelcomePage(&profile, TSite(home), &view));
    view.setAccessibleName(QStringLiteral("Välkommen"));
    // The outcome of loading a page of the site (an address refused above
    // ends as a stopped load of that address).
    auto *page = static_cast<TWelcomePage *>(view.page());
    QObject::connect(page, &QWebEnginePage::loadingChanged, [page, site = TSite(home)](const QWebEngineLoadingInfo &info) {
        if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
            say("loaded ok");
            page->tellContent();
        } else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus && site.holds(info.url())) {
            say("loaded failed");
        }
    });
    // A renderer that crashed or was killed leaves no page to show.
    QObject::connect(page, &QWebEnginePage::renderProcessTerminated,
                     [](QWebEnginePage::RenderProcessTerminationStatus status) {
                         if (status != QWebEnginePage::NormalTerminationStatus)
                             say("loaded failed");
                     });

    if (parent) {
        TWelcomeAccessible::page = &view;
        QAccessible::installFactory(accessibleApplication);
        // The main program's window, held until this process ends.
        view.embedIn(QWindow::fromWinId(parent));
    }

    QFile input;
    input.open(stdin, QIODevice::ReadOnly | QIODevice::Unbuffered);
    QSocketNotifier notifier(0, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const qint64 got = input.read(buffer, sizeof buffer);
        if (got <= 0) {
            notifier.setEnabled(false);
            QApplication::quit();
            return;
        }
        pending.append(buffer, got);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QList<QByteArray> words = pending.left(end).trimmed().split(' ');
            pending.remove(0, end + 1);
            if (words.size() == 3 && words.at(0) == "size") {
                view.resize(words.at(1).toInt(), words.at(2).toInt());
            } else if (words.size() == 2 && words.at(0) == "follow") {
                page->follow(QUrl::fromEncoded(words.at(1), QUrl::StrictMode));
            } else if (words.size() == 3 && words.at(0) == "focus" && words.at(1) == "link") {
                page->focusLink(words.at(2).toInt());
            }
        }
    });

    view.load(home);
    return QApplication::exec();
}
