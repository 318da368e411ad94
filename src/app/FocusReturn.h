#pragma once

#include <QObject>
#include <QPointer>

class QAccessibleInterface;
class QWidget;

// Tells a screen reader where the keyboard focus is when it comes back from
// a menu or a chooser.
//
// Qt hands the focus back to the widget under a pop-up menu that closes with
// a bare focus-in event, and no accessibility event says so: a screen reader
// keeps the closed menu's item as its focus, says nothing, and loses or
// misplaces what the program says next. A window that a modal chooser
// returns to is made active again by the window system some time later, and
// a focus event sent before that is not spoken. So, for every menu of the
// program that closes onto the widget it opened over, and for a window a
// chooser returned to, the focus is told again (the current cell for a list)
// once its window is the active one.
//
// After a chooser, Return presses that only repeat the key held in the
// chooser (the key's auto-repeat) are dropped: they would press the default
// button of the window underneath.
class TFocusReturn : public QObject
{
    Q_OBJECT

public:
    // Watches the application's menus (once; later calls do nothing).
    static void install();

    // A modal chooser has returned to AWindow, its focus already set.
    static void afterChooser(QWidget *AWindow);

    // What a screen reader takes for the focus in AWidget: the widget, or
    // the item of it that has the focus (a list's current cell).
    static QAccessibleInterface *focusedAccessible(QWidget *AWidget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit TFocusReturn(QObject *AParent);
    static TFocusReturn *instance();

    void menuClosed();
    void tellWhenActive(QWidget *AWindow);
    void tell();
    bool dropRepeatedEnter(QObject *watched, QEvent *event);

    static constexpr int WaitStepMs = 100;
    static constexpr int MaxWaits = 30;

    QPointer<QWidget> m_underMenu;
    QPointer<QWidget> m_window;
    int m_waits = 0;
    bool m_waitScheduled = false;
    QPointer<QWidget> m_afterChooser;
};
