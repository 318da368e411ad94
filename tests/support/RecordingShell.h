#pragma once

#include "platform/Shell.h"

#include <QList>
#include <QStringList>

// Stands in for the desktop's shell while it lives: records what the program
// asks to open, and opens nothing.
class RecordingShell final : public platform::Shell
{
public:
    struct Call
    {
        QString target, parameters, workFolder;
        bool show;
    };

    RecordingShell() { platform::Shell::replaceInstance(this); }
    ~RecordingShell() override { platform::Shell::replaceInstance(nullptr); }
    RecordingShell(const RecordingShell &) = delete;
    RecordingShell &operator=(const RecordingShell &) = delete;

    void open(const QString &target, const QString &parameters, const QString &workFolder, bool show) override
    {
        calls.append({target, parameters, workFolder, show});
    }

    QStringList opened() const
    {
        QStringList targets;
        for (const Call &call : calls)
            targets.append(call.target);
        return targets;
    }

    QList<Call> calls;
};
