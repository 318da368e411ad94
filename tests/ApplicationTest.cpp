#include "app/Application.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QTranslator>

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

TEST(ApplicationTest, QtsOwnTextsAreSwedish)
{
    // The buttons of Qt's dialogs (the folder chooser) are named by Qt itself.
    ASSERT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
    ASSERT_TRUE(InstallQtTranslations(*QCoreApplication::instance()));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Avbryt"));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Leta i:"));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "&Choose"), QStringLiteral("&Välj"));
    // From Qt's own catalogue.
    EXPECT_EQ(QCoreApplication::translate("QDialogButtonBox", "&Yes"), QStringLiteral("&Ja"));
    const auto translators = QCoreApplication::instance()->findChildren<QTranslator *>();
    for (QTranslator *translator : translators) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
}
