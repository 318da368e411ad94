#pragma once

#include <functional>

// Runs the event loop until the condition holds or the time-out passes;
// returns the condition's last value. For gtest, where QTRY_* cannot report.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 5000);

// Runs the application's own event loop (QCoreApplication::exec) until the
// program ends it, or ends it with code 1 once the time-out passes; returns
// the loop's exit code and tells in *timedOut which ended it.
int execApplicationWithin(int timeoutMs, bool *timedOut);
