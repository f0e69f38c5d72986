/*
 * Builds snapshots of the tracked figures, either from a live tracker or from a recorded metadata
 * record applied to the previous state. A recorded step carries the previous entries over, adds
 * the record's figures, and then drops those that ended or went stale. Histories are shared
 * between successive states, and the right to extend them passes to the newer one, so a failed
 * build has to hand it back. The map figures owns the entries, while listed points to some of the
 * same ones. Box corners convert between 16-unit blocks and a virtual width that does not depend
 * on the frame size.
 */
#include "main/lib/tracker/tracker_state.h"

#include <algorithm>

#include "main/lib/base/logger.h"
#include "main/lib/base/saturating.h"
#include "main/lib/tracker/tracked_figure.h"
#include "main/lib/tracker/tracker.h"
#include "main/lib/tracker/tracker_parameters.h"

namespace kwlib {

namespace {

// Null when the key is absent; the pointer refers into the tree and is good only while that tree
// is unchanged.
const CData::CValue* Value(const CData& tree, Token key) noexcept {
    const int at = tree.Find(key);
    return at < 0 ? nullptr : &tree.At(at).value;
}

// An absent key reads as 0, just like a recorded 0; callers that must tell them apart use Value.
int64_t Int64(const CData& tree, Token key) noexcept {
    const CData::CValue* v = Value(tree, key);
    return v ? v->GetInt64() : 0;
}

int32_t Int32(const CData& tree, Token key) noexcept {
    const CData::CValue* v = Value(tree, key);
    return v ? v->GetInt32() : 0;
}

// A list the record may leave out; present, it must be a tree.
const CData* OptionalList(const CData& tree, Token key) {
    const CData::CValue* v = Value(tree, key);
    if (!v) return nullptr;
    const CData* list = v->GetData();
    // A wrong kind of value is refused rather than taken for an empty list, which would silently
    // lose figures or splits.
    if (!list) throw CDataException(tree.KeyName(key));
    return list;
}

// The position must be below the list's count. The error carries the position, since list elements
// are told apart by it.
const CData& ElementTree(const CData& list, int position) {
    const CData* element = list.At(position).value.GetData();
    if (!element) throw CDataException(static_cast<unsigned>(position));
    return *element;
}

const ColorRecord& ColourOf(int32_t id) {
    const auto& byId = ColorById();
    const auto it = byId.find(id);
    if (it != byId.end()) return *it->second;
    // Recorded metadata is outside input: an id this build does not know names no colour.
    ILogger* logger = GetComponent<ILogger>();
    if (logger && logger->IsActive())
        logger->Log(2, "main/lib/tracker/tracker_state", __LINE__, "Unknown object colour id %d in tracker metadata", id);
    // Colour 0 must be in the table, because at() throws without it.
    return *byId.at(0);
}

// Every structural demand on a record, checked before anything is built from it: a record
// either is read whole or changes nothing (the histories it would extend are shared rings).
void CheckRecord(const CData& data) {
    if (const CData* list = OptionalList(data, tk::Splits))
        for (int i = 0; i < list->Count(); ++i) ElementTree(*list, i);
    if (const CData* list = OptionalList(data, tk::Figures))
        for (int i = 0; i < list->Count(); ++i) {
            const CData& fig = ElementTree(*list, i);
            // The constructor dereferences what these two calls return with no null test of its
            // own, so a figure lacking either has to fail here.
            fig.GetData(tk::BoundingBox);
            fig.GetData(tk::ObjectColors);
        }
}

// Figure `to` came out of figure `from`; a `from` of -1 ends the search through the list.
struct CSplit {
    int64_t from = 0, to = 0;
};

}  // namespace

// Scales blocks x 16 from the frame width to kVirtualWidth, rounding to nearest through width / 2.
// At width 640, 20 blocks are 320 pixels and give half of kVirtualWidth. The product is formed in
// 64 bits, and a width of 0 or less gives 0 instead of a division by zero.
int32_t CornerToVirtual(int32_t blocks, int32_t width) noexcept {
    if (width <= 0) return 0;
    return static_cast<int32_t>((int64_t{16} * blocks * kVirtualWidth + width / 2) / width);
}

// As for corners, but the value is already in pixels, so there is no factor of 16.
int32_t CentreToVirtual(int32_t value, int32_t width) noexcept {
    if (width <= 0) return 0;
    return static_cast<int32_t>((int64_t{value} * kVirtualWidth + width / 2) / width);
}

// A recorded state is kVirtualWidth wide, so the scale cancels out and 16 units make a block: 160
// gives 10, and 100 gives 6 because the rest is cut off.
int32_t VirtualToCorner(int32_t value) noexcept {
    // 64-bit: recorded values may be anything an int32 holds.
    return static_cast<int32_t>((int64_t{kVirtualWidth} * value + kVirtualWidth / 2) / kVirtualWidth / 16);
}

// Entries.

CTrackerStateFigure::CTrackerStateFigure(const CTrackedFigure& f)
    : id(f.id),
      // A figure not yet updated has no history: an empty one of the entry's own.
      history(f.history ? std::make_unique<CFigureHistory>(*f.history, false) : std::make_unique<CFigureHistory>(false)),
      type(f.tracked ? f.type : 0),
      tracked(f.tracked),
      splitReceived(f.splitReceived),
      splitValid(f.splitValid),
      splitFrom(f.splitFrom),
      splitTimes(f.splitTimes),
      colours(f.colours) {
    // Keeps ids instead of pointers, so the entry does not depend on how long the absorbed figures
    // live.
    for (const CTrackedFigure* a : f.absorbed) mergedIds.push_back(a->id);
}

CTrackerStateFigure::CTrackerStateFigure(const CTrackerStateFigure& other, bool takeWriteRole)
    : id(other.id),
      history(std::make_unique<CFigureHistory>(*other.history, false)),
      mergedIds(other.mergedIds),
      type(other.type),
      tracked(other.tracked),
      splitReceived(other.splitReceived),
      splitValid(other.splitValid),
      splitFrom(other.splitFrom),
      splitTimes(other.splitTimes),
      colours(other.colours) {
    // Done in the body, after every member has been copied: if a copy throws, the other entry
    // still holds the write role.
    if (takeWriteRole) history->TakeWriteRole(*other.history);
}

CTrackerStateFigure::CTrackerStateFigure(int64_t figureId)
    : id(figureId), history(std::make_unique<CFigureHistory>(false)) {}

// Only the history comes from the parent; type, colours and merged ids are not inherited.
CTrackerStateFigure::CTrackerStateFigure(int64_t figureId, const CTrackerStateFigure& parent)
    : id(figureId), history(std::make_unique<CFigureHistory>(*parent.history, true)) {}

// States.

CTrackerState::CTrackerState(const CTracker& tracker)
    : times(tracker.GetFrameTimes()),
      width(tracker.GetFrameWidth()),
      height(tracker.GetFrameHeight()),
      status(tracker.GetStatus()),
      deletedIds(tracker.DeletedFigureIds()),
      fromTracker(true) {
    figures.reserve(tracker.Figures().size());
    listed.reserve(tracker.Figures().size());
    // Every figure of a live tracker is listed, tracked or not, whereas a recorded state lists
    // just the tracked ones.
    for (const CTrackedFigure* f : tracker.Figures()) Insert(new CTrackerStateFigure(*f), true);
}

CTrackerState::CTrackerState(const std::shared_ptr<const CTrackerState>& previous, const CData& data,
                             CTrackerConfiguration& configuration, const CTimestampSet* stamps)
    : width(kVirtualWidth), height(kVirtualWidth), status(previous->status), fromTracker(false) {
    // Stamps from the caller take precedence over the record's own time.
    if (stamps) {
        times = *stamps;
    } else {
        // A record holds a single time, counted from another epoch, so it is shifted and used for
        // all three stamps.
        const int64_t t = data.GetTime(tk::TimestampMs, 0) - kFileTimeEpochOffsetMs;
        times = {t, t, t};
    }
    // The masks are taken over only from a record read through: a malformed one changes nothing.
    CTrackerConfiguration masks;
    masks.Masks.FromCData(tk::Masks, data);
    // Must come before the carry-over below, which takes write roles away from the previous state.
    CheckRecord(data);
    // Called at both successful ends of the build, so an exception on the way leaves the
    // configuration untouched.
    auto adoptMasks = [&] {
        configuration.Masks.value = std::move(masks.Masks.value);
        configuration.Masks.MarkSet();
    };
    try {
        const int64_t now = times.time0;
        // Three cases. If the previous state is later (5000 against 4000), nothing is carried and
        // the state starts empty. If the times are equal, the entries are copied and the record is
        // not applied again, which would extend the histories twice for one time. If it is
        // earlier, the entries are carried and then extended.
        if (previous->times.time0 <= now) {
            // Carried entries are not listed here; a record that names one as tracked lists it
            // further down.
            for (const auto& [id, entry] : previous->figures) Insert(new CTrackerStateFigure(*entry, true), false);
            if (previous->times.time0 == now) {
                adoptMasks();
                return;
            }
        }

        std::vector<CSplit> splits;
        if (const CData* list = OptionalList(data, tk::Splits))
            for (int i = 0; i < list->Count(); ++i) {
                const CData& s = ElementTree(*list, i);
                splits.push_back({Int64(s, tk::From), Int64(s, tk::To)});
            }
        // A record names the figures its step ended, and stays the metadata of every frame up to
        // the next step: a figure ends here once, when the previous state still held it, and is
        // not carried on (a carried figure would come back as a new one after its restore).
        if (const CData::CValue* v = Value(data, tk::DeletedFigures); const CData* list = v ? v->GetData() : nullptr)
            for (int i = 0; i < list->Count(); ++i) {
                const int64_t id = list->At(i).value.GetInt64();
                // Tested against the previous state, not the carried entries, so this also works
                // when time ran backwards. With ids 7, 7, 9 and only 7 known before, deletedIds
                // becomes {7}.
                if (!previous->figures.contains(id)) continue;
                if (std::find(deletedIds.begin(), deletedIds.end(), id) == deletedIds.end()) deletedIds.push_back(id);
            }

        if (const CData* list = OptionalList(data, tk::Figures))
            for (int i = 0; i < list->Count(); ++i) {
                const CData& fig = ElementTree(*list, i);
                const int64_t id = Int64(fig, tk::Id);
                const CData::CValue* trackedValue = Value(fig, tk::Tracked);
                const bool isTracked = trackedValue && trackedValue->GetBool();
                const CData::CValue* typeValue = Value(fig, tk::Type);
                // A missing type, or one that is not a string, is parsed as an empty name.
                const auto figureType = CTrackerParameters::ParseFigureType(
                    typeValue && typeValue->GetType() == CData::dtString ? typeValue->GetString().c_str() : "");
                const CData& boxTree = *fig.GetData(tk::BoundingBox);
                // X2, Y2 are the far edges: the last block column and row lie just before them.
                const int32_t x0 = VirtualToCorner(Int32(boxTree, tk::X1)), y0 = VirtualToCorner(Int32(boxTree, tk::Y1));
                // Corners are inclusive block positions: X1 = 32 and X2 = 80 give columns 2 to 4.
                // A box narrower than a block, 32 to 40, would end at column 1, so max keeps it at
                // 2.
                const CFigureBox box{x0, y0, std::max(x0, VirtualToCorner(Int32(boxTree, tk::X2)) - 1),
                                     std::max(y0, VirtualToCorner(Int32(boxTree, tk::Y2)) - 1)};
                const CData::CValue* angle = Value(fig, tk::Angle);
                const int16_t direction = angle ? angle->GetInt16() : 0;
                const CData::CValue* centre = Value(fig, tk::NonShadowCenter);
                // Only the presence of a centre is noted; its coordinates are not read.
                const bool hasCentre = centre && centre->GetData();
                const CData& colourList = *fig.GetData(tk::ObjectColors);

                CTrackerStateFigure* entry;
                // Finds carried entries as well as ones made by an earlier element of this same
                // record.
                if (const auto known = figures.find(id); known != figures.end()) {
                    entry = known->second;
                } else {
                    const CSplit* split = nullptr;
                    for (const CSplit& s : splits) {
                        // Splits listed after a -1 are ignored, even when their target matches.
                        if (s.from == -1) break;
                        if (s.to == id) {
                            split = &s;
                            break;
                        }
                    }
                    if (split) {
                        // Removals wait until the end of the build, so a parent that this very
                        // record ends can still pass on its history.
                        const auto parent = figures.find(split->from);
                        entry = parent != figures.end() ? new CTrackerStateFigure(id, *parent->second)
                                                        : new CTrackerStateFigure(id);
                        // Set even if the parent is unknown; the new figure then starts with an
                        // empty history but keeps the parent's id.
                        entry->splitReceived = entry->splitValid = true;
                        entry->splitFrom = split->from;
                        entry->splitTimes = times;
                    } else {
                        entry = new CTrackerStateFigure(id);
                    }
                    // Inserted at once, so a later figure of the record can find it as a parent
                    // and the handler below can free it.
                    Insert(entry, false);
                }
                entry->tracked = isTracked;
                entry->history->AddItem(times, box, box, direction, hasCentre, 0, 0);
                entry->type = figureType;
                if (isTracked) listed[id] = entry;
                // Each record replaces the colours of a carried figure; without this they would
                // pile up from step to step.
                entry->colours.clear();
                for (int c = 0; c < colourList.Count(); ++c) entry->colours.push_back(ColourOf(colourList.At(c).value.GetInt32()));
                // Leaves each figure the record names with at least one colour.
                if (entry->colours.empty()) entry->colours.push_back(ColourOf(0));
            }

        // A copy, so figures that merely went stale are removed without being reported in
        // deletedIds. Ids are collected first because Remove erases from the map this loop walks.
        std::vector<int64_t> gone = deletedIds;
        for (const auto& [id, entry] : figures) {
            const int64_t stamp = entry->history->stamp;
            if (stamp == now) continue;
            // An untracked figure goes at the first step that does not update it; a tracked one
            // stays until its gap exceeds kTrackedPurgeMs, a gap of exactly that length included.
            // The saturating difference keeps extreme recorded times from overflowing.
            if (!entry->tracked || SaturatingSub(now, stamp) > kTrackedPurgeMs) gone.push_back(id);
        }
        // An id may be gone already, or be both deleted and stale; Remove ignores ids it does not
        // find.
        for (int64_t id : gone) Remove(id);
    } catch (...) {
        // Only allocation failures get here. Taking the write role back keeps the previous
        // state's histories writable.
        for (const auto& [id, entry] : figures)
            if (const auto it = previous->figures.find(id); it != previous->figures.end() && it->second != entry)
                it->second->history->TakeWriteRole(*entry->history);
        // The destructor does not run when a constructor throws, so the entries are freed here,
        // after their histories have given the write role back.
        for (auto& [id, entry] : figures) delete entry;
        figures.clear();
        listed.clear();
        throw;
    }
    adoptMasks();
}

CTrackerState::~CTrackerState() {
    // Deleting through figures alone is enough, since listed holds the same pointers and owns
    // none.
    for (auto& [id, entry] : figures) delete entry;
    figures.clear();
    listed.clear();
    deletedIds.clear();
}

// Takes ownership of the figure. Its id must be new to the map, because an entry that gets
// replaced would not be deleted.
void CTrackerState::Insert(CTrackerStateFigure* figure, bool list) {
    figures[figure->id] = figure;
    if (list) listed[figure->id] = figure;
}

void CTrackerState::Remove(int64_t id) {
    const auto it = figures.find(id);
    if (it == figures.end()) return;
    // Unlisted before the delete, so listed never keeps a pointer to a freed entry.
    listed.erase(id);
    delete it->second;
    figures.erase(it);
}

}  // namespace kwlib
