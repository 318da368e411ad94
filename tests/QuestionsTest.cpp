#include "app/Questions.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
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

// A question naming a card whose mount point looks like markup shows it as
// written: the box's text is plain and no label in it opens links.
TEST(QuestionsTest, TextThatLooksLikeMarkupIsShownAsWritten)
{
    const QString text = QStringLiteral("Vill du tömma minneskortet /media/<a href=\"http:&#47;&#47;evil.test\">Klicka "
                                        "här</a>/? Alla böcker i mappen $VRDTB på kortet raderas.");
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        seen = true;
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        int labels = 0;
        for (QLabel *label : box->findChildren<QLabel *>()) {
            if (label->text() != text)
                continue;
            ++labels;
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
            EXPECT_FALSE(label->openExternalLinks());
        }
        EXPECT_EQ(labels, 1);
        box->button(QMessageBox::No)->click();
    });
    TMessageBoxQuestions questions;
    questions.ask(QStringLiteral("Kavrelo Viziredova"), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    EXPECT_TRUE(seen);
}
