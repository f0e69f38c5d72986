/*
 * Joins the plate reads of successive frames into tracks and turns the changes of those tracks
 * into events. TrackPlates runs once per frame: it drops the tracks marked by the previous call,
 * scores reads against tracks, hands out the pairs from the best score down, lets undecided tracks
 * decide, opens tracks for unmatched reads, marks stale tracks and builds the events. Each added
 * read makes its track vote on its text again and look for approach, departure and stillness.
 * Times below 0 mean "not yet". The track times are compared with currentTime, so it must be set
 * before marking and event building.
 */
#include "main/lib/lpr/lptracker.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kwlib {

namespace {

constexpr float kGrowth = 1.1f;
// Share of the plate's size, per axis: a plate of size 20 may lie up to 1 pixel away and still
// count as unmoved.
constexpr float kStillShare = 0.05f;
// Also the ceiling for a misplaced character, since the search for the nearest match starts from
// this value.
constexpr int32_t kMissingCost = 15;

// The reader's texts are zero-terminated arrays; a text without terminator stops at the array.
template <size_t N>
std::string TextOf(const char (&text)[N]) {
    const size_t length = strnlen(text, N);
    return std::string(text, std::min<size_t>(length, kLPMaxTextLength));
}

// Cost of matching the read's text against one track text (see GetSimilarity).
int32_t TextCost(const std::string& read, const std::string& track) {
    // Each read character costs its distance to the nearest equal character of the track text;
    // each character the track text has beyond the read's length costs kMissingCost. "AB1" against
    // "AB12" costs 0 + 0 + 0 + 15 = 15. Only identical texts cost 0.
    int32_t cost = 0;
    const int32_t n = static_cast<int32_t>(track.size());
    const int32_t l = static_cast<int32_t>(read.size());
    for (int32_t j = 0; j < l; ++j) {
        int32_t best = kMissingCost;
        for (int32_t k = 0; k < n && best > 0; ++k)
            if (track[k] == read[j]) best = std::min(best, std::abs(j - k));
        cost += best;
    }
    if (n > l) cost += kMissingCost * (n - l);
    return cost;
}

// The bounding box of a read's plate corners: left, top, right, bottom.
struct Box {
    float left, top, right, bottom;
};

Box BoxOf(const CLPTrackRead& read) {
    Box b{read.corners[0], read.corners[1], read.corners[0], read.corners[1]};
    // Corners are stored as x, y pairs; the first pair has seeded the box.
    for (int i = 2; i < 8; i += 2) {
        b.left = std::min(b.left, read.corners[i]);
        b.right = std::max(b.right, read.corners[i]);
        b.top = std::min(b.top, read.corners[i + 1]);
        b.bottom = std::max(b.bottom, read.corners[i + 1]);
    }
    return b;
}

// The plate's growth over its reads: the slope of the logarithm of the size over time, fitted by
// least squares, with the standard error of that slope at the given size noise.
struct SizeTrend {
    double slope = 0;   // per millisecond
    double spread = 0;  // sum of the squared distances of the reads' times from their mean
    double rms = 0;     // of the residuals
    double span = 0;    // ms from the first read fitted to the last
    size_t worst = 0;   // index (into the fitted reads) of the largest residual
    double worstResidual = 0;
};

// Points are (time, log size) in time order and must not be empty. Times 0, 100, 200 with logs
// 3.0, 3.1, 3.2 give spread 20000, slope 20 / 20000 = 0.001 and span 200, a change of 0.2 in the
// logarithm, or about 22 % growth.
SizeTrend FitSizes(const std::vector<std::pair<double, double>>& points) {
    SizeTrend fit;
    const double n = static_cast<double>(points.size());
    double mt = 0, ms = 0;
    for (const auto& [t, s] : points) {
        mt += t;
        ms += s;
    }
    mt /= n;
    ms /= n;
    double sxy = 0;
    for (const auto& [t, s] : points) {
        fit.spread += (t - mt) * (t - mt);
        sxy += (t - mt) * (s - ms);
    }
    // Reads that all carry one time have no spread; the slope then stays 0 and Direction gives no
    // answer.
    if (fit.spread > 0) fit.slope = sxy / fit.spread;
    double sum2 = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        const double r = points[i].second - (ms + fit.slope * (points[i].first - mt));
        sum2 += r * r;
        if (std::fabs(r) > fit.worstResidual) {
            fit.worstResidual = std::fabs(r);
            fit.worst = i;
        }
    }
    // The line uses up two degrees of freedom, hence n - 2; two points or fewer leave no residual
    // to measure.
    fit.rms = points.size() > 2 ? std::sqrt(sum2 / (n - 2)) : 0;
    fit.span = points.back().first - points.front().first;
    return fit;
}

