#pragma once

#include <QObject>

class QAbstractButton;

// Lets Enter (Return or the keypad's Enter) press a focused button as Space
// does: a button with a menu that opens on a press opens it, any other is
// clicked. Tool buttons answer only Space on their own.
class TEnterPresses : public QObject
{
    Q_OBJECT

public:
    // Installs the filter on the button; it lives as long as the button.
    static void install(QAbstractButton *AButton);

    // Whether the key event is a plain Enter.
    static bool isEnter(const QEvent *AEvent);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit TEnterPresses(QObject *parent) : QObject(parent) {}
};
