#include "app/WelcomeView.h"

#include "platform/ForeignWindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QProcess>
#include <QStackedLayout>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>

#ifndef KAVRELO_LIBEXEC_FROM_BIN
#define KAVRELO_LIBEXEC_FROM_BIN "../libexec/kavrelo"
#endif

namespace {
const char *const LocalWelcome =
    "<div style='font-family: sans-serif; margin: 40px;'>"
    "<h1 style='font-size: 26px;'>Välkommen till Kavrelo Viziredova</h1>"
    "<p style='font-size: 16px;'>Talböcker på minneskort med ett enda klick.</p>"
    "<p style='font-size: 16px;'>Inga nedladdade böcker hittades i nedladdningsmappen. "
    "Ladda ned talböcker från MTM till nedladdningsmappen så visas de här.</p>"
    "</div>";

// How long a browser that was asked to end may take before it is killed.
constexpr int BrowserEndGraceMs = 3000;
} // namespace

// The native window that the browser program's window is placed in. The
// keyboard focus passes in and out of the page through it: coming here it
// goes on into the page, and when the page lets it go (Tab past the last
// link) it goes on to the main window's next control.
class TBrowserArea : public QWidget
{
public:
    // `focusIn` runs when the focus comes here (true: backwards, Shift+Tab);
    // `resized` when the area's size changes.
    TBrowserArea(QWidget *parent, std::function<void(bool backwards)> focusIn, std::function<void()> resized)
        : QWidget(parent), m_focusIn(std::move(focusIn)), m_resized(std::move(resized))
    {
        setObjectName(QStringLiteral("Browser"));
        setAccessibleName(QStringLiteral("Välkommen"));
        setAttribute(Qt::WA_NativeWindow);
        setFocusPolicy(Qt::StrongFocus);
    }

    // The page let the focus go: on to the main window's next (or previous) control.
    void passFocus(bool next) { focusNextPrevChild(next); }

protected:
    void focusInEvent(QFocusEvent *event) override
    {
        QWidget::focusInEvent(event);
        m_focusIn(event->reason() == Qt::BacktabFocusReason);
    }

    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        m_resized();
    }

private:
    std::function<void(bool)> m_focusIn;
    std::function<void()> m_resized;
};

TWelcomeView::TWelcomeView(const QString &address, bool embedBrowser, std::function<void(const QString &)> openUrl,
                           QWidget *parent)
    : QWidget(parent), m_address(address), m_embedBrowser(embedBrowser), m_openUrl(std::move(openUrl)),
      m_browserProgram(DefaultBrowserProgram()),
      m_foreignWindow(platform::ForeignWindow::create())
{
    setObjectName(QStringLiteral("FWelcomeView"));
    setAccessibleName(QStringLiteral("Välkommen"));
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_localText = new QTextBrowser(this);
    m_localText->setObjectName(QStringLiteral("localWelcome"));
    m_localText->setFrameShape(QFrame::NoFrame);
    m_localText->setHtml(QString::fromUtf8(LocalWelcome));
    m_localText->setAccessibleName(QStringLiteral("Välkommen till Kavrelo Viziredova"));
    m_stack->addWidget(m_localText);
}

TWelcomeView::~TWelcomeView()
{
    // The browser is killed with its QProcess; it would end by itself once
    // its input closes.
    delete m_browser;
}

QString TWelcomeView::DefaultBrowserProgram()
{
    const QDir programDir(QCoreApplication::applicationDirPath());
    const QString name = QStringLiteral("KavreloWelcome");
    for (const QString &candidate :
         {programDir.filePath(name), programDir.filePath(QStringLiteral(KAVRELO_LIBEXEC_FROM_BIN "/") + name)}) {
        if (QFileInfo(candidate).isExecutable())
            return QDir::cleanPath(candidate);
    }
    return QString();
}

bool TWelcomeView::showsLocalText() const
{
    return m_stack->currentWidget() == m_localText;
}

void TWelcomeView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A window coming back from the minimized state shows the page it had.
    if (!event->spontaneous())
        FormShow();
}

void TWelcomeView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        stopBrowser();
}

