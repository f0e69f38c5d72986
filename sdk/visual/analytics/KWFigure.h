#pragma once
// One tracked object as the analytics trees describe it (a figure): its box, type, state,
// confidence, direction, colours and trail, how it is framed on the view (corner brackets, the
// selection box of a stopped object with its stop time, the labels) and how the mouse selects it.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clientcommon/media/KWRect.h"
#include "common/KWData.h"
#include "common/KWUTCTime.h"
#include "platform/D3DX9Math.h"
#include "platform/Types.h"
#include "sdk/visual/analytics/KWRenderingData.h"

namespace kw::visual {

class TKWAnalyticsCanvas;

constexpr uint32_t TRACKED_OBJECT_COLOR = 0xFFFFFF00;
constexpr uint32_t NON_TRACKED_OBJECT_COLOR = 0xFFC0C0C0;
constexpr uint32_t ALARMED_OBJECT_COLOR = 0xFFFF0000;
constexpr uint32_t NON_ALARMED_OBJECT_COLOR = 0xFF00FF00;
constexpr uint32_t STOPPED_VISIBLE_OBJECT_COLOR = 0xFFFF8000;
constexpr uint32_t STOPPED_INVISIBLE_OBJECT_COLOR = 0x80FF8000;

// The frame colours of a tracker's objects by their state; a host's display settings may give
// others, to stand out from the picture under them.
struct TKWFigureStateColors {
    uint32_t Tracked = TRACKED_OBJECT_COLOR, NonTracked = NON_TRACKED_OBJECT_COLOR;
    uint32_t StoppedVisible = STOPPED_VISIBLE_OBJECT_COLOR, StoppedInvisible = STOPPED_INVISIBLE_OBJECT_COLOR;
};
// The trackers' display settings keys of these colours and of the path colour ("TrackedObjectColor",
// "NonTrackedObjectColor", "StoppedVisibleObjectColor", "StoppedInvisibleObjectColor",
// "OverridePathColor"), ARGB as integers; missing ones read as the defaults (0 for the path).
void WriteFigureColorSettings(const IKWDataPtr& AData, const TKWFigureStateColors& AColors, uint32_t APathColor);
void ReadFigureColorSettings(const IKWDataPtr& AData, TKWFigureStateColors& AColors, uint32_t& APathColor);

enum class TKWFigureState : uint8_t { fsActive, fsStopped, fsUnknown };

constexpr int32_t MAX_FIGURE_PATH_LENGH = 50;
using TKWFigurePath = std::array<D3DXVECTOR2, MAX_FIGURE_PATH_LENGH>;

class TKWFigure {
public:
    // AIDName is the key under which the family stores the object's ID.
    TKWFigure(const IKWDataPtr& AData, const std::string& AIDName);
    // A copy of ABase (see Assign) updated from AData.
    TKWFigure(const TKWFigure& ABase, const IKWDataPtr& AData, const std::string& AIDName);
    virtual ~TKWFigure() = default;
    TKWFigure(const TKWFigure&) = delete;
    TKWFigure& operator=(const TKWFigure&) = delete;

    virtual uint32_t GetColor() const { return FColor; }
    // Frames the object in the colour of its state from AColors (families that colour their
    // objects otherwise keep their own).
    virtual void SetStateColors(const TKWFigureStateColors& AColors) { FColor = StateColor(AColors); }
    uint32_t StateColor(const TKWFigureStateColors& AColors) const;
    // Only stopped objects can be selected.
    virtual bool CanSelectFigure() const { return FState == TKWFigureState::fsStopped; }
    virtual void RenderFigure(TKWAnalyticsCanvas& ADirectX, const TRect& ARect);
    // Reads the figure's keys; nothing happens for nil.
    virtual void LoadFromKWData(const IKWDataPtr& AData);
    virtual void Draw(TKWAnalyticsCanvas& ADirectX, const TKWDXRect& AOverridePlace);
    virtual void Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData);

    // Copies the object's state (not its ID key name, display mode, colour names, metre position
    // or previous alarm percentage).
    void Assign(const TKWFigure& AFigure);
    void SetRenderOptions(TKWRenderFigureOptions AOptions) { FRenderOptions = AOptions; }
    bool IsSelected(const TKWMotionInfoRenderingData& ARenderData) const;
    // Tracked figures only: True when the selection changed.
    bool OnMouseMove(const TKWMotionInfoRenderingData& ARenderData);
    bool UpdateSelection(const TKWDXRect& AScreenRect, const TKWMotionInfoRenderingData& ARenderData);
    // The view rectangle of the box, cropped to the panel; a selected stopped object's box is
    // grown to at least 80 x 60 (140 wide with the object type shown) and kept inside the panel.
    TKWDXRect BuildScreenRect(const TKWMotionInfoRenderingData& ARenderData) const;

