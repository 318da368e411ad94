#pragma once

#include "platform/Processes.h"

namespace platform {

// Reads /proc (or a folder laid out like it, for tests).
class ProcessesLinux : public Processes
{
public:
    explicit ProcessesLinux(const QString &procRoot = QStringLiteral("/proc"));

    QList<Entry> snapshot() override;
    QString executablePath(quint32 processId) override;
    quint32 currentProcessId() override;

private:
    QString nameOf(const QString &pidFolder) const;

    QString m_root;
};

} // namespace platform
