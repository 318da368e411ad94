/*
 * Runs one named test in a child copy of this test program, through an optional wrapper command,
 * and reports whether it ended in time, its exit code and its combined output.
 */
#include "support/ChildTestRun.h"

#include <QCoreApplication>
#include <QProcess>

ChildTestRun runTestInChild(const QString &testName, const QProcessEnvironment &environment,
                            const QStringList &wrapper, int timeoutMs)
{
    QStringList command = wrapper;
    command << QCoreApplication::applicationFilePath() << QStringLiteral("--gtest_also_run_disabled_tests")
            << QStringLiteral("--gtest_filter=") + testName;
    QProcess child;
    child.setProcessEnvironment(environment);
    // The wrapper's first word is what gets started, or the test program itself when the wrapper
    // is empty.
    child.start(command.takeFirst(), command);
    ChildTestRun run;
    run.finished = child.waitForFinished(timeoutMs);
    if (!run.finished) {
        child.kill();
        child.waitForFinished();
    }
    run.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    run.output = child.readAllStandardOutput() + child.readAllStandardError();
    return run;
}
