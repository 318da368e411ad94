#include "app/CopyOperation.h"

#include "app/CardOperations.h"
#include "app/ProgressPanel.h"
#include "app/Questions.h"
#include "app/Settings.h"
#include "platform/ZipArchive.h"
#include "qcore/Assert.h"
#include "qcore/Log.h"
#include "qcore/MemTable.h"
#include "qcore/TypesHelpers.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QScopeGuard>
#include <QTimer>

KAVRELO_TRACED_METHOD(TMainForm, doExtractBooks, "procedure",
                      {{"ADestinationDrives", "string"}, {"ADeleteSources", "Boolean"}});
KAVRELO_TRACED_METHOD(TMainForm, doExtractToDestination, "procedure",
                      {{"AZipFile", "string"}, {"ADestinationPath", "string"}});

namespace {

const QString AppTitle = QStringLiteral("Kavrelo Viziredova");
const QString EraseQuestion = QStringLiteral("Vill du tömma minneskortet innan kopieringen startar?");
const QString ErasingText = QStringLiteral("Tömmer minneskort");
const QString DoneText = QStringLiteral("Alla böcker har kopierats");
const QString NoTarget = QStringLiteral("Målet är inte angivet");
const QString NotACard = QStringLiteral("Målet är inte ett minneskort");

constexpr int MaxNameBytes = 255;

bool isForbiddenInName(QChar c)
{
    switch (c.unicode()) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
        return true;
    default:
        return c.category() == QChar::Other_Control;
    }
}

void chopTrailingDotsAndBlanks(QString &name)
{
    while (!name.isEmpty() && (name.back() == QLatin1Char('.') || name.back() == QLatin1Char(' ')))
        name.chop(1);
}

void processPendingEvents()
{
    QCoreApplication::processEvents();
}

} // namespace

TCopyOperation::TCopyOperation(TCopyServices services) : m_services(std::move(services)) {}

QString TCopyOperation::SafeFolderName(const QString &AName)
{
    QString name;
    name.reserve(AName.size());
    for (const QChar c : AName)
        name.append(isForbiddenInName(c) ? QLatin1Char('_') : c);
    chopTrailingDotsAndBlanks(name);
    // Cut whole characters until the UTF-8 form fits a directory entry.
    while (name.toUtf8().size() > MaxNameBytes) {
        name.chop(1);
        if (!name.isEmpty() && name.back().isHighSurrogate())
            name.chop(1);
    }
    chopTrailingDotsAndBlanks(name);
    return name.isEmpty() ? QStringLiteral("_") : name;
}

QString TCopyOperation::BookFolderName(const QString &ACardRoot, const QString &APrefix, const QString &AZipFile,
                                       const QString &AId)
{
    QString name = QFileInfo(AZipFile).fileName();
    const qsizetype zip = name.indexOf(QLatin1String(".zip"), 0, Qt::CaseInsensitive);
    if (zip >= 0)
        name.truncate(zip);
    QString root = ACardRoot;
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    return root + NEEDED_FOLDERS.first() + QLatin1Char('/')
           + SafeFolderName(APrefix + name + QStringLiteral(" - ") + AId);
}

bool TCopyOperation::isChosen(TMemTable &table, bool haveSelection, const QString &focusedId) const
{
    if (haveSelection)
        return table.FieldByName(QStringLiteral("selected")).AsBoolean();
    return !focusedId.isEmpty()
           && TStringHelper::Equals(table.FieldByName(QStringLiteral("id")).AsString(), focusedId, true);
}

