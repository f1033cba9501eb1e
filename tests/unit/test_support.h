#pragma once

#include <QCoroTask>
#include <QString>
#include <exception>
#include <optional>
#include <string>

namespace ferlox::test {

// Runs a task to its end on the event loop and gives back the text of the exception it
// ended with, or no value when it completed.
template <typename T>
std::optional<std::string> errorOf(QCoro::Task<T> task)
{
    try {
        QCoro::waitFor(std::move(task));
    } catch (const std::exception &e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

} // namespace ferlox::test
