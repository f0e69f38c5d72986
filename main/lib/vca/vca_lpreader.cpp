/*
 * Turns each camera frame into plate texts, alarm events and status data. Process is the entry
 * point: its first successful call only loads the model, and later calls go through ReadFrame,
 * which passes the luma plane to the reader, the reader's plates to the tracker, and the tracker's
 * events to the owner. Reset pushes the configuration into reader and tracker, and the detection
 * area is applied again after loading. The two text lists are rebuilt on each processed frame and
 * end up in the diagnostic text.
 */
#include "main/lib/vca/vca_lpreader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "main/lib/detector/a_alarm_detector_base.h"
#include "main/lib/base/cdata/HAData.h"
#include "main/lib/base/event_server.h"
#include "main/lib/base/logger.h"
#include "main/lib/base/osd.h"
#include "main/lib/base/utils.h"
#include "main/lib/lpr/lpreader.h"
#include "main/lib/vca/vca_luma_plane.h"

namespace kwlib {

namespace {

// Appends `text` to a list of at most `limit` characters, a comma between entries; an entry that
// does not fit whole is left out.
void AppendToList(std::string& list, const std::string& text, size_t limit) {
    // The comma is counted even for the first entry. With a limit of 999, 58 texts of 16
    // characters make 985; a 59th would need 1002 and is dropped, though a shorter text could
    // still follow.
    if (list.size() + text.size() + 1 > limit) return;
    if (!list.empty()) list += ',';
    list += text;
}

// A track flagged both ways is as undefined as one flagged neither way.
const char* DirectionOf(bool approach, bool away) {
    if (approach && !away) return "lmdApproach";
    if (away && !approach) return "lmdAway";
    return "lmdUndefined";
}

// Filters 1 and 2 select a different event kind from filter 0, and also require that the track is
// decided.
bool Qualifies(const CLPTrackEvent& event, int32_t filter) {
    switch (filter) {
        case 0: return event.kind == CLPTrackEvent::kPlate;
        case 1: return event.kind == CLPTrackEvent::kApproach && event.decided;
        case 2: return event.kind == CLPTrackEvent::kAway && event.decided;
        default: return false;
    }
}

}  // namespace

// The base class is constructed before m_config, so its constructor may keep this address but must
// not read through it.
CVCALPReader::CVCALPReader(AAlarmDetectorBase* owner, CImageDataCache* imageCache)
    : AVCABase(owner, imageCache, &m_config),
      m_reader(std::make_unique<CLPReader>()),
      m_tracker(std::make_unique<CLPTracker>()),
      m_mipMapper(std::make_unique<CMipMapper>()) {
    CurrentReaderScope.store(m_reader->CurrentScope());
    CurrentTrackerScope.store(m_tracker->CurrentScope());
}

// The model path is read once, in DoInit, so a path set after the first processed frame has no
// effect.
void CVCALPReader::SetModelPath(std::string path) { m_reader->SetModelPath(std::move(path)); }
const std::vector<PlateCandidate>& CVCALPReader::Plates() const { return m_reader->Plates(); }
std::vector<LineGroup>& CVCALPReader::LineGroups() { return m_reader->LineGroups(); }
void CVCALPReader::GetCharSizes(uint32_t& minSize, uint32_t& maxSize) const { m_reader->GetCharSizes(minSize, maxSize); }
const char* const* CVCALPReader::ReaderScope() const { return m_reader->CurrentScope(); }

// Each published scope pointer is cleared before the object it points into is destroyed. The mip
// mapper goes last because the reader was given a raw pointer to it.
CVCALPReader::~CVCALPReader() {
    CurrentTrackerScope.store(nullptr);
    m_tracker.reset();
    CurrentReaderScope.store(nullptr);
    m_reader.reset();
    m_mipMapper.reset();
}

void CVCALPReader::ApplyDetectionArea() {
    const std::vector<std::vector<short>>& masks = m_config.Masks.value;
    // Only a single non-empty mask restricts the reader. With none, or with two or more, it gets
    // no area and reads the whole frame.
    if (masks.size() == 1 && !masks[0].empty())
        m_reader->SetDetectionArea(std::make_unique<std::vector<int16_t>>(masks[0].begin(), masks[0].end()));
    else
        m_reader->SetDetectionArea(nullptr);
}

CommandResult CVCALPReader::Reset() {
    AVCABase::Reset();
    ApplyDetectionArea();
    const int minSize = m_config.MinCharSize.value;
    const int maxSize = m_config.MaxCharSize.value;
    // Limits given in the wrong order are swapped: 200 and 50 become 50 and 200. The locals keep
    // the old values while both items are overwritten, and SetLimited accepts them because both
    // items share the range 8 to 256.
    if (maxSize < minSize) {
        m_config.MaxCharSize.SetLimited(minSize);
        m_config.MinCharSize.SetLimited(maxSize);
    }
    m_reader->SetCharSizes(static_cast<uint32_t>(m_config.MinCharSize.value),
                           static_cast<uint32_t>(m_config.MaxCharSize.value));
    m_tracker->SetEventResend(m_config.EventResendEnabled.value, m_config.EventResendDelay.value,
                              static_cast<uint32_t>(m_config.EventResendMaxcount.value));
    return ApiSuccess();
}

void CVCALPReader::DoInit() {
    HAData model;
    if (!model.ReadFile(m_reader->ModelPath().c_str()) || model.Tree().Count() == 0) {
        KWLIB_LOG(1, kVCALPReaderSource, "LPR DoInit FAILED: unable to load lpr.lprdat");
        return;
    }
    if (!m_reader->Init(model.GetRoot())) {
        KWLIB_LOG(1, kVCALPReaderSource, "LPR DoInit FAILED: lpreader_->Init");
        return;
    }
    // Initialising the reader forgets its detection area: the configured one applies again.
    ApplyDetectionArea();
    m_reader->SetMipMapper(m_mipMapper.get());
    m_modelReady = true;
}

void CVCALPReader::ReadFrame(CData& status, const CTimestampSet& info) {
    const CLumaPlaneView plane = CurrentLumaPlane(m_imageCache);
    const int64_t now = info.time2;
    // The size checks come first, so the casts to unsigned only see positive numbers.
    if (plane.pixels && plane.width > 0 && plane.rows > 0 && plane.pitch >= plane.width &&
        m_frame.Attach(static_cast<uint32_t>(plane.width), static_cast<uint32_t>(plane.rows),
                       static_cast<uint32_t>(plane.pitch), const_cast<uint8_t*>(plane.pixels))) {
        m_mipMapper->SetImage(&m_frame);
        m_reader->ProcessImage();
    } else {
        // No picture to read: the frame still counts for the tracks' clocks.
        m_reader->MutablePlates().clear();
    }
    // Runs without plates too, because a track can be decided by time passing after its last read.
    m_tracker->TrackPlates(now, m_reader->Plates());

    std::string lastSent;
    const int32_t filter = m_config.DirectionFilter.value;
    for (const CLPTrackEvent& event : m_tracker->Events()) {
        // Compares only with the event sent just before in this frame: A, A sends one, while A, B,
        // A sends three.
        if (!Qualifies(event, filter) || event.text == lastSent) continue;
        lastSent = event.text;
        CData payload;
        payload.Add(tk::Text, event.text);
        payload.Add(tk::Direction, DirectionOf(event.approach, event.away));
        payload.AddTime(tk::LastPlateTimestamp, event.time + kFileTimeEpochOffsetMs);
        if (m_owner) m_owner->SendSimpleEvent(kEventCodePlate, payload);
        AppendToList(m_eventsSent, event.text, kMaxListLength);
    }

    // Each plate in view with its direction and its outline (the newest read's corners, in
    // virtual units: 16384 across the picture, the same unit down), as a display draws it.
    CData inView;
    // The width scales both axes. At 640 pixels a unit step is 25.6, so x 320 gives 8192 and y 360
    // gives 9216; the right edge, 16384, is clamped to 16383.
    const double toVirtual = plane.width > 0 ? 16384.0 / plane.width : 0;
    auto virtualUnits = [&](float value) {
        return static_cast<int16_t>(std::clamp(std::lround(value * toVirtual), 0L, 16383L));
    };
    for (const CLPTrack& track : m_tracker->Tracks()) {
        // Tracks outlive their plates, so only those updated by this frame count as in view.
        if (track.lastUpdate != now) continue;
        CData& plate = *inView.AddData();
        plate.Add(tk::Text, track.bestText);
        plate.Add(tk::Direction, DirectionOf(track.approachTime >= 0, track.awayTime >= 0));
        const float* corners = track.Newest().corners;
        auto* outline = new CInt16Array;
        for (int k = 0; k < 8; ++k) outline->push_back(virtualUnits(corners[k]));
        plate.AddData(plate.AddCustomName(kPlateFrameKey))->Add(Token{0}, outline);
    }
    if (inView.Count() > 0) status.AddData(tk::PlateData, std::move(inView));
    m_config.Masks.ToCData(tk::Masks, status);

    std::vector<int8_t> classes;
    for (const PlateCandidate& plate : m_reader->Plates()) classes.push_back(plate.brightnessClass);
    // Sent even when no plate was found, with a count of zero.
    if (CEventServer* server = GetComponent<CEventServer>())
        server->Send(events::MakePlateReaderResult(classes.data(), classes.size()));
    // The plane belongs to the cache: the view ends with the frame.
    m_frame.Release();
}

CommandResult CVCALPReader::Process(CData& status, bool& alarm) {
    CommandResult result = AVCABase::Process(status, alarm);
    if (!Succeeded(result)) return result;
    const CTimestampSet info = CurrentFrameInfo(m_imageCache);
    m_eventsSent.clear();
    m_lineGroups.clear();
    if (!m_initialised) {
        DoInit();
        // Set whether or not loading succeeded, so a bad model is neither retried nor logged on
        // every frame.
        m_initialised = true;
    } else {
        ReadFrame(status, info);
    }
    const uint32_t runTime = m_reader->GetLastTime("CLPReader::ProcessImage");
    for (const LineGroup& group : m_reader->LineGroups()) AppendToList(m_lineGroups, group.text, kMaxListLength);

    char buffer[kOsdBufferSize];
    // Both lists can hold 999 characters, more than the buffer takes together with the labels. The
    // text is then cut at 1023 characters, and the events, coming last, are lost first.
    std::snprintf(buffer, sizeof buffer, "ANPR\n    Process time: %u ms\n    Linegroups on frame: (%s)\n    Events sent: (%s)\n",
                  runTime, m_lineGroups.c_str(), m_eventsSent.c_str());
    m_diagnostic = buffer;
    if (COsdTree* tree = GetOsdTree(); tree && tree->IsEnabled()) {
        COsdNodePtr node = tree->GetNode("ANPR");
        tree->SetNodeText(node.get(), buffer);
    }
    return ApiSuccess();
}

CAlarmDetectorANPR::CAlarmDetectorANPR(IAlarmNotifyReceiver* receiver, const CGuid& id, bool builtIn,
                                       CImageDataCache* cache)
    : AAlarmDetectorVideo(receiver, cache, &m_config, DetectorBaseType::dbtVideo, &m_plateReader),
      m_config(*FindAlarmDetectorKind("AlarmDetectorANPR"), builtIn, id),
      m_plateReader(this, cache) {}

// The state becomes normal only after the base class has activated; a failure is returned with no
// state set here.
CommandResult CAlarmDetectorANPR::Activate() {
    CommandResult result = AAlarmDetectorVideo::Activate();
    if (!Succeeded(result)) return result;
    SetStateNormal();
    return ApiSuccess();
}

}  // namespace kwlib
