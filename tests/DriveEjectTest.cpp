/*
 * Tests DriveEject against a fake UDisks2 service on a private system bus. eject() answers later
 * through a callback while the event loop runs. The fake records each D-Bus call in order, which
 * lets the tests check the sequence: unmount the file system first, then eject the medium or power
 * off the drive. It also lets the tests check that refusals and unknown devices come back as a
 * reason, with no further calls made.
 */
#include "platform/DriveEject.h"
#include "support/FakeUDisks2.h"
#include "support/PrivateDBus.h"
#include "support/WaitUntil.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

using platform::DriveEject;
using platform::EjectResult;

namespace {

// Starts an eject and runs the event loop until its answer comes.
EjectResult ejectAndWait(DriveEject &eject, const QString &device)
{
    // Shared so that an answer arriving after a timed-out wait still writes into storage that is
    // alive.
    const auto answer = std::make_shared<std::optional<EjectResult>>();
    eject.eject(device, [answer](const EjectResult &result) { *answer = result; });
    // The callback must never run inside eject() itself, only from the event loop afterwards.
    EXPECT_FALSE(answer->has_value()) << "answered inside the call";
    EXPECT_TRUE(waitUntil([&] { return answer->has_value(); }, 10000)) << "no answer";
    // On timeout a failed result is returned instead of throwing from an empty optional, so the
    // caller's checks report the failure.
    return answer->value_or(EjectResult{false, QStringLiteral("no answer"), QString()});
}

class DriveEjectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.isRunning()) << bus.errorString().toStdString();
        ASSERT_TRUE(udisks.isRegistered());
    }

    // Declared first so it is constructed before the fake service and the ejector.
    PrivateDBus bus{PrivateDBus::Bus::System};
    FakeUDisks2 udisks;
    std::unique_ptr<DriveEject> eject = DriveEject::create();
};

// A card in a reader has its medium ejected; a stick that cannot eject is
// powered off; a drive that can do neither is left unmounted.
TEST_F(DriveEjectTest, UnmountsThenEjectsOrPowersOff)
{
    struct Case
    {
        QString device;
        bool ejectable;
        bool canPowerOff;
        QStringList calls;
    };
    // An ejectable drive is ejected even when it could also power off (sdb1). Power off is used
    // only when the drive cannot eject. A drive that can do neither still counts as success after
    // the unmount.
    const QList<Case> cases{
        {"sdb1", true, true, {"Unmount sdb1", "Eject Reader"}},
        {"sdc1", false, true, {"Unmount sdc1", "PowerOff Stick"}},
        {"mmcblk0p1", true, false, {"Unmount mmcblk0p1", "Eject Slot"}},
        {"sdd1", false, false, {"Unmount sdd1"}},
    };
    udisks.addBlock("sdb1", "Reader", true, true);
    udisks.addBlock("sdc1", "Stick", false, true);
    udisks.addBlock("mmcblk0p1", "Slot", true, false);
    udisks.addBlock("sdd1", "Fixed", false, false);

    // Calls accumulate in the fake across cases; mid(seen) compares only the calls made by the
    // current eject.
    qsizetype seen = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.device.toStdString());
        const EjectResult result = ejectAndWait(*eject, c.device);
        EXPECT_TRUE(result.ok) << result.reason.toStdString();
        EXPECT_EQ(udisks.calls().mid(seen), c.calls);
        seen = udisks.calls().size();
    }
}

TEST_F(DriveEjectTest, AcceptsDevicePathsAndAlreadyUnmountedCards)
{
    udisks.addBlock("sdb1", "Reader", true, true);
    udisks.addBlockWithoutDrive("loop3");

    // A "/dev/" path names the same device as the bare name.
    EXPECT_TRUE(ejectAndWait(*eject, "/dev/sdb1").ok);
    EXPECT_FALSE(udisks.isMounted("sdb1"));
    // A second eject finds the file system unmounted and still ejects.
    EXPECT_TRUE(ejectAndWait(*eject, "sdb1").ok);
    // A block with no drive is only unmounted, with no Eject or PowerOff call.
    EXPECT_TRUE(ejectAndWait(*eject, "loop3").ok);
    EXPECT_EQ(udisks.calls(), (QStringList{"Unmount sdb1", "Eject Reader", "Eject Reader", "Unmount loop3"}));
}

