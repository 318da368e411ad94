#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

// Every question the program asks the user goes through this interface, so
// start-up, closing and quitting can be driven by a script in tests.
class IQuestions
{
public:
    virtual ~IQuestions() = default;
    virtual QMessageBox::StandardButton ask(const QString &title, const QString &text,
                                            QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton defaultButton) = 0;
};

// Makes a message box show its text as written: a file name, a card's mount
// point or a server's text in it that looks like markup shows as it is, and
// no part of it is a link.
void ShowTextAsWritten(QMessageBox &box);

// Asks with a modal confirmation box over the active window.
class TMessageBoxQuestions final : public IQuestions
{
public:
    QMessageBox::StandardButton ask(const QString &title, const QString &text,
                                    QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton defaultButton) override;
};
