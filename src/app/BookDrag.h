#pragma once

#include <QMimeData>
#include <QString>
#include <QStringList>

// A drag that starts in the book list carries the dragged books' ids under
// this MIME type (UTF-8, one id per line). Drop targets outside the list
// (the card buttons) recognise such a drag by it.
inline const QString BookDragMimeType = QStringLiteral("application/x-kavrelo-book-ids");

inline bool IsBookDrag(const QMimeData *AData)
{
    return AData && AData->hasFormat(BookDragMimeType);
}

inline QStringList BookDragIds(const QMimeData *AData)
{
    if (!IsBookDrag(AData))
        return {};
    return QString::fromUtf8(AData->data(BookDragMimeType)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

inline QMimeData *MakeBookDragData(const QStringList &AIds)
{
    auto *data = new QMimeData;
    data->setData(BookDragMimeType, AIds.join(QLatin1Char('\n')).toUtf8());
    return data;
}
