// Another process writing the received-files history, for received_history_test: its own
// history service on the history files of the environment's XDG folders.
//
//     history_writer NAME COUNT DELETE_EVERY
//
// adds the entries NAME-1 .. NAME-COUNT one after another and deletes every DELETE_EVERY-th
// right after adding it. Exit 0 when every change was saved.
#include "platform/app_folders.h"
#include "services/history/received_history_service.h"
#include "support/errors.h"

#include <QCoreApplication>
#include <QThread>
#include <cstdio>

using namespace ferlox;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    platform::configureApplicationIdentity();
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 4) {
        std::fprintf(stderr, "usage: history_writer NAME COUNT DELETE_EVERY\n");
        return 2;
    }
    const QString name = arguments[1];
    const int count = arguments[2].toInt();
    const int deleteEvery = arguments[3].toInt();
    try {
        ReceivedHistoryService history;
        QCoro::waitFor(history.start());
        for (int n = 1; n <= count; ++n) {
            const ReceivedFile file{QStringLiteral("%1-%2").arg(name).arg(n), QStringLiteral("%1-%2.txt").arg(name).arg(n),
                                    QStringLiteral("/r/%1-%2.txt").arg(name).arg(n), n,
                                    Timestamp::fromLocal(2025, 3, 8, 14, 5, 9, 123000), name};
            QCoro::waitFor(history.add(file));
            if (deleteEvery > 0 && n % deleteEvery == 0)
                QCoro::waitFor(history.removeByPath(file.path));
            QThread::msleep(2);
            QCoreApplication::processEvents();
        }
        history.stop();
    } catch (const RecoverableError &e) {
        std::fprintf(stderr, "history_writer: %s\n", e.what());
        return 1;
    }
    return 0;
}