    int64_t ID() const { return FID; }
    const TRect& Rect() const { return FRect; }
    uint32_t Color() const { return GetColor(); }
    bool Tracked() const { return FTracked; }
    const std::string& ObjectType() const { return FType; }
    D3DXVECTOR2 Direction() const { return FDirection; }
    bool HasDirection() const { return FHasDirection; }
    D3DXVECTOR2 PositionInMeter() const { return FPositionInMeter; }
    float OldAlarmPercent() const { return FOldAlarmPercent; }
    void SetOldAlarmPercent(float AValue) { FOldAlarmPercent = AValue; }
    bool Selected() const { return FSelected; }
    void SetSelected(bool AValue) { FSelected = AValue; }
    const TKWDXRect& LastDisplayRect() const { return FLastDisplayRect; }
    int32_t Confidence() const { return FConfidence; }
    TKWFigureState State() const { return FState; }
    bool StoppedVisible() const { return FStoppedVisible; }
    const TKWFigurePath& History() const { return FHistory; }
    int32_t HistoryLength() const { return FHistoryLength; }
    TUTCTime StopTimestamp() const { return FStopTimestamp; }
    TUTCTime AppearanceTimestamp() const { return FAppearanceTimestamp; }
    const std::string& ObjectColors() const { return FObjectColors; }
    TKWRenderFigureOptions RenderOptions() const { return FRenderOptions; }
    TKWDisplayMode DisplayMode() const { return FDisplayMode; }
    TUTCTime CurrentTime() const { return FCurrentTime; }

protected:
    void RenderLabels(TKWAnalyticsCanvas& ADirectX, const TRect& ARect);

    int64_t FID = -1;
    TRect FRect;
    std::string FType;
    uint32_t FColor = 0;
    std::string FIDName;
    bool FTracked = false;
    D3DXVECTOR2 FDirection;
    int32_t FConfidence = 127;
    TKWDisplayMode FDisplayMode = TKWDisplayMode::dmLive;
    std::string FObjectColors;
    bool FHasDirection = false;
    TKWRenderFigureOptions FRenderOptions;
    D3DXVECTOR2 FPositionInMeter;
    float FOldAlarmPercent = 0;
    TKWFigureState FState = TKWFigureState::fsUnknown;
    TKWFigurePath FHistory{};
    bool FSelected = false;
    TUTCTime FCurrentTime = 0;
    TUTCTime FStopTimestamp = 0;
    int32_t FHistoryLength = 0;
    bool FStoppedVisible = false;
    TKWDXRect FLastDisplayRect;
    TUTCTime FAppearanceTimestamp = 0;
};

// The low 32 bits of an object ID, which lookups by ID compare.
inline int32_t LowID32(int64_t AID) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(AID))); }

// Lookups in a family's owned figure list: by index (nil outside it), the first index whose ID
// has the low 32 bits AID (-1 for none), and the plain pointers for RenderFigures.
template <class F>
F* FigureAt(const std::vector<std::unique_ptr<F>>& AList, int32_t AIndex) {
    return AIndex >= 0 && AIndex < int32_t(AList.size()) ? AList[size_t(AIndex)].get() : nullptr;
}
template <class F>
int32_t FigureIndexByID(const std::vector<std::unique_ptr<F>>& AList, int32_t AID) {
    for (size_t i = 0; i < AList.size(); ++i)
        if (LowID32(AList[i]->ID()) == AID) return int32_t(i);
    return -1;
}
template <class F>
std::vector<TKWFigure*> FigurePointers(const std::vector<std::unique_ptr<F>>& AList) {
    std::vector<TKWFigure*> out;
    out.reserve(AList.size());
    for (const auto& f : AList) out.push_back(f.get());
    return out;
}

// The box (virtual units) around the figures of the list that APick admits; False, and the
// inverted start box (2^31, 2^31, -2^31, -2^31), when it admits none.
template <class F, class P>
bool FiguresBound(const std::vector<std::unique_ptr<F>>& AList, P APick, TKWDXRect& ABound) {
    float l = 2147483648.f, t = 2147483648.f, r = -2147483648.f, b = -2147483648.f;
    bool found = false;
    for (const auto& f : AList) {
        if (!f || !APick(*f)) continue;
        l = std::min(l, float(f->Rect().Left)), t = std::min(t, float(f->Rect().Top));
        r = std::max(r, float(f->Rect().Right)), b = std::max(b, float(f->Rect().Bottom));
        found = true;
    }
    ABound = {l, t, r, b};
    return found;
}

// Corner brackets: from each corner along both edges inwards by max(clamp(w / 10), clamp(h / 10)),
// each clamped to 2..6 pixels.
void RenderSpecRect(TKWAnalyticsCanvas& ADirectX, const TKWDXRect& ARect, uint32_t AColor, int32_t AWidth);
// Draws the tracked figures of the list (and the others with ARenderUnTracked) with the options.
void RenderFigures(const std::vector<TKWFigure*>& AFigureList, TKWAnalyticsCanvas& ADirectX,
                   const TKWMotionInfoRenderingData& ARenderData, TKWRenderFigureOptions ARenderOptions,
                   bool ARenderUnTracked);

}  // namespace kw::visual