// The text must be longer than the tail, so equal texts give false, while an empty tail fits every
// non-empty text.
bool EndsWith(const std::string& text, const std::string& tail) {
    return tail.size() < text.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// The position becomes 16.16 fixed point; shifting as unsigned keeps negative coordinates well
// defined, so -1 becomes -65536.
CLPTrackRead::CLPTrackRead(const PlateCandidate& plate, int64_t frameTime)
    : x(static_cast<int32_t>(static_cast<uint32_t>(plate.x) << 16)),
      y(static_cast<int32_t>(static_cast<uint32_t>(plate.y) << 16)),
      text(TextOf(plate.text)),
      time(frameTime),
      size(plate.height) {
    std::copy(std::begin(plate.plateQuad), std::end(plate.plateQuad), corners);
}

// Stores the first read without voting: the creator must call Update before the track's text is
// used.
CLPTrack::CLPTrack(uint32_t trackId, const CLPTrackRead& read)
    : lastUpdate(read.time), reads{read}, id(trackId), firstTime(read.time) {}

// lastUpdate has to be set first, because trimming and Update both measure ages from it. firstTime
// survives trimming, so it stays the time of the track's first read.
void CLPTrack::AddRead(const CLPTrackRead& read) {
    reads.push_back(read);
    lastUpdate = read.time;
    if (reads.size() == 1) firstTime = read.time;
    TrimHistory();
    Update();
}

void CLPTrack::TrimHistory() {
    // The stillness walk never passes the newest read that is already old, so a read older than
    // it can go once the vote window is kept.
    size_t drop = 0;
    const size_t n = reads.size();
    while (n - drop > kVoteWindow && lastUpdate - reads[drop + 1].time >= kStillAge) ++drop;
    // The cap applies even where the age rule would keep more reads.
    if (n - drop > kMaxKeptReads) drop = n - kMaxKeptReads;
    if (drop) reads.erase(reads.begin(), reads.begin() + static_cast<std::ptrdiff_t>(drop));
}

// Needs at least one read. A single read settles the text only; movement needs two.
void CLPTrack::Update() {
    // Vote over the last reads: texts in order of first appearance, the earliest on a tie.
    const size_t begin = reads.size() > kVoteWindow ? reads.size() - kVoteWindow : 0;
    // Points into reads, which must not change until the vote is copied out.
    std::vector<std::pair<const std::string*, uint32_t>> counts;
    for (size_t i = begin; i < reads.size(); ++i) {
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return *c.first == reads[i].text; });
        if (it == counts.end())
            counts.emplace_back(&reads[i].text, 1);
        else
            ++it->second;
    }
    size_t best = 0;
    for (size_t i = 1; i < counts.size(); ++i)
        if (counts[i].second > counts[best].second) best = i;
    int64_t second = -1;
    for (size_t i = 0; i < counts.size(); ++i)
        if (i != best && (second < 0 || counts[i].second > counts[static_cast<size_t>(second)].second))
            second = static_cast<int64_t>(i);
    bestCount = counts[best].second;
    // The test for a negative time stamps the first vote even when the winning text equals the
    // stored one.
    if (*counts[best].first != bestText || textChangeTime < 0) {
        if (*counts[best].first != bestText) bestText = *counts[best].first;
        textChangeTime = lastUpdate;
    }
    secondText = second >= 0 ? *counts[static_cast<size_t>(second)].first : std::string();

    if (reads.size() < 2) return;
    const CLPTrackRead& newest = reads.back();
    const float s = newest.size;
    // A plate is given one direction at most: a filter raises for its own way alone.
    if (approachTime < 0 && awayTime < 0) {
        const int direction = Direction();
        if (direction > 0) approachTime = lastUpdate;
        if (direction < 0) awayTime = lastUpdate;
    }
    if (stillTime < 0) {
        // Walks back from the second newest read and stops at the first one that lies too far off,
        // so a plate that left and came back is not taken as still. It takes an unbroken run of
        // near reads reaching back kStillAge.
        for (size_t i = reads.size() - 1; i-- > 0;) {
            const CLPTrackRead& r = reads[i];
            const bool nearX = std::fabs((static_cast<double>(newest.x) - r.x) / 65536.0 / s) <= kStillShare;
            const bool nearY = std::fabs((static_cast<double>(newest.y) - r.y) / 65536.0 / s) <= kStillShare;
            const bool near = nearX && nearY;
            const bool old = lastUpdate - r.time >= kStillAge;
            if (!near) break;
            if (old) {
                stillTime = lastUpdate;
                break;
            }
        }
    }
}

