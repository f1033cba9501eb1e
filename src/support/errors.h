#pragma once

#include <QString>
#include <stdexcept>
#include <string>

namespace ferlox {

// What went wrong between this device and a peer, set where the failure arises; the user
// texts are chosen from it at the edge (transfer_texts::failureText), never from what().
enum class FailureKind {
    unknown,           // nothing more specific is known; what() tells the rest
    connectionRefused, // nobody listens on the peer's port
    noRoute,           // the peer's host or network cannot be reached
    hostNotFound,      // the peer's name does not resolve
    timedOut,          // a step limit expired, or the exchange stopped making progress
    connectionLost,    // the connection broke or was reset while a request was under way
    badAnswer,         // the peer's answer is malformed or larger than allowed
    httpStatus,        // the peer answered with a status outside 2xx (HttpError::status())
    authentication,    // a sealed chunk did not open: damaged, or sealed for another key
    canceled,          // this side closed the connection (the task was paused or canceled)
};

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
        : std::runtime_error(message.toStdString()), _kind(kind), _failure(defaultFailure(kind)) {}
    RecoverableError(Kind kind, const std::string &message)
        : std::runtime_error(message), _kind(kind), _failure(defaultFailure(kind)) {}
    RecoverableError(Kind kind, const char *message)
        : std::runtime_error(message), _kind(kind), _failure(defaultFailure(kind)) {}
    RecoverableError(Kind kind, FailureKind failure, const QString &message)
        : std::runtime_error(message.toStdString()), _kind(kind), _failure(failure) {}

    Kind kind() const noexcept { return _kind; }
    FailureKind failure() const noexcept { return _failure; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    // Every time-out timed out, every failed authentication is one; other kinds say more
    // only where they arise.
    static constexpr FailureKind defaultFailure(Kind kind)
    {
        switch (kind) {
        case Kind::Timeout: return FailureKind::timedOut;
        case Kind::Authentication: return FailureKind::authentication;
        case Kind::Http: return FailureKind::httpStatus;
        default: return FailureKind::unknown;
        }
    }

    Kind _kind;
    FailureKind _failure;
};

template <RecoverableError::Kind K>
class KindedError : public RecoverableError {
public:
    static constexpr Kind kKind = K;
    explicit KindedError(const QString &message) : RecoverableError(K, message) {}
    explicit KindedError(const std::string &message) : RecoverableError(K, message) {}
    explicit KindedError(const char *message) : RecoverableError(K, message) {}
    KindedError(FailureKind failure, const QString &message) : RecoverableError(K, failure, message) {}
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
    HttpError(int status, FailureKind failure, const QString &message)
        : RecoverableError(Kind::Http, failure, message), _status(status) {}
    int status() const noexcept { return _status; }

private:
    int _status;
};

} // namespace ferlox
