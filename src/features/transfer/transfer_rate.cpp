/*
 * Turns byte counts with their times into a rate per task, a summed rate and the text for both.
 * update keeps a track per task id: it opens an attempt, waits for the first progress as baseline,
 * then collects samples in a sliding window that rateOf measures from end to end. Stall checks
 * compare the caller's time with the last progress, so times passed in should not run backwards.
 */
#include "features/transfer/transfer_rate.h"

#include <QSet>
#include <algorithm>
#include <array>
#include <cmath>

namespace ferlox {

// For example, 0 bytes at 0 s open the attempt, 600 MB at 1 s become the baseline, and 610 MB at 2
// s give the first rate, 10 MB/s. The 600 MB jump is not measured.
QString TransferRateEstimator::update(const QString &taskId, qint64 transferredBytes, qint64 totalBytes,
                                      Clock::time_point now)
{
    Track &track = _tracks[taskId];
    track.totalBytes = totalBytes;
    const Sample sample{now, transferredBytes};
    // Bytes after a stall begin a new attempt; the attempt's first progress is its baseline
    // however long it took (on a slow link, its first chunk).
    if (track.samples.empty() || transferredBytes < track.samples.back().bytes
        || (track.baselineSet && transferredBytes > track.samples.back().bytes && stalled(track, now))) {
        beginAttempt(track, sample);
        return {};
    }
    if (!track.baselineSet) {
        // Until the attempt shows progress, its start stays where it began.
        if (transferredBytes == track.samples.front().bytes)
            return {};
        // Drops the attempt's start, so the current sample, pushed below, becomes the oldest one
        // and the bytes before it stay out of the rate.
        track.samples.clear();
        track.baselineSet = true;
    }
    // The baseline counts as progress too. A repeated count is still stored as a sample, but does
    // not put off a stall.
    if (track.samples.empty() || transferredBytes > track.samples.back().bytes)
        recordProgress(track, now);
    // With samples at 5, 6.5, 8 and 10 s and now at 10 s, the window starts at 7 s: the one at 5 s
    // goes, the one at 6.5 s stays, and the span is 3.5 s.
    track.samples.push_back(sample);
    // Keep the newest sample at or before the window's start, so the estimate spans the
    // whole window once the task has run that long.
    while (track.samples.size() > 1 && track.samples[1].at <= now - kWindow)
        track.samples.pop_front();

    const auto rate = rateOf(track);
    if (!rate)
        return {};
    return rateText(*rate, std::max<qint64>(0, totalBytes - transferredBytes));
}

// lastStep is left as it is, so a link known to be slow keeps its longer stall limit in the new
// attempt.
void TransferRateEstimator::beginAttempt(Track &track, const Sample &start)
{
    track.samples.clear();
    track.samples.push_back(start);
    track.baselineSet = false;
    track.lastProgressAt = start.at;
}

void TransferRateEstimator::recordProgress(Track &track, Clock::time_point now)
{
    track.lastStep = now - track.lastProgressAt;
    track.lastProgressAt = now;
}

bool TransferRateEstimator::stalled(const Track &track, Clock::time_point now)
{
    Clock::duration limit = kStallAfter;
    // A last step of 10 s gives 15 s, raised to 20 s; 30 s gives 45 s; 50 s gives 75 s, cut to 60
    // s.
    if (track.lastStep)
        limit = std::clamp<Clock::duration>(*track.lastStep * 3 / 2, kStallAfter, kLongestStallAfter);
    return now - track.lastProgressAt >= limit;
}

// A task that was never updated, or was forgotten, is not stalled.
bool TransferRateEstimator::isStalled(const QString &taskId, Clock::time_point now) const
{
    const auto it = _tracks.constFind(taskId);
    return it != _tracks.cend() && stalled(*it, now);
}

void TransferRateEstimator::forget(const QString &taskId)
{
    _tracks.remove(taskId);
}

void TransferRateEstimator::retain(const QList<QString> &taskIds)
{
    const QSet<QString> kept(taskIds.begin(), taskIds.end());
    for (auto it = _tracks.begin(); it != _tracks.end();) {
        if (kept.contains(it.key()))
            ++it;
        else
            it = _tracks.erase(it);
    }
}

QString TransferRateEstimator::overallText(Clock::time_point now, qint64 remainingBytes) const
{
    // Stays empty until some task has a rate, which keeps "not known yet" apart from a known rate
    // of zero.
    std::optional<double> total;
    for (const Track &track : _tracks) {
        if (track.samples.empty() || stalled(track, now))
            continue;
        if (const auto rate = rateOf(track))
            total = total.value_or(0.0) + *rate;
    }
    if (!total)
        return {};
    return rateText(*total, std::max<qint64>(0, remainingBytes));
}

// The span ends at the newest sample, not at the present time, so the rate holds between samples
// until the stall check removes the task. It cannot be negative, as a falling count begins a new
// attempt.
std::optional<double> TransferRateEstimator::rateOf(const Track &track)
{
    if (!track.baselineSet || track.samples.size() < 2)
        return std::nullopt;
    const Sample &oldest = track.samples.front();
    const Sample &newest = track.samples.back();
    const auto span = newest.at - oldest.at;
    if (span < kMinimumSpan)
        return std::nullopt;
    const double seconds = std::chrono::duration<double>(span).count();
    return static_cast<double>(newest.bytes - oldest.bytes) / seconds;
}

QString TransferRateEstimator::formatRate(double bytesPerSecond)
{
    if (bytesPerSecond < 1024.0)
        return QStringLiteral("%1 B/s").arg(std::llround(bytesPerSecond));
    static constexpr std::array<const char *, 3> kUnits = {"KB/s", "MB/s", "GB/s"};
    double value = bytesPerSecond / 1024.0;
    std::size_t unit = 0;
    // Stops at the last unit, so larger values stay in GB/s: 1536 B/s gives 1.5 KB/s.
    while (value >= 1024.0 && unit + 1 < kUnits.size()) {
        value /= 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(kUnits[unit]));
}

QString TransferRateEstimator::formatTimeLeft(qint64 seconds)
{
    const qint64 hours = seconds / 3600;
    const qint64 minutes = (seconds % 3600) / 60;
    const qint64 rest = seconds % 60;
    if (hours > 0)
        return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, QLatin1Char('0')).arg(rest, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(minutes).arg(rest, 2, 10, QLatin1Char('0'));
}

QString TransferRateEstimator::rateText(double bytesPerSecond, qint64 remainingBytes)
{
    const QString rate = formatRate(bytesPerSecond);
    if (bytesPerSecond <= 0.0)
        return rate;
    // Rounded up, so 1001 bytes at 1000 B/s show 2 s. The limit is checked while the value is
    // still a double, because a tiny rate could give a number too large for qint64.
    const double seconds = std::ceil(static_cast<double>(remainingBytes) / bytesPerSecond);
    if (seconds > static_cast<double>(kLongestTimeLeftSeconds))
        return rate;
    return rate + QStringLiteral(" · 剩余 ") + formatTimeLeft(static_cast<qint64>(seconds));
}

} // namespace ferlox
