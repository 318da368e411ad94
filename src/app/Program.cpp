#include "app/Program.h"

#include "app/LocalDB.h"
#include "app/SplashForm.h"

TProgramWindows::TProgramWindows() = default;
TProgramWindows::TProgramWindows(TProgramWindows &&) noexcept = default;
TProgramWindows &TProgramWindows::operator=(TProgramWindows &&) noexcept = default;

TProgramWindows::~TProgramWindows()
{
    LocalDB.reset();
    SplashForm.reset();
    MainForm.reset();
}

TProgramWindows CreateProgramWindows(TMainFormServices services, const QString &localDBFile)
{
    TProgramWindows windows;
    windows.MainForm = std::make_unique<TMainForm>(std::move(services));
    windows.SplashForm = std::make_unique<TSplashForm>();
    windows.LocalDB = std::make_unique<TLocalDB>(localDBFile);
    return windows;
}
