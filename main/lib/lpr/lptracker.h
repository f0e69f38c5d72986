// CLPTracker: follows licence plates over the frames of one camera. The reader reads every frame
// on its own and may read one plate with different characters from frame to frame; the tracker
// groups the reads of one plate into a track by comparing texts (and, for a read whose text
// matches no track, by where the plate is), settles each track's text by a vote over its recent
// reads, decides when a track is reliable enough to report, notices whether the plate
// approaches, moves away or stands still, forgets tracks unseen for six seconds, and publishes
// the events of every frame.
//
// Times are signed milliseconds since 1970-01-01, -1 for an unset time. Plate texts hold at most
// 16 characters; longer reads are cut to 16.
//
// A track keeps its newest reads only: the 50 of the vote and, for the stillness test, the reads
// back to the newest one at least 500 ms older than the last update (never more than
// kMaxKeptReads), so a parked plate read for hours neither grows the history nor slows the frame.
// The direction is judged from the growth of the kept reads' sizes as a whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "main/lib/lpr/lprecords.h"

namespace kwlib {

inline constexpr uint32_t kLPMaxTextLength = 16;

struct CLPTrackRead {
    int32_t x = 0, y = 0;  // 16.16
    std::string text;      // at most 16 characters
    int64_t time = -1;
    float size = 0;
    uint32_t sequenceNumber = 0;
    float corners[8] = {};

    CLPTrackRead() = default;
    CLPTrackRead(const PlateCandidate& plate, int64_t time);
};

class CLPTrack {
public:
    static constexpr uint32_t kVoteWindow = 50;
    static constexpr int64_t kStillAge = 500;
    static constexpr uint32_t kMaxKeptReads = 1024;
    // A track is decided on two agreeing reads once its first read is over kApproachWait ms old
    // or its reads stopped over kReadsStopAfter ms ago, or on three once its direction shows. The first plate event of an approaching plate still waits for the first two:
    // its reads get better as it grows, and the event carries the text they settle on. A track's
    // approach, away and still events wait for its first plate event and come with it.
    static constexpr int64_t kApproachWait = 2000;
    static constexpr int64_t kReadsStopAfter = 500;
    // A read whose text matches no track still continues the plate of a track whose newest read
    // lies where it does: at most kContinueGap ms earlier (while the plate's reads have not
    // stopped: a plate read there later may be another car's), its character height within a
    // factor kContinueGrowth (an approaching plate grows between frames), its centre within the
    // newest plate box widened by kContinueReach character heights. Such a read scores
    // kContinueScore, below every text match.
    static constexpr int64_t kContinueGap = kReadsStopAfter;
    static constexpr float kContinueGrowth = 1.6f;
    static constexpr float kContinueReach = 1.0f;
    static constexpr float kContinueScore = 0.5f;

    // The direction is fitted over the reads of the track's text (at least kDirectionReads): the
    // logarithm of the size over time. The reader's size of one plate is off by up to 10 % in a
    // read (kSizeNoise: its spread), now and then two reads in a row; a read farther than
    // kSizeOutlier spreads off the fit of the others is dropped. A plate approaches (or moves away)
    // when the fitted growth is over 10 % along the reads and kDirectionSureness standard errors
    // of the slope.
    static constexpr size_t kDirectionReads = 3;
    static constexpr double kSizeNoise = 0.07;
    static constexpr double kSizeOutlier = 3;
    static constexpr double kDirectionSureness = 3;

    CLPTrack(uint32_t id, const CLPTrackRead& read);

    // Appends the read (the newest), sets the last update and votes again.
    void AddRead(const CLPTrackRead& read);
    // The vote and the movement tests, after a read was appended.
    void Update();
    // The match score of a read; positive makes the track a candidate for it.
    float GetSimilarity(const CLPTrackRead& read) const;
    // Whether the read lies where the track's plate is now expected (see kContinueGap).
    bool Continues(const CLPTrackRead& read) const;
    // The decision rule for an undecided track.
    void CheckDecision(int64_t now);
    // The way the plate moves by its kept reads: 1 approaching, -1 moving away, 0 neither (yet).
    int Direction() const;
    // Whether the first plate event still waits at `now` (an approaching plate still read).
    bool ReportWaits(int64_t now) const;

