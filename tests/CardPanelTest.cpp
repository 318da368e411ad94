#include "app/Announcer.h"
#include "app/CardPanel.h"
#include "app/DestinationButton.h"
#include "app/MainActions.h"
#include "app/MainForm.h"
#include "qcore/Utils.h"
#include "support/CardWindowFixture.h"
#include "support/LogCapture.h"
#include "support/WaitUntil.h"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QPointer>
#include <QTimer>

namespace {

class CardPanelTest : public CardWindowFixture
{
protected:
    QString card(const QString &label, QString *device = nullptr) { return sysfs.addCard(label, device); }

    static QStringList captions(const TMainForm &form)
    {
        QStringList result;
        for (TDestinationButton *button : form.pnlDestination->buttons())
            result.append(button->text());
        return result;
    }
};

void runEvents(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

TEST_F(CardPanelTest, FindsCardsInMountOrderWithTheAllCardsEntry)
{
    EXPECT_TRUE(FindAvailableRemovableDrives(drives.get()).isEmpty());

    const QString b = card(QStringLiteral("B kort, med komma"));
    EXPECT_EQ(FindAvailableRemovableDrives(drives.get()), QStringList{b});

    const QString a = card(QStringLiteral("A"));
    // A fixed disk and a removable drive whose medium cannot be read are no cards.
    sysfs.addDisk(QStringLiteral("sdc"), false);
    sysfs.addPartition(QStringLiteral("sdc"), QStringLiteral("sdc1"));
    sysfs.mount(QStringLiteral("sdc1"), path("fixed"));
    QDir().mkpath(path("fixed"));
    sysfs.addDisk(QStringLiteral("sdd"), true);
    sysfs.addPartition(QStringLiteral("sdd"), QStringLiteral("sdd1"));
    sysfs.mount(QStringLiteral("sdd1"), path("no-such-mount"));
    EXPECT_EQ(FindAvailableRemovableDrives(drives.get()), (QStringList{a, b, QString()}));
}

TEST_F(CardPanelTest, UnreadableDriveListLogsAndGivesNoCards)
{
    card(QStringLiteral("A"));
    auto broken = platform::RemovableDrives::create(sysfs.sysfsRoot(), path("missing-mountinfo"));
    LogCapture log;
    EXPECT_TRUE(FindAvailableRemovableDrives(broken.get()).isEmpty());
    ASSERT_FALSE(log.texts().isEmpty());
    EXPECT_TRUE(log.texts().first().contains(QStringLiteral("Failure when getting removable drives"))) << log.texts().first().toStdString();
}

TEST_F(CardPanelTest, OneCardGivesOneDropDownButton)
{
    QString device;
    const QString root = card(QStringLiteral("KORT"), &device);
    auto form = makeForm();
    EXPECT_TRUE(form->pnlDestination->captionVisible());
    LogCapture log;
    form->doCheckForCard();

    EXPECT_EQ(form->destinationDrives(), QStringList{root});
    EXPECT_FALSE(form->pnlDestination->captionVisible());
    const auto buttons = form->pnlDestination->buttons();
    ASSERT_EQ(buttons.size(), 1);
    TDestinationButton *button = buttons.first();
    EXPECT_EQ(button->objectName(), QStringLiteral("driveButton_") + device);
    EXPECT_EQ(button->text(), QStringLiteral("%1 (%2)").arg(root, TUtils::NiceSize(drives->totalBytes(root))));
    EXPECT_EQ(button->Paths(), QStringList{root});
    EXPECT_EQ(button->menu(), form->popDestination);
    EXPECT_EQ(button->popupMode(), QToolButton::MenuButtonPopup);
    EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    EXPECT_EQ(button->accessibleName(), button->text());
    EXPECT_TRUE(button->accessibleDescription().contains(QStringLiteral("dra böcker hit")));
    EXPECT_TRUE(button->acceptDrops());

    const QStringList texts = log.texts();
    EXPECT_TRUE(texts.contains(QStringLiteral(" Creating drive button")));
    EXPECT_TRUE(texts.contains(QStringLiteral(" Setting drive button properties=") + root));
    EXPECT_TRUE(texts.contains(QStringLiteral(" Assigning drag/drop events")));

    // The card menu: its items in order.
    QStringList items;
    for (QAction *action : form->popDestination->actions())
        items.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(items, (QStringList{QStringLiteral("Kopiera böcker hit"), QStringLiteral("-"),
                                  QStringLiteral("Visa i Windows Explorer"), QStringLiteral("Mata ut"),
                                  QStringLiteral("-"), QStringLiteral("Töm minneskortet")}));
}

TEST_F(CardPanelTest, CardsComeAndGo)
{
    auto form = makeForm();
    const QString b = card(QStringLiteral("B"));
    const QString a = card(QStringLiteral("A"));
    form->doCheckForCard();

    auto buttons = form->pnlDestination->buttons();
    ASSERT_EQ(buttons.size(), 3);
    EXPECT_EQ(form->destinationDrives(), (QStringList{a, b, QString()}));
    EXPECT_TRUE(captions(*form)[0].startsWith(a));
    EXPECT_TRUE(captions(*form)[1].startsWith(b));
    TDestinationButton *all = buttons[2];
    EXPECT_EQ(all->text(), QStringLiteral("Alla"));
    EXPECT_EQ(all->Paths(), (QStringList{a, b}));
    EXPECT_EQ(all->Path(), a + QStringLiteral(", ") + b);
    EXPECT_EQ(all->menu(), nullptr);
    EXPECT_FALSE(all->objectName().isEmpty());
    EXPECT_NE(all->objectName(), buttons[0]->objectName());
    form->show();
    QCoreApplication::processEvents();
    // Cards from the left, "Alla" at the right end.
    EXPECT_LT(buttons[0]->x(), buttons[1]->x());
    EXPECT_GT(all->x(), buttons[1]->x() + buttons[1]->width() + 40);

    // The same cards again: nothing is rebuilt.
    QPointer<TDestinationButton> first = buttons[0];
    form->doCheckForCard();
    EXPECT_EQ(form->pnlDestination->buttons().first(), first.data());

    // A third card: everything is made again.
    const QString c = card(QStringLiteral("C"));
    form->doCheckForCard();
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(form->pnlDestination->buttonCount(), 4);
    EXPECT_EQ(form->pnlDestination->buttons().last()->Paths(), (QStringList{a, b, c}));

    // Two cards out: one button, no "Alla".
    sysfs.unmount(a.chopped(1));
    sysfs.unmount(c.chopped(1));
    form->doCheckForCard();
    EXPECT_EQ(form->destinationDrives(), QStringList{b});
    EXPECT_EQ(form->pnlDestination->buttonCount(), 1);

    sysfs.unmount(b.chopped(1));
    form->doCheckForCard();
    EXPECT_EQ(form->pnlDestination->buttonCount(), 0);
    EXPECT_TRUE(form->pnlDestination->captionVisible());
}

TEST_F(CardPanelTest, RebuildKeepsAButtonThatIsInUseUntilItsUseEnds)
{
    auto form = makeForm();
    card(QStringLiteral("A"));
    form->doCheckForCard();
    QPointer<TDestinationButton> old = form->pnlDestination->buttons().first();
    {
        TDestinationButton::TUse use(old);
        card(QStringLiteral("B"));
        form->doCheckForCard();
        runDeferredDeletes();
        ASSERT_FALSE(old.isNull());
        EXPECT_TRUE(old->isRetired());
        EXPECT_FALSE(old->isVisible());
        EXPECT_EQ(form->pnlDestination->buttonCount(), 3);
        EXPECT_FALSE(form->pnlDestination->buttons().contains(old.data()));
    }
    runDeferredDeletes();
    EXPECT_TRUE(old.isNull());
}

TEST_F(CardPanelTest, MenuActionsFindTheButtonWhoseMenuIsOpenEvenAfterARebuild)
{
    auto form = makeForm();
    const QString a = card(QStringLiteral("A"));
    form->doCheckForCard();
    QPointer<TDestinationButton> button = form->pnlDestination->buttons().first();

    // Outside an open menu no action has a button and none does anything.
    EXPECT_EQ(form->doGetDropDownDestinationButton(form->alMain->actEject), nullptr);
    form->alMain->actEject->trigger();
    EXPECT_TRUE(eject.devices.isEmpty());

    TDestinationButton *found = nullptr;
    withMenuOpen(*form, button, [&] {
        // The card timer fires while the menu is open and the cards change.
        card(QStringLiteral("B"));
        form->doCheckForCard();
        runDeferredDeletes();
        found = form->doGetDropDownDestinationButton(form->alMain->actEject);
        form->alMain->actEject->trigger();
    });
    EXPECT_EQ(found, button.data());
    EXPECT_EQ(eject.devices.size(), 1);
    runDeferredDeletes();
    EXPECT_TRUE(button.isNull());
    EXPECT_EQ(form->doGetDropDownDestinationButton(form->alMain->actEject), nullptr);
}

TEST_F(CardPanelTest, DragsAreAcceptedOnlyFromTheBookList)
{
    auto form = makeForm();
    card(QStringLiteral("A"));
    form->doCheckForCard();
    TDestinationButton *button = form->pnlDestination->buttons().first();
    QWidget stranger;
    EXPECT_TRUE(form->OnDragOverDestination(button, form->grdBooks()));
    EXPECT_FALSE(form->OnDragOverDestination(button, &stranger));
    EXPECT_FALSE(form->OnDragOverDestination(button, nullptr));
    EXPECT_FALSE(form->OnDragOverDestination(button, form->pnlDestination));
}

TEST_F(CardPanelTest, CardsPutInAndTakenOutAreSpoken)
{
    auto form = makeForm();
    form->show();
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(waitUntil([&] { return form->isActiveWindow(); }));
    QStringList spoken;
    QObject::connect(form->announcer(), &TAnnouncer::spoken, [&](const QString &text) { spoken.append(text); });

    const QString a = card(QStringLiteral("A"));
    form->doCheckForCard();
    ASSERT_TRUE(waitUntil([&] { return spoken.size() == 1; }));
    const QString b = card(QStringLiteral("B"));
    sysfs.unmount(a.chopped(1));
    form->doCheckForCard();
    ASSERT_TRUE(waitUntil([&] { return spoken.size() == 2; }));
    // The same cards again say nothing.
    form->doCheckForCard();
    runEvents(50);
    EXPECT_EQ(spoken, (QStringList{QStringLiteral("Minneskort isatt: %1").arg(a),
                                   QStringLiteral("Minneskort isatt: %1 Minneskort borttaget: %2").arg(b, a)}));
}
