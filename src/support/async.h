#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QLoggingCategory>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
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

template <typename T>
QCoro::Task<T> awaitPoolResult(QFuture<PoolResult<T>> future)
{
    auto result = co_await future;
    if constexpr (std::is_void_v<T>) {
        if (result.error)
            std::rethrow_exception(result.error);
    } else {
        if (auto *error = std::get_if<2>(&result.value))
            std::rethrow_exception(*error);
        co_return std::move(std::get<1>(result.value));
    }
}
} // namespace detail

// Runs work on the given thread pool and resumes the awaiting coroutine on its own thread
// with the result. An exception thrown by the work is rethrown to the awaiter. A pool with
// one thread runs the jobs given to it one after another, in the order they were given.
// The work starts at once; this function itself is not a coroutine, so the work object is
// never kept in a coroutine frame.
template <typename F>
auto runOnPool(QThreadPool *pool, F &&work) -> QCoro::Task<std::invoke_result_t<std::decay_t<F>>>
{
    using T = std::invoke_result_t<std::decay_t<F>>;
    auto future = QtConcurrent::run(pool, [work = std::forward<F>(work)]() mutable {
        detail::PoolResult<T> result;
        try {
            if constexpr (std::is_void_v<T>)
                work();
            else
                result.value.template emplace<1>(work());
        } catch (...) {
            if constexpr (std::is_void_v<T>)
                result.error = std::current_exception();
            else
                result.value.template emplace<2>(std::current_exception());
        }
        return result;
    });
    return detail::awaitPoolResult<T>(std::move(future));
}

// Runs CPU work on Qt's global thread pool (see above).
template <typename F>
auto runOnPool(F &&work) -> QCoro::Task<std::invoke_result_t<std::decay_t<F>>>
{
    return runOnPool(QThreadPool::globalInstance(), std::forward<F>(work));
}

} // namespace ferlox
