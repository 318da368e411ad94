/*
 * Declares the value type for the answer of one REST call, the callback type that delivers it, and
 * named HTTP status codes. TqcoreRESTResponse holds either decoded text, with its media type and
 * charset label, or raw bytes, depending on which Create overload built it. Ok decides success by
 * looking the status up in RESPONSE_CODE_2XX, so that list alone defines which statuses count as
 * success.
 */
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <array>
#include <functional>

#include <nlohmann/json.hpp>

// A forward declaration is enough here because the header only takes the reply by reference.
class QNetworkReply;

// The answer of one REST call as a plain value. The Create overloads are the
// ways to build one; ordinary copies keep every field, while
// Create(const TqcoreRESTResponse &) copies all but the bytes.
struct TqcoreRESTResponse
{
    // Stays 0 when a reply carries no HTTP status; Ok() is false for 0 as long as 0 is not in
    // RESPONSE_CODE_2XX.
    qint32 FStatusCode = 0;
    // Decoded text; left empty by the QByteArray overload.
    QString FContent;
    QString FContentType;
    // A charset label rather than a transfer encoding: taken from the charset parameter of
    // Content-Type by the reply overload, or "utf-8" from the shorter text overloads.
    QString FContentEncoding;
    // Set only by the QByteArray overload; the text overloads leave it empty.
    QByteArray FContentAsBytes;
    // The reply overload passes false.
    bool FFromCache = false;

    // The overload the other text overloads end in; it sets every field except FContentAsBytes.
    static TqcoreRESTResponse Create(qint32 AStatusCode, const QString &AContent,
                                     const QString &AContentType, const QString &AContentEncoding,
                                     bool AFromCache);
    // Records "utf-8" as the encoding.
    static TqcoreRESTResponse Create(qint32 AStatusCode, const QString &AContent,
                                     const QString &AContentType, bool AFromCache);
    // Uses content type "application/json" and encoding "utf-8".
    static TqcoreRESTResponse Create(qint32 AStatusCode, const QString &AContent, bool AFromCache);
    // The object written as compact JSON.
    static TqcoreRESTResponse Create(qint32 AStatusCode, const nlohmann::ordered_json &AContent,
                                     bool AFromCache);
    // FContent and FContentEncoding stay empty.
    static TqcoreRESTResponse Create(qint32 AStatusCode, const QByteArray &AContent,
                                     const QString &AContentType, bool AFromCache);
    // A finished reply of the network client; reads (and so consumes) its
    // remaining content.
    static TqcoreRESTResponse Create(QNetworkReply &AResponse);
    // Goes through the five-argument overload with the same status, text, type, encoding and cache
    // flag.
    static TqcoreRESTResponse Create(const TqcoreRESTResponse &AResponse);

    // True only for a status listed in RESPONSE_CODE_2XX.
    bool Ok() const;
    // Stores the status in AStatusCode in every case, then answers like Ok().
    bool Ok(qint32 &AStatusCode) const;
};

using TqcoreRESTResponseProc = std::function<void(const TqcoreRESTResponse &)>;

// The declared size must match the number of initialisers: more will not compile, while fewer pads
// the array with zeros and would make the default status 0 count as Ok.
inline constexpr std::array<qint32, 10> RESPONSE_CODE_2XX = {200, 201, 202, 203, 204,
                                                            205, 206, 207, 208, 226};

