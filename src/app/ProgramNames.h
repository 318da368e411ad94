#pragma once

#include <QString>

// The program's fixed names. Texts that merely mention the program (questions,
// help) keep their own wording; everything that must match elsewhere takes its
// name from here.

// The program's title: window captions, notifications, the start-at-login
// entry and the launcher entry.
inline const QString AppTitle = QStringLiteral("Kavrelo Viziredova");
// The executable's name: the application name, the desktop entry's id (which
// the notification service also uses for the icon) and the running-copy check.
inline const QString ProgramName = QStringLiteral("KavreloMinnesKort");
// The maker, and the folder of its per-user files below it.
inline const QString CompanyName = QStringLiteral("Pardel AB");
inline const QString CompanyProductFolder = QStringLiteral("Kavrelo");

// Action ids a click on a notification hands back.
// Restore the main window and bring it to the front.
inline const QString RestoreAppAction = QStringLiteral("RESTOREAPP");
// Open the maker's web site for the new version.
inline const QString DownloadUpdateAction = QStringLiteral("DOWNLOADUPDATE");
