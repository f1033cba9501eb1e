#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <chrono>
#include <memory>

namespace ferlox {

// The memory that bodies being received may take: one budget in bytes shared by every
// request, of which one peer may hold a share, and a few buffers kept for reuse. A request
// that finds no room waits briefly and is then turned away; buffers beyond those kept are
// freed, and freed memory is handed back to the system after a burst.
class ChunkBufferPool : public std::enable_shared_from_this<ChunkBufferPool> {
public:
    struct Limits {
        qint64 budget = 0;        // bytes of all leases together
        qint64 perPeer = 0;       // bytes of the leases of one peer
        int keptBuffers = 0;      // buffers kept for reuse once their lease ends
        qint64 keptCapacity = 0;  // a larger buffer is freed, not kept
        std::chrono::milliseconds wait{0}; // how long a request waits for room
    };

    // Room for one body: its buffer (storage reused when one is kept) and its share of the
    // budget, both given back when the lease ends, whichever task holds it last. The pool
    // is not locked: a lease ends on the pool's own thread, never in work on another one.
    class Lease {
    public:
        Lease(std::shared_ptr<ChunkBufferPool> pool, QString peer, qint64 bytes, QByteArray buffer);
        ~Lease();
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        QByteArray &buffer() { return _buffer; }

    private:
        std::shared_ptr<ChunkBufferPool> _pool;
        QString _peer;
        qint64 _bytes;
        QByteArray _buffer;
    };

    static std::shared_ptr<ChunkBufferPool> create(Limits limits);

    // A lease of bytes for the peer, or null when no room came up within the wait.
    QCoro::Task<std::shared_ptr<Lease>> acquire(QString peer, qint64 bytes);
    // Without waiting; null when there is no room now.
    std::shared_ptr<Lease> tryAcquire(const QString &peer, qint64 bytes);

    qint64 bytesInUse() const { return _inUse; }
    int keptBufferCount() const { return static_cast<int>(_kept.size()); }

private:
    explicit ChunkBufferPool(Limits limits) : _limits(limits) {}
    void release(const QString &peer, qint64 bytes, QByteArray buffer);

    Limits _limits;
    qint64 _inUse = 0;
    QHash<QString, qint64> _inUseByPeer;
    QList<QByteArray> _kept;
    qint64 _freedSinceTrim = 0;
};

} // namespace ferlox
