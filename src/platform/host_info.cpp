/*
 * Reads the host name and system name from QSysInfo on each call.
 */
#include "platform/host_info.h"

#include <QSysInfo>

namespace ferlox::platform {

QString hostName() { return QSysInfo::machineHostName(); }

QString osVersionText() { return QSysInfo::prettyProductName(); }

} // namespace ferlox::platform
