#include "app/WelcomeView.h"

#include <QStackedLayout>
#include <QTextBrowser>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace {
const char *const LocalWelcome =
    "<div style='font-family: sans-serif; margin: 40px;'>"
    "<h1 style='font-size: 26px;'>Välkommen till Kavrelo Viziredova</h1>"
    "<p style='font-size: 16px;'>Talböcker på minneskort med ett enda klick.</p>"
    "<p style='font-size: 16px;'>Inga nedladdade böcker hittades i nedladdningsmappen. "
    "Ladda ned talböcker från MTM till nedladdningsmappen så visas de här.</p>"
    "</div>";
} // namespace

TWelcomeView::TWelcomeView(const QString &address, bool embedBrowser, QWidget *parent)
    : QWidget(parent), m_address(address), m_embedBrowser(embedBrowser)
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
    // The page must go before the profile it was made with.
    delete m_browser;
}

bool TWelcomeView::showsLocalText() const
{
    return m_stack->currentWidget() == m_localText;
}

void TWelcomeView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    FormShow();
}

void TWelcomeView::FormShow()
{
    ++m_navigations;
    if (!m_embedBrowser) {
        showLocalText();
        return;
    }
    if (!m_browser) {
        // Off the record: the page leaves nothing behind in the user's folders.
        auto *profile = new QWebEngineProfile(this);
        m_browser = new QWebEngineView(this);
        m_browser->setObjectName(QStringLiteral("Browser"));
        m_browser->setPage(new QWebEnginePage(profile, m_browser));
        m_browser->setAccessibleName(QStringLiteral("Välkommen"));
        connect(m_browser, &QWebEngineView::loadFinished, this, [this](bool ok) {
            if (!ok)
                showLocalText();
        });
        m_stack->addWidget(m_browser);
    }
    m_stack->setCurrentWidget(m_browser);
    m_browser->load(QUrl(m_address));
}

void TWelcomeView::showLocalText()
{
    m_stack->setCurrentWidget(m_localText);
}
