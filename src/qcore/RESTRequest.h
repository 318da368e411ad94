#pragma once

#include "qcore/Exception.h"
#include "qcore/RESTRequestTypes.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;

// Where a parameter goes. Default: the query string for GET and DELETE, a
// form field for the others (the query string when the request has a raw body).
enum class TqcoreRESTParameterKind { Default, URLSegment, HTTPHeader, RequestBody, File, Query, Cookie };

// A failed synchronous run: no connection, a time-out, a file that cannot be read.
class EqcoreRESTError : public Exception
{
public:
    using Exception::Exception;
};

// A one-shot REST request built fluently:
//   makeRESTRequest(base)->Request("x").AddParameter(...).POST(proc, true);
// Lifetime: the object owns itself. The pointer that makeRESTRequest hands out
// does not own it and must not be used after the method call (GET ... PATCH).
// After a completed run the object deletes itself (asynchronous: right after
// the callback; synchronous: 1000 ms later, on the main thread's event loop).
// After a failed run it stays. Requests still alive on the main thread when
// the application object ends are deleted then.
// Asynchronous runs always complete on the main thread; a synchronous run
// must happen on the thread that made the request.
class IqcoreRESTRequest
{
public:
    virtual IqcoreRESTRequest &Request(const QString &AResource) = 0;
    virtual void GET(const TqcoreRESTResponseProc &AResponseProc, bool AAsync) = 0;
    virtual void POST(const TqcoreRESTResponseProc &AResponseProc, bool AAsync) = 0;
    virtual void PUT(const TqcoreRESTResponseProc &AResponseProc, bool AAsync) = 0;
    virtual void DELETE(const TqcoreRESTResponseProc &AResponseProc, bool AAsync) = 0;
    virtual void PATCH(const TqcoreRESTResponseProc &AResponseProc, bool AAsync) = 0;
    virtual IqcoreRESTRequest &AddParameter(const QString &AName, const QString &AValue,
                                            TqcoreRESTParameterKind AKind,
                                            const QString &AContentType) = 0;
    virtual IqcoreRESTRequest &AddParameter(const QString &AName, const QUuid &AValue,
                                            TqcoreRESTParameterKind AKind,
                                            const QString &AContentType) = 0;
    virtual IqcoreRESTRequest &AddParameter(const QString &AName, const QUuid &AValue) = 0;
    virtual IqcoreRESTRequest &AddBody(const QString &AValue, const QString &AContentType) = 0;
    virtual IqcoreRESTRequest &AddBody(QIODevice &AStream, const QString &AContentType) = 0;
    virtual IqcoreRESTRequest &AddFile(const QString &AFileName, const QString &AContentType) = 0;
    virtual IqcoreRESTRequest &AddURLSegment(const QString &AName, const QString &AValue) = 0;

protected:
    // Nobody deletes a request through this interface.
    virtual ~IqcoreRESTRequest() = default;
};

// Bounds of one run; 0 means no bound of that kind. The transfer time-out
// starts again with every byte that arrives; the deadline counts from the
// start of the run, so a server that trickles its answer cannot hold the run
// past it. An answer larger than maxContentBytes (by its Content-Length, or
// once one byte more than that has arrived) is aborted at once, without
// reading the rest: the network layer holds no more than that and one
// block of 128 KiB unread. A run ended by the deadline or the size fails like
// one without an answer, and the reason is logged.
struct TqcoreRESTLimits
{
    int transferTimeoutMs = 30000;
    int deadlineMs = 0;
    qint64 maxContentBytes = 0;
};

enum class TExecutionStatus { None, Executing, Done, Failed };
enum class TExecutionMode { Async, Sync };

class TqcoreRESTRequest final : public QObject, public IqcoreRESTRequest
{
    Q_OBJECT
public:
    // Waiting longer than this for the next byte fails the run.
    static constexpr int DefaultTimeoutMs = 30000;
    // Delay between a completed synchronous run and the object's deletion.
    static constexpr int SyncReleaseDelayMs = 1000;

    explicit TqcoreRESTRequest(const QString &ABaseURL, int ATimeoutMs = DefaultTimeoutMs);
    TqcoreRESTRequest(const QString &ABaseURL, const TqcoreRESTLimits &ALimits);
    ~TqcoreRESTRequest() override;

