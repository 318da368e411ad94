#include "app/BesideWork.h"

#include <QEventLoop>
#include <QTimer>

#include <condition_variable>
#include <exception>
#include <mutex>

// What the thread and the waiting side share. The thread keeps it alive for
// as long as it runs, so a wait that ended early leaves nothing behind that
// the thread could reach.
struct TBesideWork::TState
{
    std::mutex mutex;
    std::condition_variable endedChanged;
    bool ended = false;
    std::exception_ptr error;
    // The loop of a wait serving events, told of the end; set only while
    // that wait runs, so the thread never posts to a loop that is gone.
    QEventLoop *waiter = nullptr;
};

TBesideWork::TBesideWork(std::function<void()> AWork) : m_state(std::make_shared<TState>())
{
    m_thread = std::thread([state = m_state, work = std::move(AWork)]() mutable {
        std::exception_ptr error;
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        // What the work holds goes before the end is told.
        work = nullptr;
        const std::lock_guard lock(state->mutex);
        state->error = error;
        state->ended = true;
        state->endedChanged.notify_all();
        if (QEventLoop *waiter = state->waiter)
            QMetaObject::invokeMethod(waiter, [waiter] { waiter->quit(); }, Qt::QueuedConnection);
    });
}

TBesideWork::~TBesideWork()
{
    if (!m_thread.joinable())
        return;
    bool ended = false;
    {
        const std::lock_guard lock(m_state->mutex);
        ended = m_state->ended;
    }
    if (ended)
        m_thread.join();
    else
        m_thread.detach();
}

TBesideWork::TEnd TBesideWork::waitUntil(std::optional<TClock::time_point> ADeadline, TServe AServe)
{
    std::unique_lock lock(m_state->mutex);
    const auto ended = [this] { return m_state->ended; };
    if (AServe == TServe::Nothing) {
        if (!ADeadline) {
            m_state->endedChanged.wait(lock, ended);
            return TEnd::Done;
        }
        return m_state->endedChanged.wait_until(lock, *ADeadline, ended) ? TEnd::Done : TEnd::Due;
    }
    if (ended())
        return TEnd::Done;

    QEventLoop waiting;
    bool due = false;
    QTimer deadline;
    if (ADeadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*ADeadline - TClock::now());
        if (left.count() <= 0)
            return TEnd::Due;
        deadline.setSingleShot(true);
        deadline.setTimerType(Qt::PreciseTimer);
        QObject::connect(&deadline, &QTimer::timeout, &waiting, [&waiting, &due] {
            due = true;
            waiting.quit();
        });
        deadline.start(left);
    }
    m_state->waiter = &waiting;
    lock.unlock();
    // The loop also ends at once when the program has been told to end.
    waiting.exec(QEventLoop::AllEvents);
    lock.lock();
    m_state->waiter = nullptr;
    if (ended())
        return TEnd::Done;
    return due ? TEnd::Due : TEnd::Ending;
}

void TBesideWork::finish()
{
    if (m_thread.joinable())
        m_thread.join();
    std::exception_ptr error;
    {
        const std::lock_guard lock(m_state->mutex);
        error = m_state->error;
    }
    if (error)
        std::rethrow_exception(error);
}
