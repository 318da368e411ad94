#include "app/Application.h"

#include "qcore/Log.h"

#include <QMessageBox>
#include <exception>

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv), m_showError(&showErrorBox) {}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    bool result = false;
    RunAndReport([&] { result = QApplication::notify(receiver, event); }, m_showError);
    return result;
}

void TApplication::showErrorBox(const QString &message)
{
    // Timers keep running while the box is open; a failure that repeats at
    // every tick (a download folder gone, say) must not pile up boxes.
    static bool boxOpen = false;
    if (boxOpen) {
        Logger->Send(QStringLiteral("Error while an error box is open"), message);
        return;
    }
    boxOpen = true;
    struct Reset { ~Reset() { boxOpen = false; } } reset;
    QMessageBox box(QMessageBox::Critical, applicationDisplayName(), message, QMessageBox::Ok, activeWindow());
    box.setAccessibleName(applicationDisplayName());
    box.setAccessibleDescription(message);
    box.exec();
}

void PostQuitRequest()
{
    QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

bool RunAndReport(const std::function<void()> &work, const TApplication::ErrorHandler &showError)
{
    QString message;
    try {
        work();
        return true;
    } catch (const std::exception &e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
        message = QStringLiteral("Ett okänt fel inträffade.");
    }
    if (showError)
        showError(message);
    return false;
}
