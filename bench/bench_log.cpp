// What logging costs the program: the logger's one target is switched off in
// normal use, so every call builds its text and header but writes nothing.
#include "qcore/Log.h"
#include "qcore/LogTargets.h"

#include "platform/DebugOutput.h"

#include <QCoreApplication>
#include <QObject>

#include <chrono>
#include <cstdio>

KAVRELO_TRACED_METHOD(QObject, doExtractToDestination, "procedure",
                      {{"ABookfileName", "string"}, {"ADestination", "string"}});

namespace {

// Stands in for the platform output so that lines are built in full but go nowhere; bytes adds up
// the QString length of each line (UTF-16 code units, not encoded bytes), which lets main check
// that the active target really reached this sink.
class NullOutput : public platform::DebugOutput
{
public:
    void write(const QString &line) override { bytes += line.size(); }
    qint64 bytes = 0;
};

template<typename F>
void measure(const char *what, int rounds, F &&body)
{
    // Averages the whole loop, lambda call included, over rounds: 200000 rounds taking 40 ms give
    // 200 ns/call; the loop index is handed to body so that formatted values change from call to
    // call.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        body(i);
    const auto elapsed = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start);
    std::printf("%-58s %9.0f ns/call\n", what, elapsed.count() / rounds);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = 200000;
    QObject form;

    ILogPtr inactive = MakeLog();
    // The target is added but never made active, so each call still builds text and a header that
    // nothing writes.
    inactive->AddLogTarget(MakeDebugStringsLogTarget("DEBUGSTRINGS", QString()));
    measure("Send(message) to an inactive target", rounds, [&](int) { inactive->Send("Scanning folder"); });
    measure("Send(format, {int, text}) to an inactive target", rounds,
            [&](int i) { inactive->Send("Found %d books in %s", {i, QStringLiteral("/home/u/Hämtningar")}); });
    measure("Trace(this, name) and release, inactive target", rounds,
            [&](int) { auto tracer = inactive->Trace(&form, "doPopulateSource"); });
    measure("Trace(this, name, {2 values}) and release, inactive target", rounds, [&](int) {
        auto tracer = inactive->Trace(&form, "doExtractToDestination", {QStringLiteral("bok.zip"), QStringLiteral("/media/kort/")});
    });

    ILogPtr disabled = MakeLog();
    disabled->AddLogTarget(MakeDebugStringsLogTarget("DEBUGSTRINGS", QString()));
    // Switching off the whole logger rather than its target shows what the logger-level switch
    // saves over the inactive target above.
    disabled->SetEnabled(false);
    measure("Send(format, {int, text}) on a disabled logger", rounds,
            [&](int i) { disabled->Send("Found %d books in %s", {i, QStringLiteral("/x")}); });

    NullOutput sink;
    ILogPtr active = MakeLog();
    // The sink is passed in and the returned target is made active, so lines are built in full and
    // handed to NullOutput instead of being written.
    active->AddLogTarget(MakeDebugStringsLogTarget("DEBUGSTRINGS", QString(), sink))->SetActive(true);
    measure("Send(message) to an active target (line built, not written)", rounds,
            [&](int) { active->Send("Scanning folder"); });
    measure("Format(\"%s=%d (%.2f)\")", rounds,
            [&](int i) { (void)Format("%s=%d (%.2f)", {QStringLiteral("books"), i, 1.5}); });
    // A non-zero exit means no line reached the sink, so the active-target timing measured
    // nothing.
    return sink.bytes > 0 ? 0 : 1;
}
