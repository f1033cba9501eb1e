#pragma once

#include <QCoroTask>
#include <QString>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

namespace ferlox::test {

namespace detail {
template <typename T>
QCoro::Task<std::variant<std::monostate, T, std::exception_ptr>> capture(QCoro::Task<T> task)
{
    try {
        co_return co_await std::move(task);
    } catch (...) {
        co_return std::current_exception();
    }
}

inline QCoro::Task<std::exception_ptr> captureVoid(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        co_return std::current_exception();
    }
    co_return nullptr;
}
} // namespace detail

// Runs a task to its end on a nested event loop and returns its result, rethrowing the
// exception it ended with. (QCoro::waitFor never returns when the task throws.)
template <typename T>
T wait(QCoro::Task<T> task)
{
    if constexpr (std::is_void_v<T>) {
        if (auto error = QCoro::waitFor(detail::captureVoid(std::move(task))))
            std::rethrow_exception(error);
    } else {
        auto result = QCoro::waitFor(detail::capture(std::move(task)));
        if (auto *error = std::get_if<2>(&result))
            std::rethrow_exception(*error);
        return std::move(std::get<1>(result));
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