    int64_t lastUpdate = -1;
    std::vector<CLPTrackRead> reads;  // the kept reads, oldest first
    uint32_t id = 0;
    bool decided = false;
    int64_t decisionTime = -1;
    bool toDelete = false;
    int64_t firstTime = -1;
    int64_t textChangeTime = -1;
    int64_t approachTime = -1;
    int64_t awayTime = -1;
    int64_t stillTime = -1;
    std::string bestText;
    std::string secondText;
    uint32_t bestCount = 0;
    bool reported = false;
    int64_t reportTime = -1;
    int64_t firstReportFrame = -1;  // frame time of the first plate event
    uint32_t repeatCount = 0;

    const CLPTrackRead& Newest() const { return reads.back(); }

private:
    void TrimHistory();
};

struct CLPTrackEvent {
    enum Kind : uint32_t { kNew = 0, kDelete = 1, kPlate = 2, kApproach = 3, kAway = 4, kStill = 5 };
    uint32_t kind = 0;
    uint32_t trackId = 0;
    uint32_t readNumber = 0;
    bool decided = false;
    std::string text;
    float corners[8] = {};
    bool approach = false;
    bool away = false;
    int64_t time = -1;
};

struct CLPMatchCandidate {
    int32_t readIndex = 0;
    int32_t trackIndex = -1;
    float score = 0;
};

class CLPTracker {
public:
    static constexpr int64_t kForgetAfter = 6000;

    CLPTracker() = default;
    ~CLPTracker() { ResetTracks(); }
    CLPTracker(const CLPTracker&) = delete;
    CLPTracker& operator=(const CLPTracker&) = delete;

    // Whether plate events are repeated, the least time between two events of one track (ms)
    // and the most repeats per track. The plate-reader detector sets them from its configuration
    // before the first frame.
    void SetEventResend(bool enabled, int64_t delay, uint32_t maxCount) noexcept {
        eventResendEnabled = enabled;
        eventResendDelay = delay;
        eventResendMaxCount = maxCount;
    }
    void GetEventResend(bool& enabled, int64_t& delay, uint32_t& maxCount) const noexcept {
        enabled = eventResendEnabled;
        delay = eventResendDelay;
        maxCount = eventResendMaxCount;
    }

    // One frame: the plates the reader found at frame time `now`; rebuilds the event list.
    // A frame time before the previous one ends the tracks that took no read in this frame
    // (they get their delete event now): their times can no longer be compared with the clock.
    void TrackPlates(int64_t now, const std::vector<PlateCandidate>& plates);
    void CreateEvents();
    void DeleteTracks();
    void SetBeforeDelete();
    // Drops every track without events.
    void ResetTracks();

    const std::vector<CLPTrackEvent>& Events() const noexcept { return events; }
    const std::vector<CLPTrack>& Tracks() const noexcept { return tracks; }
    int64_t CurrentTime() const noexcept { return currentTime; }

    const char* const* CurrentScope() const noexcept { return &currentScope; }

private:
    CLPTrackEvent MakeEvent(uint32_t kind, const CLPTrack& track) const;

    uint32_t readCounter = 0;
    uint32_t trackCounter = 0;
    int64_t currentTime = -1;
    // Until the detector sets them: the detector configuration's defaults.
    bool eventResendEnabled = false;
    int64_t eventResendDelay = 1000;
    uint32_t eventResendMaxCount = 5;
    std::vector<CLPTrackEvent> events;
    std::vector<CLPTrack> tracks;
    const char* currentScope = "CLPTracker::CLPTracker()";
};

}  // namespace kwlib