// Named status values for callers; the 2XX names below repeat values held in RESPONSE_CODE_2XX, so
// changing one of them does not change what Ok accepts.
inline constexpr qint32 RESPONSE_CODE_1XX_CONTINUE = 100;
inline constexpr qint32 RESPONSE_CODE_1XX_SWITCHING_PROTOCOLS = 101;
inline constexpr qint32 RESPONSE_CODE_1XX_PROCESSING = 102;
inline constexpr qint32 RESPONSE_CODE_1XX_EARLY_HINTS = 103;
inline constexpr qint32 RESPONSE_CODE_2XX_OK = 200;
inline constexpr qint32 RESPONSE_CODE_2XX_CREATED = 201;
inline constexpr qint32 RESPONSE_CODE_2XX_ACCEPTED = 202;
inline constexpr qint32 RESPONSE_CODE_2XX_NON_AUTHORITATIVE_INFORMATION = 203;
inline constexpr qint32 RESPONSE_CODE_2XX_NO_CONTENT = 204;
inline constexpr qint32 RESPONSE_CODE_2XX_RESET_CONTENT = 205;
inline constexpr qint32 RESPONSE_CODE_2XX_PARTIAL_CONTENT = 206;
inline constexpr qint32 RESPONSE_CODE_2XX_MULTI_STATUS = 207;
inline constexpr qint32 RESPONSE_CODE_2XX_ALREADY_REPORTED = 208;
inline constexpr qint32 RESPONSE_CODE_2XX_IM_USED = 226;
inline constexpr qint32 RESPONSE_CODE_3XX_MULTIPLE_CHOICES = 300;
inline constexpr qint32 RESPONSE_CODE_3XX_MOVE_PERMANENTLY = 301;
inline constexpr qint32 RESPONSE_CODE_3XX_FOUND = 302;
inline constexpr qint32 RESPONSE_CODE_3XX_SEE_OTHER = 303;
inline constexpr qint32 RESPONSE_CODE_3XX_NOT_MODIFIED = 304;
inline constexpr qint32 RESPONSE_CODE_3XX_USE_PROXY = 305;
inline constexpr qint32 RESPONSE_CODE_3XX_UNUSED = 306;
inline constexpr qint32 RESPONSE_CODE_3XX_TEMPORARY_REDIRECT = 307;
inline constexpr qint32 RESPONSE_CODE_3XX_PERMANENT_REDIRECT = 308;
inline constexpr qint32 RESPONSE_CODE_4XX_BAD_REQUEST = 400;
inline constexpr qint32 RESPONSE_CODE_4XX_UNAUTHORIZED = 401;
inline constexpr qint32 RESPONSE_CODE_4XX_PAYMENT_REQUIRED = 402;
inline constexpr qint32 RESPONSE_CODE_4XX_FORBIDDEN = 403;
inline constexpr qint32 RESPONSE_CODE_4XX_NOT_FOUND = 404;
inline constexpr qint32 RESPONSE_CODE_4XX_METHOD_NOT_ALLOWED = 405;
inline constexpr qint32 RESPONSE_CODE_4XX_NOT_ACCEPTABLE = 406;
inline constexpr qint32 RESPONSE_CODE_4XX_PROXY_AUTHENTICATION_REQUIRED = 407;
inline constexpr qint32 RESPONSE_CODE_4XX_REQUEST_TIMEOUT = 408;
inline constexpr qint32 RESPONSE_CODE_4XX_CONFLICT = 409;
inline constexpr qint32 RESPONSE_CODE_4XX_GONE = 410;
inline constexpr qint32 RESPONSE_CODE_4XX_LENGTH_REQUIRED = 411;
inline constexpr qint32 RESPONSE_CODE_4XX_PRECONDITION_FAILED = 412;
inline constexpr qint32 RESPONSE_CODE_4XX_PAYLOAD_TOO_LARGE = 413;
inline constexpr qint32 RESPONSE_CODE_4XX_URI_TOO_LONG = 414;
inline constexpr qint32 RESPONSE_CODE_4XX_UNSUPPORTED_MEDIA_TYPE = 415;
inline constexpr qint32 RESPONSE_CODE_4XX_RANGE_NOT_SATISFIABLE = 416;
inline constexpr qint32 RESPONSE_CODE_4XX_EXPECTATION_FAILED = 417;
inline constexpr qint32 RESPONSE_CODE_4XX_IM_A_TEAPOT = 418;
inline constexpr qint32 RESPONSE_CODE_4XX_MISDIRECTED_REQUEST = 421;
inline constexpr qint32 RESPONSE_CODE_4XX_UNPROCESSABLE_CONTENT = 422;
inline constexpr qint32 RESPONSE_CODE_4XX_LOCKED = 423;
inline constexpr qint32 RESPONSE_CODE_4XX_FAILED_DEPENDENCY = 424;
inline constexpr qint32 RESPONSE_CODE_4XX_TOO_EARLY = 425;
inline constexpr qint32 RESPONSE_CODE_4XX_UPGRADE_REQUIRED = 426;
inline constexpr qint32 RESPONSE_CODE_4XX_PRECONDITION_REQUIRED = 428;
inline constexpr qint32 RESPONSE_CODE_4XX_TOO_MANY_REQUESTS = 429;
inline constexpr qint32 RESPONSE_CODE_4XX_REQUEST_HEADER_FIELDS_TOO_LARGE = 431;
inline constexpr qint32 RESPONSE_CODE_4XX_UNAVAILABLE_FOR_LEGAL_REASONS = 451;
inline constexpr qint32 RESPONSE_CODE_5XX_INTERNAL_SERVER_ERROR = 500;
inline constexpr qint32 RESPONSE_CODE_5XX_NOT_IMPLEMENTED = 501;
inline constexpr qint32 RESPONSE_CODE_5XX_BAD_GATEWAY = 502;
inline constexpr qint32 RESPONSE_CODE_5XX_SERVICE_UNAVAILABLE = 503;
inline constexpr qint32 RESPONSE_CODE_5XX_GATEWAY_TIMEOUT = 504;
inline constexpr qint32 RESPONSE_CODE_5XX_HTTP_VERSION_NOT_SUPPORTED = 505;
inline constexpr qint32 RESPONSE_CODE_5XX_VARIANT_ALSO_NEGOTIATES = 506;
inline constexpr qint32 RESPONSE_CODE_5XX_INSUFFICIENT_STORAGE = 507;
inline constexpr qint32 RESPONSE_CODE_5XX_LOOP_DETECTED = 508;
inline constexpr qint32 RESPONSE_CODE_5XX_NOT_EXTENDED = 510;
inline constexpr qint32 RESPONSE_CODE_5XX_NETWORK_AUTHENTICATION_REQUIRED = 511;
