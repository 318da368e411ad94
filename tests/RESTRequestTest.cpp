/*
 * Tests of the REST request and response types against a LocalHttpServer on this machine. Each
 * test queues the replies it wants and builds a request, either through makeRESTRequest or
 * directly with newRequest. It runs the request synchronously or in the background, then checks
 * what the server received and what reached the callback. Capture records the last response, the
 * thread it arrived on and how many calls came. A QPointer shows whether the request has deleted
 * itself, and executionStatus tells Executing, Done or Failed. Background runs are awaited with
 * qWaitFor or waitUntil, which spin the event loop so queued answers can be delivered.
 */
#include "qcore/RESTRequest.h"

#include "support/LocalHttpServer.h"
#include "support/LogCapture.h"
#include "support/WaitUntil.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <optional>

using Reply = LocalHttpServer::Reply;

namespace {

// Made directly rather than through makeRESTRequest so a test can watch its lifetime.
TqcoreRESTRequest *newRequest(const LocalHttpServer &server, int timeoutMs = TqcoreRESTRequest::DefaultTimeoutMs)
{
    // The URL is the server's base plus "/api/", so resources given to Request land under /api.
    // The timeout falls back to DefaultTimeoutMs when the caller gives none.
    return new TqcoreRESTRequest(server.baseUrl() + QStringLiteral("/api/"), timeoutMs);
}

// The last response a callback received, and on which thread.
struct Capture
{
    // Stays empty until the first call, so ASSERT_TRUE(got.response) tells "called" apart from
    // "never called" before the fields are read.
    std::optional<TqcoreRESTResponse> response;
    QThread *thread = nullptr;
    int calls = 0;

    // The returned lambda captures this, so the Capture must outlive every call of the proc. That
    // holds even when the proc is copied into another thread, as in the worker-thread test.
    TqcoreRESTResponseProc proc()
    {
        return [this](const TqcoreRESTResponse &r) {
            response = r;
            // Kept so tests can compare it with the main thread (background runs) or the calling
            // thread (synchronous runs).
            thread = QThread::currentThread();
            // Tests wait for exactly 1 and check 0 after failures, so this must count every call.
            ++calls;
        };
    }
};

} // namespace

TEST(RESTResponseTest, OkAcceptsExactlyTheSuccessCodes)
{
    // Only 200, 204, 208 and 226 are expected Ok. 209 and 299 are expected not Ok, so Ok must not
    // be a plain 200–299 range check: 226 passes, 209 fails.
    const std::pair<int, bool> cases[] = {{200, true}, {204, true}, {208, true}, {226, true},
                                          {209, false}, {299, false}, {0, false}, {404, false},
                                          {199, false}, {500, false}};
    for (const auto &[code, ok] : cases) {
        const TqcoreRESTResponse r = TqcoreRESTResponse::Create(code, QString(), false);
        // Starts at -1 so the check below proves Ok(seen) writes the status out, also when it
        // answers false (0, 404, 500).
        qint32 seen = -1;
        EXPECT_EQ(r.Ok(), ok) << code;
        EXPECT_EQ(r.Ok(seen), ok) << code;
        EXPECT_EQ(seen, code);
    }
}

TEST(RESTResponseTest, CreateFillsDefaultsAndCopyDropsBytes)
{
    // The text overload fills content type "application/json" and encoding "utf-8" by default. The
    // third argument becomes FFromCache, and no bytes are stored.
    const TqcoreRESTResponse text = TqcoreRESTResponse::Create(201, QStringLiteral("{}"), true);
    EXPECT_EQ(text.FContentType, QStringLiteral("application/json"));
    EXPECT_EQ(text.FContentEncoding, QStringLiteral("utf-8"));
    EXPECT_TRUE(text.FFromCache);
    EXPECT_TRUE(text.FContentAsBytes.isEmpty());

    // ordered_json keeps insertion order, so the serialized text must read "b" before "a", compact
    // and without spaces after separators.
    nlohmann::ordered_json object;
    object["b"] = 1;
    object["a"] = "x y";
    const TqcoreRESTResponse fromJson = TqcoreRESTResponse::Create(200, object, false);
    EXPECT_EQ(fromJson.FContent, QStringLiteral(R"({"b":1,"a":"x y"})"));
    EXPECT_EQ(fromJson.FContentType, QStringLiteral("application/json"));

    // The byte overload stores the data only in FContentAsBytes; FContent and the encoding stay
    // empty.
    const TqcoreRESTResponse bytes =
        TqcoreRESTResponse::Create(200, QByteArray("\x89PNG", 4), QStringLiteral("image/png"), false);
    EXPECT_EQ(bytes.FContentAsBytes, QByteArray("\x89PNG", 4));
    EXPECT_TRUE(bytes.FContent.isEmpty());
    EXPECT_TRUE(bytes.FContentEncoding.isEmpty());

    // Creating from another response keeps its status and content type but leaves the bytes
    // behind.
    const TqcoreRESTResponse copy = TqcoreRESTResponse::Create(bytes);
    EXPECT_EQ(copy.FStatusCode, 200);
    EXPECT_EQ(copy.FContentType, QStringLiteral("image/png"));
    EXPECT_TRUE(copy.FContentAsBytes.isEmpty());
}

