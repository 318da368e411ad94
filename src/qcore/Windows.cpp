/*
 * Lists processes and manages start-at-login entries on top of the platform services.
 * TryProcessList fills a TProcessList from one snapshot of the platform's processes, and
 * IsProcessLoaded searches that list by file name. The autostart functions hand their entry to the
 * platform's autostart writer and turn a failure into EAutostartError.
 */
#include "qcore/Windows.h"

#include "platform/Autostart.h"
#include "platform/Processes.h"
#include "qcore/PlatformServices.h"

#include <QCoreApplication>

// The path is looked up here, once; FileName later returns that stored value even after the
// process has ended.
TProcess::TProcess(const QString &AName, quint32 AProcessId)
    : FName(AName)
    , FFileName(PlatformServices().processes->executablePath(AProcessId))
    , FProcessId(AProcessId)
{
}

bool TProcess::IsCurrentProcess() const
{
    return FProcessId == PlatformServices().processes->currentProcessId();
}

bool TProcessList::IfExists(const QString &AProcessName) const
{
    return ByName(AProcessName) != nullptr;
}

bool TProcessList::IfExists(quint32 AProcessId) const
{
    return m_items.count(AProcessId) != 0;
}

TProcess *TProcessList::ByName(const QString &AProcessName) const
{
    for (const auto &[id, process] : m_items) {
        if (process->Name().compare(AProcessName, Qt::CaseInsensitive) == 0)
            return process.get();
    }
    return nullptr;
}

// An entry with the same id replaces the one already held, and the old one is destroyed.
void TProcessList::Add(std::unique_ptr<TProcess> AProcess)
{
    const quint32 id = AProcess->ProcessId();
    m_items[id] = std::move(AProcess);
}

bool TryProcessList(std::unique_ptr<TProcessList> &AProcesses)
{
    platform::Processes &processes = *PlatformServices().processes;
    // Whatever AProcesses held is replaced and freed before the snapshot is read.
    AProcesses = std::make_unique<TProcessList>();
    const quint32 self = processes.currentProcessId();
    for (const platform::Processes::Entry &entry : processes.snapshot()) {
        // Entries without a name are left out, and so is this process itself, so IfExists never
        // finds the caller.
        if (entry.name.isEmpty() || entry.processId == self)
            continue;
        AProcesses->Add(std::make_unique<TProcess>(entry.name, entry.processId));
    }
    return true;
}

bool IsProcessLoaded(const QString &AExeFileName)
{
    std::unique_ptr<TProcessList> list;
    if (!TryProcessList(list))
        return false;
    return list->IfExists(AExeFileName);
}

void SetAppToStartWithWindows(const QString &AAppTitle, const QString &AAppFileName,
                              const QString &AParameters)
{
    // A blank or whitespace-only file name falls back on this program's own path; a file name that
    // is not blank is passed on untrimmed.
    const QString program =
        AAppFileName.trimmed().isEmpty() ? QCoreApplication::applicationFilePath() : AAppFileName;
    if (!PlatformServices().autostart->write(AAppTitle, program, AParameters))
        throw EAutostartError(QStringLiteral(
            "SetAppToStartWithWindows failed, probably because write access to registry was not granted"));
}

void RemoveAppFromStartingWithWindows(const QString &AAppTitle)
{
    if (!PlatformServices().autostart->remove(AAppTitle))
        throw EAutostartError(QStringLiteral(
            "RemoveAppAppToStartWithWindows failed, probably because write access to registry was not granted"));
}
