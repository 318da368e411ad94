#include "app/Application.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

int openErrorBoxes()
{
    int count = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox *>(w) && w->isVisible())
            ++count;
    return count;
}

} // namespace

// A failure that comes again while its box is still open (a timer firing
// inside the box's event loop) does not open a second box.
TEST(ApplicationTest, ErrorBoxesDoNotPileUp)
{
    int boxesSeen = 0;
    QTimer::singleShot(0, [&] {
        TApplication::showErrorBox(QStringLiteral("Andra felet"));
        boxesSeen = openErrorBoxes();
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), QStringLiteral("Första felet"));
        box->button(QMessageBox::Ok)->click();
    });
    TApplication::showErrorBox(QStringLiteral("Första felet"));
    EXPECT_EQ(boxesSeen, 1);

    // Once closed, the next failure is shown again.
    bool shown = false;
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        shown = box != nullptr;
        if (box)
            box->button(QMessageBox::Ok)->click();
    });
    TApplication::showErrorBox(QStringLiteral("Tredje felet"));
    EXPECT_TRUE(shown);
}
