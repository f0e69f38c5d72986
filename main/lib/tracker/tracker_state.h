// CTrackerState: the immutable snapshot a tracker publishes after every cycle and every
// configuration, shared as shared_ptr<const CTrackerState> with the threads that read it; and
// its way back from the tracker metadata that a cycle writes (class "Tracker", version 2.0).
//
// A state built from a tracker shares its figures' history rings through read-only views; a
// state read from metadata owns its histories, and each newer state read from metadata takes
// the write role over the previous state's histories, so the histories grow by one item per
// record while the figure is present.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "main/lib/base/cdata/cdata.h"
#include "main/lib/base/utils.h"
#include "main/lib/tracker/color_chooser.h"
#include "main/lib/tracker/figure_history.h"

namespace kwlib {

class CTracker;
class CTrackedFigure;
class CTrackerConfiguration;

// Metadata format: the tracker's detector id, its version (major in the high 16 bits).
inline constexpr const char* kTrackerDetectorId = "{9382B5E9-7672-4720-A4C9-27ECE8992E27}";
inline constexpr int32_t kTrackerMetadataVersion = 0x20000;
// The virtual frame width of positions in metadata and masks.
inline constexpr int32_t kVirtualWidth = 16384;
// At most this many untracked figures are written per record.
inline constexpr int32_t kMaxUntrackedWritten = 16;
// A tracked figure read from metadata stays this long after its last record, ms.
inline constexpr int64_t kTrackedPurgeMs = 15000;

class CTrackerStateFigure {
public:
    // A live figure: its public data, with a read-only view of its history.
    explicit CTrackerStateFigure(const CTrackedFigure& figure);
    // A copy of another entry whose history is a view of the other's; with `takeWriteRole`
    // the copy then becomes the writer of the shared rings.
    CTrackerStateFigure(const CTrackerStateFigure& other, bool takeWriteRole);
    // A new entry: an empty history of its own (no smoothed part), no flags.
    explicit CTrackerStateFigure(int64_t id);
    // A continuation for `id` with a writable deep copy of `parent`'s history.
    CTrackerStateFigure(int64_t id, const CTrackerStateFigure& parent);
    CTrackerStateFigure& operator=(const CTrackerStateFigure&) = delete;

    int64_t id;
    std::unique_ptr<CFigureHistory> history;
    std::vector<int64_t> mergedIds;
    // The size class (CTrackerParameters::EFigureType); 0 when not tracked.
    int32_t type = 0;
    bool tracked = false;
    bool splitReceived = false;
    bool splitValid = false;
    int64_t splitFrom = -1;
    CTimestampSet splitTimes;
    std::list<ColorRecord> colours;
};

class CTrackerState {
public:
    using CFigureMap = std::unordered_map<int64_t, CTrackerStateFigure*>;

    // A snapshot of the tracker's figures; the caller holds the tracker lock.
    explicit CTrackerState(const CTracker& tracker);
    // The state the "Data" tree of a metadata record gives, continuing `previous` (never
    // null). `times` null: the record's "TimestampMs". The record's masks replace the
    // configuration's, only once the record has been read through; a malformed record raises
    // CDataException and leaves `configuration` and `previous` as they were.
    CTrackerState(const std::shared_ptr<const CTrackerState>& previous, const CData& data,
                  CTrackerConfiguration& configuration, const CTimestampSet* times);
    ~CTrackerState();
    CTrackerState(const CTrackerState&) = delete;
    CTrackerState& operator=(const CTrackerState&) = delete;

    // The first time stamp is the state's time.
    CTimestampSet times;
    int32_t width = 0;
    int32_t height = 0;
    // 0: not configured (also: the last configuration failed), 1: working.
    int32_t status = 0;
    // Every figure (owned).
    CFigureMap figures;
    // The figures metadata lists: all of a tracker's; the tracked ones of a record.
    CFigureMap listed;
    std::vector<int64_t> deletedIds;
    // False for a state read back from tracker metadata.
    bool fromTracker = true;

private:
    void Insert(CTrackerStateFigure* figure, bool list);
    void Remove(int64_t id);
};

// Known answers of the virtual units: a box corner in blocks of a `width`-pixel frame, and a
// centre coordinate in the history's units.
int32_t CornerToVirtual(int32_t blocks, int32_t width) noexcept;
int32_t CentreToVirtual(int32_t value, int32_t width) noexcept;
// A written corner back into blocks of a 16384-pixel frame.
int32_t VirtualToCorner(int32_t value) noexcept;

}  // namespace kwlib
