/*
 * Checks that the URL action passes its URL, parameters, work folder and show flag to the shell,
 * through a fixture whose RecordingShell records each call instead of opening anything.
 */
#include "qcore/URLAction.h"
#include "support/RecordingShell.h"


#include <gtest/gtest.h>

namespace {


class URLActionTest : public ::testing::Test
{
protected:
    RecordingShell m_shell;
};

TEST_F(URLActionTest, NewActionOpensAnEmptyNameAndStillReportsSuccess)
{
    // A new action has empty texts and Show true, yet Execute still makes one shell call with an
    // empty target and returns true.
    TqcoreURLAction action;
    EXPECT_TRUE(action.URL().isEmpty());
    EXPECT_TRUE(action.Param().isEmpty());
    EXPECT_TRUE(action.WorkFolder().isEmpty());
    EXPECT_TRUE(action.Show());

    EXPECT_TRUE(action.Execute());
    ASSERT_EQ(m_shell.calls.size(), 1);
    EXPECT_TRUE(m_shell.calls[0].target.isEmpty());
    EXPECT_TRUE(m_shell.calls[0].show);
}

TEST_F(URLActionTest, TriggerHandsEveryPropertyToTheShell)
{
    QObject form;
    // Parented to form, which deletes it when the test ends.
    auto *action = new TqcoreURLAction(&form);
    // Set as a form design would, by property name.
    action->setProperty("URL", QStringLiteral("https://www.legimus.se/"));
    action->setProperty("Param", QStringLiteral("--ny"));
    action->setProperty("WorkFolder", QStringLiteral("/tmp"));
    action->setProperty("Show", false);

    // Trigger reaches the shell, shown by exactly one recorded call.
    action->trigger();
    ASSERT_EQ(m_shell.calls.size(), 1);
    EXPECT_EQ(m_shell.calls[0].target, QStringLiteral("https://www.legimus.se/"));
    EXPECT_EQ(m_shell.calls[0].parameters, QStringLiteral("--ny"));
    EXPECT_EQ(m_shell.calls[0].workFolder, QStringLiteral("/tmp"));
    EXPECT_FALSE(m_shell.calls[0].show);

    // A disabled action ignores triggers, but Execute does not ask.
    action->setEnabled(false);
    action->trigger();
    EXPECT_EQ(m_shell.calls.size(), 1);
    EXPECT_TRUE(action->Execute());
    EXPECT_EQ(m_shell.calls.size(), 2);
}

} // namespace
