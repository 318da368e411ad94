/*
 * Tests an in-memory table with typed fields, a record cursor, edit and insert states, bookmarks
 * and an optional field index, together with the helpers built on it. The fixture defines five
 * fields, opens the table and appends records through Append, field setters and Post. The model
 * tests wrap the table in TMemTableModel and check the emitted signals with QSignalSpy. They also
 * run QAbstractItemModelTester, which stops the test on the first inconsistent signal. The grid
 * tests stack a proxy that marks a preview row, a sorting proxy and a QTableView over that model,
 * then walk the view's rows.
 */
#include "qcore/DevExpressHelpers.h"
#include "qcore/MemTable.h"
#include "qcore/MemTableModel.h"
#include "qcore/TypesHelpers.h"

#include <QAbstractItemModelTester>
#include <QIdentityProxyModel>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTableView>

#include <gtest/gtest.h>

namespace {

// A table shaped like the book list: id, title, selected (default true),
// order (default 0), downloaded.
class MemTableTest : public ::testing::Test
{
protected:
    // Every AddField must come before Open, because ErrorsAreClearExceptions shows that AddField
    // on an open table throws. The third argument is a size that cuts strings, and the fourth is a
    // default that Append fills in.
    void SetUp() override
    {
        m_table.AddField(QStringLiteral("id"), TFieldType::String, 20);
        m_table.AddField(QStringLiteral("title"), TFieldType::String, 250);
        m_table.AddField(QStringLiteral("selected"), TFieldType::Boolean, 0, true);
        m_table.AddField(QStringLiteral("order"), TFieldType::Integer, 0, 0);
        m_table.AddField(QStringLiteral("downloaded"), TFieldType::DateTime);
        m_table.Open();
    }

    // Appends and posts one record whose title is "Title " plus the id, so "a" gets "Title a". The
    // selected field keeps its default of true and downloaded stays null.
    TRecordId add(const QString &id, int order = 0)
    {
        m_table.Append();
        m_table.FieldByName(QStringLiteral("id")).SetAsString(id);
        m_table.FieldByName(QStringLiteral("title")).SetAsString(QStringLiteral("Title ") + id);
        m_table.FieldByName(QStringLiteral("order")).SetAsInteger(order);
        m_table.Post();
        // Post leaves the new record current, so RecId names the record just added.
        // PositionsFollowInsertsDeletesAndMoves passes these ids straight to GotoBookmark.
        return m_table.RecId();
    }

    void addBooks(const QStringList &ids)
    {
        for (const QString &id : ids)
            add(id);
    }

    // Reads the id of the current record.
    QString current() { return m_table.FieldByName(QStringLiteral("id")).AsString(); }

    // The ids in cursor order, read by walking the table.
    QStringList walk()
    {
        QStringList ids;
        // ForEach restores the cursor afterwards, so walk can be called between steps without
        // moving the current record.
        TDatasetHelper::ForEach(m_table, [&](TMemTable &t) {
            ids << t.FieldByName(QStringLiteral("id")).AsString();
        });
        return ids;
    }