int CLPTrack::Direction() const {
    // The reads of the plate's own text: a misread joining the track (another plate's text, or
    // one of this plate's characters read wrong) has a size of its own.
    std::vector<std::pair<double, double>> points;
    for (const CLPTrackRead& r : reads)
        if (r.text == bestText && r.size > 0)
            points.emplace_back(static_cast<double>(r.time - firstTime), std::log(static_cast<double>(r.size)));
    // A read far off the fit of the others is a misread of the size; at most a quarter go.
    const size_t keep = points.size() - points.size() / 4;
    // Drops one outlier at a time and fits again, since a bad read also bends the line the others
    // are judged by. With 8 points keep is 6, so two may go; if fewer than kDirectionReads remain,
    // the answer is 0.
    while (points.size() >= kDirectionReads) {
        const SizeTrend fit = FitSizes(points);
        if (points.size() > keep && fit.worstResidual > kSizeOutlier * std::max(kSizeNoise, fit.rms)) {
            points.erase(points.begin() + static_cast<std::ptrdiff_t>(fit.worst));
            continue;
        }
        if (!(fit.spread > 0)) return 0;
        // The growth must be over 10 % along the reads and stand out of the size noise: the
        // slope's standard error at the reader's noise (or the reads' own, when larger).
        const double error = std::max(kSizeNoise, fit.rms) / std::sqrt(fit.spread);
        const double change = fit.slope * fit.span;
        // The change is a logarithm of a size ratio, so growing and shrinking are treated alike:
        // 20 to 23 along the fit gives 0.14, over ln 1.1 = 0.095, while 20 to 21.5 gives 0.07 and
        // is refused.
        if (std::fabs(fit.slope) <= kDirectionSureness * error || std::fabs(change) <= std::log(kGrowth)) return 0;
        return fit.slope > 0 ? 1 : -1;
    }
    return 0;
}

// Scores run from 29 for an identical text downwards, and only values above 0 make a match. One
// foreign character costs 15 and leaves 14; two cost 30 and leave -1, after which only position
// and size can join the read. A read with the time of the last update is refused, so a track takes
// one read per frame.
float CLPTrack::GetSimilarity(const CLPTrackRead& read) const {
    if (read.time == lastUpdate) return -1;
    int32_t best = 9999;
    for (const std::string* text : {&bestText, &secondText}) {
        best = std::min(best, TextCost(read.text, *text));
        if (best == 0) return 29;
    }
    // A mere tail of a voted text gets the weak score 1 whatever its cost: "B12" against "AB12"
    // costs 3 + 15 = 18 and would otherwise score 11.
    if (EndsWith(bestText, read.text)) best = 28;
    if (EndsWith(secondText, read.text)) return 1;
    const float score = static_cast<float>(29 - best);
    return score > 0 || !Continues(read) ? score : kContinueScore;
}

