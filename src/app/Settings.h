#pragma once

#include <QString>
#include <QUuid>

// The application's settings, held by value by the main window. The record
// reads and writes itself as a small JSON file; reading always writes the
// file back, so after a read the file holds every member.
struct TSettings
{
    QUuid FSerialNo = QUuid::createUuid();
    QString FCustomDownloadFolder;
    bool FStartWithWindows = true;
    bool FUseCustomSorting = false;
    bool FStrictLook = true;
    bool FAutoEject = false;
    bool FUseWindowsDownloadFolder = true;
    bool FViewPreviews = true;

    // The last read found a settings file it could not read (no permission,
    // not a regular file) and left it as it is: the record holds defaults
    // for this run only, which say nothing of the user's choices.
    bool FDefaultsForThisRun = false;

    // The user's Downloads folder when FUseWindowsDownloadFolder, else the custom one.
    QString GetActiveDownloadFolder() const;

    // Defaults, then the file's members, then the file is written back.
    // An empty or blank name means the default file.
    void LoadSettings(const QString &AFileName = QString());
    void SaveSettings(const QString &AFileName = QString()) const;

    void setAutoEject(bool AValue) { FAutoEject = AValue; }
    // Stores the folder as a full path; a relative one is taken from the current folder.
    void setCustomDownloadFolder(const QString &AValue);
    void setStartWithWindows(bool AValue) { FStartWithWindows = AValue; }
    void setStrictLook(bool AValue) { FStrictLook = AValue; }
    void setUseCustomSorting(bool AValue) { FUseCustomSorting = AValue; }
    void setUseWindowsDownloadFolder(bool AValue) { FUseWindowsDownloadFolder = AValue; }
    void setViewPreviews(bool AValue) { FViewPreviews = AValue; }

    // The user's Downloads folder (XDG user dirs).
    static QString SystemDownloadFolder();
    // A folder as a full, clean path; an empty text stays empty.
    static QString ExpandFolder(const QString &APath);
    // "Pardel AB/Kavrelo/kavrelo-minneskort.conf" under the per-user data folder.
    static QString doGetDefaultFilename();

private:
    void doLoadSettings(const QString &AFileName);
    void doSaveSettings(const QString &AFileName) const;
    void doSetDefaults();
};
