#include "app/Questions.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

// The question box names its buttons in Swedish and answers with the button pressed.
TEST(QuestionsTest, BoxSpeaksSwedishAndReturnsThePressedButton)
{
    QStringList texts;
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        for (QAbstractButton *button : box->buttons())
            texts << button->text();
        box->button(QMessageBox::No)->click();
    });
    TMessageBoxQuestions questions;
    const auto answer = questions.ask(QStringLiteral("Kavrelo Viziredova"), QStringLiteral("Vill du tömma minneskortet?"),
                                      QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
    EXPECT_EQ(answer, QMessageBox::No);
    texts.sort();
    EXPECT_EQ(texts, (QStringList{QStringLiteral("&Ja"), QStringLiteral("&Nej"), QStringLiteral("Avbryt")}));
}
