#pragma once

#include <QCoroTask>
#include <QString>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>

namespace ferlox::test {

namespace detail {
// QCoro tasks keep their own exception next to their value, so the outcome is wrapped.
template <typename T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
};
struct VoidOutcome {
    std::exception_ptr error;
};

template <typename T>
QCoro::Task<Outcome<T>> capture(QCoro::Task<T> task)
{
    Outcome<T> outcome;
    try {
        outcome.value.emplace(co_await std::move(task));
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

inline QCoro::Task<VoidOutcome> captureVoid(QCoro::Task<> task)
{
    VoidOutcome outcome;
    try {
        co_await std::move(task);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}
} // namespace detail

// Runs a task to its end on a nested event loop and returns its result, rethrowing the
// exception it ended with. (QCoro::waitFor never returns when the task throws.)
template <typename T>
T wait(QCoro::Task<T> task)
{
    if constexpr (std::is_void_v<T>) {
        auto outcome = QCoro::waitFor(detail::captureVoid(std::move(task)));
        if (outcome.error)
            std::rethrow_exception(outcome.error);
    } else {
        auto outcome = QCoro::waitFor(detail::capture(std::move(task)));
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        return std::move(*outcome.value);
    }
}

// Runs a task to its end and gives back the text of the exception it ended with, or no
// value when it completed.
template <typename T>
std::optional<std::string> errorOf(QCoro::Task<T> task)
{
    try {
        wait(std::move(task));
    } catch (const std::exception &e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

} // namespace ferlox::test