TEST(RESTRequestTest, SendsParametersWhereTheirKindSays)
{
    LocalHttpServer server;
    server.enqueueReply(Reply::json(200, "{}"));
    // The query must carry this id lowercase and without braces, as the check on "id" below shows.
    const QUuid id = QUuid::fromString(QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"));
    Capture got;
    makeRESTRequest(server.baseUrl() + QStringLiteral("/api/"))
        ->Request(QStringLiteral("books/{shelf}"))
        .AddURLSegment(QStringLiteral("shelf"), QStringLiteral("a b/c"))
        .AddParameter(QStringLiteral("q"), QStringLiteral("å&=+"), TqcoreRESTParameterKind::Query, QString())
        .AddParameter(QStringLiteral("id"), id)
        .AddParameter(QStringLiteral("X-Trace"), QStringLiteral("on"), TqcoreRESTParameterKind::HTTPHeader, QString())
        .AddParameter(QStringLiteral("session"), QStringLiteral("s1"), TqcoreRESTParameterKind::Cookie, QString())
        .GET(got.proc(), false);

    ASSERT_EQ(server.requestCount(), 1);
    const LocalHttpServer::Request r = server.requests().first();
    EXPECT_EQ(r.method, QByteArray("GET"));
    // The decoded path shows "a b/c" while the raw target keeps the segment's slash as %2F, so the
    // value stays one path segment rather than two.
    EXPECT_EQ(r.path(), QStringLiteral("/api/books/a b/c"));
    // The target is only checked up to the '?', because the order of the query items is not
    // pinned.
    EXPECT_TRUE(r.target.startsWith("/api/books/a%20b%2Fc?")) << r.target.constData();
    // '&', '=' and '+' in a query value must survive the round trip, so they have to be
    // percent-encoded on the way out.
    EXPECT_EQ(r.queryItem(QStringLiteral("q")), QStringLiteral("å&=+"));
    // The QUuid overload is given no kind, yet it lands in the query of a GET.
    EXPECT_EQ(r.queryItem(QStringLiteral("id")), QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff"));
    EXPECT_EQ(r.header("X-Trace"), QByteArray("on"));
    // A Cookie-kind parameter becomes the Cookie header in the form name=value.
    EXPECT_EQ(r.header("Cookie"), QByteArray("session=s1"));
    ASSERT_TRUE(got.response);
    EXPECT_EQ(got.response->FStatusCode, 200);
}

TEST(RESTRequestTest, PostSendsTheBodyExactlyWithItsContentType)
{
    LocalHttpServer server;
    const QByteArray json = R"({"appCode":"X","n":1,"text":"åäö"})";
    {
        Capture got;
        // A base without a trailing slash joined with a resource that has a leading slash gives
        // "/api/phoneHome", one slash (see the request line checked below).
        makeRESTRequest(server.baseUrl() + QStringLiteral("/api"))
            ->Request(QStringLiteral("/phoneHome"))
            .AddParameter(QStringLiteral("code"), QStringLiteral("k=="), TqcoreRESTParameterKind::Query,
                          QStringLiteral("application/json"))
            .AddBody(QString::fromUtf8(json), QStringLiteral("application/json"))
            .POST(got.proc(), false);
        ASSERT_TRUE(got.response);
    }
    {
        // The stream is read from position 3, yet the PUT must send all five bytes, zeros
        // included, and leave the position at 3 afterwards.
        QBuffer stream;
        stream.setData(QByteArray("\x00\x01raw", 5));
        stream.open(QIODevice::ReadOnly);
        stream.seek(3);
        makeRESTRequest(server.baseUrl() + QStringLiteral("/api/"))
            ->Request(QStringLiteral("blob"))
            .AddBody(stream, QStringLiteral("application/octet-stream"))
            .PUT({}, false);
        EXPECT_EQ(stream.pos(), 3);
    }
    // Both blocks' requests are counted: the POST first, then the PUT.
    ASSERT_EQ(server.requestCount(), 2);
    const auto post = server.requests()[0];
    // The query parameter was given a content type, yet it still goes into the query, with "=="
    // encoded as %3D%3D.
    EXPECT_EQ(post.requestLine, QByteArray("POST /api/phoneHome?code=k%3D%3D HTTP/1.1"));
    EXPECT_EQ(post.body, json);
    EXPECT_EQ(post.header("Content-Type"), QByteArray("application/json"));
    const auto put = server.requests()[1];
    EXPECT_EQ(put.method, QByteArray("PUT"));
    EXPECT_EQ(put.body, QByteArray("\x00\x01raw", 5));
}

TEST(RESTRequestTest, DefaultParametersBecomeFormFieldsOfAPost)
{
    LocalHttpServer server;
    // A Default-kind parameter on a PATCH becomes an urlencoded form body. A space is written as
    // %20, not '+', and '&' as %26. The request line carries no query.
    makeRESTRequest(server.baseUrl())
        ->Request(QStringLiteral("form"))
        .AddParameter(QStringLiteral("name"), QStringLiteral("a b&c"), TqcoreRESTParameterKind::Default, QString())
        .PATCH({}, false);
    ASSERT_EQ(server.requestCount(), 1);
    const auto r = server.requests().first();
    EXPECT_EQ(r.requestLine, QByteArray("PATCH /form HTTP/1.1"));
    EXPECT_EQ(r.body, QByteArray("name=a%20b%26c"));
    EXPECT_EQ(r.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
}

TEST(RESTRequestTest, FileGoesAsAMultipartPartAndAMissingFileFails)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("cover.jpg"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("JPEGDATA");
    file.close();

    LocalHttpServer server;
    // The file goes as a multipart part named "file", with its base name as filename and its given
    // content type.
    makeRESTRequest(server.baseUrl())->Request(QStringLiteral("upload")).AddFile(path, QStringLiteral("image/jpeg")).POST({}, false);
    ASSERT_EQ(server.requestCount(), 1);
    const auto r = server.requests().first();
    EXPECT_TRUE(r.header("Content-Type").startsWith("multipart/form-data; boundary="));
    EXPECT_TRUE(r.body.contains("name=\"file\"; filename=\"cover.jpg\""));
    EXPECT_TRUE(r.body.contains("Content-Type: image/jpeg"));
    EXPECT_TRUE(r.body.contains("JPEGDATA"));

    // AddFile on a path that does not exist does not throw at once. POST then throws
    // EqcoreRESTError before anything is sent, so the server count stays at 1.
    IqcoreRESTRequest *missing = makeRESTRequest(server.baseUrl());
    missing->AddFile(dir.filePath(QStringLiteral("nope.jpg")), QStringLiteral("image/jpeg"));
    EXPECT_THROW(missing->POST({}, false), EqcoreRESTError);
    EXPECT_EQ(server.requestCount(), 1);
}

// Content type of the answer, run mode, and whether the record carries bytes.
TEST(RESTRequestTest, ImageAndOctetStreamAnswersArriveAsBytes)
{
    struct Case
    {
        QByteArray contentType;
        bool async;
        bool asBytes;
    };
    // Image types are treated case-insensitively and arrive as bytes in both modes. Octet-stream
    // arrives as bytes only in a background run, and as text in a synchronous one. Plain text is
    // always decoded.
    const Case cases[] = {
        {"IMAGE/PNG", true, true},
        {"image/png", false, true},
        {"application/octet-stream", true, true},
        {"application/octet-stream", false, false},
        {"text/plain; charset=utf-8", true, false},
    };
    LocalHttpServer server;
    const QByteArray payload("\x89PNG\r\n", 6);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.contentType.constData());
        // One reply per case, served in queue order to that case's single GET.
        server.enqueueReply(Reply::withBody(200, c.contentType, payload));
        Capture got;
        makeRESTRequest(server.baseUrl())->Request(QStringLiteral("pic")).GET(got.proc(), c.async);
        // Waited on in the synchronous cases too; qWaitFor returns at once when the call has
        // already come.
        ASSERT_TRUE(QTest::qWaitFor([&] { return got.calls == 1; }, 5000));
        EXPECT_EQ(got.response->FStatusCode, 200);
        // The expected type drops everything from ';' on: "text/plain; charset=utf-8" becomes
        // "text/plain".
        EXPECT_EQ(got.response->FContentType, QString::fromLatin1(c.contentType.split(';').first()));
        if (c.asBytes) {
            EXPECT_EQ(got.response->FContentAsBytes, payload);
            EXPECT_TRUE(got.response->FContent.isEmpty());
        } else {
            EXPECT_TRUE(got.response->FContentAsBytes.isEmpty());
            EXPECT_EQ(got.response->FContent, QString::fromUtf8(payload));
        }
    }
}

TEST(RESTRequestTest, TextAnswerIsDecodedInItsReportedCharset)
{
    LocalHttpServer server;
    // The body bytes are Latin-1, so it decodes to "räksmörgås" only through the charset the reply
    // names, not as UTF-8.
    server.enqueueReply(Reply::withBody(200, "text/plain; charset=ISO-8859-1", "r\xe4ksm\xf6rg\xe5s"));
    Capture got;
    // Without Request, the GET goes to the base URL itself.
    makeRESTRequest(server.baseUrl())->GET(got.proc(), false);
    ASSERT_TRUE(got.response);
    EXPECT_EQ(got.response->FContent, QStringLiteral("räksmörgås"));
    EXPECT_EQ(got.response->FContentType, QStringLiteral("text/plain"));
    EXPECT_EQ(got.response->FContentEncoding, QStringLiteral("ISO-8859-1"));
    EXPECT_FALSE(got.response->FFromCache);
}

TEST(RESTRequestTest, AsyncErrorStatusReachesTheCallbackOnTheMainThreadThenTheRequestIsGone)
{
    LocalHttpServer server;
    server.enqueueReply(Reply::json(404, R"({"error":"none here"})"));
    TqcoreRESTRequest *request = newRequest(server);
    // QPointer needs a QObject, and it turns null when the request is destroyed; that is how its
    // self-deletion is seen.
    QPointer<QObject> alive(request);
    Capture got;
    request->Request(QStringLiteral("missing")).DELETE(got.proc(), true);
    // A background run must not call back inside DELETE itself, even though the reply is already
    // queued.
    EXPECT_EQ(got.calls, 0) << "an asynchronous run must not answer before the call returns";

    ASSERT_TRUE(QTest::qWaitFor([&] { return got.calls == 1; }, 5000));
    EXPECT_EQ(got.thread, QCoreApplication::instance()->thread());
    EXPECT_EQ(got.response->FStatusCode, 404);
    EXPECT_FALSE(got.response->Ok());
    EXPECT_EQ(got.response->FContent, QStringLiteral(R"({"error":"none here"})"));
    // After answering, the background request deletes itself.
    EXPECT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }, 5000));
    EXPECT_EQ(server.requests().first().method, QByteArray("DELETE"));
}

