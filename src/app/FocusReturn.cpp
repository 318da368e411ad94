#include "app/FocusReturn.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>
#include <QWidget>
#include <QWindow>

TFocusReturn::TFocusReturn(QObject *AParent) : QObject(AParent)
{
    setObjectName(QStringLiteral("focusReturn"));
}

TFocusReturn *TFocusReturn::instance()
{
    static QPointer<TFocusReturn> single;
    if (!single && qApp) {
        single = new TFocusReturn(qApp);
        qApp->installEventFilter(single);
    }
    return single;
}

void TFocusReturn::install()
{
    instance();
}

void TFocusReturn::afterChooser(QWidget *AWindow)
{
    TFocusReturn *self = instance();
    if (!self || !AWindow)
        return;
    self->m_afterChooser = AWindow->window();
    self->tellWhenActive(AWindow->window());
}

QAccessibleInterface *TFocusReturn::focusedAccessible(QWidget *AWidget)
{
    QAccessibleInterface *widget = QAccessible::queryAccessibleInterface(AWidget);
    if (!widget)
        return nullptr;
    QAccessibleInterface *item = widget->focusChild();
    return item ? item : widget;
}

bool TFocusReturn::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
        // The first menu to open remembers the widget it opens over; a
        // submenu keeps that.
        if (qobject_cast<QMenu *>(watched) && !m_underMenu)
            m_underMenu = QApplication::focusWidget();
        break;
    case QEvent::Hide:
        // Qt gives the focus back once the menu is gone; the action chosen
        // (if any) runs after this, so its outcome is spoken after the focus.
        if (qobject_cast<QMenu *>(watched))
            QTimer::singleShot(0, this, &TFocusReturn::menuClosed);
        break;
    case QEvent::WindowActivate:
        // The window system makes the window a chooser returned to active
        // in its own time: the focus is told (again) once it has.
        if (watched == m_afterChooser && event->spontaneous())
            tellWhenActive(m_afterChooser);
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return dropRepeatedEnter(watched, event);
    default:
        break;
    }
    return false;
}

bool TFocusReturn::dropRepeatedEnter(QObject *watched, QEvent *event)
{
    if (!m_afterChooser || !watched->isWidgetType() || static_cast<QWidget *>(watched)->window() != m_afterChooser)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    if (key->isAutoRepeat() && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter))
        return event->type() == QEvent::KeyPress;
    // A key of this window's own: the chooser's keys are over.
    if (!key->isAutoRepeat())
        m_afterChooser = nullptr;
    return false;
}

void TFocusReturn::menuClosed()
{
    if (QApplication::activePopupWidget())
        return;
    QWidget *under = m_underMenu;
    m_underMenu = nullptr;
    // Focus that moved elsewhere (an action opened a window, or moved it)
    // was told by Qt itself; only the focus handed back silently is told.
    QWidget *focus = QApplication::focusWidget();
    if (under && focus == under)
        tellWhenActive(focus->window());
}

void TFocusReturn::tellWhenActive(QWidget *AWindow)
{
    m_window = AWindow;
    m_waits = 0;
    // At once when it can be: the outcome of a menu's entry is announced
    // in the next turn of the event loop, and must come after the focus.
    if (!m_waitScheduled)
        tell();
}

void TFocusReturn::tell()
{
    m_waitScheduled = false;
    QWidget *window = m_window;
    if (!window || !window->isVisible())
        return;
    // A screen reader speaks the focus of the active window only; until the
    // window system has made it so, the focus waits a little.
    const bool active = window->isActiveWindow() && QGuiApplication::focusWindow()
                        && QGuiApplication::focusWindow() == window->windowHandle();
    if (!active) {
        if (m_waits++ < MaxWaits) {
            m_waitScheduled = true;
            QTimer::singleShot(WaitStepMs, this, &TFocusReturn::tell);
        }
        return;
    }
    m_window = nullptr;
    QWidget *focus = window->focusWidget();
    if (!focus || !focus->hasFocus())
        return;
    if (QAccessibleInterface *focused = focusedAccessible(focus)) {
        QAccessibleEvent told(focused, QAccessible::Focus);
        QAccessible::updateAccessibility(&told);
    }
}
