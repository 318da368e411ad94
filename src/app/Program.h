#pragma once

#include "app/MainForm.h"

#include <memory>

class TLocalDB;
class TSplashForm;

// The program's three windows, made in the order the start-up needs: the
// main window (which runs the start-up checks), the splash window that
// nothing shows, then the local database. Destroyed in reverse order.
struct TProgramWindows
{
    std::unique_ptr<TMainForm> MainForm;
    std::unique_ptr<TSplashForm> SplashForm;
    std::unique_ptr<TLocalDB> LocalDB;

    TProgramWindows();
    TProgramWindows(TProgramWindows &&) noexcept;
    TProgramWindows &operator=(TProgramWindows &&) noexcept;
    ~TProgramWindows();
};

// Makes the windows; exceptions of the start-up reach the caller, a database
// that cannot be opened as EUserFailure naming its file.
// localDBFile empty: the default database file.
TProgramWindows CreateProgramWindows(TMainFormServices services, const QString &localDBFile = QString());
