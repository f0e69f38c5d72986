/*
 * Builds a detector table in the constructor, fills a time-sorted event list for the alarm object
 * and motion detectors, and answers queries by binary search in those lists. FDetectors,
 * FEventIDPrefixes and FEvents run in parallel, and an event's Detector field indexes them all.
 * Add puts a live event into its list and keeps what the compact form cannot hold in FAdded, from
 * which Record completes the tree. FLock guards FEvents and FAdded; the detector table and
 * prefixes do not change after construction and are read without it.
 */
#include "tools/test-site/KWTestSiteEventHistory.h"

#include <algorithm>
#include <cstring>

#include "clientcommon/managers/KWAlarmCommon.h"
#include "common/crypto/KWCrypto.h"

namespace kw::testing {

namespace {

constexpr TUTCTime cHour = 3600 * 1000;

// The first 16 bytes of RIPEMD-160 of the text: a stable ID or seed for the same text.
TGUID DerivedID(const std::string& AText) {
    uint8_t digest[kRMD160Size];
    TKWRMD160::Process(AText, digest);
    return TGUID::FromBytes(digest);
}

// Seeds from the ID, not from the detector's place in the table, so listing further detectors
// leaves the event times of the others as they were.
uint64_t SeedOf(const TGUID& AID) {
    const std::string text = AID.ToString();
    uint8_t digest[kRMD160Size];
    TKWRMD160::Process(text, digest);
    uint64_t seed = 0;
    std::memcpy(&seed, digest, sizeof seed);
    return seed;
}

// SplitMix64: the same sequence on every platform and library.
uint64_t Next(uint64_t& AState) {
    // The additions and multiplications wrap modulo 2^64, which unsigned arithmetic defines; the
    // sequence depends on it.
    uint64_t z = (AState += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// "Partition" must match whole, while "Action" is tested as a prefix: rfind from position 0 can
// only match at the start, so "ActionOutput" is left out too.
bool IsDetector(const TKWTestAlarmObject& AObject) {
    return AObject.Class != "Partition" && AObject.Class.rfind("Action", 0) != 0;
}

// The kind is part of the hashed text, so one camera's detectors get different IDs. Changing a
// kind word changes the IDs of those detectors and their events.
TGUID AnalyticsID(const TGUID& ACameraID, const char* AKind) {
    return DerivedID(std::string("Analytics/") + AKind + "/" + ACameraID.ToString());
}

}  // namespace

TGUID TestCameraMotionDetectorID(const TGUID& ACameraID) { return DerivedID("Motion detector/" + ACameraID.ToString()); }

std::vector<TKWTestAnalyticsDetector> TestAnalyticsDetectors(const TKWTestCamera& ACamera) {
    const std::string& codec = ACamera.Video.Codec;
    // Tested before the codec: an H264 camera with plates gets the plate reader and not the three
    // tracker detectors.
    if (!ACamera.Video.Plates.empty())
        return {{AnalyticsID(ACamera.ID, "plates"), ACamera.Name + " plates", "AlarmDetectorANPR", TKWTestAnalyticsKind::Plates}};
    if (codec == "KWMJPEG" || codec == "HEVC")
        return {{TestCameraMotionDetectorID(ACamera.ID), ACamera.Name + " motion", "AlarmDetectorMotion",
                 TKWTestAnalyticsKind::Motion}};
    if (codec != "H264") return {};
    return {{AnalyticsID(ACamera.ID, "line"), ACamera.Name + " line", "AlarmDetectorTripwire",
             TKWTestAnalyticsKind::Tripwire},
            {AnalyticsID(ACamera.ID, "zone"), ACamera.Name + " zone", "AlarmDetectorEntry",
             TKWTestAnalyticsKind::Entry},
            {AnalyticsID(ACamera.ID, "stopped"), ACamera.Name + " stopped", "AlarmDetectorIntelligentMotion",
             TKWTestAnalyticsKind::Stopped}};
}


TKWTestSiteEventHistory::TKWTestSiteEventHistory(const TKWTestSiteDescription& ADescription, const TOptions& AOptions)
    : FSiteID(ADescription.SiteID) {
    // The division drops the minutes before the multiplication: 10:47 becomes 10:00. Runs within
    // the same hour therefore cover the same period.
    FEnd = AOptions.End ? AOptions.End : GetUTCTime() / cHour * cHour;
    // A negative Days counts as 0, which makes start and end equal and generates nothing.
    FStart = FEnd - TUTCTime(std::max(AOptions.Days, 0)) * 24 * cHour;
    for (const auto& object : ADescription.AlarmObjects) {
        // Cameras are matched by name, and the last match wins. Without a match the detector stays
        // on server 0 with a null source; a negative device server also becomes 0.
        if (!IsDetector(object)) continue;
        TDetector detector{object.ID, object.Name, object.Class, 0, {}, {}};
        for (const auto& device : ADescription.Devices)
            for (const auto& camera : device.Cameras)
                if (!object.Camera.empty() && camera.Name == object.Camera) {
                    detector.Server = size_t(std::max(device.Server, 0));
                    detector.SourceID = camera.ID;
                    detector.SourceName = camera.Name;
                }
        FDetectors.push_back(detector);
    }
    for (const auto& device : ADescription.Devices)
        for (const auto& camera : device.Cameras)
            FDetectors.push_back({TestCameraMotionDetectorID(camera.ID), camera.Name + " motion", "AlarmDetectorMotion",
                                  size_t(std::max(device.Server, 0)), camera.ID, camera.Name});
    // Marks where the detectors with generated events end. The ones appended below start with
    // empty lists, so the order of these loops matters.
    const size_t generated = FDetectors.size();
    for (const auto& device : ADescription.Devices)
        for (const auto& camera : device.Cameras)
            for (const auto& d : TestAnalyticsDetectors(camera))
                if (d.ID != TestCameraMotionDetectorID(camera.ID))
                    FDetectors.push_back({d.ID, d.Name, d.Class, size_t(std::max(device.Server, 0)), camera.ID, camera.Name});
    // Indexes are 16 bits wide.
    if (FDetectors.size() > 0xFFFF) FDetectors.resize(0xFFFF);

    for (const auto& detector : FDetectors) FEventIDPrefixes.push_back("Event/" + detector.ID.ToString() + "/");

    // 12 events an hour give a mean gap of 300000 ms. A rate of zero or less, or one above
    // 3600000, gives 0, and then no events are generated.
    const int64_t mean = AOptions.EventsPerHour > 0 ? cHour / AOptions.EventsPerHour : 0;
    FEvents.resize(FDetectors.size());
    // The cut to 0xFFFF detectors may have left fewer than generated, hence the smaller of the
    // two.
    for (size_t d = 0; d < std::min(generated, FDetectors.size()) && mean > 0; ++d) {
        uint64_t state = SeedOf(FDetectors[d].ID);
        std::vector<TEvent>& events = FEvents[d];
        events.reserve(size_t((FEnd - FStart) / mean) + 1);
        // Gaps between half and one and a half times the mean, at least a millisecond.
        TUTCTime t = FStart + TUTCTime(Next(state) % uint64_t(mean));
        for (uint32_t index = 0; t < FEnd; ++index) {
            events.push_back({t, index, uint16_t(d), uint8_t(index % 2 == 0 ? 1 : 2)});
            // With a mean of 300000 the gap runs from 150000 to 449999 ms. With a mean of 1 the
            // sum is 0, and the minimum of 1 keeps the times rising and the loop ending.
            t += std::max<TUTCTime>(1, mean / 2 + TUTCTime(Next(state) % uint64_t(mean)));
        }
    }
}

int32_t TKWTestSiteEventHistory::DetectorIndex(const TGUID& ADetectorID) const {
    for (size_t i = 0; i < FDetectors.size(); ++i)
        if (FDetectors[i].ID == ADetectorID) return int32_t(i);
    return -1;
}

size_t TKWTestSiteEventHistory::EventCount() const {
    std::lock_guard<std::mutex> guard(FLock);
    size_t n = 0;
    for (const auto& events : FEvents) n += events.size();
    return n;
}

std::vector<TKWTestSiteEventHistory::TEvent> TKWTestSiteEventHistory::Events(const TGUID& ADetectorID, TUTCTime AStart,
                                                                             TUTCTime AEnd) const {
    const int32_t d = DetectorIndex(ADetectorID);
    if (d < 0 || AEnd <= AStart) return {};
    // The result is copied out before the lock is released, because Add may move the list's
    // elements.
    std::lock_guard<std::mutex> guard(FLock);
    const auto& events = FEvents[size_t(d)];
    auto byTime = [](const TEvent& e, TUTCTime t) { return e.Time < t; };
    // Both bounds are lower bounds, so an event exactly at AEnd is left out and adjoining ranges
    // share no event.
    auto first = std::lower_bound(events.begin(), events.end(), AStart, byTime);
    auto last = std::lower_bound(first, events.end(), AEnd, byTime);
    return {first, last};
}

std::vector<TKWTestSiteEventHistory::TEvent> TKWTestSiteEventHistory::EventsFrom(const TGUID& ADetectorID,
                                                                                 TUTCTime AStart, int32_t ACount,
                                                                                 bool ABackward) const {
    const int32_t d = DetectorIndex(ADetectorID);
    if (d < 0 || ACount <= 0) return {};
    std::lock_guard<std::mutex> guard(FLock);
    const auto& events = FEvents[size_t(d)];
    if (!ABackward) {
        auto first = std::lower_bound(events.begin(), events.end(), AStart,
                                      [](const TEvent& e, TUTCTime t) { return e.Time < t; });
        return {first, first + std::min<ptrdiff_t>(ACount, events.end() - first)};
    }
    // An upper bound keeps events exactly at AStart. With times 10, 20, 30, a start of 20 and a
    // count of 5, end points at 30; 10 and 20 are taken and returned as 20, 10.
    auto end = std::upper_bound(events.begin(), events.end(), AStart,
                                [](TUTCTime t, const TEvent& e) { return t < e.Time; });
    std::vector<TEvent> out(end - std::min<ptrdiff_t>(ACount, end - events.begin()), end);
    std::reverse(out.begin(), out.end());
    return out;
}

TGUID TKWTestSiteEventHistory::EventID(const TEvent& AEvent) const {
    // Uses the index and not the time or list position, so inserting an event leaves the IDs of
    // the others unchanged.
    return DerivedID(FEventIDPrefixes[AEvent.Detector] + std::to_string(AEvent.Index));
}

IKWDataPtr TKWTestSiteEventHistory::Record(const TEvent& AEvent) const {
    const TDetector& detector = FDetectors[AEvent.Detector];
    // Defaults for a generated event: code 1 is the alarm, and there is no text, information or
    // state. An entry in FAdded replaces all of it.
    TAdded added{AEvent.EventCode, AEvent.EventCode == 1, {}, {}, {}, 0};
    bool isAdded = false;
    {
        std::lock_guard<std::mutex> guard(FLock);
        auto found = FAdded.find({AEvent.Detector, AEvent.Index});
        if (found != FAdded.end()) added = found->second, isAdded = true;
    }
    const bool alarm = added.Signal;
    IKWDataPtr record = CreateKWData();
    record->WriteGUID("EventID", EventID(AEvent));
    record->WriteGUID("SiteID", FSiteID);
    record->WriteGUID("DetectorID", detector.ID);
    record->WriteText("DetectorName", std::string_view(detector.Name));
    record->WriteString("DetectorClassName", detector.ClassName);
    // Taken from the added entry, since the compact code is clamped to 8 bits: a code of 300 is
    // held there as 255 but written here as 300.
    record->WriteInteger("EventCode", added.EventCode);
    record->WriteInteger("MessageCode", added.MessageCode);
    if (isAdded) {
        // As the event stream sent it: the event's state (a signal, its restore, a simple event).
        record->WriteString("State", added.State);
        if (!added.MessageText.empty()) record->WriteText("MessageText", std::string_view(added.MessageText));
    }
    if (!added.EventInfo.empty()) record->WriteKWData("EventInfo", CreateKWDataFromBytes(added.EventInfo));
    // Follows the signal flag, not the code: an added event with code 100 can be either an alarm
    // or a restore.
    record->WriteEnum("EventType", alarm ? etAlarm : etSignal);
    record->WriteEnum("DetectorState", alarm ? dsSignal : dsNormal);
    record->WriteUTCTime("EventTime", AEvent.Time);
    if (!detector.SourceID.IsEmpty()) {
        record->WriteGUID("SourceID", detector.SourceID);
        record->WriteText("SourceName", std::string_view(detector.SourceName));
    }
    record->WriteBoolean("HasImages", !detector.SourceID.IsEmpty());
    return record;
}

bool TKWTestSiteEventHistory::Add(const TGUID& ADetectorID, const TAddedEvent& AEvent) {
    const int32_t d = DetectorIndex(ADetectorID);
    if (d < 0) return false;
    std::lock_guard<std::mutex> guard(FLock);
    auto& events = FEvents[size_t(d)];
    // Indexes go on from the detector's generated ones; a later event goes after those of its time.
    const TEvent event{AEvent.Time, uint32_t(events.size()), uint16_t(d), uint8_t(std::clamp(AEvent.EventCode, 0, 255))};
    events.insert(std::upper_bound(events.begin(), events.end(), AEvent.Time,
                                   [](TUTCTime t, const TEvent& e) { return t < e.Time; }),
                  event);
    // Stored under the same lock as the insertion, so a reader that finds the event also finds its
    // entry. The information is kept as bytes, apart from the caller's tree.
    FAdded[{event.Detector, event.Index}] = {AEvent.EventCode,   AEvent.Signal,
                                             AEvent.MessageText, AEvent.EventInfo ? AEvent.EventInfo->SaveToBytes() : std::vector<uint8_t>{},
                                             AEvent.State,       AEvent.MessageCode};
    return true;
}

}  // namespace kw::testing
