/*
 * Creates the start-up windows and the local database in one object and destroys them in reverse
 * order.
 */
#include "app/Program.h"

#include "app/LocalDB.h"
#include "app/SplashForm.h"
#include "app/UserFailure.h"
#include "qcore/Log.h"

// Defined here, where the forms and TLocalDB are complete types, since std::unique_ptr must see
// the full type to delete it.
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
    try {
        // If this throws, windows is destroyed as the exception leaves, taking both forms with it.
        windows.LocalDB = std::make_unique<TLocalDB>(localDBFile);
    } catch (const std::exception &e) {
        // The program ends after the box; the English reason is logged.
        Logger->Send(QStringLiteral("Failed to open the database"), e, false);
        // A name of only blanks counts as none, so the message names the default file.
        throw EUserFailure(TUserFailureTexts::databaseNotOpened(
            localDBFile.trimmed().isEmpty() ? TLocalDB::DefaultFileName() : localDBFile));
    }
    return windows;
}
