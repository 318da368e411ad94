#pragma once

#include <QList>
#include <QString>

namespace platform {

// The running processes of the machine, as far as the caller may see them.
class Processes
{
public:
    struct Entry
    {
        quint32 processId = 0;
        QString name; // the executable's file name, no folder; empty when unknown
    };

    virtual ~Processes() = default;

    // Every process visible at this moment, the calling one included.
    virtual QList<Entry> snapshot() = 0;

    // The full path of the process's executable; empty when it cannot be read.
    virtual QString executablePath(quint32 processId) = 0;

    virtual quint32 currentProcessId() = 0;

    static Processes &instance();
};

} // namespace platform
