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

// Asks with a modal confirmation box over the active window.
class TMessageBoxQuestions final : public IQuestions
{
public:
    QMessageBox::StandardButton ask(const QString &title, const QString &text,
                                    QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton defaultButton) override;
};
