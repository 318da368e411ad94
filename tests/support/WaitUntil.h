#pragma once

#include <functional>

// Runs the event loop until the condition holds or the time-out passes;
// returns the condition's last value. For gtest, where QTRY_* cannot report.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 5000);