TEST(RESTRequestTest, AsyncWithoutCallbackStillCompletesAndFreesItself)
{
    LocalHttpServer server;
    TqcoreRESTRequest *request = newRequest(server);
    QPointer<QObject> alive(request);
    // A background run with an empty callback still sends, completes and frees itself.
    request->POST({}, true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }, 5000));
    EXPECT_EQ(server.requestCount(), 1);
}

TEST(RESTRequestTest, AsyncCallFromAWorkerThreadAnswersOnTheMainThread)
{
    LocalHttpServer server;
    const QString base = server.baseUrl();
    Capture got;
    TqcoreRESTResponseProc proc = got.proc();
    // The worker thread only starts the run and ends. It is joined and deleted before the answer
    // arrives, and the answer must still reach the callback on the main thread.
    QThread *worker = QThread::create([base, proc] { makeRESTRequest(base)->GET(proc, true); });
    worker->start();
    ASSERT_TRUE(worker->wait(5000));
    delete worker;
    ASSERT_TRUE(QTest::qWaitFor([&] { return got.calls == 1; }, 5000));
    EXPECT_EQ(got.thread, QCoreApplication::instance()->thread());
}

TEST(RESTRequestTest, SilentServerLeavesTheCallbackUncalledAndTheRequestAlive)
{
    LocalHttpServer server;
    server.setDefaultReply(Reply::silence());
    // A 300 ms time-out against a server that takes the request but never answers.
    TqcoreRESTRequest *request = newRequest(server, 300);
    QPointer<TqcoreRESTRequest> alive(request);
    Capture got;
    request->GET(got.proc(), true);
    ASSERT_TRUE(server.waitForRequests(1));
    // While the answer is awaited, the status stays Executing.
    EXPECT_EQ(alive->executionStatus(), TExecutionStatus::Executing);
    // The time-out ends the run as failed: still no callback, and the object stays.
    ASSERT_TRUE(QTest::qWaitFor([&] { return alive && alive->executionStatus() == TExecutionStatus::Failed; }, 5000));
    // An extra 50 ms gives a late callback or a late deletion time to show.
    QTest::qWait(50);
    EXPECT_EQ(got.calls, 0);
    EXPECT_FALSE(alive.isNull());
}

