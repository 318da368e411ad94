#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

// Work on a thread of its own while the main thread waits for it serving its
// events, so that the window, and a screen reader's questions to it, are
// answered at once while the work goes on (the copy's unpacking and writing
// out, the scan's reading of books).
//
// A wait may end before the work: at a deadline, or when the program is told
// to end. The thread is then left to end on its own, so a work that can be
// left behind must own everything it touches (shared pointers, copies) and
// must not use what the program releases when it ends. A work that is always
// waited for to its end (finish) may use the caller's objects.
class TBesideWork
{
public:
    using TClock = std::chrono::steady_clock;

    // Why a wait ended.
    enum class TEnd {
        Done,   // the work has ended
        Due,    // the deadline passed first
        Ending, // the program was told to end (QCoreApplication::exit)
    };
    // What the waiting thread does meanwhile.
    enum class TServe {
        Events,  // every event of its own, in a local event loop
        Nothing, // it blocks (no window to serve yet)
    };

    // Starts AWork on a thread of its own.
    explicit TBesideWork(std::function<void()> AWork);
    // A work still running is left to end on its own.
    ~TBesideWork();
    TBesideWork(const TBesideWork &) = delete;
    TBesideWork &operator=(const TBesideWork &) = delete;

    // Waits until the work has ended, ADeadline has passed (none: no
    // deadline) or, serving events, the program is told to end.
    TEnd waitUntil(std::optional<TClock::time_point> ADeadline = std::nullopt, TServe AServe = TServe::Events);
    // Waits for the end without serving events, then throws what the work threw.
    void finish();

private:
    struct TState;
    std::shared_ptr<TState> m_state;
    std::thread m_thread;
};
