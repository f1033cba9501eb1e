#pragma once

// Pieces of the sending side that its tests look at directly.

#include <QtGlobal>
#include <chrono>

namespace ferlox::sender_internal {

// The time limit for the answer to one chunk of the given plain length: a second per
// 512 KiB, from 30 s up to 2 minutes.
std::chrono::seconds chunkResponseTimeout(qint64 plainLength);

} // namespace ferlox::sender_internal
