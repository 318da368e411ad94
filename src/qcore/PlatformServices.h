#pragma once

namespace platform {
class Autostart;
class DebugOutput;
class FileLocks;
class FileVersionInfo;
class Processes;
class Shell;
class SystemInfo;
} // namespace platform

// The one place where free-standing functions find their platform services.
//
// Classes take the services they need through their constructors (the
// program's come from TAppServices). A few functions of the foundation are
// free-standing by design and have no object to hand anything to:
// TUtils::Execute/UserName/ComputerName, FileVersion, WaitForFile without a
// lock service, TProcess/TryProcessList/IsProcessLoaded,
// SetAppToStartWithWindows/RemoveAppFromStartingWithWindows,
// TqcoreURLAction::Execute, MakeDebugStringsLogTarget without an output, and
// the book reader's one-argument TBookfile::setFileName. They read the
// services in force here, which are the platform's own unless a test put a
// TPlatformServicesScope in place.
struct TPlatformServices
{
    platform::Autostart *autostart = nullptr;
    platform::DebugOutput *debugOutput = nullptr;
    platform::FileLocks *locks = nullptr;
    platform::FileVersionInfo *versionInfo = nullptr;
    platform::Processes *processes = nullptr;
    platform::Shell *shell = nullptr;
    platform::SystemInfo *systemInfo = nullptr;
};

// The services in force; every member is set.
const TPlatformServices &PlatformServices();

// For tests: while it lives, the services it was given (the members that
// are not null) replace those in force; the previous ones come back when it
// goes. Scopes nest; main thread only.
class TPlatformServicesScope
{
public:
    explicit TPlatformServicesScope(const TPlatformServices &replacements);
    ~TPlatformServicesScope();
    TPlatformServicesScope(const TPlatformServicesScope &) = delete;
    TPlatformServicesScope &operator=(const TPlatformServicesScope &) = delete;

private:
    TPlatformServices m_previous;
};
