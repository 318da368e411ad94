#pragma once

#include <QModelIndex>

#include <functional>

class QAbstractItemView;

// The rows a row walk visits.
enum class TqcoreWhichRows { All = 0, Selected = 1, NotSelected = 2 };

// A model role a view's model answers with false for rows that are not data
// rows (a preview or group row). Rows that do not answer it are data rows.
inline constexpr int IsDataRowRole = Qt::UserRole + 0x100;

// Receives the row's index in the view's list of rows and the row itself (the
// model index of its first column in the view's model).
using TqcorecxGridDBTableProc = std::function<void(int ARowIndex, const QModelIndex &ARow)>;

struct TqcorecxGridDBTableViewHelper
{
    // Walks the top-level rows of the view's model (under its root index) in
    // view order, reading the row count again before every step so that rows
    // the callback adds or removes move the end. Rows that are not data rows
    // are passed over; with Selected or NotSelected the view's selection
    // model decides. Exceptions from the callback end the walk.
    static void ForEachRow(const QAbstractItemView *AView, const TqcorecxGridDBTableProc &AProc,
                           TqcoreWhichRows AWhichRows = TqcoreWhichRows::All);
};