TEST(RESTRequestTest, AsyncCallbackThatThrowsEndsTheRunAsFailed)
{
    LocalHttpServer server;
    TqcoreRESTRequest *request = newRequest(server);
    QPointer<TqcoreRESTRequest> alive(request);
    bool called = false;
    request->GET([&](const TqcoreRESTResponse &) { called = true; throw std::runtime_error("boom"); }, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return called; }, 5000));
    // Deferred deletes are run now, so a deleteLater posted by the failure would already have
    // destroyed the request before the check below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(alive.isNull());
    EXPECT_EQ(alive->executionStatus(), TExecutionStatus::Failed);
}

TEST(RESTRequestTest, SyncRunAnswersOnTheCallingThreadAndFreesItselfASecondLater)
{
    LocalHttpServer server;
    server.enqueueReply(Reply::json(200, R"({"ok":true})"));
    TqcoreRESTRequest *request = newRequest(server);
    QPointer<TqcoreRESTRequest> alive(request);
    Capture got;
    // A synchronous run calls back before GET returns, on the thread that called it.
    request->GET(got.proc(), false);
    ASSERT_EQ(got.calls, 1);
    EXPECT_EQ(got.thread, QThread::currentThread());
    EXPECT_EQ(got.response->FContent, QStringLiteral(R"({"ok":true})"));
    ASSERT_FALSE(alive.isNull());
    EXPECT_EQ(alive->executionStatus(), TExecutionStatus::Done);
    // It frees itself only later, so the loop is spun until the pointer turns null.
    EXPECT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }, 5000));
}

