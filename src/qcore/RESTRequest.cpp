#include "qcore/RESTRequest.h"

#include "qcore/Log.h"
#include "qcore/RESTRequestDetail.h"
#include "qcore/TypesHelpers.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QIODevice>
#include <QMutex>
#include <QSet>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

#include <memory>

namespace {

// The largest block in which Qt's network thread hands an answer on.
constexpr qint64 NetworkBlockBytes = 128 * 1024;

QByteArray encodePart(const QString &text)
{
    return QUrl::toPercentEncoding(text);
}

QByteArray verbOf(int method)
{
    static const QByteArray verbs[] = {"GET", "POST", "PUT", "DELETE", "PATCH"};
    return verbs[method];
}

// The address with every query value hidden, for texts that may be shown or logged.
QString maskedUrl(const QUrl &url)
{
    QUrl masked = url;
    if (masked.hasQuery()) {
        QUrlQuery query(masked);
        QUrlQuery hidden;
        for (const auto &item : query.queryItems())
            hidden.addQueryItem(item.first, QStringLiteral("***"));
        masked.setQuery(hidden);
    }
    masked.setUserInfo(QString());
    return masked.toString();
}

bool inAnyMainThread(const QObject *object)
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && object->thread() == app->thread();
}

// Requests still alive: never run, failed, or waiting for their delayed
// release. Those on the main thread go when the application object ends,
// while its event loop can still finish the network client's own clean-up.
QMutex liveMutex;
QSet<TqcoreRESTRequest *> liveRequests;
bool releaseRegistered = false;

void releaseLiveRequests()
{
    QList<TqcoreRESTRequest *> doomed;
    {
        const QMutexLocker lock(&liveMutex);
        for (TqcoreRESTRequest *request : std::as_const(liveRequests))
            if (inAnyMainThread(request))
                doomed.append(request);
    }
    qDeleteAll(doomed);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QMutexLocker lock(&liveMutex);
    releaseRegistered = false;
}

} // namespace

TqcoreRESTRequest::TqcoreRESTRequest(const QString &ABaseURL, int ATimeoutMs)
    : TqcoreRESTRequest(ABaseURL, TqcoreRESTLimits{ATimeoutMs, 0, 0})
{
}

TqcoreRESTRequest::TqcoreRESTRequest(const QString &ABaseURL, const TqcoreRESTLimits &ALimits)
    : m_baseUrl(ABaseURL), m_limits(ALimits)
{
    if (m_limits.transferTimeoutMs <= 0)
        m_limits.transferTimeoutMs = DefaultTimeoutMs;
    FRESTClient = new QNetworkAccessManager(this);
    const QMutexLocker lock(&liveMutex);
    liveRequests.insert(this);
    if (!releaseRegistered && QCoreApplication::instance()) {
        releaseRegistered = true;
        qAddPostRoutine(&releaseLiveRequests);
    }
}

TqcoreRESTRequest::~TqcoreRESTRequest()
{
    {
        const QMutexLocker lock(&liveMutex);
        liveRequests.remove(this);
    }
    FParameters.clear();
    m_runParameters.clear();
    // An unfinished reply is aborted when the client goes; its handlers must
    // not reach this half-destroyed object.
    if (FRESTClient) {
        for (QNetworkReply *reply : FRESTClient->findChildren<QNetworkReply *>())
            reply->disconnect(this);
        delete FRESTClient;
        FRESTClient = nullptr;
    }
}

IqcoreRESTRequest *makeRESTRequest(const QString &ABaseURL, int ATimeoutMs)
{
    return new TqcoreRESTRequest(ABaseURL, ATimeoutMs);
}

IqcoreRESTRequest *makeRESTRequest(const QString &ABaseURL, const TqcoreRESTLimits &ALimits)
{
    return new TqcoreRESTRequest(ABaseURL, ALimits);
}

IqcoreRESTRequest &TqcoreRESTRequest::Request(const QString &AResource)
{
    m_resource = AResource;
    return *this;
}

void TqcoreRESTRequest::GET(const TqcoreRESTResponseProc &AResponseProc, bool AAsync)
{
    AAsync ? doGETAsync(AResponseProc) : doGET(AResponseProc);
}

void TqcoreRESTRequest::POST(const TqcoreRESTResponseProc &AResponseProc, bool AAsync)
{
    AAsync ? doPOSTAsync(AResponseProc) : doPOST(AResponseProc);
}

