#include "app/WelcomeView.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QProcess>
#include <QStackedLayout>
#include <QTextBrowser>
#include <QTimer>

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
    TBrowserArea(QWidget *parent, std::function<void(const QByteArray &)> tell)
        : QWidget(parent), m_tell(std::move(tell))
    {
        setObjectName(QStringLiteral("Browser"));
        setAccessibleName(QStringLiteral("Välkommen"));
        setAttribute(Qt::WA_NativeWindow);
        setFocusPolicy(Qt::StrongFocus);
    }

    void passFocus(bool next)
    {
        window()->activateWindow();
        focusNextPrevChild(next);
    }

protected:
    void focusInEvent(QFocusEvent *event) override
    {
        QWidget::focusInEvent(event);
        m_tell(event->reason() == Qt::BacktabFocusReason ? "focus last" : "focus first");
    }

    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        m_tell("size " + QByteArray::number(width()) + ' ' + QByteArray::number(height()));
    }

private:
    std::function<void(const QByteArray &)> m_tell;
};

TWelcomeView::TWelcomeView(const QString &address, bool embedBrowser, QWidget *parent)
    : QWidget(parent), m_address(address), m_embedBrowser(embedBrowser), m_browserProgram(DefaultBrowserProgram())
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
    const QString platform = QGuiApplication::platformName();
    const bool embed = platform == QLatin1String("xcb");
    if (!embed && platform != QLatin1String("offscreen"))
        return;

    QStringList arguments;
    if (embed) {
        if (!m_area) {
            m_area = new TBrowserArea(this, [this](const QByteArray &line) { tellBrowser(line); });
            m_stack->addWidget(m_area);
        }
        arguments << QStringLiteral("--parent") << QString::number(m_area->winId());
    }
    arguments << m_address;

    auto *browser = new QProcess(this);
    m_browser = browser;
    m_output.clear();
    browser->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(browser, &QProcess::readyReadStandardOutput, this, [this, browser] {
        if (browser == m_browser)
            readBrowser();
    });
    connect(browser, &QProcess::finished, this, [this, browser] {
        if (browser == m_browser) {
            m_browser = nullptr;
            showLocalText();
        }
        browser->deleteLater();
    });
    connect(browser, &QProcess::errorOccurred, this, [this, browser](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return; // a crash or a kill also ends in finished
        if (browser == m_browser) {
            m_browser = nullptr;
            showLocalText();
        }
        browser->deleteLater();
    });
    browser->start(m_browserProgram, arguments);
    if (m_area)
        tellBrowser("size " + QByteArray::number(m_area->width()) + ' ' + QByteArray::number(m_area->height()));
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
        } else if ((line == "focus next" || line == "focus prev") && m_area) {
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

void TWelcomeView::showLocalText()
{
    m_stack->setCurrentWidget(m_localText);
}
