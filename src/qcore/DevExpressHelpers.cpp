/*
 * Walks the top-level rows of a view's model, skipping rows that report themselves as non-data
 * rows and, when asked, rows on the wrong side of the selection. The model, root and row count are
 * read afresh on every step, so a callback that changes them is followed.
 */
#include "qcore/DevExpressHelpers.h"

#include <QAbstractItemView>
#include <QItemSelectionModel>

void TqcorecxGridDBTableViewHelper::ForEachRow(const QAbstractItemView *AView,
                                               const TqcorecxGridDBTableProc &AProc,
                                               TqcoreWhichRows AWhichRows)
{
    if (!AView || !AProc)
        return;
    for (int i = 0;; ++i) {
        // The view's model and root may be replaced by the callback too.
        const QAbstractItemModel *model = AView->model();
        if (!model)
            return;
        const QModelIndex root = AView->rootIndex();
        // Ends the walk once the index reaches the current count; a row removed by the callback
        // shortens the walk.
        if (i >= model->rowCount(root))
            return;
        const QModelIndex row = model->index(i, 0, root);
        const QVariant isData = row.data(IsDataRowRole);
        // Only an explicit false skips a row; a row that does not answer the role is a data row.
        if (isData.isValid() && !isData.toBool())
            continue;
        if (AWhichRows != TqcoreWhichRows::All) {
            const QItemSelectionModel *selection = AView->selectionModel();
            const bool selected = selection && selection->isRowSelected(i, root);
            // With NotSelected, a selected row gives true != false, so it is skipped; with no
            // selection model, every row counts as not selected.
            if (selected != (AWhichRows == TqcoreWhichRows::Selected))
                continue;
        }
        AProc(i, row);
    }
}