void TqcoreRESTRequest::PUT(const TqcoreRESTResponseProc &AResponseProc, bool AAsync)
{
    AAsync ? doPUTAsync(AResponseProc) : doPUT(AResponseProc);
}

void TqcoreRESTRequest::DELETE(const TqcoreRESTResponseProc &AResponseProc, bool AAsync)
{
    AAsync ? doDELETEAsync(AResponseProc) : doDELETE(AResponseProc);
}

void TqcoreRESTRequest::PATCH(const TqcoreRESTResponseProc &AResponseProc, bool AAsync)
{
    AAsync ? doPATCHAsync(AResponseProc) : doPATCH(AResponseProc);
}

void TqcoreRESTRequest::doGET(const TqcoreRESTResponseProc &p) { run(Method::Get, p, false); }
void TqcoreRESTRequest::doPOST(const TqcoreRESTResponseProc &p) { run(Method::Post, p, false); }
void TqcoreRESTRequest::doPUT(const TqcoreRESTResponseProc &p) { run(Method::Put, p, false); }
void TqcoreRESTRequest::doDELETE(const TqcoreRESTResponseProc &p) { run(Method::Delete, p, false); }
void TqcoreRESTRequest::doPATCH(const TqcoreRESTResponseProc &p) { run(Method::Patch, p, false); }
void TqcoreRESTRequest::doGETAsync(const TqcoreRESTResponseProc &p) { run(Method::Get, p, true); }
void TqcoreRESTRequest::doPOSTAsync(const TqcoreRESTResponseProc &p) { run(Method::Post, p, true); }
void TqcoreRESTRequest::doPUTAsync(const TqcoreRESTResponseProc &p) { run(Method::Put, p, true); }
void TqcoreRESTRequest::doDELETEAsync(const TqcoreRESTResponseProc &p) { run(Method::Delete, p, true); }
void TqcoreRESTRequest::doPATCHAsync(const TqcoreRESTResponseProc &p) { run(Method::Patch, p, true); }

void TqcoreRESTRequest::run(Method AMethod, const TqcoreRESTResponseProc &AResponseProc, bool AAsync)
{
    m_method = AMethod;
    doExecute(AAsync ? TExecutionMode::Async : TExecutionMode::Sync, AResponseProc);
}

IqcoreRESTRequest &TqcoreRESTRequest::AddParameter(const QString &AName, const QString &AValue,
                                                   TqcoreRESTParameterKind AKind,
                                                   const QString &AContentType)
{
    Parameter p;
    p.name = AName;
    p.value = AValue;
    p.kind = AKind;
    p.contentType = AContentType;
    FParameters.append(p);
    return *this;
}

IqcoreRESTRequest &TqcoreRESTRequest::AddParameter(const QString &AName, const QUuid &AValue,
                                                   TqcoreRESTParameterKind AKind,
                                                   const QString &AContentType)
{
    return AddParameter(AName, TGUIDHelper::AsKey(AValue), AKind, AContentType);
}

IqcoreRESTRequest &TqcoreRESTRequest::AddParameter(const QString &AName, const QUuid &AValue)
{
    return AddParameter(AName, TGUIDHelper::AsKey(AValue), TqcoreRESTParameterKind::Default,
                        QStringLiteral("application/json"));
}

IqcoreRESTRequest &TqcoreRESTRequest::AddBody(const QString &AValue, const QString &AContentType)
{
    return AddParameter(QStringLiteral("body"), AValue, TqcoreRESTParameterKind::RequestBody,
                        AContentType);
}

IqcoreRESTRequest &TqcoreRESTRequest::AddBody(QIODevice &AStream, const QString &AContentType)
{
    Parameter p;
    p.name = QStringLiteral("body");
    p.kind = TqcoreRESTParameterKind::RequestBody;
    p.contentType = AContentType;
    p.fromStream = true;
    if (AStream.isSequential()) {
        p.bytes = AStream.readAll();
    } else {
        const qint64 position = AStream.pos();
        AStream.seek(0);
        p.bytes = AStream.readAll();
        AStream.seek(position);
    }
    FParameters.append(p);
    return *this;
}

IqcoreRESTRequest &TqcoreRESTRequest::AddFile(const QString &AFileName, const QString &AContentType)
{
    return AddParameter(QStringLiteral("file"), AFileName, TqcoreRESTParameterKind::File,
                        AContentType);
}