TEST(RESTRequestTest, SyncFailuresThrowWithoutCallingBackOrShowingTheQuery)
{
    // The secret rides in the query; neither failure's exception text may contain it.
    const QString secret = QStringLiteral("S3cretKeyValue-_==");
    LocalHttpServer silent;
    silent.setDefaultReply(Reply::silence());
    QString refusedBase;
    {
        // The server is destroyed at the end of this block, so its port is left closed and
        // connections to it are refused.
        LocalHttpServer gone;
        refusedBase = gone.baseUrl();
    }
    for (const QString &base : {silent.baseUrl(), refusedBase}) {
        SCOPED_TRACE(base.toStdString());
        auto *request = new TqcoreRESTRequest(base, 300);
        QPointer<TqcoreRESTRequest> alive(request);
        Capture got;
        try {
            request->AddParameter(QStringLiteral("code"), secret, TqcoreRESTParameterKind::Query, QString())
                .GET(got.proc(), false);
            ADD_FAILURE() << "no exception";
        } catch (const EqcoreRESTError &e) {
            EXPECT_FALSE(QString::fromUtf8(e.what()).contains(QStringLiteral("S3cret"))) << e.what();
        }
        EXPECT_EQ(got.calls, 0);
        ASSERT_FALSE(alive.isNull());
        // A synchronous failure leaves the request alive and still Executing, not Failed.
        EXPECT_EQ(alive->executionStatus(), TExecutionStatus::Executing);
    }
}

