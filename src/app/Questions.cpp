#include "app/Questions.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>

namespace {

// The program speaks Swedish whatever the desktop's language, and Qt ships no
// Swedish texts for its standard buttons, so the question boxes name them here.
void nameButtonsInSwedish(QMessageBox &box)
{
    const struct { QMessageBox::StandardButton button; const char *text; } names[] = {
        {QMessageBox::Yes, "&Ja"},
        {QMessageBox::No, "&Nej"},
        {QMessageBox::Cancel, "Avbryt"},
        {QMessageBox::Ok, "OK"},
    };
    for (const auto &name : names) {
        if (QAbstractButton *button = box.button(name.button))
            button->setText(QString::fromUtf8(name.text));
    }
}

} // namespace

void ShowTextAsWritten(QMessageBox &box)
{
    box.setTextFormat(Qt::PlainText);
    // QMessageBox lets its label open links by itself.
    for (QLabel *label : box.findChildren<QLabel *>())
        label->setOpenExternalLinks(false);
}

QMessageBox::StandardButton TMessageBoxQuestions::ask(const QString &title, const QString &text,
                                                      QMessageBox::StandardButtons buttons,
                                                      QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(QMessageBox::Question, title, text, buttons, QApplication::activeWindow());
    ShowTextAsWritten(box);
    box.setDefaultButton(defaultButton);
    nameButtonsInSwedish(box);
    // The question is read from the box's label, once.
    box.setAccessibleName(title);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}