bool CLPTrack::Continues(const CLPTrackRead& read) const {
    const CLPTrackRead& last = reads.back();
    const int64_t gap = read.time - last.time;
    if (gap <= 0 || gap > kContinueGap || !(last.size > 0) || !(read.size > 0)) return false;
    const float ratio = read.size / last.size;
    // The limit holds both ways, for growing and for shrinking.
    if (ratio > kContinueGrowth || ratio < 1 / kContinueGrowth) return false;
    const Box was = BoxOf(last), now = BoxOf(read);
    const float margin = kContinueReach * std::max(last.size, read.size);
    // Only the centre of the new box has to fall into the last box widened by the margin; the
    // boxes need not overlap.
    const float cx = (now.left + now.right) / 2, cy = (now.top + now.bottom) / 2;
    return cx >= was.left - margin && cx <= was.right + margin && cy >= was.top - margin && cy <= was.bottom + margin;
}

// A decision is final. Two equal reads in the vote window suffice once the wait is over or the
// reads have stopped; before that it takes three and a known direction.
void CLPTrack::CheckDecision(int64_t now) {
    if (decided) return;
    bool decide;
    if (now - firstTime > kApproachWait)
        decide = bestCount >= 2;
    else if (now - reads.back().time > kReadsStopAfter)
        decide = bestCount >= 2;
    else
        decide = bestCount >= 3 && (approachTime >= 0 || awayTime >= 0);
    if (decide) {
        decided = true;
        decisionTime = lastUpdate;
    }
}

// Holds back the plate event of approaching plates only, until the wait since the first read ends
// or the reads stop.
bool CLPTrack::ReportWaits(int64_t now) const {
    return approachTime >= 0 && now - firstTime <= kApproachWait && now - reads.back().time <= kReadsStopAfter;
}

// The counters go on, so later tracks do not reuse the ids of the cleared ones.
void CLPTracker::ResetTracks() {
    currentScope = "CLPTracker::ResetTracks";
    tracks.clear();
}

void CLPTracker::DeleteTracks() {
    currentScope = "CLPTracker::DeleteTracks";
    // Backwards, so that erasing does not shift the indexes still to be visited.
    for (size_t i = tracks.size(); i-- > 0;)
        if (tracks[i].toDelete) tracks.erase(tracks.begin() + static_cast<std::ptrdiff_t>(i));
}

void CLPTracker::SetBeforeDelete() {
    currentScope = "CLPTracker::SetBeforeDelete";
    // The second test catches time running backwards, which would otherwise leave tracks with
    // negative ages. The mark takes effect at the next TrackPlates, so the delete event can still
    // read the track.
    for (CLPTrack& track : tracks)
        if (currentTime - track.lastUpdate >= kForgetAfter || track.lastUpdate > currentTime) track.toDelete = true;
}

void CLPTracker::TrackPlates(int64_t now, const std::vector<PlateCandidate>& plates) {
    currentScope = "CLPTracker::TrackPlates";
    DeleteTracks();

    // Holds indexes into plates and tracks, so no track may be removed until the list is used up.
    std::vector<CLPMatchCandidate> candidates;
    for (size_t r = 0; r < plates.size(); ++r) {
        const CLPTrackRead read(plates[r], now);
        bool any = false;
        for (size_t t = 0; t < tracks.size(); ++t) {
            const float score = tracks[t].GetSimilarity(read);
            if (score > 0) {
                candidates.push_back({static_cast<int32_t>(r), static_cast<int32_t>(t), score});
                any = true;
            }
        }
        // Index -1 asks for a new track. A read that scored with some track gets no such entry: if
        // another read takes that track and no other match is left, it is dropped for this frame.
        if (!any) candidates.push_back({static_cast<int32_t>(r), -1, 0});
    }

    currentScope = "CLPTracker::TrackPlates 2";
    for (;;) {
        auto best = candidates.end();
        for (auto it = candidates.begin(); it != candidates.end(); ++it)
            if (best == candidates.end() || it->score > best->score) best = it;
        if (best == candidates.end() || !(best->score > 0)) break;
        // A copy, because erase_if below invalidates the iterator while its condition still needs
        // both indexes.
        const CLPMatchCandidate taken = *best;
        CLPTrackRead read(plates[static_cast<size_t>(taken.readIndex)], now);
        read.sequenceNumber = readCounter++;
        tracks[static_cast<size_t>(taken.trackIndex)].AddRead(read);
        std::erase_if(candidates, [&](const CLPMatchCandidate& c) {
            return c.readIndex == taken.readIndex || c.trackIndex == taken.trackIndex;
        });
    }

    currentScope = "CLPTracker::TrackPlates 2.5";
    // Also reaches tracks without a read in this frame, which is how the end of the reads or of
    // the wait is noticed.
    for (CLPTrack& track : tracks)
        if (!track.decided) track.CheckDecision(now);

    currentScope = "CLPTracker::TrackPlates 3";
    for (const CLPMatchCandidate& c : candidates) {
        if (c.trackIndex != -1) continue;
        CLPTrackRead read(plates[static_cast<size_t>(c.readIndex)], now);
        read.sequenceNumber = readCounter++;
        tracks.emplace_back(trackCounter++, read);
        tracks.back().Update();
    }

    currentTime = now;
    SetBeforeDelete();
    CreateEvents();
}

