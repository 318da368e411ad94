#pragma once

#include "qcore/Exception.h"

#include <QString>

#include <map>
#include <memory>

// One running process, as listed at the moment its list was built.
class TProcess
{
public:
    // Reads the executable's full path at once; empty when it cannot be read.
    TProcess(const QString &AName, quint32 AProcessId);

    const QString &Name() const { return FName; }
    const QString &FileName() const { return FFileName; }
    quint32 ProcessId() const { return FProcessId; }

    bool IsCurrentProcess() const;

private:
    QString FName;     // the executable's file name, no folder
    QString FFileName; // full path of the executable
    quint32 FProcessId;
};

// The running processes by id, never holding the calling process. Owns its
// entries. A snapshot: it is never refreshed.
class TProcessList
{
public:
    using Map = std::map<quint32, std::unique_ptr<TProcess>>;

    // Whether an entry's Name equals AProcessName, ignoring case.
    bool IfExists(const QString &AProcessName) const;
    bool IfExists(quint32 AProcessId) const;
    // The first entry (lowest id) whose Name equals AProcessName ignoring
    // case, else nullptr; the list keeps ownership.
    TProcess *ByName(const QString &AProcessName) const;

    void Add(std::unique_ptr<TProcess> AProcess);
    qsizetype Count() const { return static_cast<qsizetype>(m_items.size()); }
    const Map &Items() const { return m_items; }

private:
    Map m_items;
};

// The start-with-login entry could not be written or removed.
class EAutostartError : public Exception
{
public:
    using Exception::Exception;
};

// Builds a list of the running processes other than the caller. Always true
// on this platform: when nothing can be read the list is empty.
bool TryProcessList(std::unique_ptr<TProcessList> &AProcesses);

// Whether another process runs an executable of this file name (no folder;
// case is ignored).
bool IsProcessLoaded(const QString &AExeFileName);

// Makes the program start when the user logs in, under the entry named
// AAppTitle (replacing one of the same name): AAppFileName (empty or blank:
// this program) quoted, one blank, then AParameters. Throws EAutostartError
// when the entry cannot be written.
void SetAppToStartWithWindows(const QString &AAppTitle, const QString &AAppFileName,
                              const QString &AParameters);

// Removes that entry; a missing entry is no error. Throws EAutostartError when
// it cannot be removed.
void RemoveAppFromStartingWithWindows(const QString &AAppTitle);