IqcoreRESTRequest &TqcoreRESTRequest::AddURLSegment(const QString &AName, const QString &AValue)
{
    return AddParameter(AName, AValue, TqcoreRESTParameterKind::URLSegment, QString());
}

void TqcoreRESTRequest::doExecute(TExecutionMode AAsync, const TqcoreRESTResponseProc &AResponseProc)
{
    m_runParameters = FParameters;
    FExecutionStatus = TExecutionStatus::Executing;
    if (AAsync == TExecutionMode::Async)
        doExecuteAsync(AResponseProc);
    else
        doExecuteSync(AResponseProc);
}

void TqcoreRESTRequest::doExecuteSync(const TqcoreRESTResponseProc &AResponseProc)
{
    Q_ASSERT(QThread::currentThread() == thread());
    // Deleted as soon as it is read: the client's clean-up of a reply runs on
    // its own thread and must not be left for the client's destruction.
    const std::unique_ptr<QNetworkReply> reply(send());
    if (!reply->isFinished()) {
        // The transfer time-out set on the request ends this loop for a silent server.
        QEventLoop loop;
        connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!isDelivered(*reply))
        throw EqcoreRESTError(failureText(*reply));
    if (AResponseProc) {
        const TqcoreRESTResponse response = buildResponse(*reply, TExecutionMode::Sync);
        AResponseProc(response);
    }
    FExecutionStatus = TExecutionStatus::Done;

    // A worker thread may never return to an event loop to run the timer, so
    // the release is left to the main thread.
    if (!inAnyMainThread(this) && QCoreApplication::instance()) {
        moveToThread(QCoreApplication::instance()->thread());
        QMetaObject::invokeMethod(
            this, [this] { QTimer::singleShot(SyncReleaseDelayMs, this, &QObject::deleteLater); },
            Qt::QueuedConnection);
        return;
    }
    QTimer::singleShot(SyncReleaseDelayMs, this, &QObject::deleteLater);
}

void TqcoreRESTRequest::doExecuteAsync(const TqcoreRESTResponseProc &AResponseProc)
{
    // Completion and callback belong on the main thread.
    if (QCoreApplication::instance() && !inAnyMainThread(this)) {
        moveToThread(QCoreApplication::instance()->thread());
        QMetaObject::invokeMethod(
            this, [this, AResponseProc] { startAsync(AResponseProc); }, Qt::QueuedConnection);
        return;
    }
    startAsync(AResponseProc);
}

void TqcoreRESTRequest::startAsync(const TqcoreRESTResponseProc &AResponseProc)
{
    QNetworkReply *reply = nullptr;
    try {
        reply = send();
    } catch (const std::exception &) {
        FExecutionStatus = TExecutionStatus::Failed;
        return;
    }
    connect(reply, &QNetworkReply::finished, this, [this, reply, AResponseProc] {
        reply->deleteLater();
        if (!isDelivered(*reply)) {
            FExecutionStatus = TExecutionStatus::Failed;
            if (!m_abortReason.isEmpty())
                Logger->Send(TLogLevel::Warning, failureText(*reply));
            return;
        }
        try {
            if (AResponseProc) {
                const TqcoreRESTResponse response = buildResponse(*reply, TExecutionMode::Async);
                AResponseProc(response);
            }
        } catch (...) {
            // Nothing may unwind through the event loop; the run counts as failed.
            FExecutionStatus = TExecutionStatus::Failed;
            return;
        }
        FExecutionStatus = TExecutionStatus::Done;
        deleteLater();
    });
}

