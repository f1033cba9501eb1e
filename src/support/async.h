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
} // namespace detail

// Never build a lambda or a braced aggregate (Record{a, b}) inside a co_await expression:
// g++ 12 destroys such a temporary twice, and its QStrings and QByteArrays lose a reference
// they never had. Name it first:
//     auto work = [path] { return readFile(path); };
//     const auto bytes = co_await runOnPool(std::move(work));
//
// Runs work on the given thread pool and resumes the awaiting coroutine on its own thread
// with the result. An exception thrown by the work is rethrown to the awaiter. A pool with
// one thread runs the jobs given to it one after another, in the order they were given.
template <typename F>
auto runOnPool(QThreadPool *pool, F work) -> QCoro::Task<std::invoke_result_t<F>>
{
    using T = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<T>) {
        auto future = QtConcurrent::run(pool, [work = std::move(work)]() mutable {
            detail::PoolResult<void> result;
            try {
                work();
            } catch (...) {
                result.error = std::current_exception();
            }
            return result;
        });
        auto result = co_await future;
        if (result.error)
            std::rethrow_exception(result.error);
    } else {
        auto future = QtConcurrent::run(pool, [work = std::move(work)]() mutable {
            detail::PoolResult<T> result;
            try {
                result.value.template emplace<1>(work());
            } catch (...) {
                result.value.template emplace<2>(std::current_exception());
            }
            return result;
        });
        auto result = co_await future;
        if (auto *error = std::get_if<2>(&result.value))
            std::rethrow_exception(*error);
        co_return std::move(std::get<1>(result.value));
    }
}

// Runs CPU work on Qt's global thread pool (see above).
template <typename F>
auto runOnPool(F work) -> QCoro::Task<std::invoke_result_t<F>>
{
    return runOnPool(QThreadPool::globalInstance(), std::move(work));
}

} // namespace ferlox