    IqcoreRESTRequest &Request(const QString &AResource) override;
    void GET(const TqcoreRESTResponseProc &AResponseProc, bool AAsync) override;
    void POST(const TqcoreRESTResponseProc &AResponseProc, bool AAsync) override;
    void PUT(const TqcoreRESTResponseProc &AResponseProc, bool AAsync) override;
    void DELETE(const TqcoreRESTResponseProc &AResponseProc, bool AAsync) override;
    void PATCH(const TqcoreRESTResponseProc &AResponseProc, bool AAsync) override;
    IqcoreRESTRequest &AddParameter(const QString &AName, const QString &AValue,
                                    TqcoreRESTParameterKind AKind,
                                    const QString &AContentType) override;
    IqcoreRESTRequest &AddParameter(const QString &AName, const QUuid &AValue,
                                    TqcoreRESTParameterKind AKind,
                                    const QString &AContentType) override;
    IqcoreRESTRequest &AddParameter(const QString &AName, const QUuid &AValue) override;
    IqcoreRESTRequest &AddBody(const QString &AValue, const QString &AContentType) override;
    IqcoreRESTRequest &AddBody(QIODevice &AStream, const QString &AContentType) override;
    IqcoreRESTRequest &AddFile(const QString &AFileName, const QString &AContentType) override;
    IqcoreRESTRequest &AddURLSegment(const QString &AName, const QString &AValue) override;

    TExecutionStatus executionStatus() const { return FExecutionStatus; }

private:
    enum class Method { Get, Post, Put, Delete, Patch };

    struct Parameter
    {
        QString name;
        QString value;
        TqcoreRESTParameterKind kind = TqcoreRESTParameterKind::Default;
        QString contentType;
        QByteArray bytes; // a body taken from a stream
        bool fromStream = false;
    };

    void doGET(const TqcoreRESTResponseProc &AResponseProc);
    void doPOST(const TqcoreRESTResponseProc &AResponseProc);
    void doPUT(const TqcoreRESTResponseProc &AResponseProc);
    void doDELETE(const TqcoreRESTResponseProc &AResponseProc);
    void doPATCH(const TqcoreRESTResponseProc &AResponseProc);
    void doGETAsync(const TqcoreRESTResponseProc &AResponseProc);
    void doPOSTAsync(const TqcoreRESTResponseProc &AResponseProc);
    void doPUTAsync(const TqcoreRESTResponseProc &AResponseProc);
    void doDELETEAsync(const TqcoreRESTResponseProc &AResponseProc);
    void doPATCHAsync(const TqcoreRESTResponseProc &AResponseProc);
    void run(Method AMethod, const TqcoreRESTResponseProc &AResponseProc, bool AAsync);

    void doExecute(TExecutionMode AAsync, const TqcoreRESTResponseProc &AResponseProc);
    void doExecuteSync(const TqcoreRESTResponseProc &AResponseProc);
    void doExecuteAsync(const TqcoreRESTResponseProc &AResponseProc);
    void startAsync(const TqcoreRESTResponseProc &AResponseProc);

    // Sends the request as collected; throws EqcoreRESTError when it cannot be built.
    QNetworkReply *send();
    // Whether the reply carries an HTTP answer (any status) rather than a failure.
    static bool isDelivered(const QNetworkReply &reply);
    static TqcoreRESTResponse buildResponse(QNetworkReply &reply, TExecutionMode mode);
    QString failureText(const QNetworkReply &reply) const;
    // Holds the reply to the limits of this run.
    void watchLimits(QNetworkReply *reply);
    void abortRun(QNetworkReply *reply, const QString &reason);

    QNetworkAccessManager *FRESTClient = nullptr;
    QUrl m_baseUrl;
    QString m_resource;
    Method m_method = Method::Get;
    TqcoreRESTLimits m_limits;
    // Why this request aborted its run itself; empty otherwise.
    QString m_abortReason;
    TExecutionStatus FExecutionStatus = TExecutionStatus::None;
    QList<Parameter> FParameters;
    QList<Parameter> m_runParameters;
};

// A new request for ABaseURL; see IqcoreRESTRequest for who owns it.
IqcoreRESTRequest *makeRESTRequest(const QString &ABaseURL,
                                   int ATimeoutMs = TqcoreRESTRequest::DefaultTimeoutMs);
IqcoreRESTRequest *makeRESTRequest(const QString &ABaseURL, const TqcoreRESTLimits &ALimits);