QNetworkReply *TqcoreRESTRequest::send()
{
    using Kind = TqcoreRESTParameterKind;

    QString resource = m_resource;
    QList<const Parameter *> queryParams, fields, bodies, files;
    QList<QByteArray> cookies;
    QList<std::pair<QByteArray, QByteArray>> headers;
    for (const Parameter &p : m_runParameters) {
        switch (p.kind) {
        case Kind::URLSegment:
            resource.replace(QLatin1Char('{') + p.name + QLatin1Char('}'),
                             QString::fromLatin1(encodePart(p.value)));
            break;
        case Kind::HTTPHeader:
            headers.append({p.name.toUtf8(), p.value.toUtf8()});
            break;
        case Kind::Cookie:
            cookies.append(encodePart(p.name) + '=' + encodePart(p.value));
            break;
        case Kind::Query:
            queryParams.append(&p);
            break;
        case Kind::Default:
            fields.append(&p);
            break;
        case Kind::RequestBody:
            bodies.append(&p);
            break;
        case Kind::File:
            files.append(&p);
            break;
        }
    }

    const bool multipart = !files.isEmpty() || bodies.size() > 1;
    const bool fieldsInQuery = m_method == Method::Get || m_method == Method::Delete
                               || (!multipart && !bodies.isEmpty());
    if (fieldsInQuery)
        queryParams.append(fields);

    QString address = m_baseUrl.toString();
    if (address.endsWith(QLatin1Char('/')) && resource.startsWith(QLatin1Char('/')))
        address += resource.mid(1);
    else if (!address.endsWith(QLatin1Char('/')) && !resource.isEmpty()
             && !resource.startsWith(QLatin1Char('/')))
        address += QLatin1Char('/') + resource;
    else
        address += resource;
    QUrl url(address);
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        throw EqcoreRESTError(QStringLiteral("REST request: not an HTTP address: ") + maskedUrl(url));

    if (!queryParams.isEmpty()) {
        QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
        for (const Parameter *p : queryParams) {
            if (!query.isEmpty())
                query += '&';
            query += encodePart(p->name) + '=' + encodePart(p->value);
        }
        url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    }

    QNetworkRequest request(url);
    request.setTransferTimeout(m_limits.transferTimeoutMs);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    if (!cookies.isEmpty())
        request.setRawHeader("Cookie", cookies.join("; "));

    const QByteArray verb = verbOf(static_cast<int>(m_method));
    auto bodyBytes = [](const Parameter &p) { return p.fromStream ? p.bytes : p.value.toUtf8(); };

    if (multipart) {
        auto *parts = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        std::unique_ptr<QHttpMultiPart> guard(parts);
        auto addPart = [&](const QString &name, const QString &fileName, const QString &type,
                           const QByteArray &data) {
            QHttpPart part;
            QByteArray disposition = "form-data; name=\"" + name.toUtf8() + '"';
            if (!fileName.isEmpty())
                disposition += "; filename=\"" + fileName.toUtf8() + '"';
            part.setRawHeader("Content-Disposition", disposition);
            if (!type.isEmpty())
                part.setRawHeader("Content-Type", type.toUtf8());
            part.setBody(data);
            parts->append(part);
        };
        if (!fieldsInQuery)
            for (const Parameter *p : fields)
                addPart(p->name, QString(), p->contentType, p->value.toUtf8());
        for (const Parameter *p : bodies)
            addPart(p->name, QString(), p->contentType, bodyBytes(*p));
        for (const Parameter *p : files) {
            QFile file(p->value);
            if (!file.open(QIODevice::ReadOnly))
                throw EqcoreRESTError(QStringLiteral("REST request: cannot read the file %1: %2")
                                          .arg(p->value, file.errorString()));
            addPart(p->name, QFileInfo(p->value).fileName(), p->contentType, file.readAll());
        }
        QNetworkReply *reply = FRESTClient->sendCustomRequest(request, verb, parts);
        guard.release()->setParent(reply);
        watchLimits(reply);
        return reply;
    }

    QByteArray data;
    if (bodies.size() == 1) {
        data = bodyBytes(*bodies.first());
        if (!bodies.first()->contentType.isEmpty())
            request.setRawHeader("Content-Type", bodies.first()->contentType.toUtf8());
    } else if (!fields.isEmpty() && !fieldsInQuery) {
        for (const Parameter *p : fields) {
            if (!data.isEmpty())
                data += '&';
            data += encodePart(p->name) + '=' + encodePart(p->value);
        }
        request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
    }
    QNetworkReply *reply = data.isEmpty() && (m_method == Method::Get || m_method == Method::Delete)
                               ? FRESTClient->sendCustomRequest(request, verb)
                               : FRESTClient->sendCustomRequest(request, verb, data);
    watchLimits(reply);
    return reply;
}

