#pragma once

#include <QCoroTask>
#include <QString>
#include <QtGlobal>

namespace ferlox {

// Whether a Ferlox receiver answers at host:port: its /health answers 200 with the healthy
// status. False for anything else there (another program, no answer, a slow answer).
// The window asks this when it cannot bind the transfer port, to tell a receiver already
// running on this computer (ferlox-cli receive, the user service) from a foreign program.
QCoro::Task<bool> answersAsFerloxReceiver(QString host, quint16 port);

} // namespace ferlox
