/*
 * Turns a tracker's data tree into figures, keeps a path per object across frames, and lets rules
 * reuse the same objects with alarm colours. A payload object parses the tree at construction, and
 * the motion info exposes it through IKWQuillonTrackerInfo, the interface by which the detector
 * and the rules reach it. The detector's UpDate feeds each new record into FPaths, which carries
 * on from one record to the next. Mouse handling changes the selection on the figures held by
 * those paths, and Draw copies it onto the current record's figures before they are painted.
 */
#include "sdk/visual/analytics/KWQuillonTracker.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "clientcommon/media/KWVideoFrame.h"
#include "platform/WinClock.h"
#include "sdk/visual/analytics/KWAnalyticsCanvas.h"
#include "sdk/visual/analytics/KWRenderingData.h"
#include "sdk/visual/overlay/KWPolygonPath.h"
#include "sdk/visual/render/KWDirectX.h"
#include "sdk/visual/render/KWDisplayUtils.h"

namespace kw::visual {

namespace {

constexpr const char* kFigureIDKey = "Figure_Id";


// A text item as text whichever of the two string types carries it.
std::string ReadAnyText(const IKWDataPtr& AData, std::string_view AName, std::string_view ADefault) {
    if (!AData->Exists(AName)) return std::string(ADefault);
    switch (AData->GetDataTypeByName(AName)) {
        case dtText: return AData->ReadText(AName, ADefault);
        case dtString: return AData->ReadString(AName, ADefault);
        // An item of any other type, such as a number, counts as missing and yields the default.
        default: return std::string(ADefault);
    }
}

}  // namespace

// ---- Payload

TKWQuillonTrackerInfoData::TKWQuillonTrackerInfoData(const IKWDataPtr& AData, TKWTrackerFigureFactory ACreateFigure)
    : TKWQuillonMotionInfoData(AData), CreateFigure(ACreateFigure) {
    if (!AData) return;
    FOSD = ReadAnyText(AData, "Status", "");
    // The same item is read twice because the fallbacks differ: without a usable "Status" the
    // on-screen text stays empty while the status becomes "Disabled". With no data at all, the
    // return above skips both assignments.
    FStatus = ReadAnyText(AData, "Status", "Disabled");
    LoadFigures(FindKWData(AData, "Figures"), CreateFigure);
    // Null entries are skipped, so an index into FSplits can be lower than the entry's index in
    // the tree. The IDs stay 64 bits wide here and are narrowed only in GetSplit.
    if (const IKWDataPtr splits = FindKWData(AData, "Splits"))
        for (int32_t i = 0; i < splits->GetCount(); ++i)
            if (const IKWDataPtr s = KWDataAt(splits, i)) FSplits.emplace_back(s->ReadInt64("From", 0), s->ReadInt64("To", 0));
    FAreas = LoadMaskFromArrayKWData(FindKWData(AData, "Masks"));
    FDebugImages = FindKWData(AData, "DebugImages");
    // The loop condition stops at the first match. Each pass overwrites the flag, so without that
    // stop a later feature with another name would reset it to false. The type test comes first,
    // so entries that are not dtString are never read as strings.
    if (const IKWDataPtr features = FindKWData(AData, "Features"))
        for (int32_t i = 0; i < features->GetCount() && !FDeleteUntrackedFiguresAfterDisapper; ++i)
            FDeleteUntrackedFiguresAfterDisapper = features->GetDataTypeByIndex(i) == dtString &&
                                                   features->ReadString(i) == "DeleteUntrackedFiguresAfterDisappear";
}

// ---- Motion info

TKWQuillonTrackerInfo::TKWQuillonTrackerInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame,
                                             TKWTrackerFigureFactory ACreateFigure, bool AReadOSD)
    : TKWTrackerInfoOf(AData, ASourceVideoFrame, AReadOSD), FPayload(FindKWData(AData, "Data"), ACreateFigure) {
    // Until UpdateSettings runs, figures are drawn without the colours and object type options;
    // the settings can switch both back on.
    FFigureRenderOptions.Exclude(TKWRenderFigureOption::rfoColors);
    FFigureRenderOptions.Exclude(TKWRenderFigureOption::rfoObjectType);
}

