#include "app/Application.h"

#include "app/Questions.h"
#include "app/UserFailure.h"
#include "qcore/Log.h"

#include <QHash>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTranslator>
#include <exception>

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv), m_showError(&showErrorBox) {}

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
    // Messages carry file names, paths and foreign texts.
    ShowTextAsWritten(box);
    // The box's label carries the message: a description too would make a
    // screen reader read it twice.
    box.setAccessibleName(applicationDisplayName());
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
        // The English of a failure the program has no words for goes to
        // the log, not into the box.
        message = FailureTextForUser(e);
    } catch (...) {
        message = QStringLiteral("Ett okänt fel inträffade.");
    }
    if (showError)
        showError(message);
    return false;
}

namespace {

// Swedish for texts of Qt's own dialogs that the Swedish catalogue shipped
// with this Qt lacks (it stems from an older Qt): those of the folder
// chooser, its buttons' descriptions and its menus among them, and of the
// standard buttons. Asked before the catalogue.
class TQtSwedishSupplement : public QTranslator
{
public:
    using QTranslator::QTranslator;

    bool isEmpty() const override { return false; }

    QString translate(const char *context, const char *sourceText, const char *disambiguation, int n) const override
    {
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        static const QHash<QByteArray, QString> texts = {
            {"QFileDialog|Look in:", QStringLiteral("Leta i:")},
            {"QFileDialog|&Choose", QStringLiteral("&Välj")},
            {"QFileDialog|Directory:", QStringLiteral("Mapp:")},
            {"QFileDialog|Files of type:", QStringLiteral("Filtyp:")},
            {"QFileDialog|Back", QStringLiteral("Tillbaka")},
            {"QFileDialog|Go back", QStringLiteral("Gå tillbaka")},
            {"QFileDialog|Forward", QStringLiteral("Framåt")},
            {"QFileDialog|Go forward", QStringLiteral("Gå framåt")},
            {"QFileDialog|Parent Directory", QStringLiteral("Överordnad mapp")},
            {"QFileDialog|Go to the parent directory", QStringLiteral("Gå till den överordnade mappen")},
            {"QFileDialog|Create New Folder", QStringLiteral("Skapa ny mapp")},
            {"QFileDialog|Create a New Folder", QStringLiteral("Skapa en ny mapp")},
            {"QFileDialog|List View", QStringLiteral("Listvy")},
            {"QFileDialog|Change to list view mode", QStringLiteral("Byt till listvy")},
            {"QFileDialog|Detail View", QStringLiteral("Detaljvy")},
            {"QFileDialog|Change to detail view mode", QStringLiteral("Byt till detaljvy")},
            {"QFileDialog|Sidebar", QStringLiteral("Sidopanel")},
            {"QFileDialog|List of places and bookmarks", QStringLiteral("Lista över platser och bokmärken")},
            {"QFileDialog|Files", QStringLiteral("Filer")},
            {"QFileDialog|Directories", QStringLiteral("Mappar")},
            {"QFileDialog|New Folder", QStringLiteral("Ny mapp")},
            {"QFileDialog|&New Folder", QStringLiteral("&Ny mapp")},
            {"QFileDialog|Show ", QStringLiteral("Visa ")},
            {"QFileSystemModel|Name", QStringLiteral("Namn")},
            {"QFileSystemModel|Size", QStringLiteral("Storlek")},
            {"QFileSystemModel|Type", QStringLiteral("Typ")},
            {"QFileSystemModel|Date Modified", QStringLiteral("Ändringsdatum")},
            {"QPlatformTheme|OK", QStringLiteral("OK")},
            {"QPlatformTheme|Cancel", QStringLiteral("Avbryt")},
            {"QPlatformTheme|Open", QStringLiteral("Öppna")},
            {"QPlatformTheme|Save", QStringLiteral("Spara")},
            {"QPlatformTheme|Close", QStringLiteral("Stäng")},
            {"QPlatformTheme|&Yes", QStringLiteral("&Ja")},
            {"QPlatformTheme|&No", QStringLiteral("&Nej")},
            {"QPlatformTheme|Yes", QStringLiteral("Ja")},
            {"QPlatformTheme|No", QStringLiteral("Nej")},
            {"QPlatformTheme|Help", QStringLiteral("Hjälp")},
            {"QPlatformTheme|Apply", QStringLiteral("Verkställ")},
        };
        return texts.value(QByteArray(context) + '|' + sourceText);
    }
};

} // namespace

bool InstallQtTranslations(QCoreApplication &AApplication)
{
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    bool installed = false;
    for (const char *name : {"qtbase_sv", "qt_sv"}) {
        auto *translator = new QTranslator(&AApplication);
        if (translator->load(QString::fromLatin1(name), folder) && AApplication.installTranslator(translator)) {
            installed = true;
            break;
        }
        delete translator;
    }
    // Installed last, so asked first.
    AApplication.installTranslator(new TQtSwedishSupplement(&AApplication));
    return installed;
}

void TApplication::reportError(const QString &message)
{
    auto *app = qobject_cast<TApplication *>(QCoreApplication::instance());
    if (app && app->m_showError)
        app->m_showError(message);
    else
        showErrorBox(message);
}
