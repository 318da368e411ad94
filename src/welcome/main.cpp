// KavreloWelcome: shows one web page for the main program's welcome view.
//
//   KavreloWelcome [--parent WINDOW] ADDRESS
//
// With --parent the page's window is made a child of that native window (the
// welcome view's browser area) and shown there; without it the page loads
// with no window shown.
//
// Lines the program reads on standard input:
//   size W H       the browser area's new size, in device-independent pixels
//   focus first    the main program gave the page's window the keyboard
//                  after a Tab: focus the page's first element
//   focus last     the same after Shift+Tab: focus its last element
// and it ends when standard input closes, so it never outlives the main
// program. Lines it writes on standard output:
//   window ID                   the page's native window, placed in the parent
//   loaded ok | loaded failed   the page has loaded, or could not be loaded
//   focus next | focus prev     the keyboard focus leaves the page (Tab past
//                               its last or Shift+Tab before its first link)
#include "app/ProgramNames.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QUrl>
#include <QWebEnginePage>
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

// A page inside the main program's window. It tells the main program when
// the focus leaves the page, so that Tab goes on to the main window's next
// control instead of circling inside the page.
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
    bool focusNextPrevChild(bool next) override
    {
        if (!m_host)
            return QWebEngineView::focusNextPrevChild(next);
        say(next ? "focus next" : "focus prev");
        return true;
    }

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
        // The main program gives this window the keyboard when Tab comes in.
        say(QByteArray("window " + QByteArray::number(static_cast<qulonglong>(winId()))).constData());
    }

    QWindow *m_host = nullptr;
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
    // The whole engine in this one process and no graphics process: some
    // 60 MB less than the engine's usual three to five processes. A page
    // that crashes the engine ends only this program; the main program then
    // shows its local welcome text.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            "--single-process --disable-gpu " + qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"));
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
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
    TWelcomeBrowser view;
    view.setPage(new QWebEnginePage(&profile, &view));
    view.setAccessibleName(QStringLiteral("Välkommen"));
    QObject::connect(&view, &QWebEngineView::loadFinished, [](bool ok) { say(ok ? "loaded ok" : "loaded failed"); });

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
            } else if (words.size() == 2 && words.at(0) == "focus") {
                // The main program has given this window the keyboard.
                view.setFocus(words.at(1) == "last" ? Qt::BacktabFocusReason : Qt::TabFocusReason);
            }
        }
    });

    view.load(QUrl(args.first()));
    return QApplication::exec();
}