TEST(RESTRequestTest, SyncCallbackExceptionLeavesTheMethodCall)
{
    LocalHttpServer server;
    TqcoreRESTRequest *request = newRequest(server);
    QPointer<TqcoreRESTRequest> alive(request);
    // The callback's exception leaves GET as it is; the request stays alive and Executing.
    EXPECT_THROW(request->GET([](const TqcoreRESTResponse &) { throw std::runtime_error("boom"); }, false),
                 std::runtime_error);
    ASSERT_FALSE(alive.isNull());
    EXPECT_EQ(alive->executionStatus(), TExecutionStatus::Executing);
}

// Every answer that carries an HTTP status is a completed run, whatever the
// status: the callback gets it as it came, sync and async alike.
TEST(RESTRequestTest, EveryHttpStatusReachesTheCallbackSyncAndAsync)
{
    const QList<int> statuses{200, 201, 204, 400, 401, 403, 404, 405, 407, 409, 410, 418, 422, 429, 500, 501, 503};
    LocalHttpServer server;
    for (const bool async : {false, true}) {
        for (const int status : statuses) {
            SCOPED_TRACE(testing::Message() << (async ? "async " : "sync ") << status);
            // A 204 carries no body; every other status carries {"status":N}, e.g. {"status":418}.
            const QByteArray body =
                status == 204 ? QByteArray() : QByteArray(R"({"status":)") + QByteArray::number(status) + '}';
            server.enqueueReply(Reply::json(status, body));
            TqcoreRESTRequest *request = newRequest(server);
            QPointer<TqcoreRESTRequest> alive(request);
            Capture got;
            try {
                request->Request(QStringLiteral("status")).GET(got.proc(), async);
            } catch (const std::exception &e) {
                ADD_FAILURE() << "threw: " << e.what();
            }
            if (async) {
                // The wait also ends on Failed, so a run that fails without a callback is caught
                // at once by the call count below rather than after 5 s.
                EXPECT_TRUE(QTest::qWaitFor(
                    [&] { return got.calls > 0 || (alive && alive->executionStatus() == TExecutionStatus::Failed); },
                    5000));
            }
            ASSERT_EQ(got.calls, 1);
            EXPECT_EQ(got.response->FStatusCode, status);
            EXPECT_EQ(got.response->FContent, QString::fromUtf8(body));
            // Every status listed below 300 is 200, 201 or 204, each expected Ok.
            EXPECT_EQ(got.response->Ok(), status < 300);
            // Only a synchronous request is still alive here; a background one deletes itself
            // after answering.
            if (!async) {
                ASSERT_FALSE(alive.isNull());
                EXPECT_EQ(alive->executionStatus(), TExecutionStatus::Done);
            }
        }
    }
}

