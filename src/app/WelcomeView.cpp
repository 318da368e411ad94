#include "app/WelcomeView.h"

#include "app/EnterPresses.h"
#include "platform/ForeignWindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedLayout>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <utility>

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

// A mail address from the page as the mail client gets it: the addressees
// and only the fields of a plain message (copy, subject, text). Mail clients
// take more fields, some of them files to attach, which a page must not
// choose for the user.
QString plainMailAddress(const QUrl &url)
{
    static const QStringList kept = {QStringLiteral("cc"), QStringLiteral("subject"), QStringLiteral("body")};
    QStringList fields;
    for (const auto &[name, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        const QString field = name.toLower();
        if (kept.contains(field))
            fields << field + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value));
    }
    QString address = QStringLiteral("mailto:") + url.path(QUrl::FullyEncoded);
    if (!fields.isEmpty())
        address += QLatin1Char('?') + fields.join(QLatin1Char('&'));
    return address;
}

// The page's text as a widget's label: an "&" shows as itself and makes no
// keyboard shortcut of the main window (a page must not take the user's
// keys). A plain-text QLabel without a buddy takes none; a button does.
QString asLabel(const QString &pageText)
{
    return QString(pageText).replace(QLatin1Char('&'), QLatin1String("&&"));
}
} // namespace

// A link of the page in its reading: a button named by the link's text,
// followed with Return as a link of a web page is, or with Space as a button.
class TReadingLink : public QPushButton
{
public:
    TReadingLink(const QString &text, QWidget *parent) : QPushButton(asLabel(text), parent)
    {
        setFlat(true);
        setAccessibleName(text);
        setStyleSheet(QStringLiteral("text-align: left;"));
        TEnterPresses::install(this);
    }

    std::function<void()> onFocus;

protected:
    void focusInEvent(QFocusEvent *event) override
    {
        QPushButton::focusInEvent(event);
        if (onFocus)
            onFocus();
    }
};

// The native window that the browser program's window is placed in. Under
// the page's window, unseen, lies the view's reading of the page: its text
// blocks as labels and its links as buttons, which the keyboard reaches with
// Tab and a screen reader reads (it does not follow the window of another
// program placed in ours).
class TBrowserArea : public QWidget
{
public:
    // `resized` runs when the area's size changes.
    TBrowserArea(QWidget *parent, std::function<void()> resized)
        : QWidget(parent), m_resized(std::move(resized)), m_scroll(new QScrollArea(this))
    {
        setObjectName(QStringLiteral("Browser"));
        setAttribute(Qt::WA_NativeWindow);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_scroll);
        m_scroll->setFrameShape(QFrame::NoFrame);
        m_scroll->setWidgetResizable(true);
        m_scroll->setFocusPolicy(Qt::NoFocus);
        clear();
    }

    // An empty reading, to be filled.
    QWidget *clear()
    {
        auto *reading = new QWidget;
        reading->setObjectName(QStringLiteral("pageReading"));
        reading->setAccessibleName(QStringLiteral("Välkommen"));
        (new QVBoxLayout(reading))->setAlignment(Qt::AlignTop);
        delete m_scroll->takeWidget();
        m_scroll->setWidget(reading);
        return reading;
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        m_resized();
    }

private:
    std::function<void()> m_resized;
    QScrollArea *m_scroll;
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
    // Read with the arrow keys, as any text: a caret moves through it.
    m_localText->setTextInteractionFlags(Qt::TextBrowserInteraction | Qt::TextSelectableByKeyboard);
    m_localText->setAccessibleName(QStringLiteral("Välkommen till Kavrelo Viziredova"));
    m_stack->addWidget(m_localText);
}

TWelcomeView::~TWelcomeView()
{
    // Every browser is killed with its QProcess, also an earlier one still
    // given time to end after a hide. Their ends must not call back into a
    // view that is being destroyed.
    for (QProcess *browser : findChildren<QProcess *>(Qt::FindDirectChildrenOnly)) {
        disconnect(browser, nullptr, this, nullptr);
        delete browser;
    }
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
            m_area = new TBrowserArea(this, [this] { tellBrowser(areaSize()); });
            m_stack->addWidget(m_area);
        }
        m_area->clear();
        m_reading.clear();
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
        } else if (line.startsWith("open ")) {
            openElsewhere(line.mid(5));
        } else if (line.startsWith("content ") && m_area) {
            showReading(line.mid(8));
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
    // A link followed elsewhere leaves this page where it is.
    m_followed = false;
    const QUrl url = QUrl::fromEncoded(address, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!m_openUrl || !url.isValid() || url.isRelative())
        return;
    if (scheme == QLatin1String("https") || scheme == QLatin1String("http"))
        m_openUrl(url.toString(QUrl::FullyEncoded));
    else if (scheme == QLatin1String("mailto"))
        m_openUrl(plainMailAddress(url));
}

void TWelcomeView::showReading(const QByteArray &json)
{
    // A focusable label for each block's text and a button for each of its
    // links, all plain text: nothing from the page is read as markup.
    // A page followed from its reading keeps the keyboard in the reading.
    // A page that loads again (one that reloads itself) mostly reads the
    // same: the reading stays as it is, and the keyboard where it was. A
    // link the user followed is read from the top, whatever it reads.
    const bool followed = std::exchange(m_followed, false);
    if (json == m_reading && !followed)
        return;
    m_reading = json;
    const bool hadFocus = m_area->isAncestorOf(QApplication::focusWidget());
    QWidget *reading = m_area->clear();
    // The top of a long page: every part is a widget of the main window.
    int links = 0;
    int texts = 0;
    for (const QJsonValue &block : QJsonDocument::fromJson(json).array()) {
        QString text;
        QList<QPair<QString, QUrl>> blockLinks;
        bool textBesideLinks = false;
        for (const QJsonValue &value : block.toArray()) {
            const QJsonArray run = value.toArray();
            const QString part = run.at(0).toString();
            text += part;
            const QUrl address(run.at(1).toString(), QUrl::StrictMode);
            if (run.size() >= 2 && address.isValid())
                blockLinks.append({part.simplified(), address});
            else if (!part.trimmed().isEmpty())
                textBesideLinks = true;
        }
        if (textBesideLinks && texts < MaxReadingParts) {
            ++texts;
            auto *label = new QLabel(text.simplified(), reading);
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            label->setTextInteractionFlags(Qt::TextSelectableByKeyboard);
            label->setFocusPolicy(Qt::StrongFocus);
            reading->layout()->addWidget(label);
            // At once, not at the layout's queued show: the reading is
            // there for the keyboard as soon as it is made.
            label->show();
        }
        for (const auto &[name, address] : blockLinks) {
            if (links == MaxReadingParts)
                break;
            auto *link = new TReadingLink(name, reading);
            const int index = links++;
            connect(link, &QPushButton::clicked, this, [this, address] {
                m_followed = true;
                tellBrowser("follow " + address.toEncoded());
            });
            // The page shows the focus where its reading is.
            link->onFocus = [this, index] { tellBrowser("focus link " + QByteArray::number(index)); };
            reading->layout()->addWidget(link);
            link->show();
        }
    }
    const QList<QWidget *> parts = reading->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    if (hadFocus && !parts.isEmpty())
        parts.first()->setFocus(Qt::OtherFocusReason);
}

void TWelcomeView::showLocalText()
{
    m_stack->setCurrentWidget(m_localText);
}
