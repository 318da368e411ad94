#include "app/AppServices.h"
#include "app/Application.h"
#include "app/Program.h"
#include "app/ProgramNames.h"
#include "qcore/Cloud.h"

int main(int argc, char *argv[])
{
    // The cloud key leaves the environment before anything can start a
    // thread or a program that would inherit it (the welcome browser, the
    // programs behind links).
    TCloudSettings::takeKeyFromEnvironment();
    TApplication app(argc, argv);
    QApplication::setApplicationName(ProgramName);
    QApplication::setApplicationDisplayName(AppTitle);
    InstallQtTranslations(app);

    TAppServices services;
    TProgramWindows windows;
    // A failure while the windows are made ends the program after a box.
    if (!RunAndReport([&] { windows = CreateProgramWindows(services.forMainForm()); }, &TApplication::showErrorBox))
        return 1;
    if (windows.MainForm->startupCompleted())
        windows.MainForm->show();
    return app.exec();
}