void TKWQuillonTrackerInfo::UpdateSettings(TKWBaseDisplayDetectorSettings* ASettings) {
    // The cast yields null both for a null pointer and for settings of another detector, and in
    // either case the record keeps its current options.
    auto* s = dynamic_cast<TKWQuillonTrackerDisplayDetectorSettings*>(ASettings);
    if (!s) return;
    FShowOSD = s->ShowOSD;
    FShowMask = s->ShowMask;
    FShowUntrackedFigures = s->ShowUntrackedObjects;
    SetRenderFigureOption(TKWRenderFigureOption::rfoObjectType, s->ShowObjectType);
    SetRenderFigureOption(TKWRenderFigureOption::rfoConfidence, s->ShowConfidence);
    SetRenderFigureOption(TKWRenderFigureOption::rfoColors, s->ShowColors);
    // The state colours are pushed into the figures themselves, so they reach only figures that
    // already exist in this record. A new record needs its own UpdateSettings call.
    for (const auto& f : FPayload.FFigures) f->SetStateColors(s->FigureColors);
}

// Goes through the factory given to the constructor, so a derived tracker gets its own figure
// class here too. The detector relies on this when it asks for blank figures for its paths.
std::unique_ptr<TKWFigure> TKWQuillonTrackerInfo::CreateFigure(const IKWDataPtr& AData) {
    return FPayload.CreateFigure(AData, kFigureIDKey);
}

void TKWQuillonTrackerInfo::GetSplit(int32_t AIndex, int32_t& AFromID, int32_t& AToID) {
    // The range is tested while the index is still signed; cast to size_t first, -1 would become a
    // huge positive index.
    if (AIndex < 0 || AIndex >= GetSplitCount()) throw std::out_of_range("Argument out of range");
    AFromID = LowID32(FPayload.FSplits[size_t(AIndex)].first);
    AToID = LowID32(FPayload.FSplits[size_t(AIndex)].second);
}

void TKWQuillonTrackerInfo::DrawMatchedFigures(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData,
                                               bool AShowUntrackedFigures) {
    RenderFigures(FigurePointers(FPayload.FFigures), ADirectX, ARenderData, FFigureRenderOptions, AShowUntrackedFigures);
}

// ---- Settings

IKWDataPtr TKWQuillonTrackerDisplayDetectorSettings::SaveToKWData() {
    IKWDataPtr data = TKWQuillonDisplayDetectorSettings::SaveToKWData();
    data->WriteBoolean("ShowOSD", ShowOSD);
    data->WriteBoolean("ShowMask", ShowMask);
    data->WriteBoolean("ShowPaths", ShowPaths);
    data->WriteBoolean("ShowColors", ShowColors);
    data->WriteBoolean("ShowObjectType", ShowObjectType);
    data->WriteBoolean("ShowConfidence", ShowConfidence);
    data->WriteBoolean("ShowUntrackedObjects", ShowUntrackedObjects);
    WriteFigureColorSettings(data, FigureColors, OverridePathColor);
    return data;
}

void TKWQuillonTrackerDisplayDetectorSettings::LoadFromKWData(const IKWDataPtr& AData) {
    TKWQuillonDisplayDetectorSettings::LoadFromKWData(AData);
    // An empty tree stands in for null, so the reads below need no null checks and each option
    // takes its default. The keys must stay identical to those in SaveToKWData, or a saved option
    // would silently load as its default.
    const IKWDataPtr d = AData ? AData : CreateKWData();
    ShowOSD = d->ReadBoolean("ShowOSD", false);
    ShowMask = d->ReadBoolean("ShowMask", true);
    ShowPaths = d->ReadBoolean("ShowPaths", true);
    ShowColors = d->ReadBoolean("ShowColors", false);
    ShowObjectType = d->ReadBoolean("ShowObjectType", true);
    ShowConfidence = d->ReadBoolean("ShowConfidence", false);
    ShowUntrackedObjects = d->ReadBoolean("ShowUntrackedObjects", false);
    ReadFigureColorSettings(d, FigureColors, OverridePathColor);
}

// ---- Display detector

