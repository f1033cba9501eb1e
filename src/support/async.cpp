#include "support/async.h"

#include "support/errors.h"

namespace ferlox {

Q_LOGGING_CATEGORY(lcAsync, "ferlox.async")

namespace {

QCoro::Task<> guarded(QCoro::Task<> task, const char *what)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        qCWarning(lcAsync) << what << "ended with an error:" << e.what();
    } catch (...) {
        qCWarning(lcAsync) << what << "ended with an unknown error";
    }
}

} // namespace

QObject *detail::resumerOfThisThread()
{
    // Never deleted: work still running while the program ends (in a pool that outlives
    // the thread's locals) may post to it up to the last moment.
    static thread_local QObject *resumer = new QObject;
    return resumer;
}

void startDetached(QCoro::Task<> task, const char *what)
{
    // The wrapper starts eagerly and owns the task; its frame is freed when it finishes.
    guarded(std::move(task), what);
}

} // namespace ferlox
