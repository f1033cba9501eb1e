#pragma once

#include <QCoroTask>
#include <QString>
#include <exception>
#include <optional>
#include <string>

namespace ferlox::test {

namespace detail {
// QCoro::waitFor never returns when the awaited task ends with an exception, so the
// exception is caught inside a coroutine of its own and handed out as a value.
// (A task cannot carry an exception_ptr itself: QCoro keeps its own one beside the value.)
struct Outcome {
    std::exception_ptr error;
};

template <typename T>
QCoro::Task<Outcome> catchException(QCoro::Task<T> task)
{
    Outcome outcome;
    try {
        co_await std::move(task);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}
} // namespace detail

// Runs a task to its end on the event loop and gives back the exception it ended with, or
// a null pointer when it completed.
template <typename T>
std::exception_ptr exceptionOf(QCoro::Task<T> task)
{
    return QCoro::waitFor(detail::catchException(std::move(task))).error;
}

// Runs a task to its end on the event loop and gives back the text of the exception it
// ended with, or no value when it completed.
template <typename T>
std::optional<std::string> errorOf(QCoro::Task<T> task)
{
    const std::exception_ptr error = exceptionOf(std::move(task));
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return std::string(e.what());
    } catch (...) {
        return std::string("unknown exception");
    }
}

} // namespace ferlox::test