// An answer may not take more memory or time than the request allows: one
// larger than the limit is cut off as soon as its size shows (by its
// Content-Length, or by what has arrived), and a server that trickles its
// answer byte by byte, each byte in time for the transfer time-out, cannot
// hold the run past its deadline. The server sees the connection closed
// long before its answer is through; the run fails and says why. An answer
// without a length is read no further than the limit, with or without a
// body in the request, however the network thread and this one are
// scheduled: the server gets no more out than the connection's buffers take.
TEST(RESTRequestTest, AnswersBeyondTheLimitsAreCutOff)
{
    using Framing = LocalHttpServer::Framing;
    // 32 * 1024 = 32768, the byte count the reason text names.
    constexpr qint64 Cap = 32 * 1024;
    constexpr qint64 Huge = 100 * 1024 * 1024;
    struct Case
    {
        const char *name;
        Reply reply;
        // In the trickle case, 600 is the millisecond count its reason names. 1000 bytes at 50 ms
        // each would take 50 s.
        TqcoreRESTLimits limits;
        const char *reason;
    };
    const Case cases[] = {
        {"100 MB with its length", Reply::stream(Huge, Framing::Length), {30000, 0, Cap}, "larger than 32768 bytes"},
        {"100 MB in chunks", Reply::stream(Huge, Framing::Chunked), {30000, 0, Cap}, "larger than 32768 bytes"},
        {"100 MB up to the connection's end", Reply::stream(Huge, Framing::Close), {30000, 0, Cap},
         "larger than 32768 bytes"},
        {"a byte every 50 ms", Reply::trickle(1000, 50), {2000, 600, 0}, "no complete answer within 600 ms"},
    };
    LocalHttpServer server;
    for (const Case &c : cases) {
        for (const bool post : {false, true}) {
            for (const bool async : {true, false}) {
                SCOPED_TRACE(std::string(c.name) + (post ? ", POST" : ", GET") + (async ? ", async" : ", sync"));
                server.enqueueReply(c.reply);
                // The index this case's stream will get, read before the reply is served, so the
                // check below reads this case's record and no earlier one.
                const qsizetype stream = server.streams().size();
                auto *request = new TqcoreRESTRequest(server.baseUrl() + QStringLiteral("/api/"), c.limits);
                QPointer<TqcoreRESTRequest> alive(request);
                if (post)
                    request->AddBody(QStringLiteral("{\"appCode\":\"APP\"}"), QStringLiteral("application/json"));
                // One helper, so each case runs both POST and GET the same way.
                const auto run = [&](const TqcoreRESTResponseProc &proc, bool inBackground) {
                    post ? request->POST(proc, inBackground) : request->GET(proc, inBackground);
                };
                Capture got;
                // A failed background run has no callback to report to, so the reason must appear
                // in exactly one log line.
                LogCapture log;
                if (async) {
                    run(got.proc(), true);
                    ASSERT_TRUE(waitUntil(
                        [&] { return alive && alive->executionStatus() != TExecutionStatus::Executing; }, 10000));
                    EXPECT_EQ(alive->executionStatus(), TExecutionStatus::Failed);
                    ASSERT_EQ(log.texts().size(), 1);
                    EXPECT_TRUE(log.texts()[0].contains(QString::fromLatin1(c.reason))) << log.texts()[0].toStdString();
                } else {
                    try {
                        run(got.proc(), false);
                        ADD_FAILURE() << "no exception";
                    } catch (const EqcoreRESTError &e) {
                        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QString::fromLatin1(c.reason))) << e.what();
                    }
                }
                EXPECT_EQ(got.calls, 0);
                ASSERT_TRUE(
                    waitUntil([&] { return server.streams().size() > stream && server.streams()[stream].ended; }));
                const LocalHttpServer::Stream sent = server.streams()[stream];
                EXPECT_TRUE(sent.cutShort()) << sent.written << " of " << sent.total;
                // The server got no more out than the connection's buffers take, so the client
                // stopped reading at the limit.
                EXPECT_LE(sent.written, LocalHttpServer::HeldInTransit) << sent.written << " of " << sent.total;
                // A failed run keeps its object, so the test deletes it itself.
                delete alive.data();
            }
        }
    }
}

// An answer of just the limit's size arrives whole, however it is framed:
// the bound on what the network layer holds does not hold it up.
TEST(RESTRequestTest, AnswersWithinTheLimitsArriveWhole)
{
    using Framing = LocalHttpServer::Framing;
    constexpr qint64 Cap = 32 * 1024;
    LocalHttpServer server;
    for (const Framing framing : {Framing::Length, Framing::Chunked, Framing::Close}) {
        for (const bool post : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "framing " << static_cast<int>(framing) << (post ? ", POST" : ", GET"));
            server.enqueueReply(Reply::stream(Cap, framing));
            Capture got;
            // The third value is Cap, the same limit the cut-off cases use.
            auto *request = new TqcoreRESTRequest(server.baseUrl(), TqcoreRESTLimits{30000, 5000, Cap});
            if (post)
                request->AddBody(QStringLiteral("{}"), QStringLiteral("application/json")).POST(got.proc(), true);
            else
                request->GET(got.proc(), true);
            ASSERT_TRUE(waitUntil([&] { return got.calls == 1; }));
            // A body of exactly Cap characters, 32768, must arrive whole; only a larger one counts
            // as over the limit.
            EXPECT_EQ(got.response->FContent.size(), Cap);
            EXPECT_TRUE(got.response->FContent.startsWith(QStringLiteral("{\"currentVersion\"")));
        }
    }
}