void TKWQuillonTrackerDisplayDetector::UpDate(const IKWMotionInfoPtr& AMotionInfo, int32_t ASourceSurface) {
    TKWQuillonDisplayDetector::UpDate(AMotionInfo, ASourceSurface);
    const IPtr<IKWQuillonTrackerInfo> info = AMotionInfo ? AMotionInfo.Query<IKWQuillonTrackerInfo>() : nullptr;
    // A null record, or one without the tracker interface, ends here: no path is swept, split or
    // extended.
    if (!info) return;
    // A path goes when its grace period has run out, or at once when it is untracked and the
    // record carries the delete feature.
    SweepPaths(*info, [&](const TKWTrackerFigurePath& APath, uint32_t ANow) {
        return (!APath.Tracked() && info->GetDeleteUntrackedFiguresAfterDisapper()) || APath.NeedToDelete(ANow, PathGraceMSec);
    });
    // Splits are handled before the figures are followed, so the new ID already owns the old path
    // when its figure extends it. For a split from 7 to 12, path 12 is created if needed, takes
    // over the content of path 7, and is then continued by figure 12 below. A split with a
    // negative ID or an unknown source is skipped.
    for (int32_t s = 0; s < info->GetSplitCount(); ++s) {
        int32_t from = 0, to = 0;
        info->GetSplit(s, from, to);
        const TKWTrackerFigurePath* source = from < 0 || to < 0 ? nullptr : PathOf(from);
        if (!source) continue;
        TKWTrackerFigurePath* target = PathOf(to);
        // The blank figure comes from the record's own factory, so the path holds the figure class
        // that the tracker uses.
        if (!target) target = &FPaths.Add(std::make_unique<TKWTrackerFigurePath>(to, info->CreateFigure(CreateKWData())));
        target->Assign(*source);
    }
    for (int32_t i = 0; i < info->GetFigureCount(); ++i) {
        TKWFigure* figure = info->GetFigureByIndex(i);
        if (figure && figure->ID() > GetFigureIDFromIgnorePath())
            FPaths.Follow(*figure, PathWidth, [&] { return info->CreateFigure(CreateKWData()); });
    }
}

void TKWQuillonTrackerDisplayDetector::Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData,
                                            TKWBaseDisplayDetectorSettings* ASettings) {
    auto* settings = dynamic_cast<TKWQuillonTrackerDisplayDetectorSettings*>(ASettings);
    const IPtr<IKWQuillonTrackerInfo> info = FMotionInfo ? FMotionInfo.Query<IKWQuillonTrackerInfo>() : nullptr;
    // Without settings of the expected type the paths are drawn, in the detector's own override
    // colour.
    if (!settings || settings->ShowPaths) {
        // the host's path colour, else the one the detector was given
        FPaths.DrawTracked(ADirectX, ARenderData, settings && settings->OverridePathColor ? settings->OverridePathColor : OverridePathColor);
        // the object's box shows the selection its path keeps
        for (const auto& path : FPaths.Items())
            if (TKWFigure* figure = info ? info->GetFigureByID(LowID32(path->ID())) : nullptr)
                figure->SetSelected(path->LastFigure()->Selected());
    }
    // This must come last: the base call paints the record's figures, which need the selection
    // copied above.
    TKWQuillonDisplayDetector::Draw(ADirectX, ARenderData, ASettings);
}

TKWFigure* TKWQuillonTrackerDisplayDetector::GetSelectedFigure() const {
    // Reads the flags of the record's figures, not those of the paths. A selection made with the
    // mouse therefore shows up here only after Draw has copied it over.
    const IPtr<IKWQuillonTrackerInfo> info = FMotionInfo ? FMotionInfo.Query<IKWQuillonTrackerInfo>() : nullptr;
    for (int32_t i = 0; info && i < info->GetFigureCount(); ++i)
        if (TKWFigure* f = info->GetFigureByIndex(i); f && f->Selected()) return f;
    return nullptr;
}

void TKWQuillonTrackerDisplayDetector::OnMouseMove(const TKWMotionInfoRenderingData& ARenderData, TShiftState,
                                                   bool& ARepaintNeeded) {
    ARepaintNeeded = false;
    // An existing selection has priority: its figure sees the pointer first, and if it stays
    // selected no other figure is tried. This keeps the selection from jumping between overlapping
    // objects as the pointer moves.
    for (const auto& path : FPaths.Items()) {
        TKWFigure* last = path->LastFigure();
        if (!last || !last->Selected()) continue;
        if (last->OnMouseMove(ARenderData)) ARepaintNeeded = true;
        if (last->Selected()) return;
        break;
    }
    bool found = false;
    for (const auto& path : FPaths.Items()) {
        TKWFigure* last = path->LastFigure();
        if (!path->InFrame() || !last) continue;
        // Once one figure has taken the selection, the remaining ones in the frame are cleared,
        // and a repaint is requested only if that changes something.
        if (found) {
            if (last->Selected()) ARepaintNeeded = true;
            last->SetSelected(false);
            continue;
        }
        if (last->OnMouseMove(ARenderData)) ARepaintNeeded = true;
        found = last->Selected();
    }
}

