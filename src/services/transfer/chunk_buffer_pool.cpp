#include "services/transfer/chunk_buffer_pool.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <malloc.h>

namespace ferlox {

namespace {

// How often a waiting request looks for room again.
constexpr std::chrono::milliseconds kRetryInterval{50};
// Freed buffer bytes after which the allocator is asked to give free memory back to the
// system: large freed blocks otherwise stay in the process after a burst.
constexpr qint64 kTrimAfterFreedBytes = 32 * 1024 * 1024;

} // namespace

ChunkBufferPool::Lease::Lease(std::shared_ptr<ChunkBufferPool> pool, QString peer, qint64 bytes, QByteArray buffer)
    : _pool(std::move(pool)), _peer(std::move(peer)), _bytes(bytes), _buffer(std::move(buffer))
{
}

ChunkBufferPool::Lease::~Lease()
{
    _pool->release(_peer, _bytes, std::move(_buffer));
}

std::shared_ptr<ChunkBufferPool> ChunkBufferPool::create(Limits limits)
{
    return std::shared_ptr<ChunkBufferPool>(new ChunkBufferPool(limits));
}

std::shared_ptr<ChunkBufferPool::Lease> ChunkBufferPool::tryAcquire(const QString &peer, qint64 bytes)
{
    if (_inUse + bytes > _limits.budget || _inUseByPeer.value(peer) + bytes > _limits.perPeer)
        return nullptr;
    _inUse += bytes;
    _inUseByPeer[peer] += bytes;
    QByteArray buffer;
    if (!_kept.isEmpty())
        buffer = _kept.takeLast();
    return std::make_shared<Lease>(shared_from_this(), peer, bytes, std::move(buffer));
}

QCoro::Task<std::shared_ptr<ChunkBufferPool::Lease>> ChunkBufferPool::acquire(QString peer, qint64 bytes)
{
    const std::shared_ptr<ChunkBufferPool> keep = shared_from_this();
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (auto lease = tryAcquire(peer, bytes))
            co_return lease;
        if (waited.elapsed() >= _limits.wait.count())
            co_return std::shared_ptr<Lease>();
        co_await QCoro::sleepFor(kRetryInterval);
    }
}

void ChunkBufferPool::release(const QString &peer, qint64 bytes, QByteArray buffer)
{
    _inUse -= bytes;
    auto it = _inUseByPeer.find(peer);
    if (it != _inUseByPeer.end() && (*it -= bytes) <= 0)
        _inUseByPeer.erase(it);
    const qint64 capacity = buffer.capacity();
    if (buffer.isDetached() && capacity > 0 && capacity <= _limits.keptCapacity && _kept.size() < _limits.keptBuffers) {
        _kept.append(std::move(buffer));
        return;
    }
    if (!buffer.isDetached())
        return; // still shared elsewhere: freed by its last holder
    buffer = QByteArray();
    _freedSinceTrim += capacity;
    if (_freedSinceTrim >= kTrimAfterFreedBytes) {
        _freedSinceTrim = 0;
        ::malloc_trim(0);
    }
}

} // namespace ferlox