// The text is the voted one, while corners, number and time come from the newest read, whose own
// text may differ.
CLPTrackEvent CLPTracker::MakeEvent(uint32_t kind, const CLPTrack& track) const {
    CLPTrackEvent event;
    const CLPTrackRead& last = track.Newest();
    event.kind = kind;
    event.trackId = track.id;
    event.readNumber = last.sequenceNumber;
    event.decided = track.decided;
    event.text = track.bestText;
    std::copy(std::begin(last.corners), std::end(last.corners), event.corners);
    event.approach = track.approachTime >= 0;
    event.away = track.awayTime >= 0;
    event.time = last.time;
    return event;
}

void CLPTracker::CreateEvents() {
    currentScope = "CLPTracker::CreateEvents";
    // The list holds the events of one call only.
    events.clear();
    // Walks from the newest track to the oldest, one kind of event after another.
    auto pass = [&](auto&& body) {
        for (size_t i = tracks.size(); i-- > 0;) body(tracks[i]);
    };
    pass([&](CLPTrack& t) {
        if (t.firstTime == currentTime) events.push_back(MakeEvent(CLPTrackEvent::kNew, t));
    });
    pass([&](CLPTrack& t) {
        // A marked track still goes through the passes below.
        if (t.toDelete) events.push_back(MakeEvent(CLPTrackEvent::kDelete, t));
    });
    pass([&](CLPTrack& t) {
        if (t.decisionTime >= 0 && !t.reported && !t.ReportWaits(currentTime)) {
            events.push_back(MakeEvent(CLPTrackEvent::kPlate, t));
            t.reported = true;
            t.firstReportFrame = currentTime;
            t.reportTime = t.Newest().time;
            t.repeatCount = 0;
        }
    });
    if (eventResendEnabled) {
        pass([&](CLPTrack& t) {
            // Compared with lastUpdate, not the current time, so a track without new reads is not
            // sent again. With a delay of 1000 and a report at 5000, the first read at 6000 or
            // later repeats it.
            if (t.reported && t.repeatCount < eventResendMaxCount && t.reportTime + eventResendDelay <= t.lastUpdate) {
                events.push_back(MakeEvent(CLPTrackEvent::kPlate, t));
                ++t.repeatCount;
                t.reportTime = t.Newest().time;
            }
        });
    }
    // Sent when the movement, text, decision or first report falls on this frame. An approach
    // noted at 400 whose plate is first reported at 900 is therefore sent at 900, and again when
    // the voted text changes.
    auto movement = [&](uint32_t kind, int64_t CLPTrack::*time) {
        pass([&](CLPTrack& t) {
            // While the plate event waits, so do the movement events: they come with it.
            if (t.decided && t.reported && t.*time >= 0 &&
                (t.*time == currentTime || t.textChangeTime == currentTime || t.decisionTime == currentTime ||
                 t.firstReportFrame == currentTime))
                events.push_back(MakeEvent(kind, t));
        });
    };
    movement(CLPTrackEvent::kApproach, &CLPTrack::approachTime);
    movement(CLPTrackEvent::kAway, &CLPTrack::awayTime);
    movement(CLPTrackEvent::kStill, &CLPTrack::stillTime);
}

}  // namespace kwlib
