/*
 * Holds one process-wide set of platform service pointers, first filled from each platform
 * singleton, and lets a scope swap some of them in for a while. A scope copies the set when built,
 * overwrites only the members it was given, and copies the saved set back when it ends, so nested
 * scopes must end in reverse order.
 */
#include "qcore/PlatformServices.h"

#include "platform/Autostart.h"
#include "platform/DebugOutput.h"
#include "platform/FileLocks.h"
#include "platform/FileVersionInfo.h"
#include "platform/Processes.h"
#include "platform/Shell.h"
#include "platform/SystemInfo.h"

namespace {

TPlatformServices &current()
{
    // Built on the first call, so every member starts as a platform singleton.
    static TPlatformServices services{
        &platform::Autostart::instance(),       &platform::DebugOutput::instance(),
        &platform::FileLocks::instance(),       &platform::FileVersionInfo::instance(),
        &platform::Processes::instance(),       &platform::Shell::instance(),
        &platform::SystemInfo::instance(),
    };
    return services;
}

template<typename T>
void replace(T *&slot, T *replacement)
{
    // A null replacement keeps the service already in force.
    if (replacement)
        slot = replacement;
}

} // namespace

const TPlatformServices &PlatformServices()
{
    return current();
}

TPlatformServicesScope::TPlatformServicesScope(const TPlatformServices &replacements) : m_previous(current())
{
    TPlatformServices &services = current();
    replace(services.autostart, replacements.autostart);
    replace(services.debugOutput, replacements.debugOutput);
    replace(services.locks, replacements.locks);
    replace(services.versionInfo, replacements.versionInfo);
    replace(services.processes, replacements.processes);
    replace(services.shell, replacements.shell);
    replace(services.systemInfo, replacements.systemInfo);
}

TPlatformServicesScope::~TPlatformServicesScope()
{
    // Restores the whole saved set, replaced members and others alike.
    current() = m_previous;
}