    // Each test gets a fresh fixture and so a fresh, empty table.
    TMemTable m_table;
};

TEST_F(MemTableTest, FieldsKeepTypedValuesDefaultsAndSizes)
{
    const TDateTime when = TDateTime::fromQDateTime(QDateTime(QDate(2024, 3, 1), QTime(12, 30)));
    m_table.Append();
    // Field lookup ignores case, so "ID" finds the id field. The 30 characters are cut to the
    // field size of 20, as the check after Post shows.
    m_table.FieldByName(QStringLiteral("ID")).SetAsString(QStringLiteral("x").repeated(30));
    m_table.FieldByName(QStringLiteral("downloaded")).SetAsDateTime(when);
    // The default of the selected field is already visible before Post, right after Append.
    EXPECT_TRUE(m_table.FieldByName(QStringLiteral("selected")).AsBoolean()); // default
    m_table.Post();

    EXPECT_EQ(m_table.FieldByName(QStringLiteral("id")).AsString().size(), 20);
    EXPECT_EQ(m_table.FieldByName(QStringLiteral("downloaded")).AsDateTime(), when);
    EXPECT_EQ(m_table.FieldByName(QStringLiteral("order")).AsInteger(), 0);
    // This record was made without add, so title was never set. It reads as null and as an empty
    // string.
    EXPECT_TRUE(m_table.FieldByName(QStringLiteral("title")).IsNull());
    EXPECT_EQ(m_table.FieldByName(QStringLiteral("title")).AsString(), QString());
    // A true boolean reads as the text "True".
    EXPECT_EQ(m_table.FieldByName(QStringLiteral("selected")).AsString(), QStringLiteral("True"));

    // A cut never splits a surrogate pair.
    m_table.Edit();
    // Nineteen x's plus one emoji make 21 UTF-16 units. A cut at 20 would keep only the high
    // surrogate, so the whole pair is dropped and 19 units are left.
    m_table.FieldByName(QStringLiteral("id")).SetAsString(QStringLiteral("x").repeated(19) + QStringLiteral("\U0001F600"));
    m_table.Post();
    EXPECT_EQ(m_table.FieldByName(QStringLiteral("id")).AsString(), QStringLiteral("x").repeated(19));
}

TEST_F(MemTableTest, ErrorsAreClearExceptions)
{
    add(QStringLiteral("a"));
    // Returns the what() text of an EDatabaseError, or an empty string when nothing is thrown. Any
    // other exception type passes through to the test.
    auto message = [](auto &&f) {
        try {
            f();
        } catch (const EDatabaseError &e) {
            return QString::fromUtf8(e.what());
        }
        return QString();
    };
    EXPECT_EQ(message([&] { m_table.FieldByName(QStringLiteral("nope")); }),
              QStringLiteral("Field 'nope' not found"));
    // The table is in browse state after add, so setting a field without Edit throws.
    EXPECT_TRUE(message([&] { m_table.FieldByName(QStringLiteral("id")).SetAsString(QStringLiteral("b")); })
                    .contains(QStringLiteral("not in edit or insert mode")));
    m_table.Edit();
    // SetValue with text on an integer field parses the text, and text that is not a number is
    // rejected with this message.
    EXPECT_EQ(message([&] { m_table.FieldByName(QStringLiteral("order")).SetValue(QStringLiteral("abc")); }),
              QStringLiteral("'abc' is not a valid integer value for field 'order'"));
    // 1 shifted left by 40 is 1099511627776, which the integer field does not accept.
    EXPECT_FALSE(message([&] { m_table.FieldByName(QStringLiteral("order")).SetValue(qint64(1) << 40); }).isEmpty());
    m_table.Cancel();
    // After Cancel the table is still open, so adding a field throws.
    EXPECT_FALSE(message([&] { m_table.AddField(QStringLiteral("x"), TFieldType::Integer); }).isEmpty());
    m_table.Close();
    // Once the table is closed, both reading a field and moving the cursor throw.
    EXPECT_TRUE(message([&] { m_table.FieldByName(QStringLiteral("id")).AsString(); })
                    .contains(QStringLiteral("closed")));
    EXPECT_FALSE(message([&] { m_table.First(); }).isEmpty());
}

TEST_F(MemTableTest, CursorWalksInInsertionOrder)
{
    // On an empty open table Bof and Eof are both true and RecNo is 0. RecNo counts from 1, as the
    // 3 after three appends shows.
    EXPECT_TRUE(m_table.Eof());
    EXPECT_TRUE(m_table.Bof());
    EXPECT_EQ(m_table.RecNo(), 0);
    addBooks({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    EXPECT_EQ(m_table.RecordCount(), 3);
    EXPECT_EQ(m_table.RecNo(), 3); // Post leaves the new record current

    m_table.First();
    EXPECT_TRUE(m_table.Bof());
    EXPECT_FALSE(m_table.Eof());
    QStringList seen;
    // Next on the last record sets Eof without moving the cursor, so this loop reads each record
    // exactly once.
    while (!m_table.Eof()) {
        seen << current();
        m_table.Next();
    }
    EXPECT_EQ(seen, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    EXPECT_EQ(current(), QStringLiteral("c")); // Eof stays on the last record
    m_table.Prior();
    EXPECT_EQ(current(), QStringLiteral("b"));
    // SetRecNo(1) goes to the first record. Prior there sets Bof and stays on "a".
    m_table.SetRecNo(1);
    m_table.Prior();
    EXPECT_TRUE(m_table.Bof());
    EXPECT_EQ(current(), QStringLiteral("a"));
}

TEST_F(MemTableTest, OnlyPostKeepsChanges)
{
    add(QStringLiteral("a"));
    add(QStringLiteral("b"));

    m_table.First();
    m_table.Edit();
    m_table.FieldByName(QStringLiteral("title")).SetAsString(QStringLiteral("changed"));
    EXPECT_EQ(m_table.FieldByName(QStringLiteral("title")).AsString(), QStringLiteral("changed"));
    m_table.Cancel();
    EXPECT_EQ(m_table.FieldByName(QStringLiteral("title")).AsString(), QStringLiteral("Title a"));

    // An edit left pending is dropped by the next move, not half-posted.
    m_table.Edit();
    m_table.FieldByName(QStringLiteral("title")).SetAsString(QStringLiteral("half"));
    // Moving while in Edit cancels the edit and returns the table to Browse, as the next check
    // shows.
    m_table.Next();
    EXPECT_EQ(m_table.State(), TDataSetState::Browse);
    m_table.First();
    EXPECT_EQ(m_table.FieldByName(QStringLiteral("title")).AsString(), QStringLiteral("Title a"));

    m_table.Append();
    m_table.FieldByName(QStringLiteral("id")).SetAsString(QStringLiteral("c"));
    // Locate during an Append drops the unposted record "c", so the count stays at 2.
    EXPECT_TRUE(m_table.Locate(QStringLiteral("id"), QStringLiteral("b")));
    EXPECT_EQ(m_table.RecordCount(), 2);
}

TEST_F(MemTableTest, DeleteMakesTheNextRecordCurrent)
{
    addBooks({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    // In the order a, b, c, record 2 is "b". Deleting it makes "c" current.
    m_table.SetRecNo(2);
    m_table.Delete();
    EXPECT_EQ(current(), QStringLiteral("c"));
    EXPECT_FALSE(m_table.Eof());
    // This deletes "c", which leaves only "a" as the new last record.
    m_table.Delete(); // the last one: the cursor stands at Eof on the new last record
    EXPECT_TRUE(m_table.Eof());
    EXPECT_EQ(current(), QStringLiteral("a"));
    m_table.Delete();
    EXPECT_TRUE(m_table.IsEmpty());
    EXPECT_TRUE(m_table.Eof() && m_table.Bof());
    // Delete on an empty table throws.
    EXPECT_THROW(m_table.Delete(), EDatabaseError);
}

TEST_F(MemTableTest, LocateComparesWholeValues)
{
    addBooks({QStringLiteral("Aa-1"), QStringLiteral("bb-2"), QStringLiteral("BB-2")});
    m_table.First();
    // A prefix is no match, because "bb" does not find "bb-2".
    EXPECT_FALSE(m_table.Locate(QStringLiteral("id"), QStringLiteral("bb")));
    EXPECT_EQ(current(), QStringLiteral("Aa-1")); // a miss keeps the cursor
    // By default the match is case-sensitive, so "BB-2" finds record 3 and skips "bb-2".
    EXPECT_TRUE(m_table.Locate(QStringLiteral("id"), QStringLiteral("BB-2")));
    EXPECT_EQ(m_table.RecNo(), 3);
    // With the third argument true, case is ignored. The search starts from the first record
    // rather than the current record 3, so it lands on "bb-2" at RecNo 2.
    EXPECT_TRUE(m_table.Locate(QStringLiteral("id"), QStringLiteral("BB-2"), true));
    EXPECT_EQ(m_table.RecNo(), 2); // the first match in cursor order
    EXPECT_FALSE(m_table.Locate(QStringLiteral("id"), QStringLiteral("aa-1")));
    // Locate also takes a non-string value. Every record's order is 0 here, so the first record
    // matches.
    EXPECT_TRUE(m_table.Locate(QStringLiteral("order"), 0));
}

TEST_F(MemTableTest, BookmarksFollowTheRecord)
{
    addBooks({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    m_table.SetRecNo(2);
    // The bookmark is for "b" at position 2.
    const TBookmark b = m_table.GetBookmark();
    m_table.First();
    m_table.Delete(); // "a": b moves to position 1 but stays valid
    m_table.Last();
    ASSERT_TRUE(m_table.BookmarkValid(b));
    m_table.GotoBookmark(b);
    EXPECT_EQ(current(), QStringLiteral("b"));
    m_table.Delete();
    EXPECT_FALSE(m_table.BookmarkValid(b));
    // Going to a deleted record's bookmark throws.
    EXPECT_THROW(m_table.GotoBookmark(b), EDatabaseError);
    // Freeing a bookmark that is no longer valid does not throw.
    m_table.FreeBookmark(b);

    // "c" is the only record left and is current, so c marks it.
    const TBookmark c = m_table.GetBookmark();
    m_table.Close();
    EXPECT_FALSE(m_table.BookmarkValid(c));
    // A closed table reports its bookmark as 0.
    EXPECT_EQ(m_table.GetBookmark(), TBookmark(0));
    m_table.Open(); // records survive a close
    EXPECT_TRUE(m_table.BookmarkValid(c));
    EXPECT_EQ(m_table.RecordCount(), 1);
}

TEST_F(MemTableTest, IndexOrdersByFieldsStablyAndFollowsPosts)
{
    // The keys are a=3, b=1, c=3 and d=2. Sorting by order gives b, d, a, c, so the equal keys of
    // a and c keep their insertion order.
    add(QStringLiteral("a"), 3);
    add(QStringLiteral("b"), 1);
    add(QStringLiteral("c"), 3);
    add(QStringLiteral("d"), 2);
    m_table.SetIndexFieldNames(QStringLiteral("order"));
    EXPECT_EQ(walk(), (QStringList{QStringLiteral("b"), QStringLiteral("d"), QStringLiteral("a"), QStringLiteral("c")}));

    // A posted change re-sorts the record and keeps it current; a new record
    // goes after the records with an equal key.
    ASSERT_TRUE(m_table.Locate(QStringLiteral("id"), QStringLiteral("c")));
    m_table.Edit();
    // Changing c's key to 0 moves it to the front at RecNo 1, and c stays current.
    m_table.FieldByName(QStringLiteral("order")).SetAsInteger(0);
    m_table.Post();
    EXPECT_EQ(current(), QStringLiteral("c"));
    EXPECT_EQ(m_table.RecNo(), 1);
    // The new key of 2 equals d's key, so e goes right after d.
    add(QStringLiteral("e"), 2);
    EXPECT_EQ(walk(), (QStringList{QStringLiteral("c"), QStringLiteral("b"), QStringLiteral("d"),
                                   QStringLiteral("e"), QStringLiteral("a")}));

    // An empty field list drops the index and brings back insertion order.
    m_table.SetIndexFieldNames(QString());
    EXPECT_EQ(walk(), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                                   QStringLiteral("d"), QStringLiteral("e")}));
    EXPECT_THROW(m_table.SetIndexFieldNames(QStringLiteral("missing")), EDatabaseError);
}

// Positions are looked up often and remembered; after records come, go and
// move every answer must still be the record's place in cursor order.
TEST_F(MemTableTest, PositionsFollowInsertsDeletesAndMoves)
{
    std::vector<TRecordId> ids;
    // Each order is 40 minus i, so sorting by order reverses the insertion order.
    for (int i = 0; i < 40; ++i)
        ids.push_back(add(QStringLiteral("B%1").arg(i), 40 - i));
    const auto checkAll = [&](const char *after) {
        SCOPED_TRACE(after);
        // RecordIds lists the record ids in cursor order.
        const QList<TRecordId> order = m_table.RecordIds();
        // Twice: the first round may walk, the second answers from memory.
        for (int round = 0; round < 2; ++round) {
            for (const TRecordId id : ids)
                ASSERT_EQ(m_table.PositionOf(id), order.indexOf(id)) << "record " << id;
        }
    };
    checkAll("appends");
    m_table.SetIndexFieldNames(QStringLiteral("order"));
    checkAll("sorting");
    m_table.GotoBookmark(ids[5]);
    m_table.Edit();
    // An order of 1000 is above every other key, so record 5 moves to the end.
    m_table.FieldByName(QStringLiteral("order")).SetAsInteger(1000);
    m_table.Post();
    checkAll("a move to the end");
    m_table.GotoBookmark(ids[30]);
    m_table.Delete();
    checkAll("a delete");
    // Key 20 equals the key of B20, so the new record goes right after it.
    ids.push_back(add(QStringLiteral("new"), 20));
    checkAll("an insert in the middle");
    m_table.SetIndexFieldNames(QString());
    m_table.GotoBookmark(ids[0]);
    m_table.Delete();
    checkAll("a delete without index");
}

TEST_F(MemTableTest, ForEachRestoresPositionControlsAndActiveState)
{
    addBooks({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    // "b" is current before the walk, and the checks after it expect "b" again.
    m_table.SetRecNo(2);
    int visits = 0;
    TDatasetHelper::ForEach(m_table, [&](TMemTable &t) {
        EXPECT_TRUE(t.ControlsDisabled());
        ++visits;
    });
    EXPECT_EQ(visits, 3);
    EXPECT_EQ(current(), QStringLiteral("b"));
    EXPECT_FALSE(m_table.ControlsDisabled());

    // A closed table is opened for the walk and closed again.
    m_table.Close();
    // walk opens a closed table, reads all three records in insertion order and closes it again.
    EXPECT_EQ(walk(), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    EXPECT_FALSE(m_table.Active());
    m_table.Open();

    // An exception reaches the caller after the restore.
    m_table.SetRecNo(3);
    EXPECT_THROW(TDatasetHelper::ForEach(m_table, [](TMemTable &t) {
                     if (t.RecNo() == 2)
                         throw std::runtime_error("stop");
                 }),
                 std::runtime_error);
    EXPECT_EQ(current(), QStringLiteral("c"));
    EXPECT_FALSE(m_table.ControlsDisabled());
}

TEST_F(MemTableTest, ForEachWithDoNextVisitsEveryRecordOnceWhileDeleting)
{
    struct Case { QStringList deleted; QStringList left; };
    // Each case lists the ids the callback deletes and the ids left after the walk, from the same
    // table a, b, c, d.
    const Case cases[] = {
        {{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}, {}},
        {{QStringLiteral("b"), QStringLiteral("c")}, {QStringLiteral("a"), QStringLiteral("d")}},
        {{QStringLiteral("d")}, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.deleted.join(QLatin1Char(',')).toStdString());
        TMemTable table;
        table.AddField(QStringLiteral("id"), TFieldType::String, 20);
        table.Open();
        for (const QString &id : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}) {
            table.Append();
            table.FieldByName(QStringLiteral("id")).SetAsString(id);
            table.Post();
        }
        QStringList visited;
        // This overload hands the callback a doNext flag. Setting it to false after Delete stops
        // the walk from advancing again, because Delete already made the next record current. The
        // visited list shows that each record is seen once, even when the deleted record was the
        // last one.
        TDatasetHelper::ForEach(table, [&](TMemTable &t, bool &doNext) {
            const QString id = t.FieldByName(QStringLiteral("id")).AsString();
            visited << id;
            if (c.deleted.contains(id)) {
                t.Delete();
                doNext = false;
            }
        });
        EXPECT_EQ(visited, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}));
        QStringList left;
        for (const TRecordId id : table.RecordIds())
            left << table.RecordValue(id, 0).toString();
        EXPECT_EQ(left, c.left);
    }
}

// ---- the item model -------------------------------------------------------

class MemTableModelTest : public MemTableTest
{
protected:
    // Reads the display text of column 0 in each row, in model row order.
    QStringList modelIds(const QAbstractItemModel &model)
    {
        QStringList ids;
        for (int row = 0; row < model.rowCount(); ++row)
            ids << model.index(row, 0).data().toString();
        return ids;
    }
};

TEST_F(MemTableModelTest, PreciseSignalsWhileControlsAreEnabled)
{
    TMemTableModel model(&m_table);
    // The tester runs in Fatal mode, so any inconsistent signal from the model stops the test.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    const TRecordId a = add(QStringLiteral("a"), 1);
    const TRecordId b = add(QStringLiteral("b"), 2);
    EXPECT_EQ(inserted.count(), 2);
    // RecordIdOfRow and RowOfRecordId map between rows and record ids in both directions.
    EXPECT_EQ(model.RecordIdOfRow(1), b);
    EXPECT_EQ(model.RowOfRecordId(a), 0);
    EXPECT_EQ(model.index(0, model.FieldColumn(QStringLiteral("title"))).data().toString(), QStringLiteral("Title a"));
    // RecordIdRole returns the record id, which is read here as an unsigned 64-bit number.
    EXPECT_EQ(model.index(1, 0).data(TMemTableModel::RecordIdRole).toULongLong(), b);

    // "b" is still current after add, so this edit changes row 1 and emits one dataChanged for it.
    m_table.Edit();
    m_table.FieldByName(QStringLiteral("title")).SetAsString(QStringLiteral("New"));
    m_table.Post();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>().row(), 1);

    m_table.SetIndexFieldNames(QStringLiteral("order")); // same order: nothing structural
    m_table.First();
    m_table.Edit();
    // a's key changes from 1 to 5, so a sorts after b. This gives the single rowsMoved counted
    // below.
    m_table.FieldByName(QStringLiteral("order")).SetAsInteger(5);
    m_table.Post();
    EXPECT_EQ(moved.count(), 1);
    EXPECT_EQ(modelIds(model), (QStringList{QStringLiteral("b"), QStringLiteral("a")}));

    // a is still current after the Post, so this removes a.
    m_table.Delete();
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(modelIds(model), QStringList{QStringLiteral("b")});
    EXPECT_EQ(model.RowOfRecordId(a), -1);
    EXPECT_EQ(reset.count(), 0);
}

TEST_F(MemTableModelTest, BulkChangesReconcileOnceAndKeepTheSelection)
{
    addBooks({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")});
    TMemTableModel model(&m_table);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QItemSelectionModel selection(&model);
    selection.select(model.index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows); // "c"
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    // Disabling nests, so two calls need two EnableControls calls before the model updates.
    m_table.DisableControls();
    m_table.DisableControls();
    ASSERT_TRUE(m_table.Locate(QStringLiteral("id"), QStringLiteral("b")));
    m_table.Delete();
    add(QStringLiteral("e"));
    m_table.First();
    m_table.Edit();
    m_table.FieldByName(QStringLiteral("title")).SetAsString(QStringLiteral("changed"));
    m_table.Post();
    m_table.EnableControls();
    // After one of the two enables the model still shows the old four rows.
    EXPECT_EQ(modelIds(model).size(), 4); // nothing yet: still disabled once
    EXPECT_EQ(changed.count(), 0);
    m_table.EnableControls();

    // The deferred changes arrive as row-level updates rather than a reset. The selection stays on
    // "c" although its row moved from 2 to 1.
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(modelIds(model), (QStringList{QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("e")}));
    EXPECT_EQ(model.index(0, 1).data().toString(), QStringLiteral("changed"));
    ASSERT_EQ(selection.selectedRows().size(), 1);
    EXPECT_EQ(selection.selectedRows().at(0).data().toString(), QStringLiteral("c"));

    // A new sort order is a layout change that carries the selection along.
    m_table.DisableControls();
    TDatasetHelper::ForEach(m_table, [](TMemTable &t) {
        t.Edit();
        // Before the index is set, RecNo follows insertion order, so a, c, d and e get -1, -2, -3
        // and -4. Sorting ascending by order then gives e, d, c, a.
        t.FieldByName(QStringLiteral("order")).SetAsInteger(-t.RecNo());
        t.Post();
    });
    m_table.SetIndexFieldNames(QStringLiteral("order"));
    m_table.EnableControls();
    EXPECT_EQ(modelIds(model), (QStringList{QStringLiteral("e"), QStringLiteral("d"), QStringLiteral("c"), QStringLiteral("a")}));
    EXPECT_EQ(selection.selectedRows().at(0).data().toString(), QStringLiteral("c"));

    // A walk that changes nothing sends nothing.
    changed.clear();
    TDatasetHelper::ForEach(m_table, [](TMemTable &) {});
    EXPECT_EQ(changed.count(), 0);

    m_table.Close();
    // Closing the table empties the model and opening fills it again, both without modelReset.
    EXPECT_EQ(model.rowCount(), 0);
    m_table.Open();
    EXPECT_EQ(model.rowCount(), 4);
    EXPECT_EQ(reset.count(), 0);
}

// ---- the grid walk --------------------------------------------------------

// Marks the row of one record as a preview row that is not a data row.
class PreviewMarkingProxy : public QIdentityProxyModel
{
public:
    QString previewId;
    // Answers IsDataRowRole with false for the row whose column-0 text equals previewId and true
    // for every other row. All other roles pass through unchanged.
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role == IsDataRowRole)
            return index.siblingAtColumn(0).data().toString() != previewId;
        return QIdentityProxyModel::data(index, role);
    }
};

class ForEachRowTest : public MemTableTest
{
protected:
    // The chain runs table, model, marker proxy, sorting proxy, view. Sorting by the order column
    // lists b(1), c(2), a(3) and then the preview row p(4) last at view row 3.
    void SetUp() override
    {
        MemTableTest::SetUp();
        add(QStringLiteral("a"), 3);
        add(QStringLiteral("b"), 1);
        add(QStringLiteral("c"), 2);
        add(QStringLiteral("p"), 4);
        m_marker.previewId = QStringLiteral("p");
        m_marker.setSourceModel(&m_model);
        m_sorter.setSourceModel(&m_marker);
        m_sorter.setSortRole(Qt::DisplayRole);
        m_sorter.sort(m_model.FieldColumn(QStringLiteral("order")));
        m_view.setModel(&m_sorter);
        m_view.setSelectionBehavior(QAbstractItemView::SelectRows);
        m_view.setSelectionMode(QAbstractItemView::MultiSelection);
    }

    QStringList visit(TqcoreWhichRows which)
    {
        QStringList ids;
        // The check row.row() == i shows that i is the row's position in the view. It is not a
        // running count of visits.
        TqcorecxGridDBTableViewHelper::ForEachRow(&m_view, [&](int i, const QModelIndex &row) {
            EXPECT_EQ(row.row(), i);
            ids << row.data().toString();
        }, which);
        return ids;
    }

    // m_table lives in the base class, so it exists before m_model is built from it. Members are
    // destroyed in reverse order, so the view goes first and the model last.
    TMemTableModel m_model{&m_table};
    PreviewMarkingProxy m_marker;
    QSortFilterProxyModel m_sorter;
    QTableView m_view;
};

TEST_F(ForEachRowTest, VisitsDataRowsInViewOrderByChoice)
{
    // The preview row p is never visited, and the others come in view order.
    EXPECT_EQ(visit(TqcoreWhichRows::All), (QStringList{QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("a")}));
    EXPECT_TRUE(visit(TqcoreWhichRows::Selected).isEmpty());
    m_view.selectRow(2); // "a"
    // MultiSelection lets row 3, the preview row p, be selected alongside row 2 without clearing
    // it.
    m_view.selectRow(3); // the preview row is selected too, yet never visited
    EXPECT_EQ(visit(TqcoreWhichRows::Selected), QStringList{QStringLiteral("a")});
    EXPECT_EQ(visit(TqcoreWhichRows::NotSelected), (QStringList{QStringLiteral("b"), QStringLiteral("c")}));
}

TEST_F(ForEachRowTest, RowsRemovedByTheCallbackMoveTheEnd)
{
    int calls = 0;
    // The walk reads the row count afresh at each step. The first call deletes p, leaving three
    // rows, and the second deletes c, leaving two. Row 2 is then past the end, so the walk stops.
    TqcorecxGridDBTableViewHelper::ForEachRow(&m_view, [&](int, const QModelIndex &) {
        ++calls;
        m_table.Last();
        m_table.Delete(); // the table's last record, in the view sorted somewhere
    });
    // Four rows at the start; each visit removes one, so the walk stops early.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(m_table.RecordCount(), 2);
}

} // namespace