void TCopyOperation::doExtractBooks(const QStringList &ADestinationDrives, bool ADeleteSources)
{
    auto tracer = Logger->Trace(m_services.traceOwner, QStringLiteral("doExtractBooks"),
                                {ADestinationDrives.join(QStringLiteral(", ")), ADeleteSources});
    // The processed events keep every command live; a second copy, or
    // emptying or ejecting a card, inside a copy would pull the ground from
    // under it, so such a start is passed over.
    if (m_running) {
        Logger->Send(TLogLevel::Warning, QStringLiteral("A copy is already running"));
        return;
    }

    const QMessageBox::StandardButton answer = m_services.questions->ask(
        AppTitle, EraseQuestion, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::No);
    if (answer != QMessageBox::Yes && answer != QMessageBox::No)
        return;

    m_running = true;
    {
        TProgressPanel *panel = m_services.panel;
        m_services.bookTimer->stop();
        // Every way out: the panel hidden, then the book timer on again.
        const auto restore = qScopeGuard([this, panel] {
            panel->hide();
            m_services.bookTimer->start();
            m_running = false;
        });

        const QStringList &destinations = ADestinationDrives;
        TMemTable &table = *m_services.table;

        FLastExtractedFile.clear();
        m_position = 0;
        m_maximum = 0;
        panel->setProgress(0, 0);

        const bool haveSelection = m_services.selectedCount && m_services.selectedCount() > 0;
        const QString focusedId = m_services.focusedRecordId ? m_services.focusedRecordId() : QString();
        qint64 total = 0;
        TDatasetHelper::ForEach(table, [&](TMemTable &t) {
            if (isChosen(t, haveSelection, focusedId))
                total += std::max<qint64>(0, t.FieldByName(QStringLiteral("contentSize")).AsLargeInt());
        });
        m_maximum = total * destinations.size();
        panel->setProgress(0, m_maximum);

        panel->show();
        panel->raise();
        panel->lblZipFile->setText(ErasingText);
        panel->lblZipFile->adjustSize();
        panel->lblFileName->clear();
        processPendingEvents();

        if (answer == QMessageBox::Yes) {
            for (const QString &destination : destinations)
                m_services.cards->doEraseDestination(destination);
        }

        QStringList books;
        int order = 0;
        table.SetIndexFieldNames(QStringLiteral("order"));
        TDatasetHelper::ForEach(table, [&](TMemTable &t) {
            // The selection is read as the walk reaches each row, so changes
            // let through by the processed events count for the rows ahead.
            const bool selectionNow = m_services.selectedCount && m_services.selectedCount() > 0;
            if (isChosen(t, selectionNow, focusedId))
                copyBook(t, destinations, order, books);
        });
        // The last file of the run is never followed by another report.
        if (!FLastExtractedFile.isEmpty())
            addToPosition(QFileInfo(FLastExtractedFile).size());

        if (ADeleteSources) {
            for (const QString &book : std::as_const(books)) {
                QFile file(book);
                if (file.exists() && !file.remove())
                    throw Exception(QStringLiteral("Could not delete %1: %2").arg(book, file.errorString()));
            }
        }

        for (const QString &destination : destinations) {
            m_services.cards->doFlushDrive(destination);
            if (ADeleteSources && m_services.settings->FAutoEject)
                m_services.cards->doEjectDrive(destination);
        }
    }

    if (m_services.removeVanishedBooks)
        m_services.removeVanishedBooks();
    if (m_services.notify)
        m_services.notify(AppTitle, DoneText);
}

void TCopyOperation::copyBook(TMemTable &table, const QStringList &destinations, int &order, QStringList &books)
{
    const QString zipFile = table.FieldByName(QStringLiteral("filename")).AsString();
    const QString id = table.FieldByName(QStringLiteral("id")).AsString();
    TProgressPanel *panel = m_services.panel;
    panel->lblZipFile->setText(QFileInfo(zipFile).fileName());
    panel->lblZipFile->adjustSize();
    panel->lblFileName->clear();
    processPendingEvents();

    QString prefix;
    if (m_services.settings->FUseCustomSorting)
        prefix = QString::asprintf("%.2d - ", TIntegerHelper::Inc(order));

    for (const QString &destination : destinations) {
        const QString folder = BookFolderName(destination, prefix, zipFile, id);
        Logger->Send(TLogLevel::Information, QStringLiteral("Expanding zip %s to %s"),
                     {QFileInfo(zipFile).fileName(), folder});
        doExtractToDestination(zipFile, folder);
    }
    if (!books.contains(zipFile))
        books.append(zipFile);
}

void TCopyOperation::doExtractToDestination(const QString &AZipFile, const QString &ADestinationPath)
{
    auto tracer = Logger->Trace(m_services.traceOwner, QStringLiteral("doExtractToDestination"),
                                {AZipFile, ADestinationPath});
    Assert(TStringHelper::IsNotEmpty(ADestinationPath), NoTarget);
    Assert(m_services.cards && m_services.cards->isOnCard(ADestinationPath), NotACard);
    platform::ZipArchive::extract(AZipFile, ADestinationPath, [this](const platform::ZipProgress &progress) {
        OnExtractionProgress(progress.filePath);
        return true;
    });
}

void TCopyOperation::OnExtractionProgress(const QString &AFileName)
{
    if (!AFileName.isEmpty() && AFileName != FLastExtractedFile) {
        if (!FLastExtractedFile.isEmpty())
            addToPosition(QFileInfo(FLastExtractedFile).size());
        FLastExtractedFile = AFileName;
    }
    m_services.panel->setFileName(AFileName);
    processPendingEvents();
}

void TCopyOperation::addToPosition(qint64 bytes)
{
    m_position = std::clamp<qint64>(m_position + bytes, 0, m_maximum);
    m_services.panel->setProgress(m_position, m_maximum);
}