TEST_F(DriveEjectTest, RefusalsComeBackWithTheirReason)
{
    udisks.addBlock("sdb1", "Reader", true, true);
    udisks.refuse("Unmount", "org.freedesktop.UDisks2.Error.DeviceBusy", "target is busy");
    EjectResult result = ejectAndWait(*eject, "sdb1");
    EXPECT_FALSE(result.ok);
    // Reasons take the form "<step> /dev/<device> failed: <message> (<error name>)".
    EXPECT_EQ(result.reason.toStdString(),
              "unmounting /dev/sdb1 failed: target is busy (org.freedesktop.UDisks2.Error.DeviceBusy)");
    EXPECT_EQ(udisks.calls(), QStringList{"Unmount sdb1 refused"}); // never ejected while mounted

    // Cleared so the next device's Unmount goes through and only its PowerOff is refused.
    udisks.clearRefusals();
    udisks.addBlock("sdc1", "Stick", false, true);
    udisks.refuse("PowerOff", "org.freedesktop.UDisks2.Error.NotAuthorized", "Not authorized");
    result = ejectAndWait(*eject, "sdc1");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.reason.toStdString(), "powering off the drive of /dev/sdc1 failed: Not authorized "
                             "(org.freedesktop.UDisks2.Error.NotAuthorized)");
}

TEST_F(DriveEjectTest, UnknownDevicesAreReported)
{
    const EjectResult result = ejectAndWait(*eject, "sdz9");
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.reason.startsWith("UDisks2 does not know /dev/sdz9")) << result.reason.toStdString();
    // An empty name and a name with ".." fail before any UDisks2 call, as the empty call list
    // below confirms.
    EXPECT_FALSE(ejectAndWait(*eject, "").ok);
    EXPECT_FALSE(ejectAndWait(*eject, "../sdb1").ok);
    EXPECT_TRUE(udisks.calls().isEmpty());
}

// UDisks2 may take minutes to unmount a slow card; the caller's event loop
// runs on meanwhile.
TEST_F(DriveEjectTest, TheEventLoopRunsWhileUDisks2IsSlow)
{
    udisks.addBlock("sdb1", "Reader", true, true);
    // A 1000 ms Unmount against a 10 ms ticker would give about 100 ticks if the loop never
    // blocks. Requiring 10 leaves room for slow machines.
    udisks.delay("Unmount", 1000);
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    int ticksAtAnswer = -1;
    const auto answered = std::make_shared<bool>(false);
    eject->eject("sdb1", [&ticks, &ticksAtAnswer, answered](const EjectResult &result) {
        EXPECT_TRUE(result.ok) << result.reason.toStdString();
        ticksAtAnswer = ticks;
        *answered = true;
    });
    ASSERT_TRUE(waitUntil([&] { return *answered; }, 10000));
    EXPECT_GE(ticksAtAnswer, 10);
    EXPECT_EQ(udisks.calls(), (QStringList{"Unmount sdb1", "Eject Reader"}));
}

TEST(DriveEjectWithoutService, SaysWhatIsMissing)
{
    PrivateDBus bus{PrivateDBus::Bus::System}; // nobody owns org.freedesktop.UDisks2 here
    ASSERT_TRUE(bus.isRunning()) << bus.errorString().toStdString();
    EjectResult result = ejectAndWait(*DriveEject::create(), "sdb1");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.reason.toStdString(), "the disk service UDisks2 is not running");

    // A bus address with no socket behind it fails with a different reason from a reachable bus
    // without UDisks2.
    result = ejectAndWait(*DriveEject::create("unix:path=/nonexistent/kavrelo-system-bus"), "sdb1");
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.reason.startsWith("cannot reach the system bus")) << result.reason.toStdString();
}

} // namespace
