#pragma once

#include "platform/DebugOutput.h"
#include "qcore/Log.h"

#include <QStringList>

#include <mutex>

// Collects the lines that a logger's "DEBUGSTRINGS" target writes. While it
// lives, that target of the given logger (the global Logger by default) is
// an active debug-output target writing here; the original target comes back
// when it is destroyed.
//
//   LogCapture log;
//   Logger->Send("Books", 3);
//   EXPECT_EQ(log.texts(), QStringList{"Books=3"});
class LogCapture : public platform::DebugOutput
{
public:
    explicit LogCapture(ILogPtr log = Logger.get());
    ~LogCapture() override;
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    void write(const QString &line) override;

    // The complete lines, header included.
    QStringList lines() const;
    // The lines without their header ("[...] "), indent included.
    QStringList texts() const;
    void clear();

    // The line without its header.
    static QString textOf(const QString &line);

private:
    ILogPtr m_log;
    ILogTargetPtr m_original;
    bool m_originalActive = false;
    mutable std::mutex m_mutex;
    QStringList m_lines;
};
