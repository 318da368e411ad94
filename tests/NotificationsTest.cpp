/*
 * Tests platform::Notifications against a fake notification server on a private D-Bus. Each
 * fixture starts the bus and then the fake service before it creates the Notifications object, and
 * its fallback collects the bodies that were not shown. The tests check the Notify fields, markup
 * escaping chosen from the server's capabilities, clicks mapped back to action ids, clicks from
 * other peers being dropped, withdrawAll closing shown and pending notes, delayed fire dates, and
 * the fallback used when the server refuses or is absent.
 */
#include "platform/Notifications.h"
#include "support/FakeNotificationService.h"
#include "support/PrivateDBus.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <algorithm>

using platform::Notification;
using platform::Notifications;

namespace {

Notifications::Options options()
{
    // The third field is the bus address; FallBackToTheGivenPresenter varies it to reach a bus
    // without a server or no bus at all.
    return {QStringLiteral("Kavrelo Viziredova"), QStringLiteral("kavrelo-minneskort"), QString()};
}

Notification note(const QString &body, const QString &actionId = QString(), int fireInMs = 0)
{
    // A fireInMs of 0 means "now"; any other value shifts the fire date, e.g. 600 gives a note due
    // 0.6 s later. The title is the app name, which the tests expect back as the summary.
    return {QStringLiteral("Kavrelo Viziredova"), body, actionId,
            fireInMs ? QDateTime::currentDateTime().addMSecs(fireInMs) : QDateTime::currentDateTime()};
}

class NotificationsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.isRunning()) << bus.errorString().toStdString();
        ASSERT_TRUE(service.isRegistered());
        notifications = Notifications::create(options());
        notifications->setFallback([this](const Notification &n) { fallbackBodies << n.body; });
    }

    // Ids come back in the order the fake service received the Notify calls, so id[0] belongs to
    // the first present().
    QList<uint> ids() const
    {
        QList<uint> out;
        for (const auto &n : service.notifications())
            out << n.id;
        return out;
    }

    // Declaration order matters: the bus must exist before the service registers on it, and
    // members are destroyed in reverse, so notifications goes before the service and the bus.
    PrivateDBus bus;
    FakeNotificationService service;
    std::unique_ptr<Notifications> notifications;
    QStringList fallbackBodies;
};

TEST_F(NotificationsTest, NotifyCarriesTitleBodyDefaultActionAndHints)
{
    notifications->present(note("Alla böcker har kopierats"));
    notifications->present(note("Det finns nedladdade minneskortsböcker", "RESTOREAPP"));
    ASSERT_TRUE(service.waitForNotifications(2));

    const auto calls = service.notifications();
    for (const auto &n : calls) {
        EXPECT_EQ(n.appName, "Kavrelo Viziredova");
        // Each note asks for a fresh id (replacesId 0) and the server's default timeout (-1). A
        // note with an action id adds the "default" action, labelled with the app name, while one
        // without it adds no actions.
        EXPECT_EQ(n.replacesId, 0u);
        EXPECT_EQ(n.summary, "Kavrelo Viziredova");
        EXPECT_EQ(n.expireTimeout, -1);
        EXPECT_EQ(n.hints.value("desktop-entry").toString(), "kavrelo-minneskort");
    }
    EXPECT_EQ(calls[0].body, "Alla böcker har kopierats");
    EXPECT_TRUE(calls[0].actions.isEmpty());
    EXPECT_EQ(calls[1].body, "Det finns nedladdade minneskortsböcker");
    EXPECT_EQ(calls[1].actions, (QStringList{"default", "Kavrelo Viziredova"}));
    EXPECT_TRUE(fallbackBodies.isEmpty());
}

// A server that reads bodies as markup gets a body with a file name in it
// escaped, so that it shows as written and holds no link; a server without
// markup gets it unchanged.
TEST(NotificationBodies, AreEscapedForServersThatReadMarkup)
{
    // The body holds a tag, an entity and a bare ampersand. Escaping turns every '&' into "&amp;",
    // including the one in "&#47;", so the entity is shown as written rather than decoded.
    const QString body = QStringLiteral("<a href=\"http:&#47;&#47;evil.test\">Klicka här för att fortsätta.zip & mer");
    struct Case
    {
        QStringList capabilities;
        QString sent;
    };
    const QList<Case> cases{
        {{"actions", "body", "body-markup", "body-hyperlinks"},
         "&lt;a href=&quot;http:&amp;#47;&amp;#47;evil.test&quot;&gt;Klicka här för att fortsätta.zip &amp; mer"},
        {{"actions", "body"}, body},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.capabilities.join(' ').toStdString());
        // Each case needs its own bus and service, because the capabilities are set before
        // create() so the new object sees them.
        PrivateDBus bus;
        ASSERT_TRUE(bus.isRunning()) << bus.errorString().toStdString();
        FakeNotificationService service;
        ASSERT_TRUE(service.isRegistered());
        service.setCapabilities(c.capabilities);
        auto notifications = Notifications::create(options());
        notifications->present(note(body));
        ASSERT_TRUE(service.waitForNotifications(1));
        EXPECT_EQ(service.notifications().first().body, c.sent);
    }
}