void TWelcomeView::FormShow()
{
    ++m_navigations;
    stopBrowser();
    showLocalText();
    if (m_embedBrowser && !m_browserProgram.isEmpty())
        startBrowser();
}

void TWelcomeView::startBrowser()
{
    // A window of another program can be placed inside ours only on X11; the
    // offscreen platform has no windows at all, and the page loads unseen.
    const bool embed = m_foreignWindow->canEmbed();
    if (!embed && QGuiApplication::platformName() != QLatin1String("offscreen"))
        return;

    QStringList arguments;
    if (embed) {
        if (!m_area) {
            m_area = new TBrowserArea(
                this,
                [this](bool backwards) {
                    // The keyboard goes to the page's window, then into the page.
                    if (m_browserWindow && m_foreignWindow->focus(m_browserWindow))
                        tellBrowser(backwards ? "focus last" : "focus first");
                },
                [this] { tellBrowser(areaSize()); });
            m_stack->addWidget(m_area);
        }
        arguments << QStringLiteral("--parent") << QString::number(m_area->winId());
    }
    arguments << m_address;

    auto *browser = new QProcess(this);
    m_browser = browser;
    m_browserWindow = 0;
    m_output.clear();
    browser->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(browser, &QProcess::readyReadStandardOutput, this, [this, browser] {
        if (browser == m_browser)
            readBrowser();
    });
    // A browser that ends by itself (a crash, a kill) leaves the local text.
    const auto ended = [this, browser] {
        if (browser == m_browser) {
            m_browser = nullptr;
            showLocalText();
        }
        browser->deleteLater();
    };
    connect(browser, &QProcess::finished, this, ended);
    connect(browser, &QProcess::errorOccurred, this, [ended](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) // every other end also comes as finished
            ended();
    });
    browser->start(m_browserProgram, arguments);
    if (m_area)
        tellBrowser(areaSize());
}

QByteArray TWelcomeView::areaSize() const
{
    return "size " + QByteArray::number(m_area->width()) + ' ' + QByteArray::number(m_area->height());
}

void TWelcomeView::stopBrowser()
{
    QProcess *browser = m_browser;
    if (!browser)
        return;
    m_browser = nullptr;
    showLocalText();
    // Its input closing ends the browser; one that does not end is killed.
    browser->closeWriteChannel();
    QTimer::singleShot(BrowserEndGraceMs, browser, [browser] { browser->kill(); });
}

void TWelcomeView::readBrowser()
{
    m_output += m_browser->readAllStandardOutput();
    for (qsizetype end = m_output.indexOf('\n'); end >= 0; end = m_output.indexOf('\n')) {
        const QByteArray line = m_output.left(end).trimmed();
        m_output.remove(0, end + 1);
        if (line == "loaded ok") {
            if (m_area)
                m_stack->setCurrentWidget(m_area);
        } else if (line == "loaded failed") {
            stopBrowser();
        } else if (line.startsWith("window ")) {
            m_browserWindow = static_cast<WId>(line.mid(7).toULongLong());
        } else if (line.startsWith("open ")) {
            openElsewhere(line.mid(5));
        } else if ((line == "focus next" || line == "focus prev") && m_area) {
            // The keyboard comes back to our window, then on to the next control.
            m_foreignWindow->focus(window()->winId());
            m_area->passFocus(line == "focus next");
        }
        if (!m_browser)
            return;
    }
}

void TWelcomeView::tellBrowser(const QByteArray &line)
{
    if (m_browser && m_browser->state() != QProcess::NotRunning)
        m_browser->write(line + '\n');
}

void TWelcomeView::openElsewhere(const QByteArray &address)
{
    // The browser shows pages from outside: only a web or mail address goes
    // on to the shell, never a file or a program.
    const QUrl url = QUrl::fromEncoded(address, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!m_openUrl || !url.isValid() || url.isRelative() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http") && scheme != QLatin1String("mailto")))
        return;
    m_openUrl(url.toString(QUrl::FullyEncoded));
}

void TWelcomeView::showLocalText()
{
    m_stack->setCurrentWidget(m_localText);
}
