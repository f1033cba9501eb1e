#pragma once

#include <QHash>
#include <QString>
#include <chrono>
#include <deque>
#include <optional>

namespace ferlox {

// Estimates each task's transfer rate from its byte counts over a short sliding window and
// turns it into the text a transfer card shows ("12.4 MB/s · 剩余 0:42"). The task model feeds
// it every snapshot of a running task; the text is empty while the rate is not yet known.
//
// Only bytes moved in the current attempt count: an attempt begins with the first update of
// a task (or after it went backwards, or after it stalled), and its baseline is the first
// update that shows progress beyond where the attempt began. A resumed transfer that jumps
// from 0 to 60 % in its first update (the receiver already held those bytes) does not read
// as speed.
class TransferRateEstimator {
public:
    using Clock = std::chrono::steady_clock;

    // The rate follows the last 3 s: long enough to smooth the bursts of chunked sends,
    // short enough to follow a link that slows down.
    static constexpr std::chrono::milliseconds kWindow{3000};
    // Less than one second of samples says too little about the rate to show it.
    static constexpr std::chrono::milliseconds kMinimumSpan{1000};
    // A time left beyond 100 hours means nothing to the user; only the rate is shown then.
    static constexpr qint64 kLongestTimeLeftSeconds = 100 * 3600;
    // No new byte for this long: the transfer waits for its peer (a sender that paused,
    // quit or vanished says nothing on the wire); its next bytes begin a new attempt.
    static constexpr std::chrono::seconds kStallAfter{20};
    // On a link so slow that one chunk takes longer, the wait is one and a half times the
    // last step between two counts, up to this: a receiver learns of a chunk only once it
    // is whole, and a chunk still on its way is no stall.
    static constexpr std::chrono::seconds kLongestStallAfter{60};

    // Records the task's byte count at `now` and returns its rate text ("" while unknown).
    // A byte count below the previous one (a restarted send) starts the estimate again.
    QString update(const QString &taskId, qint64 transferredBytes, qint64 totalBytes, Clock::time_point now);
    // True when the task was updated and its byte count has not grown for kStallAfter (or
    // longer on a link whose steps take longer, see kLongestStallAfter).
    bool isStalled(const QString &taskId, Clock::time_point now) const;
    // Drops the task (it stopped running); its next update starts a new estimate.
    void forget(const QString &taskId);
    // Forgets every task whose id is not in `taskIds`.
    void retain(const QList<QString> &taskIds);

    // The summed rate of the tasks that are not stalled and the time `remainingBytes` take
    // at that rate; "" while no task's rate is known.
    QString overallText(Clock::time_point now, qint64 remainingBytes) const;

    // "512 B/s", "1.5 KB/s", "12.4 MB/s", "1.1 GB/s".
    static QString formatRate(double bytesPerSecond);
    // "0:42", "12:05", "1:02:03".
    static QString formatTimeLeft(qint64 seconds);
    // The rate with the time left for `remainingBytes`, or the rate alone when no time
    // left can be given (stalled, or too long).
    static QString rateText(double bytesPerSecond, qint64 remainingBytes);

private:
    struct Sample {
        Clock::time_point at;
        qint64 bytes = 0;
    };
    struct Track {
        // The first sample is the attempt's start until `baselineSet`, then the window.
        std::deque<Sample> samples;
        qint64 totalBytes = 0;
        bool baselineSet = false;
        Clock::time_point lastProgressAt{};
        // The time between the last two counts that grew (kept across attempts).
        std::optional<Clock::duration> lastStep;
    };

    static void beginAttempt(Track &track, const Sample &start);
    static void recordProgress(Track &track, Clock::time_point now);
    static bool stalled(const Track &track, Clock::time_point now);

    static std::optional<double> rateOf(const Track &track);

    QHash<QString, Track> _tracks;
};

} // namespace ferlox
