#pragma once

#include <QString>

// The program's own files (the settings with the installation's serial
// number, the bucket database) are open to the user only: folders the program
// creates get mode 0700, files 0600.

// Creates the folder and any missing parent, each new one open to the user
// only; folders that exist keep their mode. Throws Exception with the reason
// when the folder is not there afterwards.
void MakePrivateFolder(const QString &AFolder);

// An existing file that group or others can reach is made open to the user
// only (0600), and that is logged under AWhat ("Settings file"). A file that
// cannot be changed is logged too and otherwise left as it is. Other files
// keep their mode.
void KeepFilePrivate(const QString &AFileName, const QString &AWhat);
