/*
 * Decides whether a figure that crosses a forbidden line did so while the light did not let it
 * pass, and sends tracker signals for those that did. Reset checks the configuration and has
 * BuildModel lay the light model; Process then feeds that model each picture, works out the
 * current phase and settles open crossings before it runs the tripwire base. MakeEvent takes each
 * figure from armed to closed, waiting or signalled, keeping its path and crossing phase in
 * m_entries. A crossing made under an unknown phase, written as 0 throughout, waits in m_pending
 * until Process knows the phase. Configured coordinates are virtual units, 16384 to the picture
 * width.
 */
#include "main/lib/vca/vca_red_stop.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "main/lib/detector/a_alarm_detector_base.h"
#include "main/lib/vca/traffic_light_railroad.h"
#include "main/lib/vca/traffic_light_rog.h"

namespace kwlib {

std::span<const CEnumEntry<TLD_LIGHT_TYPE::Enum>> LightTypeTable() noexcept {
    using namespace TLD_LIGHT_TYPE;
    // The table has static storage, so the span returned stays valid after the call.
    static constexpr CEnumEntry<Enum> table[] = {{RogColumn, "RogColumn"},
                                                 {RrwRailRoad, "RrwRailRoad"},
                                                 {AdditionalGreen1, "AdditionalGreen1"},
                                                 {AdditionalGreen2, "AdditionalGreen2"},
                                                 {AdditionalGreen3, "AdditionalGreen3"}};
    return table;
}

std::span<const CEnumEntry<TLD_LIGHTCOMPONENT_TYPE::Enum>> LightComponentTypeTable() noexcept {
    using namespace TLD_LIGHTCOMPONENT_TYPE;
    static constexpr CEnumEntry<Enum> table[] = {{MainRed, "MainRed"},
                                                 {MainOrange, "MainOrange"},
                                                 {MainGreen, "MainGreen"},
                                                 {RailwayLeftRed, "RailwayLeftRed"},
                                                 {RailwayRightRed, "RailwayRightRed"},
                                                 {RailwayWhite, "RailwayWhite"}};
    return table;
}

namespace {

// Adding 8192, half the divisor, rounds to the nearest pixel: with w = 1920, v = 8192 gives 960.
// Callers pass the picture width for y as well, so a virtual unit has the same length on both
// axes.
int32_t ToPixels(int64_t w, int32_t v) noexcept { return static_cast<int32_t>((w * v + 8192) / 16384); }
// The inverse of ToPixels: with w = 1920, p = 960 gives 8192. A width of zero, as before the first
// picture, yields 0 instead of a division by zero.
int32_t ToVirtual(int64_t w, int32_t p) noexcept { return w > 0 ? static_cast<int32_t>((p * int64_t{16384} + w / 2) / w) : 0; }

// A null light allows nothing, so the result of GetAdditionalLight can be passed in unchecked.
bool Allows(const CAdditionalLightConfiguration* light, int8_t segment) {
    if (!light) return false;
    const auto& ids = light->AllowedIDs.value;
    return std::find(ids.begin(), ids.end(), static_cast<signed char>(segment)) != ids.end();
}

// The newest entry of a history whose key is at or before t; end when there is none.
PhaseHistory::const_iterator AtOrBefore(const PhaseHistory& history, int64_t t) {
    // upper_bound finds the first key after t, so the entry before it is the one in force. With
    // keys 100 and 200, t = 200 gives 200, t = 150 gives 100 and t = 50 gives end.
    auto it = history.upper_bound(t);
    return it == history.begin() ? history.end() : std::prev(it);
}

// Cross product sign test of the forbidden-line crossing, in 64 bits: configured and tracked
// coordinates may be anything.
bool Positive(int64_t qx, int64_t qy, int64_t ux, int64_t uy, int64_t vx, int64_t vy) noexcept {
    // Tells on which side of the line from u to v the point q lies. Zero counts as not positive,
    // so a point exactly on the line belongs to the negative side.
    return (ux - qx) * (vy - qy) - (uy - qy) * (vx - qx) > 0;
}

}  // namespace

CVCARedStop::CVCARedStop(AAlarmDetectorBase* owner, CImageDataCache* imageCache, std::shared_ptr<CTracker> tracker,
                         bool useCenter, bool shadowFilter)
    : AVCATripwire(owner, imageCache, std::move(tracker), &config, useCenter, shadowFilter) {}

CVCARedStop::~CVCARedStop() = default;

// An unsupported type gives null, which BuildModel logs and turns into an empty m_model.
std::unique_ptr<ATrafficLight> CVCARedStop::MakeModel(int32_t type) {
    if (type == TLD_LIGHT_TYPE::RrwRailRoad) return std::make_unique<CTrafficLightRailRoad>(m_imageCache, 200, 200);
    if (type == TLD_LIGHT_TYPE::RogColumn) return std::make_unique<CTrafficLightROG>(m_imageCache, 400, 400);
    return nullptr;
}

// Pulls overlapping boxes apart pair by pair, writing the new edges back into the configuration,
// and appends each box in pixels to prepared. Returns a message on failure and null on success.
// Box k can be converted at the end of its own round because its pairs with earlier and later
// boxes have all been handled by then.
const char* CVCARedStop::PrepareAdditionalLights(int32_t w, std::vector<ATrafficLight::CAdditionalLight>& prepared) {
    auto& lights = config.TrafficLightConfiguration.AdditionalLightConfigurations;
    using Item = TSettable<CFairySimpleItem<int>>;
    struct Box {
        Item *xmin, *xmax, *ymin, *ymax;
    };
    // The corners may be configured in either order. Only the local pointers are swapped, so a
    // later write through xmin lands in whichever item really holds the smaller value.
    const auto boxOf = [](CAdditionalLightConfiguration& l) {
        Box b{&l.X0, &l.X1, &l.Y0, &l.Y1};
        if (b.xmax->value < b.xmin->value) std::swap(b.xmin, b.xmax);
        if (b.ymax->value < b.ymin->value) std::swap(b.ymin, b.ymax);
        return b;
    };
    const auto set = [](Item* item, int64_t v) {
        item->value = static_cast<int32_t>(v);
        item->MarkSet();
    };
    for (std::size_t k = 0; k < lights.Count(); ++k) {
        for (std::size_t l = k + 1; l < lights.Count(); ++l) {
            const Box a = boxOf(lights[k]), b = boxOf(lights[l]);
            const int64_t ax0 = a.xmin->value, ax1 = a.xmax->value, ay0 = a.ymin->value, ay1 = a.ymax->value;
            const int64_t bx0 = b.xmin->value, bx1 = b.xmax->value, by0 = b.ymin->value, by1 = b.ymax->value;
            const int64_t ox0 = std::max(ax0, bx0), ox1 = std::min(ax1, bx1), oy0 = std::max(ay0, by0), oy1 = std::min(ay1, by1);
            // Boxes that are apart or merely share an edge need no change.
            if (!(ox0 < ox1 && oy0 < oy1)) continue;
            const int64_t overlap = (ox1 - ox0) * (oy1 - oy0);
            // The overlap may be at most a quarter of each box. Two 100 by 100 boxes shifted by 80
            // in x share 20 * 100 = 2000, below the limit of 2500, and are accepted.
            if (overlap > (ax1 - ax0) * (ay1 - ay0) / 4 || overlap > (bx1 - bx0) * (by1 - by0) / 4)
                return "The overlap is too much";
            // The cut runs across the axis on which the centres lie further apart; a tie cuts in
            // y. For x ranges 0..100 and 80..180 at equal height, m = (100 + 80) / 2 = 90, so the
            // first box ends at 90 and the second starts at 91.
            const int64_t acx = (ax0 + ax1) / 2, acy = (ay0 + ay1) / 2, bcx = (bx0 + bx1) / 2, bcy = (by0 + by1) / 2;
            // The shared edge moves to the middle of the overlap.
            if (std::llabs(acy - bcy) < std::llabs(acx - bcx)) {
                if (bcx < acx) {
                    const int64_t m = (bx1 + ax0) / 2;
                    set(a.xmin, m), set(b.xmax, m - 1);
                } else {
                    const int64_t m = (ax1 + bx0) / 2;
                    set(a.xmax, m), set(b.xmin, m + 1);
                }
            } else if (bcy < acy) {
                const int64_t m = (by1 + ay0) / 2;
                set(a.ymin, m), set(b.ymax, m - 1);
            } else {
                const int64_t m = (ay1 + by0) / 2;
                set(a.ymax, m), set(b.ymin, m + 1);
            }
        }
        const int32_t type = lights[k].Type.Value();
        // These are lamp codes, not phases. Type 2 has code 64 here but phase 16 in
        // AdditionalLightTypeOfPhase, where 64 stands for type 8, so the two number sets must not
        // be mixed.
        const int32_t code = type == 2 ? 64 : type == 4 ? 128 : type == 8 ? 256 : 0;
        if (!code) return "Additional light type not supported!";
        const Box a = boxOf(lights[k]);
        prepared.push_back({ToPixels(w, a.xmin->value), ToPixels(w, a.ymin->value), ToPixels(w, a.xmax->value),
                            ToPixels(w, a.ymax->value), code});
    }
    return nullptr;
}

// Lays the model for the current picture size and returns a message on failure. Null alone does
// not prove that a model exists: an unsupported type also returns null but leaves m_model empty,
// so m_model has to be tested separately, as Process does.
const char* CVCARedStop::BuildModel() {
    const CTrafficLightConfiguration& light = config.TrafficLightConfiguration;
    // Process compares this remembered size with each new picture to decide whether the model must
    // be laid again.
    m_modelSize = m_imageCache ? m_imageCache->GetLevelImage(0) : CLevelSize{};
    const int64_t w = m_modelSize.width;
    const int32_t x0 = ToPixels(w, light.X0.value), y0 = ToPixels(w, light.Y0.value);
    const int32_t x1 = ToPixels(w, light.X1.value), y1 = ToPixels(w, light.Y1.value);
    // Dropped first, so that an unsupported type does not leave the model of the previous
    // configuration running.
    m_model.reset();
    const int32_t type = light.Type.Value();
    std::unique_ptr<ATrafficLight> model = MakeModel(type);
    if (!model) {
        VcaLog(1, kRedStopSource, 201, "Unsupported traffic light type");
        return nullptr;
    }
    m_model = std::move(model);
    std::vector<ATrafficLight::CAdditionalLight> prepared;
    if (type == TLD_LIGHT_TYPE::RogColumn)
        if (const char* failure = PrepareAdditionalLights(static_cast<int32_t>(w), prepared)) return failure;
    // Before the first frame the picture has no size: the grids are laid once it has one.
    if (!m_model->Configure(type, x0, y0, x1, y1, prepared) && m_modelSize.width > 1 && m_modelSize.height > 1)
        return "The traffic light area is too large!";
    return nullptr;
}

// The base is reset first, but its result is examined only after the shadow check, so a missing
// shadow setting is reported ahead of a base failure. Each failure exit leaves m_segmentsById
// empty.
CommandResult CVCARedStop::Reset() {
    CommandResult base = AVCATripwire::Reset();
    const auto fail = [this](const char* message) {
        m_segmentsById.clear();
        return ApiFailure(message);
    };
    if (!config.Center.value && !config.ShadowFilter.value) return fail("Red stop detector requires shadow information.");
    if (!Succeeded(base)) {
        m_segmentsById.clear();
        return base;
    }
    m_segmentsById.clear();
    if (config.ForbiddenLines.Empty()) return fail("There must be at least one forbidden line configured!");
    // try_emplace keeps the first line when an ID occurs twice. The map holds pointers into
    // config.ForbiddenLines, so a change to that list calls for another Reset.
    for (std::size_t i = 0; i < config.ForbiddenLines.Count(); ++i)
        m_segmentsById.try_emplace(config.ForbiddenLines[i].ID.value, &config.ForbiddenLines[i]);
    // An ID mismatch is held back until all lights have been looked at, so an empty ID list in a
    // later light is reported in its place. With three forbidden lines, two known IDs pass, while
    // a list of three fails.
    const char* failure = nullptr;
    auto& lights = config.TrafficLightConfiguration.AdditionalLightConfigurations;
    for (std::size_t k = 0; k < lights.Count(); ++k) {
        CAdditionalLightConfiguration& light = lights[k];
        light.AllowedIDs.MarkSet();
        const auto& ids = light.AllowedIDs.value;
        if (ids.empty()) return fail("The additional traffic lights have to contain at least one allowed segment!");
        // A green that releases every forbidden line is no arrow.
        for (signed char id : ids)
            if (!m_segmentsById.contains(id) || ids.size() == config.ForbiddenLines.Count()) {
                failure = "Additional traffic lighs segment ID mismatch!";
                break;
            }
    }
    if (failure) return fail(failure);
    if (m_configuration.Find(tk::TrafficLightConfiguration) < 0) return fail("Traffic light must be configured!");
    m_trafficLightStatus.LightComponents.Reset();
    m_trafficLightStatus.LightComponents.MarkSet();
    m_litSignature = 0;
    // The failure is returned only after the alarm direction has been derived, so AlarmDirection
    // is updated even when the model could not be laid.
    failure = BuildModel();

    // The alarm direction follows the stop lines' geometry.
    const auto& lines = config.Lines;
    const int64_t dx = int64_t{lines[lines.Count() - 1].X1.value} - lines[0].X0.value;
    const int64_t dy = int64_t{lines[lines.Count() - 1].Y1.value} - lines[0].Y0.value;
    // Scales dy so that a nearly level line counts as level; the + 1 keeps the divisor above zero.
    // With dx = 1000, v is 41: dy = 30 gives q = 0 and Both, dy = 50 gives 1 and RightToLeft, dy =
    // -500 gives -12 and LeftToRight.
    const int64_t v = std::max(std::llabs(dx), std::llabs(dy)) / 25 + 1;
    const int64_t q = dy / v;
    static_cast<CEnumeration<CrossDirection::Enum>&>(config.AlarmDirection) =
        q > 0 ? CrossDirection::RightToLeft : q < 0 ? CrossDirection::LeftToRight : CrossDirection::Both;
    config.AlarmDirection.MarkSet();
    if (failure) return fail(failure);
    return ApiSuccess();
}

int32_t CVCARedStop::AdditionalLightTypeOfPhase(int32_t phase) {
    switch (phase) {
        case 16: return 2;
        case 32: return 4;
        case 64: return 8;
        case 0: VcaLog(1, kRedStopSource, 275, " UNKNOWN STATE 1"); return 0;
        default: return 0;
    }
}

// Returns the first configured light whose type belongs to the phase. Null for main phases,
// unknown phases and unconfigured arrows; Allows reads that as no segment released.
const CAdditionalLightConfiguration* CVCARedStop::GetAdditionalLight(int32_t phase) const {
    if (phase == 0 || phase == 128) {
        VcaLog(1, kRedStopSource, 301, "Get light config to UNKNOWN ");
        return nullptr;
    }
    if (phase != 16 && phase != 32 && phase != 64) return nullptr;
    const int32_t type = AdditionalLightTypeOfPhase(phase);
    const auto& lights = config.TrafficLightConfiguration.AdditionalLightConfigurations;
    for (std::size_t k = 0; k < lights.Count(); ++k)
        if (lights[k].Type.Value() == type) return &lights[k];
    return nullptr;
}

// Gives the phase in force at time t, or 0 if it is unknown. It can be asked about past times,
// which MakeEvent does for the moment of a crossing.
int32_t CVCARedStop::PhaseAt(int64_t t) const {
    if (!m_model) return 0;
    const CLightStateTracker& s = m_model->GetStateTracker();
    const PhaseHistory& main = s.GetMainHistory();
    // A main entry newer than the start of the unknown span overrides that span. Without this test
    // the phase could stay 0 for good, because Process clears m_undeterminedSince only after a
    // nonzero phase has come back from here.
    if (m_undeterminedSince != -1 && m_undeterminedSince <= t && (main.empty() || m_undeterminedSince > main.rbegin()->first))
        return 0;
    // Before the first entry nothing was known.
    const auto e = AtOrBefore(main, t);
    const int32_t phase = e == main.end() ? 0 : e->second.phase;
    const PhaseHistory& additional = s.GetAdditionalHistory();
    const auto a = AtOrBefore(additional, t);
    // A lit arrow replaces the main phase: Stop together with additional phase 32 gives 32.
    // RedOrange is kept, since it lets the figure pass whatever the arrow shows.
    if (a != additional.end() && (a->second.phase == 16 || a->second.phase == 32 || a->second.phase == 64))
        return phase == MainPhase::RedOrange ? phase : a->second.phase;
    return phase;
}

// Finds when the red and orange that apply at t began. Times that cannot be determined keep their
// default value, and an unknown phase yields neither.
CVCARedStop::TPhaseStarts CVCARedStop::GetPhaseStartTimes(int64_t t) const {
    TPhaseStarts starts;
    if (!m_model) return starts;
    const CLightStateTracker& s = m_model->GetStateTracker();
    const PhaseHistory& main = s.GetMainHistory();
    if (m_undeterminedSince != -1 && m_undeterminedSince <= t && (main.empty() || m_undeterminedSince > main.rbegin()->first))
        return starts;
    const auto e = AtOrBefore(main, t);
    if (e == main.end()) return starts;
    switch (e->second.phase) {
        case MainPhase::Go:
        case MainPhase::RedOrange: VcaLog(1, kRedStopSource, 355, "Nem szabadna ilyennek lenni"); return starts;
        case MainPhase::Orange: starts.orange = ToUtcItem(e->second.times.time1); return starts;
        case MainPhase::Stop: {
            const PhaseHistory& additional = s.GetAdditionalHistory();
            // Walks back from t to the latest entry with phase 128, stopping at the oldest entry
            // if there is none. It counts only if it is later than the main red: with Stop at
            // 1000, an arrow at 1500 and 128 at 1800, a query at 2000 reports red from 1800 and no
            // orange.
            auto a = AtOrBefore(additional, t);
            if (a != additional.end())
                while (a->second.phase != 128 && a != additional.begin()) --a;
            if (a != additional.end() && a->second.phase == 128 && a->second.times.time1 > e->second.times.time1) {
                // Red began when the arrow went out.
                starts.red = ToUtcItem(a->second.times.time1);
                return starts;
            }
            starts.red = ToUtcItem(e->second.times.time1);
            // Orange is reported only when it came directly before this red.
            if (e != main.begin() && std::prev(e)->second.phase == MainPhase::Orange)
                starts.orange = ToUtcItem(std::prev(e)->second.times.time1);
            return starts;
        }
        default: return starts;
    }
}

// Tests the figure's last step, from its previous to its current position, against the lines in
// configured order. Returns the ID of the first line hit, or -1 for no hit or a track without a
// position.
int8_t CVCARedStop::FindCrossedForbiddenLine(TEventDescriptorEntry& entry) const {
    const auto& lines = config.ForbiddenLines;
    if (lines.Empty() || !entry.track.valid) return -1;
    const TTrack& tr = entry.track;
    for (std::size_t i = 0; i < lines.Count(); ++i) {
        const CLineWithIDConfiguration& l = lines[i];
        const int64_t p0x = l.X0.value, p0y = l.Y0.value, p1x = l.X1.value, p1y = l.Y1.value;
        // The step crosses when its ends lie on different sides of the line and the line's ends
        // lie on different sides of the step. For the line (0,0)-(10,0) and a step from (5,-5) to
        // (5,5), sa is false, sb true, s0 true and s1 false: a crossing with bit 1. The opposite
        // step gives bit 2.
        const bool sa = Positive(tr.prevX, tr.prevY, p0x, p0y, p1x, p1y);
        const bool sb = Positive(tr.curX, tr.curY, p0x, p0y, p1x, p1y);
        const bool s0 = Positive(tr.prevX, tr.prevY, tr.curX, tr.curY, p0x, p0y);
        const bool s1 = Positive(tr.prevX, tr.prevY, tr.curX, tr.curY, p1x, p1y);
        const uint32_t bits = sa != sb && s0 != s1 ? (sa ? 2u : 1u) : 0u;
        entry.track.crossing |= bits;
        if (entry.track.crossing != 0) {
            // The set stores the position in the list, while the return value is the configured
            // ID.
            entry.crossedLines.insert(static_cast<uint8_t>(i));
            return l.ID.value;
        }
    }
    return -1;
}

// Rebuilds the published lamp list from the model. While the model has not learnt the light, the
// list is published empty, so no outdated lamp remains.
void CVCARedStop::WriteLightComponents(bool learnt) {
    auto& list = m_trafficLightStatus.LightComponents;
    list.Reset();
    list.MarkSet();
    if (!learnt || !m_model) return;
    const int64_t w = m_imageCache ? m_imageCache->GetLevelImage(0).width : 0;
    for (const auto& p : m_model->GetStateTracker().GetPositions()) {
        if (p.code == 0) continue;
        CVCARedStopLightPositionDescriptor& d = list.Add();
        // The additional greens have no name of their own: a neutral white lamp rather than
        // the red one a display would draw for an unknown type.
        const bool named = p.code == 1 || p.code == 2 || p.code == 4 || p.code == 8 || p.code == 16 || p.code == 32;
        d.Type = static_cast<TLD_LIGHTCOMPONENT_TYPE::Enum>(named ? p.code : int32_t{TLD_LIGHTCOMPONENT_TYPE::RailwayWhite});
        d.State.value = p.lit;
        d.X.value = ToVirtual(w, p.x);
        d.Y.value = ToVirtual(w, p.y);
    }
}

// Clears the time and descriptor held by the state. MakeEvent can still queue the crossing
// afterwards, because the entry holds its own pointer to the descriptor.
void CVCARedStop::Close(const FigureStatePtr& state) { state->SetState(kClosed, CTimestampSet{}, nullptr); }

// Compares pointers, not contents, so the same descriptor object is queued once.
void CVCARedStop::AddPending(const RedStopDescriptorPtr& descriptor, int8_t segment) {
    for (const auto& [d, s] : m_pending)
        if (d == descriptor) return;
    m_pending.emplace_back(descriptor, segment);
}

// Builds a new descriptor with the old ID, appearance and trigger time but the given red and
// orange times. The source is left unchanged for whoever still holds it.
RedStopDescriptorPtr CVCARedStop::Redate(const CVCATrackerEventDescriptor& from, const TPhaseStarts& starts) const {
    auto d = std::make_shared<CVCARedStopEventDescriptor>();
    d->ID.value = from.ID.value;
    d->FigureAppearanceTimestamp.value = from.FigureAppearanceTimestamp.value;
    d->EventTriggerTime.value = from.EventTriggerTime.value;
    d->RedTimestamp.value = starts.red;
    d->OrangeTimestamp.value = starts.orange;
    return d;
}

void CVCARedStop::Signal(TEventDescriptorEntry& entry, const FigureStatePtr& state) {
    // The state has to take the descriptor first, because the signal below is sent with
    // state->descriptor.
    state->SetState(CFigureProcessState::kSignalled, entry.crossingTime, entry.descriptor);
    m_owner->SendTrackerSignal(kTrackerEventCode, state->descriptor);
}

CommandResult CVCARedStop::Process(CData& status, bool& alarm) {
    if (!m_model) return ApiFailure("Traffic light detector uninitialized!");
    // A picture of another size than the grids were laid for (the first frame, or a new
    // stream) gets a model laid anew: the grids are never read outside the picture.
    if (m_imageCache && !(m_imageCache->GetLevelImage(0) == m_modelSize)) {
        if (const char* failure = BuildModel()) return ApiFailure(failure);
        if (!m_model) return ApiFailure("Traffic light detector uninitialized!");
        WriteLightComponents(false);
    }
    const CTimestampSet times = m_imageCache ? m_imageCache->GetInfo() : CTimestampSet{};
    const int64_t t = times.time0;
    // Has to run before the learnt flag, lamp positions and phase are read, so that they describe
    // the current picture.
    m_model->ProcessFrame();
    const CLightStateTracker& lights = m_model->GetStateTracker();
    const bool learnt = lights.IsLearnt();
    // The sum of the lit codes serves as a signature of the lamps. The codes used here are
    // distinct powers of two, so lit lamps 1 and 64 give 65, which no other pair gives; the list
    // is rewritten only when this changes or nothing is learnt.
    int32_t sum = 0, phase = 0;
    if (learnt) {
        if (m_owner->GetDetectorState() == DetectorState::dsInit) m_owner->SetStateNormal();
        for (const auto& p : lights.GetPositions())
            if (p.lit) sum += p.code;
        phase = PhaseAt(t);
    } else if (m_owner->GetDetectorState() == DetectorState::dsNormal) {
        m_owner->SetStateInit();
    }
    if (sum != m_litSignature || !learnt) {
        m_litSignature = sum;
        WriteLightComponents(learnt);
    }
    // Forgets figures already closed, so that the loops below no longer touch their entries.
    for (const FigureStatePtr& closed : m_closedStates) m_entries.erase(closed->figureId);

    // m_pending has two uses. While the last phase is 0 it holds crossings awaiting a decision;
    // once a phase is known it holds the signals sent below, which are restored on the next call.
    // This must therefore come before the list is refilled.
    if (m_lastPhase != 0 && !m_pending.empty()) {
        for (const auto& [d, s] : m_pending) m_owner->SendTrackerRestore(kTrackerEventCode, d);
        m_pending.clear();
    }
    if (phase != m_lastPhase) {
        if (phase == 0) {
            if (m_undeterminedSince == -1)
                m_undeterminedSince = t;
            else
                VcaLog(1, kRedStopSource, 603, "ilyen nincs 1");
        } else if (m_undeterminedSince != -1) {
            if (phase == MainPhase::Go || phase == MainPhase::RedOrange) {
                // The light allowed passing after all: the waiting crossings were no violation.
                for (const auto& [id, entry] : m_entries)
                    if (entry.phaseAtCrossing == 0)
                        if (auto it = m_figureStates.find(id); it != m_figureStates.end()) Close(it->second);
                m_pending.clear();
            } else {
                const TPhaseStarts starts = GetPhaseStartTimes(t);
                for (auto& [id, entry] : m_entries) {
                    if (entry.phaseAtCrossing != 0) continue;
                    // The entry restarts with the phase now found in place of the unknown one. Its
                    // track, segment and crossed lines fall back to their defaults, so the
                    // figure's path is followed afresh from its next position.
                    TEventDescriptorEntry fresh;
                    fresh.figureId = id;
                    fresh.crossingTime = entry.crossingTime;
                    fresh.phaseAtCrossing = phase;
                    fresh.descriptor = entry.descriptor ? Redate(*entry.descriptor, starts) : nullptr;
                    entry = std::move(fresh);
                }
                const CAdditionalLightConfiguration* light = GetAdditionalLight(phase);
                std::vector<std::pair<RedStopDescriptorPtr, int8_t>> signalled;
                for (const auto& [d, s] : m_pending) {
                    // Crossings released by the arrow are dropped without a signal. If phase 32 is
                    // found and its light lists segment 3, a crossing waiting on 3 vanishes while
                    // one on 5 is signalled.
                    if (Allows(light, s)) continue;
                    RedStopDescriptorPtr redated = Redate(*d, starts);
                    m_owner->SendTrackerSignal(kTrackerEventCode, redated);
                    signalled.emplace_back(std::move(redated), int8_t{-1});
                }
                // Kept so that the next call can send the matching restores; the segment is no
                // longer needed and is set to -1.
                m_pending = std::move(signalled);
            }
            m_undeterminedSince = -1;
        }
        m_lastPhase = phase;
    }

    // Runs after the phase change is settled, so that any hook called from the base sees the
    // current m_undeterminedSince and entries.
    CommandResult base = AVCATripwire::Process(status, alarm);
    if (Succeeded(base)) status.AddData(tk::TrafficLight)->Append(m_trafficLightStatus.ToCData());
    return base;
}

void CVCARedStop::ResetBoxPath(int64_t figureId) {
    AVCATripwire::ResetBoxPath(figureId);
    // The entry goes with the path; otherwise a later crossing by the same figure would reuse the
    // old time, phase and track.
    m_entries.erase(figureId);
}

void CVCARedStop::OnCrossing(CBoxPath& path, uint32_t directions, const FigureStatePtr& state,
                             const CTrackerStateFigure& figure) {
    TriggerOnCrossing(path, directions, state, figure);
}

// Advances one figure by a step. An armed figure gets an entry and is followed until it hits a
// forbidden line; one waiting for the filter is decided as soon as AcceptsFigure agrees. Other
// states are left alone.
void CVCARedStop::MakeEvent(const CTrackerStateFigure& figure, const FigureStatePtr& state) {
    if (!figure.history || !m_model) return;
    const CFigureHistory& history = *figure.history;
    const CLightStateTracker& lights = m_model->GetStateTracker();
    if (state->state == CFigureProcessState::kWaitingForFilter) {
        if (!AcceptsFigure(figure)) return;
        const auto it = m_entries.find(state->figureId);
        if (it == m_entries.end()) {
            std::fprintf(stderr, "------------> ASSERTION FAILED at %s:%d : %s is false!\n", kRedStopSource, 498,
                         "currEventDescriptorIt != eventDescriptors_.cend()");
            return;
        }
        TEventDescriptorEntry& entry = it->second;
        // If the crossing falls in a span that is still unknown, the decision is left to Process
        // through m_pending.
        if (m_undeterminedSince != -1 && entry.crossingTime.time0 >= m_undeterminedSince && lights.IsLearnt()) {
            Close(state);
            AddPending(entry.descriptor, entry.segmentId);
            return;
        }
        Signal(entry, state);
        return;
    }
    if (state->state != CFigureProcessState::kArmed) return;
    auto it = m_entries.find(state->figureId);
    if (it == m_entries.end()) {
        // Phase and red times are taken at the moment of the crossing, not now, since the light
        // may have changed before the figure reaches a forbidden line.
        const CTimestampSet crossing = history.GetItem(static_cast<int32_t>(state->historyIndex)).times;
        const int32_t phase =
            !lights.GetMainHistory().empty() && (m_undeterminedSince == -1 || crossing.time0 < m_undeterminedSince)
                ? PhaseAt(crossing.time0)
                : 0;
        // An unknown phase 0 is not closed here: the figure is still followed and judged once the
        // phase is known.
        if (!lights.IsLearnt() || phase == MainPhase::Go || phase == MainPhase::RedOrange) {
            Close(state);
            return;
        }
        auto descriptor = std::make_shared<CVCARedStopEventDescriptor>();
        descriptor->ID.value = state->figureId;
        descriptor->FigureAppearanceTimestamp.value = ToUtcItem(history.GetFirstItem().times.time1);
        descriptor->EventTriggerTime.value = ToUtcItem(crossing.time1);
        const TPhaseStarts starts = GetPhaseStartTimes(crossing.time0);
        descriptor->RedTimestamp.value = starts.red;
        descriptor->OrangeTimestamp.value = starts.orange;
        TEventDescriptorEntry entry;
        entry.figureId = state->figureId;
        entry.crossingTime = crossing;
        entry.phaseAtCrossing = phase;
        entry.descriptor = std::move(descriptor);
        it = m_entries.emplace(state->figureId, std::move(entry)).first;
    }
    TEventDescriptorEntry& entry = it->second;
    // The newest box centre in virtual units.
    const auto trackerState = CurrentTrackerState();
    // The division by 16 shows that history centres are counted in steps of 16 pixels. At width
    // 1920, c is 120 and a centre of 60 becomes 8192 virtual units. Widths below 16 give 0 and
    // leave before the division.
    const int64_t c = trackerState ? static_cast<uint32_t>(trackerState->width) / 16u : 0;
    if (c <= 0) return;
    const CFigureHistoryItem last = history.GetLastItem();
    const int32_t px = static_cast<int32_t>((last.cx * int64_t{16384} + c / 2) / c);
    const int32_t py = static_cast<int32_t>((last.cy * int64_t{16384} + c / 2) / c);
    TTrack& tr = entry.track;
    // The first position is stored as both ends of the step. A step of zero length has both ends
    // on the same side of a line, so it cannot cross one.
    if (!tr.valid) {
        tr.valid = true;
        tr.prevX = tr.curX = px, tr.prevY = tr.curY = py;
    } else {
        tr.prevX = tr.curX, tr.prevY = tr.curY;
        tr.curX = px, tr.curY = py;
    }
    const int8_t id = FindCrossedForbiddenLine(entry);
    if (id == -1) return;
    // Saved because the waiting branch above makes no line search of its own and needs the segment
    // for AddPending.
    entry.segmentId = id;
    if (!AcceptsFigure(figure)) {
        state->SetState(CFigureProcessState::kWaitingForFilter, entry.crossingTime, state->descriptor);
        return;
    }
    // Only figures already accepted by the filter get this far, so none that it still holds back
    // is queued here.
    if (entry.phaseAtCrossing == 0) {
        Close(state);
        AddPending(entry.descriptor, id);
        return;
    }
    // An arrow excuses only the segments it lists; without a matching light the crossing goes on
    // to be signalled.
    if (Allows(GetAdditionalLight(entry.phaseAtCrossing), id)) {
        Close(state);
        return;
    }
    Signal(entry, state);
}

}  // namespace kwlib
