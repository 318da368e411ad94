/*
 * Builds TqcoreRESTResponse values and tests them for success. The Create overloads fill in fields
 * and hand down to one another, so the text overloads all end in the five-argument one and add
 * defaults on the way. The QNetworkReply overload splits the Content-Type header into media type
 * and charset, decodes the body in that charset, and takes the status from the reply's HTTP status
 * attribute. Ok compares the stored status against RESPONSE_CODE_2XX.
 */
#include "qcore/RESTRequestTypes.h"

#include "qcore/RESTRequestDetail.h"

#include <QNetworkReply>
#include <QStringDecoder>

#include <algorithm>

namespace qcore::rest_detail {

ContentTypeParts splitContentType(const QByteArray &headerValue)
{
    ContentTypeParts parts;
    // The first piece is the media type and the remaining pieces are parameters; value(0) gives an
    // empty array when the list has no element, so a missing header leaves the media type empty.
    const QList<QByteArray> pieces = headerValue.split(';');
    parts.mediaType = QString::fromLatin1(pieces.value(0).trimmed());
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const QByteArray piece = pieces[i].trimmed();
        const qsizetype eq = piece.indexOf('=');
        // Only the first parameter named charset counts, in any case and with spaces around the
        // name; others such as boundary are skipped. Example: "application/json; Charset =
        // \"utf-8\"" gives the name "charset" and the value "\"utf-8\"", which the next step
        // unquotes to utf-8.
        if (eq < 0 || piece.left(eq).trimmed().toLower() != "charset")
            continue;
        QByteArray value = piece.mid(eq + 1).trimmed();
        // The size check keeps a lone quote character from counting as both the opening and the
        // closing quote.
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        parts.charset = QString::fromLatin1(value);
        break;
    }
    return parts;
}

QString decodeText(const QByteArray &data, const QString &charset)
{
    if (!charset.isEmpty()) {
        // An empty charset skips this, and a name the decoder does not know leaves it invalid;
        // both cases fall through to UTF-8.
        QStringDecoder decoder(charset.toLatin1().constData());
        if (decoder.isValid())
            return decoder.decode(data);
    }
    return QString::fromUtf8(data);
}

} // namespace qcore::rest_detail

TqcoreRESTResponse TqcoreRESTResponse::Create(qint32 AStatusCode, const QString &AContent,
                                              const QString &AContentType,
                                              const QString &AContentEncoding, bool AFromCache)
{
    TqcoreRESTResponse r;
    r.FStatusCode = AStatusCode;
    r.FContent = AContent;
    r.FContentType = AContentType;
    r.FContentEncoding = AContentEncoding;
    r.FFromCache = AFromCache;
    return r;
}

TqcoreRESTResponse TqcoreRESTResponse::Create(qint32 AStatusCode, const QString &AContent,
                                              const QString &AContentType, bool AFromCache)
{
    // The encoding is recorded as "utf-8" whatever the content actually is.
    return Create(AStatusCode, AContent, AContentType, QStringLiteral("utf-8"), AFromCache);
}

TqcoreRESTResponse TqcoreRESTResponse::Create(qint32 AStatusCode, const QString &AContent,
                                              bool AFromCache)
{
    return Create(AStatusCode, AContent, QStringLiteral("application/json"), AFromCache);
}

TqcoreRESTResponse TqcoreRESTResponse::Create(qint32 AStatusCode,
                                              const nlohmann::ordered_json &AContent,
                                              bool AFromCache)
{
    // dump() without an indent writes compact JSON, which is then read as UTF-8 and stored with
    // content type "application/json".
    return Create(AStatusCode, QString::fromStdString(AContent.dump()), AFromCache);
}

TqcoreRESTResponse TqcoreRESTResponse::Create(qint32 AStatusCode, const QByteArray &AContent,
                                              const QString &AContentType, bool AFromCache)
{
    // FContent and FContentEncoding stay empty, so readers of the text fields get nothing from a
    // response built this way.
    TqcoreRESTResponse r;
    r.FStatusCode = AStatusCode;
    r.FContentAsBytes = AContent;
    r.FContentType = AContentType;
    r.FFromCache = AFromCache;
    return r;
}

TqcoreRESTResponse TqcoreRESTResponse::Create(QNetworkReply &AResponse)
{
    using namespace qcore::rest_detail;
    const ContentTypeParts type = splitContentType(AResponse.rawHeader("Content-Type"));
    const int status = AResponse.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // FContentEncoding gets the charset as the header named it, or stays empty when it named none,
    // even though the text was then decoded as UTF-8. A reply with no HTTP status attribute
    // converts to status 0, which Ok rejects.
    return Create(status, decodeText(AResponse.readAll(), type.charset), type.mediaType,
                  type.charset, false);
}

TqcoreRESTResponse TqcoreRESTResponse::Create(const TqcoreRESTResponse &AResponse)
{
    return Create(AResponse.FStatusCode, AResponse.FContent, AResponse.FContentType,
                  AResponse.FContentEncoding, AResponse.FFromCache);
}

bool TqcoreRESTResponse::Ok() const
{
    // A linear search over the ten listed codes; a 2xx code missing from the list, such as 209,
    // and the default 0 are not Ok.
    return std::find(RESPONSE_CODE_2XX.begin(), RESPONSE_CODE_2XX.end(), FStatusCode)
           != RESPONSE_CODE_2XX.end();
}

bool TqcoreRESTResponse::Ok(qint32 &AStatusCode) const
{
    // The status is written before the test, so the caller receives it whether the result is true
    // or false.
    AStatusCode = FStatusCode;
    return Ok();
}
