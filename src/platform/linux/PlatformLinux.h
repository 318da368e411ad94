#pragma once

#include "platform/BookFiles.h"
#include "platform/DebugOutput.h"
#include "platform/DesktopEntry.h"
#include "platform/DisplayScale.h"
#include "platform/DriveEject.h"
#include "platform/DriveFlush.h"
#include "platform/FileLocks.h"
#include "platform/FileVersionInfo.h"
#include "platform/ForeignWindow.h"
#include "platform/Notifications.h"
#include "platform/PrivateFiles.h"
#include "platform/ProcessEnvironment.h"
#include "platform/RemovableDrives.h"
#include "platform/SystemInfo.h"
#include "platform/TrayHost.h"

#include <memory>

struct stat;

// The Linux implementations whose classes stay private to their own file.
// PlatformLinux.cpp is the one place that hands them out as the platform's
// services; nothing else calls these.
namespace platform {

std::unique_ptr<BookFiles> makeBookFilesLinux();
std::unique_ptr<DebugOutput> makeDebugOutputLinux(const QString &socketPath);
std::unique_ptr<DesktopEntry> makeDesktopEntryLinux();
std::unique_ptr<DisplayScale> makeDisplayScaleLinux();
std::unique_ptr<DriveEject> makeDriveEjectLinux(const QString &busAddress);
std::unique_ptr<DriveFlush> makeDriveFlushLinux();
std::unique_ptr<FileLocks> makeFileLocksLinux();
std::unique_ptr<FileVersionInfo> makeFileVersionInfoLinux();
std::unique_ptr<ForeignWindow> makeForeignWindowLinux();
std::unique_ptr<Notifications> makeNotificationsLinux(const Notifications::Options &options);
std::unique_ptr<PrivateFiles> makePrivateFilesLinux();
std::unique_ptr<ProcessEnvironment> makeProcessEnvironmentLinux();
std::unique_ptr<RemovableDrives> makeRemovableDrivesLinux(const QString &sysfsRoot, const QString &mountInfoPath);
std::unique_ptr<SystemInfo> makeSystemInfoLinux();
std::unique_ptr<TrayHost> makeTrayHostLinux();

// What a stat(2) says of a file, as the stamp the scan and the copy compare
// (FileLocksLinux.cpp).
FileStamp fileStampOf(const struct stat &st);

} // namespace platform
