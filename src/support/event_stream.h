#pragma once

#include <QMetaObject>
#include <QObject>

namespace ferlox {

// Event streams are Qt signals that carry a whole snapshot (a new list each time). A
// listener follows a stream with subscribe(): the connection is queued, so each snapshot
// reaches it as an event of its own after the publisher has returned. The returned
// connection is the subscription; QObject::disconnect cancels it. A stream that closes
// emits its closed() signal once and nothing after it.
template <typename Sender, typename Signal, typename Receiver, typename Slot>
QMetaObject::Connection subscribe(const Sender *sender, Signal signal, const Receiver *context,
                                  Slot &&slot)
{
    return QObject::connect(sender, signal, context, std::forward<Slot>(slot),
                            Qt::QueuedConnection);
}

} // namespace ferlox
