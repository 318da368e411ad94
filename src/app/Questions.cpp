#include "app/Questions.h"

#include <QApplication>

QMessageBox::StandardButton TMessageBoxQuestions::ask(const QString &title, const QString &text,
                                                      QMessageBox::StandardButtons buttons,
                                                      QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(QMessageBox::Question, title, text, buttons, QApplication::activeWindow());
    box.setDefaultButton(defaultButton);
    box.setAccessibleName(title);
    box.setAccessibleDescription(text);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}
