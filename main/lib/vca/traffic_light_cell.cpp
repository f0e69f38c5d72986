/*
 * Keeps a sliding window of 8-bit samples with a histogram of their levels, and splits the levels
 * into a dark class below a threshold and a bright class from it upwards. AddSample drives the
 * work: it places the new level, lets MoveUp or MoveDown settle the threshold, times the lit and
 * dark periods, and drops one sample once the window is full. Counts, sums and means are updated
 * incrementally, so they must change together with the threshold. Sample times must not run
 * backwards, because the last entry of switchTimes is taken as the latest switch.
 */
#include "main/lib/vca/traffic_light_cell.h"

#include <cstdlib>

namespace kwlib {

namespace {

uint32_t Distance(int32_t a, int32_t b) noexcept { return static_cast<uint32_t>(std::abs(a - b)); }

}  // namespace

int32_t CLightCell::NextLevelAbove(int32_t v) const noexcept {
    for (int32_t u = v + 1; u < 256; ++u)
        if (counts[std::size_t(u)]) return u;
    return -1;
}

int32_t CLightCell::NextLevelBelow(int32_t v) const noexcept {
    for (int32_t u = v - 1; u >= 0; --u)
        if (counts[std::size_t(u)]) return u;
    return -1;
}

void CLightCell::UpdateMeans() noexcept {
    darkMean = static_cast<uint8_t>(darkCount ? darkSum / darkCount : 0);
    brightMean = static_cast<uint8_t>(brightCount ? brightSum / brightCount : 0);
}

// Hands the lowest bright level to the dark class while it lies nearer the dark mean than the mean
// the bright class would have without it. With dark 10 x4 and bright 20 x1, 100 x3, level 20 is 10
// from dark and 80 from bright, so the threshold becomes 100. The bright class is never emptied,
// which also keeps the divisor above zero.
void CLightCell::MoveUp() {
    while (threshold < maxLevel) {
        const uint32_t t = threshold, n = counts[t];
        if (brightCount <= n) return;
        const int32_t without = static_cast<int32_t>((brightSum - n * t) / (brightCount - n));
        if (!(Distance(int32_t(t), darkMean) < Distance(int32_t(t), without))) return;
        darkCount += n, darkSum += n * t, brightCount -= n, brightSum -= n * t;
        const int32_t next = NextLevelAbove(int32_t(t));
        threshold = next < 0 ? maxLevel : uint32_t(next);
        UpdateMeans();
    }
}

void CLightCell::MoveDown() {
    while (true) {
        const int32_t u = NextLevelBelow(int32_t(threshold));
        // The lowest level stays dark, so the dark class cannot run empty here.
        if (u < 0 || u == minLevel) return;
        const uint32_t n = counts[std::size_t(u)];
        if (darkCount <= n) return;
        const int32_t without = static_cast<int32_t>((darkSum - n * uint32_t(u)) / (darkCount - n));
        if (!(Distance(u, brightMean) < Distance(u, without))) return;
        darkCount -= n, darkSum -= n * uint32_t(u), brightCount += n, brightSum += n * uint32_t(u);
        threshold = uint32_t(u);
        UpdateMeans();
    }
}

// Restarts the timing when the classes have drifted so far that a level once dark reaches a level
// once bright. With threshold 100 and dark top 40, then threshold 160 and dark top 120, 120 >= 100
// triggers it, and tracking resumes from 160 and 120.
void CLightCell::DriftCheck() {
    if (!split) return;
    lowestThreshold = static_cast<uint8_t>(std::min<uint32_t>(lowestThreshold, threshold));
    const int32_t darkTop = NextLevelBelow(int32_t(threshold));
    if (darkTop > highestDarkTop) highestDarkTop = static_cast<uint8_t>(darkTop);
    if (highestDarkTop < lowestThreshold) return;
    resetTime = now;
    switchTimes = {now};
    darkCursor = brightCursor = samples.end();
    lowestThreshold = static_cast<uint8_t>(threshold);
    highestDarkTop = static_cast<uint8_t>(std::max(darkTop, 0));
    duration = previousDuration = 0;
}

void CLightCell::EndSplit() noexcept {
    split = false;
    darkCount = brightCount = darkSum = brightSum = 0;
    darkMean = brightMean = 0;
    threshold = 0;
    highestDarkTop = lowestThreshold = 0;
}

void CLightCell::AddSample(uint8_t v, int64_t t) {
    now = t;
    samples.push_back({v, t});
    ++sampleCount;
    const uint32_t before = counts[v]++;
    if (before == 0) ++levelsUsed;
    maxLevel = std::max(maxLevel, v);
    minLevel = std::min(minLevel, v);
    if (!split) {
        // The split starts with the sample that brings the second distinct level: after 50, 50,
        // 200 the threshold is 200, dark holds two samples, bright one, and the contrast is 150.
        if (before == 0 && levelsUsed == 2) {
            threshold = maxLevel;
            darkCount = counts[minLevel], darkSum = darkCount * minLevel;
            brightCount = counts[maxLevel], brightSum = brightCount * maxLevel;
            UpdateMeans();
            contrast = static_cast<uint8_t>(maxLevel - minLevel);
            lit = v >= maxLevel;
            duration = previousDuration = 0;
            switchTimes.insert(now);
            highestDarkTop = minLevel;
            lowestThreshold = maxLevel;
            split = true;
        }
    } else {
        bool toDark;
        // A known level follows the threshold; a new one joins the nearer mean, ties going to
        // bright. With means 40 and 200, a new 120 is bright and pulls the threshold down to 120.
        if (before > 0) {
            toDark = v < threshold;
        } else {
            toDark = Distance(v, darkMean) < Distance(v, brightMean);
            if (!toDark && v < threshold) threshold = v;
        }
        const uint8_t oldMean = toDark ? darkMean : brightMean;
        if (toDark)
            ++darkCount, darkSum += v;
        else
            ++brightCount, brightSum += v;
        UpdateMeans();
        if ((toDark ? darkMean : brightMean) > oldMean)
            MoveUp();
        else
            MoveDown();
        contrast = static_cast<uint8_t>(brightMean - darkMean);
        const bool newLit = v >= threshold;
        if (newLit == lit) {
            duration = switchTimes.empty() ? samples.back().time - samples.front().time : now - *switchTimes.rbegin();
        } else if (newLit && !switchTimes.empty() && now - *switchTimes.rbegin() < minimumDark) {
            // The dark gap was too short: the earlier lit period goes on.
            switchTimes.erase(std::prev(switchTimes.end()));
        } else {
            // previousDuration ends at the last sample before the switch, not at the switch
            // itself.
            switchTimes.insert(now);
            previousDuration = duration;
            duration = 0;
        }
        lit = newLit;
        DriftCheck();
    }
    // With a capacity of 5, the fifth sample triggers a removal and four remain. The removal may
    // shift the threshold, hence the second drift check.
    if (sampleCount >= capacity) {
        RemoveOldestSample();
        DriftCheck();
    }
}

void CLightCell::ResetToInitial() {
    counts.fill(0);
    samples.clear();
    switchTimes.clear();
    darkCursor = brightCursor = samples.end();
    resetTime = now = duration = previousDuration = 0;
    levelsUsed = threshold = sampleCount = darkCount = brightCount = darkSum = brightSum = 0;
    // Inverted limits let the first sample set both.
    minLevel = 255;
    maxLevel = darkMean = brightMean = contrast = highestDarkTop = lowestThreshold = 0;
    split = lit = balancedWindow = false;
}

void CLightCell::RemoveOldestSample() {
    if (samples.empty()) return;
    SampleList::iterator drop = samples.begin();
    if (balancedWindow && split && darkCount && brightCount) {
        // Thins the class that outnumbers the other at least 4 to 1 (integer division: 7 / 2 does
        // not count, 8 / 2 does), otherwise the class of the current state.
        const bool thinBright = brightCount / darkCount > 3 || (darkCount / brightCount <= 3 && lit);
        SampleList::iterator& cursor = thinBright ? brightCursor : darkCursor;
        SampleList::iterator& other = thinBright ? darkCursor : brightCursor;
        SampleList::iterator it = cursor == samples.end() ? samples.begin() : cursor;
        const auto wanted = [&](const Sample& s) { return thinBright ? s.level >= lowestThreshold : s.level <= highestDarkTop; };
        for (std::size_t n = 0; n < samples.size() && !wanted(*it); ++n)
            if (++it == samples.end()) it = samples.begin();
        drop = wanted(*it) ? it : samples.begin();
        const SampleList::iterator following = std::next(drop);
        // Erasing invalidates iterators to the dropped sample, so neither cursor may stay on it.
        if (other == drop) other = following;
        cursor = following;
    } else {
        darkCursor = brightCursor = samples.end();
    }
    const uint8_t v = drop->level;
    samples.erase(drop);
    --sampleCount;
    if (!samples.empty())
        switchTimes.erase(switchTimes.begin(), switchTimes.lower_bound(samples.front().time));
    if (--counts[v] == 0) {
        --levelsUsed;
        if (levelsUsed == 0) {
            minLevel = 255, maxLevel = 0;
        } else if (v == minLevel) {
            minLevel = static_cast<uint8_t>(NextLevelAbove(v));
        } else if (v == maxLevel) {
            maxLevel = static_cast<uint8_t>(NextLevelBelow(v));
        }
    }
    if (!split) return;
    if (levelsUsed <= 1) {
        EndSplit();
        return;
    }
    if (v < threshold) {
        // The last dark sample is gone, so the lowest bright level becomes the dark class. At
        // least two levels remain here, so bright keeps some.
        if (darkCount == 1) {
            const uint32_t t = threshold, n = counts[t];
            darkCount = n, darkSum = n * t, brightCount -= n, brightSum -= n * t;
            const int32_t next = NextLevelAbove(int32_t(t));
            threshold = next < 0 ? maxLevel : uint32_t(next);
            UpdateMeans();
            MoveUp();
        } else {
            const uint8_t old = darkMean;
            --darkCount, darkSum -= v;
            UpdateMeans();
            if (darkMean > old)
                MoveUp();
            else
                MoveDown();
        }
    } else {
        // The last bright sample is gone, and maxLevel has already fallen to the highest level
        // left, which becomes the bright class. Dropping 200 from 20 x3, 60 x2, 200 x1 leaves
        // threshold 60, bright sum 120 and dark sum 60.
        if (brightCount == 1) {
            const uint32_t n = counts[maxLevel];
            threshold = maxLevel;
            brightCount = n, brightSum = n * maxLevel;
            darkCount = sampleCount - n, darkSum = 0;
            for (uint32_t u = 0; u < maxLevel; ++u) darkSum += counts[u] * u;
            UpdateMeans();
            MoveDown();
        } else {
            const uint8_t old = brightMean;
            --brightCount, brightSum -= v;
            // Keeps the threshold on a level that still has samples.
            if (counts[v] == 0 && v == threshold) {
                const int32_t next = NextLevelAbove(v);
                threshold = next < 0 ? maxLevel : uint32_t(next);
            }
            UpdateMeans();
            if (brightMean > old)
                MoveUp();
            else
                MoveDown();
        }
    }
    contrast = static_cast<uint8_t>(brightMean - darkMean);
}

}  // namespace kwlib
