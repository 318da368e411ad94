#pragma once

// Internal to the REST request builder and its response type.

#include <QByteArray>
#include <QString>

namespace qcore::rest_detail {

// "text/html; charset=ISO-8859-1" -> media type "text/html", charset "ISO-8859-1".
struct ContentTypeParts
{
    QString mediaType;
    QString charset;
};
ContentTypeParts splitContentType(const QByteArray &headerValue);

// Decodes in the named character set; UTF-8 when none is named or it is unknown.
QString decodeText(const QByteArray &data, const QString &charset);

} // namespace qcore::rest_detail