TEST_F(NotificationsTest, ClickComesBackWithTheNotificationsActionId)
{
    QSignalSpy activated(notifications.get(), &Notifications::activated);
    notifications->present(note("a", "RESTOREAPP"));
    notifications->present(note("b", "DOWNLOADUPDATE"));
    notifications->present(note("c"));
    ASSERT_TRUE(service.waitForNotifications(3));
    const QList<uint> id = ids();

    // These two produce no signal: the third note has no action id, and an action key other than
    // "default" is not treated as a click.
    service.invokeAction(id[2]);            // no action id: nothing to do
    service.invokeAction(id[0], "other");   // not the click itself
    service.invokeAction(id[1]);
    ASSERT_TRUE(waitUntil([&] { return activated.size() >= 1; }));
    service.invokeAction(id[0]);
    ASSERT_TRUE(waitUntil([&] { return activated.size() >= 2; }));

    // Signals arrive in invocation order, so DOWNLOADUPDATE comes before RESTOREAPP, and the two
    // ignored invocations add nothing.
    EXPECT_EQ(activated.at(0).at(0).toString(), "DOWNLOADUPDATE");
    EXPECT_EQ(activated.at(1).at(0).toString(), "RESTOREAPP");
    EXPECT_EQ(activated.size(), 2);
}

TEST_F(NotificationsTest, ClickThatOvertakesTheAnswerWithTheIdIsNotLost)
{
    QSignalSpy activated(notifications.get(), &Notifications::activated);
    // The fake server sends ActionInvoked before it answers Notify with the id, so the click has
    // to be matched to the note once the id arrives.
    service.setClickBeforeAnswer(true);
    notifications->present(note("a", "RESTOREAPP"));
    ASSERT_TRUE(waitUntil([&] { return activated.size() >= 1; }));
    EXPECT_EQ(activated.at(0).at(0).toString(), "RESTOREAPP");
}

// Only the current owner of org.freedesktop.Notifications may report a
// click; another peer on the bus could otherwise open web pages at will.
TEST_F(NotificationsTest, ClicksReportedByAnotherPeerAreIgnored)
{
    QSignalSpy activated(notifications.get(), &Notifications::activated);
    notifications->present(note("a", "RESTOREAPP"));
    notifications->present(note("b", "DOWNLOADUPDATE"));
    ASSERT_TRUE(service.waitForNotifications(2));
    const QList<uint> id = ids();

    // A peer that does not own the server name reports a click on id[1]. Only the real server's
    // click on id[0] comes through, and the count stays at 1.
    service.invokeActionAsStranger(id[1]);
    service.invokeAction(id[0]);
    ASSERT_TRUE(waitUntil([&] { return activated.size() >= 1; }));
    EXPECT_EQ(activated.at(0).at(0).toString(), "RESTOREAPP");
    EXPECT_EQ(activated.size(), 1);
}

TEST_F(NotificationsTest, WithdrawAllClosesEveryShownNotificationOnce)
{
    notifications->present(note("a", "RESTOREAPP"));
    notifications->present(note("b"));
    ASSERT_TRUE(service.waitForNotifications(2));
    // Withdrawn before the service has answered: it is closed all the same.
    notifications->present(note("c"));
    notifications->withdrawAll();

    // closed() is read straight after withdrawAll without waitUntil. Ids 1, 2 and 3 are closed,
    // including the third note, whose Notify answer had not yet come back.
    QList<uint> closed = service.closed();
    std::sort(closed.begin(), closed.end());
    EXPECT_EQ(closed, (QList<uint>{1, 2, 3}));

    // A second withdrawAll closes nothing more, so each id is closed once.
    notifications->withdrawAll();
    EXPECT_EQ(service.closed().size(), 3);
}

TEST_F(NotificationsTest, AFutureFireDateHoldsTheNotificationBack)
{
    // "later" is presented first but is held for 600 ms, so "now" reaches the server first.
    notifications->present(note("later", {}, 600));
    notifications->present(note("now"));
    ASSERT_TRUE(service.waitForNotifications(1));
    EXPECT_EQ(service.notifications().at(0).body, "now");
    ASSERT_TRUE(service.waitForNotifications(2));
    EXPECT_EQ(service.notifications().at(1).body, "later");
}

TEST_F(NotificationsTest, WithdrawAllDropsNotificationsWaitingForTheirFireDate)
{
    notifications->present(note("dropped", {}, 200));
    notifications->withdrawAll();
    notifications->present(note("shown", {}, 400));
    ASSERT_TRUE(service.waitForNotifications(1));
    // Waits 300 ms more with a condition that never holds, so a pending "dropped" (due at 200 ms)
    // would have had ample time to show up.
    waitUntil([] { return false; }, 300);
    ASSERT_EQ(service.notifications().size(), 1);
    EXPECT_EQ(service.notifications().at(0).body, "shown");
}

TEST_F(NotificationsTest, ARefusedNotificationGoesToTheFallback)
{
    // The fake server refuses Notify, so the body is expected at the fallback instead.
    service.setRefuseNotify(true);
    notifications->present(note("Misslyckades mata ut minneskortet"));
    ASSERT_TRUE(waitUntil([&] { return !fallbackBodies.isEmpty(); }));
    EXPECT_EQ(fallbackBodies, QStringList{"Misslyckades mata ut minneskortet"});
}

TEST(NotificationsWithoutService, FallBackToTheGivenPresenter)
{
    PrivateDBus bus; // a bus on which nobody owns the name
    ASSERT_TRUE(bus.isRunning()) << bus.errorString().toStdString();
    // One run uses an empty address and one uses a socket path that does not exist. In both, the
    // fallback has run by the time present() returns, since shown is checked without waiting.
    for (const QString &address : {QString(), QStringLiteral("unix:path=/nonexistent/kavrelo-bus")}) {
        SCOPED_TRACE(address.toStdString());
        auto n = Notifications::create({QStringLiteral("Kavrelo Viziredova"), QString(), address});
        QList<Notification> shown;
        n->setFallback([&](const Notification &x) { shown << x; });
        n->present(note("Kavrelo Viziredova har startats", "RESTOREAPP"));
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0].body, "Kavrelo Viziredova har startats");
        EXPECT_EQ(shown[0].actionId, "RESTOREAPP");
        n->withdrawAll(); // nothing to close, and no hang
    }
}

} // namespace