void TqcoreRESTRequest::watchLimits(QNetworkReply *reply)
{
    m_abortReason.clear();
    if (const qint64 max = m_limits.maxContentBytes; max > 0) {
        // The network thread stops reading from the connection once the
        // reply's read buffer is full, so an answer without a length
        // (chunked, or ended by the connection's end) cannot grow in memory
        // however far that thread runs ahead of this one; the check below
        // then sees the excess and aborts. That thread hands the answer on
        // in blocks of up to 128 KiB and stops handing on, data waiting or
        // not, as soon as its last block was larger than the room left: with
        // a buffer of just the limit and one byte, an answer could stall
        // below the limit until the deadline (under load, in smaller
        // blocks). One block more than that, and a stall comes only past the
        // limit. The network thread takes the size only once the request
        // has started there: at once for a request without a body, at the
        // next turn of this thread's event loop for one with a body (sent as
        // that turn's first queued call). So it is set now and once more at
        // that turn, queued after the start.
        const qint64 buffer = max + 1 + NetworkBlockBytes;
        reply->setReadBufferSize(buffer);
        QMetaObject::invokeMethod(
            reply, [reply, buffer] { reply->setReadBufferSize(buffer); }, Qt::QueuedConnection);
        const auto check = [this, reply, max] {
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if ((length.isValid() && length.toLongLong() > max) || reply->bytesAvailable() > max)
                abortRun(reply, QStringLiteral("the answer is larger than %1 bytes").arg(max));
        };
        connect(reply, &QNetworkReply::metaDataChanged, this, check);
        connect(reply, &QNetworkReply::readyRead, this, check);
    }
    if (m_limits.deadlineMs > 0) {
        auto *deadline = new QTimer(reply);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, this, [this, reply] {
            abortRun(reply, QStringLiteral("no complete answer within %1 ms").arg(m_limits.deadlineMs));
        });
        deadline->start(m_limits.deadlineMs);
    }
}

void TqcoreRESTRequest::abortRun(QNetworkReply *reply, const QString &reason)
{
    if (reply->isFinished() || !m_abortReason.isEmpty())
        return;
    m_abortReason = reason;
    reply->abort();
}

bool TqcoreRESTRequest::isDelivered(const QNetworkReply &reply)
{
    // Any answer that carries an HTTP status is a completed run, whatever
    // error code the client maps that status to (400 and 418 come as protocol
    // errors, 407 as a proxy error). Only the network layer's own failures
    // (1-99: refused, closed, time-out, TLS, cancelled) end a run as failed,
    // also when they cut off an answer after its status line.
    const bool hasStatus = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    const int error = static_cast<int>(reply.error());
    if (error >= 1 && error < 100)
        return false;
    return hasStatus;
}

TqcoreRESTResponse TqcoreRESTRequest::buildResponse(QNetworkReply &reply, TExecutionMode mode)
{
    using namespace qcore::rest_detail;
    const ContentTypeParts type = splitContentType(reply.rawHeader("Content-Type"));
    const bool asBytes =
        TStringHelper::StartsWith(type.mediaType, QStringLiteral("image/"))
        || (mode == TExecutionMode::Async
            && type.mediaType.compare(QLatin1String("application/octet-stream"), Qt::CaseInsensitive) == 0);
    if (asBytes) {
        const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        return TqcoreRESTResponse::Create(status, reply.readAll(), type.mediaType, false);
    }
    return TqcoreRESTResponse::Create(reply);
}

QString TqcoreRESTRequest::failureText(const QNetworkReply &reply) const
{
    // The client's own text may quote the address, query and all; show it masked.
    const QUrl url = reply.request().url();
    QString detail = reply.errorString();
    const QString masked = maskedUrl(url);
    for (const QUrl::ComponentFormattingOptions form : {QUrl::FullyEncoded, QUrl::PrettyDecoded, QUrl::FullyDecoded})
        detail.replace(url.toString(form), masked);
    for (const QUrl::ComponentFormattingOptions form : {QUrl::FullyEncoded, QUrl::FullyDecoded})
        for (const auto &item : QUrlQuery(url).queryItems(form))
            if (item.second.size() >= 8)
                detail.replace(item.second, QStringLiteral("***"));
    if (!m_abortReason.isEmpty())
        detail = m_abortReason;
    else if (reply.error() == QNetworkReply::OperationCanceledError || reply.error() == QNetworkReply::TimeoutError)
        detail = QStringLiteral("no answer in time");
    return QStringLiteral("REST request to %1 failed: %2").arg(masked, detail);
}
