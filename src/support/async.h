#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QLoggingCategory>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <variant>

namespace ferlox {

Q_DECLARE_LOGGING_CATEGORY(lcAsync)

// Starts a task whose result nobody awaits. An exception that escapes it is logged, never
// lost silently and never allowed to end the program.
void startDetached(QCoro::Task<> task, const char *what);

namespace detail {
template <typename T>
struct PoolResult {
    std::variant<std::monostate, T, std::exception_ptr> value;
};
template <>
struct PoolResult<void> {
    std::exception_ptr error;
};

// A pool job's result on its way to the coroutine that waits for it.
template <typename T>
struct PoolHandOff {
    std::mutex mutex;
    PoolResult<T> result;
    bool done = false;
    std::coroutine_handle<> waiting; // set once the coroutine waits
};

// An object of the calling thread, for as long as that thread runs: a finished job posts the
// resumption of its waiting coroutine to it, so the coroutine goes on on its own thread.
QObject *resumerOfThisThread();

template <typename T>
struct PoolAwaiter {
    std::shared_ptr<PoolHandOff<T>> handOff;

    bool await_ready()
    {
        std::lock_guard lock(handOff->mutex);
        return handOff->done;
    }
    bool await_suspend(std::coroutine_handle<> waiting)
    {
        std::lock_guard lock(handOff->mutex);
        if (handOff->done)
            return false;
        handOff->waiting = waiting;
        return true;
    }
    T await_resume()
    {
        if constexpr (std::is_void_v<T>) {
            if (handOff->result.error)
                std::rethrow_exception(handOff->result.error);
        } else {
            if (auto *error = std::get_if<2>(&handOff->result.value))
                std::rethrow_exception(*error);
            return std::move(std::get<1>(handOff->result.value));
        }
    }
};

template <typename T>
QCoro::Task<T> awaitPoolResult(std::shared_ptr<PoolHandOff<T>> handOff)
{
    if constexpr (std::is_void_v<T>)
        co_await PoolAwaiter<T>{std::move(handOff)};
    else
        co_return co_await PoolAwaiter<T>{std::move(handOff)};
}
} // namespace detail

// Runs work on the given thread pool and resumes the awaiting coroutine on its own thread
// with the result. An exception thrown by the work is rethrown to the awaiter. A pool with
// one thread runs the jobs given to it one after another, in the order they were given.
// The work starts at once; this function itself is not a coroutine, so the work object is
// never kept in a coroutine frame. The result comes back with one event to the awaiting
// thread (no future and watcher, whose several events each wake that thread).
template <typename F>
auto runOnPool(QThreadPool *pool, F &&work) -> QCoro::Task<std::invoke_result_t<std::decay_t<F>>>
{
    using T = std::invoke_result_t<std::decay_t<F>>;
    auto handOff = std::make_shared<detail::PoolHandOff<T>>();
    auto job = std::make_shared<std::decay_t<F>>(std::forward<F>(work));
    QObject *resumer = detail::resumerOfThisThread();
    pool->start([job, handOff, resumer] {
        detail::PoolResult<T> result;
        try {
            if constexpr (std::is_void_v<T>)
                (*job)();
            else
                result.value.template emplace<1>((*job)());
        } catch (...) {
            if constexpr (std::is_void_v<T>)
                result.error = std::current_exception();
            else
                result.value.template emplace<2>(std::current_exception());
        }
        std::coroutine_handle<> waiting;
        {
            std::lock_guard lock(handOff->mutex);
            handOff->result = std::move(result);
            handOff->done = true;
            waiting = handOff->waiting;
        }
        if (waiting)
            QMetaObject::invokeMethod(resumer, [waiting] { waiting.resume(); }, Qt::QueuedConnection);
    });
    return detail::awaitPoolResult<T>(std::move(handOff));
}

// Runs CPU work on Qt's global thread pool (see above).
template <typename F>
auto runOnPool(F &&work) -> QCoro::Task<std::invoke_result_t<std::decay_t<F>>>
{
    return runOnPool(QThreadPool::globalInstance(), std::forward<F>(work));
}

} // namespace ferlox
