#include "app/Announcer.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGuiApplication>
#include <QTimer>

namespace {

class TAnnouncerAccessible : public QAccessibleWidget
{
public:
    explicit TAnnouncerAccessible(QWidget *AWidget) : QAccessibleWidget(AWidget, QAccessible::Notification) {}
};

QAccessibleInterface *AnnouncerAccessibleFactory(const QString &AClassName, QObject *AObject)
{
    if (AClassName == QLatin1String("TAnnouncer") && AObject && AObject->isWidgetType())
        return new TAnnouncerAccessible(static_cast<QWidget *>(AObject));
    return nullptr;
}

} // namespace

TAnnouncer::TAnnouncer(QWidget *AWindow) : QWidget(AWindow)
{
    static const bool installed = [] {
        QAccessible::installFactory(AnnouncerAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
    setObjectName(QStringLiteral("announcer"));
    // One pixel in the corner that paints nothing and takes no input or focus.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(0, 0, 1, 1);
    hide();
}

void TAnnouncer::announce(const QString &AText)
{
    const QString text = AText.trimmed();
    if (text.isEmpty())
        return;
    if (m_pending.isEmpty() && m_waits == 0)
        QTimer::singleShot(0, this, &TAnnouncer::flush);
    m_pending.append(text);
}

void TAnnouncer::flush()
{
    if (m_pending.isEmpty())
        return;
    // A screen reader speaks only while one of the program's windows has the
    // focus. The focus may be away for a moment (a question box closing, the
    // welcome view starting its browser): the text then waits a little for it.
    if (!window()->isActiveWindow() && !QGuiApplication::focusWindow()) {
        if (QGuiApplication::applicationState() == Qt::ApplicationActive && m_waits < MaxWaits) {
            ++m_waits;
            QTimer::singleShot(WaitStepMs, this, &TAnnouncer::flush);
        } else {
            m_pending.clear();
            m_waits = 0;
        }
        return;
    }
    m_waits = 0;
    QStringList texts;
    texts.swap(m_pending);
    texts.removeDuplicates();
    for (QString &text : texts) {
        if (!text.back().isPunct())
            text += QLatin1Char('.');
    }
    m_lastSpoken = texts.join(QLatin1Char(' '));
    // A screen reader speaks a notification when it appears: hide it, give it
    // the new text, show it again.
    hide();
    setAccessibleName(m_lastSpoken);
    show();
    raise();
    emit spoken(m_lastSpoken);
}

void TAnnouncer::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
}
