#pragma once

#include <QApplication>
#include <functional>

// The application object. It decides where the message of an exception
// that a handler ended goes (SlotGuard.h): by default a box, and the
// program goes on.
class TApplication : public QApplication
{
    Q_OBJECT

public:
    using ErrorHandler = std::function<void(const QString &message)>;

    TApplication(int &argc, char **argv);

    // Replaces the box, for tests.
    void setErrorHandler(ErrorHandler handler) { m_showError = std::move(handler); }

    // The default handler: a modal error box over the active window.
    static void showErrorBox(const QString &message);

    // Hands `message` to the application object's handler; without a
    // TApplication (tests), the error box shows it.
    static void reportError(const QString &message);

private:
    ErrorHandler m_showError;
};

// Asks the message loop to end with exit code 0. The request is posted, so
// the caller's work finishes first, and it ends the loop directly: unlike
// QCoreApplication::quit() it does not first close every window, so the
// main window's close question is not asked.
void PostQuitRequest();

// Installs Qt's own Swedish translations (qtbase_sv, or the older qt_sv,
// from Qt's translations folder) and Swedish for the texts of the folder
// chooser and the standard buttons that they lack, so that Qt's dialogs, and
// a screen reader reading them, speak Swedish like the rest of the program.
// Returns whether Qt's catalogue was found.
bool InstallQtTranslations(QCoreApplication &AApplication);

// The same handling for any QApplication: runs `work`; what it throws is
// shown as FailureTextForUser words it (UserFailure.h): a failure worded for
// the user as it is, any other as a general Swedish sentence, its English
// logged. Returns false when it threw.
bool RunAndReport(const std::function<void()> &work, const TApplication::ErrorHandler &showError);
