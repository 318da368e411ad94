#pragma once

#include "platform/Shell.h"
#include "qcore/PlatformServices.h"

#include <QList>
#include <QStringList>

// Stands in for the desktop's shell while it lives (for the free-standing
// functions, through TPlatformServicesScope): records what the program asks
// to open, and opens nothing.
class RecordingShell final : public platform::Shell
{
public:
    struct Call
    {
        QString target, parameters, workFolder;
        bool show;
    };

    RecordingShell() = default;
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

private:
    TPlatformServicesScope m_scope{TPlatformServices{.shell = this}};
};
