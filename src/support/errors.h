#pragma once

#include <QString>
#include <stdexcept>
#include <string>

namespace ferlox {

// Base of every error the program recovers from: file system, network, time limits,
// decoding, authentication and transfer errors. what() is the text shown to users, written
// into HTTP answers and task messages. Programming faults are never derived from this.
class RecoverableError : public std::runtime_error {
public:
    enum class Kind {
        Socket,
        FileSystem,
        Format,
        Type,
        InvalidArgument,
        Timeout,
        Authentication,
        Transfer,
        Http,
    };

    RecoverableError(Kind kind, const QString &message)
        : std::runtime_error(message.toStdString()), _kind(kind) {}
    RecoverableError(Kind kind, const std::string &message)
        : std::runtime_error(message), _kind(kind) {}
    RecoverableError(Kind kind, const char *message)
        : std::runtime_error(message), _kind(kind) {}

    Kind kind() const noexcept { return _kind; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    Kind _kind;
};

template <RecoverableError::Kind K>
class KindedError : public RecoverableError {
public:
    static constexpr Kind kKind = K;
    explicit KindedError(const QString &message) : RecoverableError(K, message) {}
    explicit KindedError(const std::string &message) : RecoverableError(K, message) {}
    explicit KindedError(const char *message) : RecoverableError(K, message) {}
};

using SocketError = KindedError<RecoverableError::Kind::Socket>;
using FileSystemError = KindedError<RecoverableError::Kind::FileSystem>;
using FormatError = KindedError<RecoverableError::Kind::Format>;
using TypeError = KindedError<RecoverableError::Kind::Type>;
using InvalidArgumentError = KindedError<RecoverableError::Kind::InvalidArgument>;
using TimeoutError = KindedError<RecoverableError::Kind::Timeout>;
using AuthenticationError = KindedError<RecoverableError::Kind::Authentication>;
using TransferError = KindedError<RecoverableError::Kind::Transfer>;

// An HTTP answer outside 2xx, or a failed request, with the status when there was one.
class HttpError : public RecoverableError {
public:
    HttpError(int status, const QString &message)
        : RecoverableError(Kind::Http, message), _status(status) {}
    int status() const noexcept { return _status; }

private:
    int _status;
};

} // namespace ferlox