bool TKWQuillonTrackerDisplayDetector::OnMouseClick(const TKWMotionInfoRenderingData& ARenderData, TShiftState AShift,
                                                    bool& ARepaintNeeded) {
    // Holds raw pointers to paths owned by FPaths, which a later UpDate may delete. The list is
    // therefore rebuilt on every click and must not be used between clicks.
    FSelectionList.clear();
    for (const auto& path : FPaths.Items())
        if (path->LastFigure() && path->LastFigure()->IsSelected(ARenderData)) FSelectionList.push_back(path.get());
    // Settles which figure is selected before the cycling step. With A and B under the pointer and
    // A selected by this call, the loop below moves the selection on to B.
    OnMouseMove(ARenderData, AShift, ARepaintNeeded);
    bool result = false;
    for (size_t i = 0; i < FSelectionList.size(); ++i) {
        if (!FSelectionList[i]->LastFigure()->Selected()) continue;
        FSelectionList[i]->LastFigure()->SetSelected(false);
        // The modulo wraps the cycle: with three candidates and the last one selected, (2 + 1) % 3
        // = 0 returns to the first. A lone candidate is deselected and then selected again.
        TKWFigure* next = FSelectionList[(i + 1) % FSelectionList.size()]->LastFigure();
        next->SetSelected(true);
        result = true;
        // Without this break the next pass would find the newly selected figure and push the
        // selection further along the list.
        break;
    }
    ARepaintNeeded = result;
    return result;
}

uint32_t TKWHikvisionFigure::GetColor() const {
    // The untracked state wins over selection, so a selected but untracked object keeps the
    // non-tracked colour.
    if (!FTracked) return FStateColors.NonTracked;
    return FSelected ? FStateColors.StoppedVisible : FStateColors.Tracked;
}

namespace {
std::unique_ptr<TKWFigure> CreateHikvisionFigure(const IKWDataPtr& AData, const std::string& AIDName) {
    return std::make_unique<TKWHikvisionFigure>(AData, AIDName);
}
}  // namespace

// Reuses the whole tracker record, changing only the figure factory and passing false for
// AReadOSD.
TKWHikvisionTrackerInfo::TKWHikvisionTrackerInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWQuillonTrackerInfo(AData, ASourceVideoFrame, CreateHikvisionFigure, false) {}

void TKWHikvisionTrackerDisplayDetector::OnMouseMove(const TKWMotionInfoRenderingData& ARenderData, TShiftState AShift,
                                                     bool& ARepaintNeeded) {
    // The render data arrives as const, so the pointer position is changed in a copy.
    TKWMotionInfoRenderingData copy = ARenderData;
    // without Alt a moving pointer drops a selection rather than making one
    if (!(AShift & ssAlt)) copy.FMousePos = {-1, -1};
    TKWQuillonTrackerDisplayDetector::OnMouseMove(copy, AShift, ARepaintNeeded);
}

bool TKWHikvisionTrackerDisplayDetector::OnMouseClick(const TKWMotionInfoRenderingData& ARenderData, TShiftState AShift,
                                                      bool& ARepaintNeeded) {
    if (!(AShift & ssAlt)) return false;
    // AShift is passed on because the base click calls the virtual OnMouseMove, which lands in the
    // override above and checks Alt again; without it the pointer position would be replaced
    // there.
    return TKWQuillonTrackerDisplayDetector::OnMouseClick(ARenderData, AShift, ARepaintNeeded);
}

// ---- Tracker-based rules

TKWQuillonFigure::TKWQuillonFigure(const TKWFigure& ABase, const IKWDataPtr& AData) : TKWFigure(nullptr, kFigureIDKey) {
    // The base is built without data and then filled from the tracker's figure. With no AData the
    // object remains that copy, without alarm colouring.
    Assign(ABase);
    if (!AData) return;
    FType = AData->ReadString("ObjectType", "");
    FAlarmPercent = AData->ReadDouble("AlarmPercent", 0);
    FOldAlarmPercent = float(FAlarmPercent);
    if (const IKWDataPtr speed = FindKWData(AData, "SpeedVector2d")) {
        FHasDir = true;
        FDir = ConvertVirtualToScreen({speed->ReadInteger("X", 0), speed->ReadInteger("Y", 0)}, 320);
    }
    // Must follow the reading of "AlarmPercent", since the blend uses FAlarmPercent.
    // UpdateSettings later replaces these default colours with the host's.
    SetAlarmColors(ALARM_SCALE_GREEN, ALARM_SCALE_RED);
}

void TKWQuillonFigure::SetAlarmColors(uint32_t ANonAlarmed, uint32_t AAlarmed) {
    FColor = AlarmScaleBlend(ANonAlarmed, AAlarmed, FAlarmPercent);
}

