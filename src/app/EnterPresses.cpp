/*
 * Makes a plain Enter press a watched button as Space would. install() gives the button a filter
 * that the button owns, and eventFilter() consumes each Enter press it acts on.
 */
#include "app/EnterPresses.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QToolButton>

void TEnterPresses::install(QAbstractButton *AButton)
{
    AButton->installEventFilter(new TEnterPresses(AButton));
}

bool TEnterPresses::isEnter(const QEvent *AEvent)
{
    if (AEvent->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<const QKeyEvent *>(AEvent);
    // The keypad flag is masked off so that the keypad's Enter still counts as plain, while Shift,
    // Ctrl or Alt with Enter does not.
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier;
}

bool TEnterPresses::eventFilter(QObject *watched, QEvent *event)
{
    auto *button = qobject_cast<QAbstractButton *>(watched);
    // A disabled button, and any other event, is passed on untouched.
    if (!button || !isEnter(event) || !button->isEnabled())
        return QObject::eventFilter(watched, event);
    auto *tool = qobject_cast<QToolButton *>(button);
    if (tool && tool->menu() && tool->popupMode() == QToolButton::InstantPopup)
        tool->showMenu();
    else
        button->animateClick();
    return true;
}
