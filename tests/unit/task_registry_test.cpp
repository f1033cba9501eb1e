/*
 * Checks the bookkeeping of transfer tasks and the sharing out of buffer memory between peers. The
 * registry tests store small made-up tasks, then compare snapshots and the ids that store()
 * returns for finished tasks it dropped to stay within its bound. Storing an id again replaces the
 * task, which is how the tests change a status. The pool test takes leases until a limit refuses
 * more, gives them back and looks at which storage is handed out next.
 */
#include "services/transfer/chunk_buffer_pool.h"
#include "services/transfer/task_registry.h"
#include "test_support.h"

#include <gtest/gtest.h>

using namespace ferlox;

namespace {

// createdAt is in microseconds since the epoch, so small numbers are enough to set the order of
// creation. It says nothing of when a task finished.
TransferTask task(const QString &id, std::int64_t createdAt, TransferStatus status = TransferStatus::transferring)
{
    TransferTask t;
    t.id = id;
    t.fileName = id + QStringLiteral(".bin");
    t.direction = TransferDirection::receiving;
    t.status = status;
    t.createdAt = Timestamp::fromMicrosSinceEpoch(createdAt);
    return t;
}

QStringList idsOf(const QList<TransferTask> &tasks)
{
    QStringList ids;
    for (const TransferTask &t : tasks)
        ids.append(t.id);
    return ids;
}

TEST(TaskRegistry, SnapshotsListTheNewestFirstAndEqualTimesInTheirOrderOfRegistration)
{
    TaskRegistry registry;
    for (const auto &[id, at] : std::vector<std::pair<const char *, int>>{{"b", 2}, {"a", 1}, {"c", 3}, {"b2", 2}, {"c2", 3}})
        registry.store(task(QString::fromLatin1(id), at));
    EXPECT_EQ(idsOf(registry.snapshot()), QStringList({"c", "c2", "b", "b2", "a"}));

    // A change keeps the task's place; a snapshot taken before it does not change.
    const QList<TransferTask> before = registry.snapshot();
    registry.store(task("b", 2, TransferStatus::paused));
    EXPECT_EQ(idsOf(registry.snapshot()), idsOf(before));
    // Index 2 is "b", after "c" and "c2", which were created later.
    EXPECT_EQ(registry.snapshot()[2].status, TransferStatus::paused);
    EXPECT_EQ(before[2].status, TransferStatus::transferring);
    EXPECT_EQ(registry.transferredBytes("nothing"), 0);
}

TEST(TaskRegistry, KeepsABoundedNumberOfFinishedTasksDroppingTheOneFinishedLongestAgo)
{
    TaskRegistry registry;
    constexpr int kMax = TaskRegistry::kMaxFinishedTasks;
    registry.store(task("running", 0));
    registry.store(task("paused", 1, TransferStatus::paused));
    // Finished in this order: "first" (created last), then the numbered ones.
    registry.store(task("first", 1'000'000, TransferStatus::completed));
    QStringList dropped;
    // With "first" this makes exactly kMax finished tasks, so nothing may be dropped yet.
    for (int i = 0; i < kMax - 1; ++i)
        dropped += registry.store(task(QStringLiteral("t%1").arg(i), 10 + i, TransferStatus::failed));
    EXPECT_TRUE(dropped.isEmpty());

    // A finished task that is resumed no longer counts, and counts anew when it ends again.
    registry.store(task("t0", 10, TransferStatus::transferring));
    // Ending again puts "t0" behind the other finished tasks, which leaves "first" and then "t1"
    // as the oldest.
    dropped += registry.store(task("t0", 10, TransferStatus::canceled));
    EXPECT_TRUE(dropped.isEmpty());

    dropped += registry.store(task("late", 5, TransferStatus::completed));
    dropped += registry.store(task("later", 6, TransferStatus::completed));
    // Each store above goes one over the bound and drops one task. "first" goes before the others
    // although it was created last, so the order of finishing decides, not createdAt.
    EXPECT_EQ(dropped, QStringList({"first", "t1"}));
    EXPECT_FALSE(registry.contains("first"));
    EXPECT_TRUE(registry.contains("t0"));
    EXPECT_TRUE(registry.contains("running"));
    EXPECT_TRUE(registry.contains("paused"));
    // kMax finished tasks plus "running" and "paused", which do not count towards the bound.
    EXPECT_EQ(registry.snapshot().size(), kMax + 2);
    EXPECT_EQ(registry.size(), kMax + 2);

    // Running tasks are never dropped, however many finish after them.
    for (int i = 0; i < 3 * kMax; ++i)
        registry.store(task(QStringLiteral("n%1").arg(i), 20'000 + i, TransferStatus::completed));
    EXPECT_TRUE(registry.contains("running"));
    EXPECT_TRUE(registry.contains("paused"));
    EXPECT_EQ(registry.snapshot().size(), kMax + 2);
    // Created at 0, it is the oldest and so comes last.
    EXPECT_EQ(registry.snapshot().last().id, QStringLiteral("running"));
}

TEST(TaskRegistry, ClearingCompletedTasksKeepsEveryOtherTaskAndTheFinishedBound)
{
    TaskRegistry registry;
    registry.store(task("done", 1, TransferStatus::completed));
    registry.store(task("failed", 2, TransferStatus::failed));
    registry.store(task("canceled", 3, TransferStatus::canceled));
    registry.store(task("running", 4));
    registry.store(task("done2", 5, TransferStatus::completed));
    QStringList removed = registry.removeCompleted();
    // Sorted so that the test does not depend on the order in which the ids are returned.
    removed.sort();
    EXPECT_EQ(removed, QStringList({"done", "done2"}));
    EXPECT_EQ(idsOf(registry.snapshot()), QStringList({"running", "canceled", "failed"}));
    EXPECT_TRUE(registry.removeCompleted().isEmpty());

    // The bound counts only the finished tasks still kept.
    QStringList dropped;
    // "failed" and "canceled" are still kept, so kMax - 2 more reach the bound exactly. If the two
    // removed tasks still counted, the drops would begin inside this loop.
    for (int i = 0; i < TaskRegistry::kMaxFinishedTasks - 2; ++i)
        dropped += registry.store(task(QStringLiteral("n%1").arg(i), 10 + i, TransferStatus::failed));
    EXPECT_TRUE(dropped.isEmpty());
    dropped += registry.store(task("over", 1'000'000, TransferStatus::failed));
    // "failed" ended before "canceled", so it is the first to go.
    EXPECT_EQ(dropped, QStringList({"failed"}));
}

TEST(ChunkBufferPool, BudgetsPeersAndKeepsOnlyAFewSmallBuffers)
{
    const auto pool = ChunkBufferPool::create({.budget = 3000, .perPeer = 2000, .keptBuffers = 1,
                                               .keptCapacity = 2048, .wait = std::chrono::milliseconds(0)});
    auto a = pool->tryAcquire("p", 1500);
    ASSERT_TRUE(a);
    // 1500 + 1000 is over the 2000 for one peer, though it would fit the budget of 3000.
    EXPECT_FALSE(pool->tryAcquire("p", 1000)); // over the peer's share
    // A second peer brings the total to 3000, so after this not even one byte is left for a third.
    auto b = pool->tryAcquire("q", 1500);
    ASSERT_TRUE(b);
    EXPECT_FALSE(pool->tryAcquire("r", 1)); // over the budget
    // The pool was created with a wait of 0 ms, so acquire() ends without a lease instead of
    // waiting for one to be returned.
    EXPECT_FALSE(test::wait(pool->acquire("r", 1)));

    a->buffer().reserve(1500);
    b->buffer().reserve(100000); // larger than any kept buffer
    // Taken before the reset, since the lease gives up its buffer there. The address later shows
    // whether the same storage comes back.
    const char *storage = a->buffer().constData();
    a.reset();
    b.reset();
    EXPECT_EQ(pool->bytesInUse(), 0);
    // The 1500-byte buffer fits the kept capacity of 2048 and stays; the one of 100000 does not.
    EXPECT_EQ(pool->keptBufferCount(), 1);
    // A request for exactly the peer's share is granted. The kept buffer came from "p" but serves
    // "r", so it is not tied to a peer.
    auto c = pool->tryAcquire("r", 2000);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->buffer().constData(), storage); // the kept buffer is reused
}

} // namespace
