#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// One test of this test program run in a child copy of it, for what can only
// be set at a process's start: its environment (time zone, display scale) or
// its namespaces. The child runs the test named (usually a DISABLED_ one).
struct ChildTestRun
{
    bool finished = false; // within the time allowed
    int exitCode = -1;
    QByteArray output;     // standard output, then standard error

    // The child ran exactly that one test and it passed.
    bool passed() const { return finished && exitCode == 0 && output.contains("[  PASSED  ] 1 test"); }
};

// `wrapper` is a command line that ends by running the program given as its
// last argument, such as {"unshare", "-u", "sh", "-c", "...; exec \"$@\"", "sh"}.
ChildTestRun runTestInChild(const QString &testName, const QProcessEnvironment &environment,
                            const QStringList &wrapper = {}, int timeoutMs = 30000);
