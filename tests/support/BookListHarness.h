#pragma once

#include "app/BookList.h"
#include "app/BookListView.h"
#include "app/BookModel.h"
#include "app/BookTable.h"
#include "app/Settings.h"
#include "support/DaisyBookBuilder.h"
#include "support/QtPrinters.h"
#include "support/ScriptedQuestions.h"
#include "support/TestClock.h"

#include <QDir>
#include <QTemporaryDir>
#include <QWidget>

#include <functional>
#include <memory>

// A book list over a download folder of its own, with a scripted question
// box, a test clock, recorded notifications and a switch for whether the
// application is active.
//
//   BookListHarness h;
//   h.book("a.zip", "ID-A", "Alfa");
//   h.list->doPopulateSource();
//   EXPECT_EQ(h.ids(), QStringList{"ID-A"});
class BookListHarness
{
public:
    struct Notification
    {
        QString title, body, action;
    };

    // locks: the lock service handed to the list (the scan's wait and the
    // book reader); the default one when null. adjust may change the
    // services before the list is made.
    explicit BookListHarness(platform::FileLocks *locks = nullptr,
                             const std::function<void(TBookListServices &)> &adjust = {})
    {
        folder = dir.filePath(QStringLiteral("Downloads"));
        QDir().mkpath(folder);
        settings.setUseWindowsDownloadFolder(false);
        settings.setCustomDownloadFolder(folder);
        host.resize(1161, 600);
        TBookListServices services;
        services.questions = &questions;
        services.clock = &clock;
        services.showNotification = [this](const QString &t, const QString &b, const QString &a, TRepeatInterval) {
            notifications.append({t, b, a});
        };
        services.isApplicationActive = [this] { return active; };
        services.openFolder = [this](const QString &f) { openedFolders.append(f); };
        services.announce = [this](const QString &text) { announced.append(text); };
        services.locks = locks;
        if (adjust)
            adjust(services);
        list = std::make_unique<TBookList>(settings, std::move(services), &host);
        list->viewBooks()->resize(host.size());
        list->openTable();
        host.show();
    }

    QString path(const QString &name) const { return QDir(folder).filePath(name); }

    // Writes a book into the download folder.
    DaisyBookBuilder book(const QString &file, const QString &id, const QString &title,
                          const QString &author = QString())
    {
        DaisyBookBuilder builder(id, title);
        if (!author.isEmpty())
            builder.author(author);
        builder.audioFile(QStringLiteral("a.mp3"), 3000);
        builder.write(path(file));
        return builder;
    }

    TBookTable &table() const { return list->tblBooks(); }
    TBookListView *view() const { return list->viewBooks(); }
    TBookSortProxy *proxy() const { return list->sortProxy(); }

    TRecordId record(const QString &id) const
    {
        return TBookIdIndex(table()).Find(id);
    }
    QVariant value(const QString &id, int field) const { return table().RecordValue(record(id), field); }
    bool selected(const QString &id) const { return value(id, TBookTable::FSelected).toBool(); }
    int order(const QString &id) const { return value(id, TBookTable::FOrder).toInt(); }
    TFileState state(const QString &id) const { return table().StateOf(record(id)); }

    // The ids in the table's own order.
    QStringList ids() const
    {
        QStringList result;
        for (const TRecordId r : table().RecordIds())
            result << table().IdOf(r);
        return result;
    }
    // The ids in the grid's shown order.
    QStringList shownIds() const
    {
        QStringList result;
        for (int row = 0; row < proxy()->rowCount(); ++row)
            result << table().IdOf(proxy()->RecordIdOfRow(row));
        return result;
    }
    int shownRow(const QString &id) const { return shownIds().indexOf(id); }
    bool ticked(const QString &id) const
    {
        return view()->selectionModel()->isRowSelected(shownRow(id), QModelIndex());
    }
    // The record index (the model's row, table order) of a book.
    int recordIndex(const QString &id) const { return list->model()->RowOfRecordId(record(id)); }

    QTemporaryDir dir;
    QString folder;
    TSettings settings;
    ScriptedQuestions questions;
    TestClock clock;
    QList<Notification> notifications;
    QStringList openedFolders;
    // What the list gave the window to speak.
    QStringList announced;
    bool active = false;
    QWidget host;
    std::unique_ptr<TBookList> list;
};