void TKWQuillonFigure::RenderFigure(TKWAnalyticsCanvas& ADirectX, const TRect& ARect) {
    TKWFigure::RenderFigure(ADirectX, ARect);
    if (!FHasDirection) return;
    // The arrow starts at the box's centre: a box from 100 to 200 across gives x = 150.
    const D3DXVECTOR2 c{(float(ARect.Left) + float(ARect.Right)) / 2, (float(ARect.Top) + float(ARect.Bottom)) / 2};
    D3DXVECTOR2 p[8];
    if (!CreateDirection(c, c + FDirection, 2, p)) return;
    // The arrow has seven corners; the eighth point repeats the first so that the line strip
    // closes.
    p[7] = p[0];
    std::vector<TKWScreenVertex> fill;
    // These 15 indices form five triangles, which fill the seven-cornered arrow in opaque yellow.
    // The opaque red outline is drawn afterwards so that it lies on top.
    for (int i : {0, 6, 5, 0, 5, 1, 2, 1, 3, 3, 1, 5, 3, 5, 4}) fill.push_back({p[i].x, p[i].y, 0, 1, 0xFFFFFF00, 0, 0});
    ADirectX.RenderTriangleList(fill);
    ADirectX.RenderLineStrip(std::vector<D3DXVECTOR2>(p, p + 8), 0xFFFF0000);
}

TKWQuillonTrackerBaseMotionInfoData::TKWQuillonTrackerBaseMotionInfoData(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWQuillonMotionInfoData(AData) {
    // Without a frame there is no tracker record to take objects from, so the figure list stays
    // empty. The same happens when the tracker record or the "Figures" list is absent.
    if (!ASourceVideoFrame) return;
    const kw::IKWMotionInfoPtr tracker = ASourceVideoFrame->GetMotionInfos().GetMotionInfo(TrackingMotionDetectorID);
    FTrackerInfo = tracker ? tracker.Query<IKWMotionInfo>() : nullptr;
    const IPtr<IKWQuillonTrackerInfo> info = FTrackerInfo ? FTrackerInfo.Query<IKWQuillonTrackerInfo>() : nullptr;
    const IKWDataPtr figures = FindKWData(AData, "Figures");
    if (!info || !figures) return;
    // The rule's list sets the order and the tracker supplies the objects. An ID that the tracker
    // does not know is dropped, so indices in FFigures need not match those in the rule's list. An
    // item without "Id" is looked up as 0.
    for (int32_t i = 0; i < figures->GetCount(); ++i)
        if (const IKWDataPtr item = KWDataAt(figures, i))
            if (const TKWFigure* base = info->GetFigureByID(LowID32(item->ReadInt64("Id", 0))))
                FFigures.push_back(std::make_unique<TKWQuillonFigure>(*base, item));
}

TKWFigure* TKWQuillonTrackerBaseMotionInfo::GetIntelliFigureByIndex(int32_t AIndex) {
    return FigureAt(GetMotionInfoPayload().FFigures, AIndex);
}

bool TKWQuillonTrackerBaseMotionInfo::GetAlarmedFiguresBound(TKWDXRect& ABound) {
    return FiguresBound(GetMotionInfoPayload().FFigures, [](const TKWQuillonFigure& F) { return F.AlarmPercent() - 100 < 0.0001; }, ABound);
}

void TKWQuillonTrackerBaseMotionInfo::UpdateSettings(TKWBaseDisplayDetectorSettings* ASettings) {
    const auto* s = dynamic_cast<TKWQuillonTrackerBaseDisplayDetectorSettings*>(ASettings);
    if (!s) return;
    FShowMask = s->ShowMask;
    FShowFigures = s->ShowFigures;
    // The frame colour is computed in advance, not at drawing time, so each figure must be blended
    // again when the colours change.
    for (const auto& f : GetMotionInfoPayload().FFigures) f->SetAlarmColors(s->NonAlarmedObjectColor, s->AlarmedObjectColor);
    FAreaColors = s->AreaColors;
}

void TKWQuillonTrackerBaseMotionInfo::DrawFigures(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) {
    RenderFigures(FigurePointers(GetMotionInfoPayload().FFigures), ADirectX, ARenderData, FFigureRenderOptions, true);
}

void RegisterQuillonTracker() {
    RegisterMotionInfoClass<TKWQuillonTrackerInfo>();
    // The name given here is the same as the one GetMotionInfoClassName returns for the matching
    // motion info; the second pair below follows the same pattern.
    RegisterDisplayClasses<TKWQuillonTrackerDisplayDetector, TKWQuillonTrackerDisplayDetectorSettings>("Trackerv20");
    RegisterMotionInfoClass<TKWHikvisionTrackerInfo>();
    RegisterDisplayClasses<TKWHikvisionTrackerDisplayDetector, TKWHikvisionTrackerDisplayDetectorSettings>("HikvisionTrackerv20");
}

}  // namespace kw::visual
