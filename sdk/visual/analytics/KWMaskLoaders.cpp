/*
 * Turns detector geometry held in data trees into point lists, then bounds, rotates and draws
 * them. The loaders go through two lookup helpers that give nil for anything that is not a nested
 * tree, so odd items drop out before a coordinate is read. Loaded points stay in virtual units;
 * rotation changes them in place and has to come before drawing, which converts into fresh lists
 * and leaves its input alone. The drawing functions all end in DrawColorArea, which picks the
 * canvas or the paper as target. No state is kept between calls.
 */
#include "sdk/visual/analytics/KWMaskLoaders.h"

#include <algorithm>

#include "sdk/visual/analytics/KWAnalyticsCanvas.h"
#include "sdk/visual/render/KWDisplayUtils.h"

namespace kw::visual {

namespace {

constexpr uint32_t KAreaOutlineColor = 0xFFFF0000;

// AProc gets only non-nil trees, so the loaders' lambdas dereference them unchecked. The count is
// read once: items that AProc appended would not be visited.
template <class F>
void ForEachTree(const IKWDataPtr& AData, F&& AProc) {
    if (!AData) return;
    const int32_t n = AData->GetCount();
    for (int32_t i = 0; i < n; ++i)
        if (IKWDataPtr item = KWDataAt(AData, i)) AProc(item);
}

}  // namespace

IKWDataPtr FindKWData(const IKWDataPtr& AData, std::string_view AName) {
    if (!AData) return nullptr;
    const TKWDataValue* v = AData->GetValueByName(AName);
    if (!v || v->DataType != dtKWData) return nullptr;
    // get_if gives null instead of throwing should the payload not hold what the type tag says.
    const auto* tree = std::get_if<IKWDataPtr>(&v->Payload);
    return tree ? *tree : nullptr;
}

IKWDataPtr KWDataAt(const IKWDataPtr& AData, int32_t AIndex) {
    if (!AData || AIndex < 0 || AIndex >= AData->GetCount()) return nullptr;
    const TKWDataValue* v = AData->GetValueByIndex(AIndex);
    if (!v || v->DataType != dtKWData) return nullptr;
    const auto* tree = std::get_if<IKWDataPtr>(&v->Payload);
    return tree ? *tree : nullptr;
}

TRect LoadRect(const IKWDataPtr& AData) {
    if (!AData) return {};
    return {AData->ReadInteger("X1", 0), AData->ReadInteger("Y1", 0), AData->ReadInteger("X2", 0),
            AData->ReadInteger("Y2", 0)};
}

TPoints LoadAreaFromKWData(const IKWDataPtr& AData) {
    TPoints area;
    ForEachTree(AData, [&](const IKWDataPtr& p) { area.push_back({p->ReadInteger("X", 0), p->ReadInteger("Y", 0)}); });
    return area;
}

TPoints LoadLineListAsAreaFromKWData(const IKWDataPtr& AData) {
    TPoints line;
    ForEachTree(AData, [&](const IKWDataPtr& s) {
        // True only for the first segment, since each segment adds its end point. Later start
        // points are ignored: (1,2)-(3,4) followed by (30,40)-(50,60) gives (1,2), (3,4), (50,60),
        // so a gap between segments is bridged.
        if (line.empty()) line.push_back({s->ReadInteger("X0", 0), s->ReadInteger("Y0", 0)});
        line.push_back({s->ReadInteger("X1", 0), s->ReadInteger("Y1", 0)});
    });
    return line;
}

TKWMask LoadMaskFromKWData(const IKWDataPtr& AData) {
    TKWMask mask;
    // A nested tree without points still adds an empty area, which keeps the later areas at their
    // positions.
    ForEachTree(AData, [&](const IKWDataPtr& a) { mask.push_back(LoadAreaFromKWData(a)); });
    return mask;
}

TPoints LoadAreaFromArray(const std::vector<int16_t>& AData) {
    TPoints area;
    area.reserve(AData.size() / 2);
    // Testing i + 1 avoids size() - 1, which would wrap around for an empty array. With 7 values i
    // takes 0, 2 and 4, and the value at 6 is dropped.
    for (size_t i = 0; i + 1 < AData.size(); i += 2) area.push_back({AData[i], AData[i + 1]});
    return area;
}

TKWMask LoadMaskFromArrayKWData(const IKWDataPtr& AData) {
    TKWMask mask;
    if (!AData) return mask;
    const int32_t n = AData->GetCount();
    for (int32_t i = 0; i < n; ++i)
        if (AData->GetDataTypeByIndex(i) == dtArray && AData->GetArrayDataTypeByIndex(i) == dtInt16)
            mask.push_back(LoadAreaFromArray(AData->ReadInt16Array(i)));
    return mask;
}

TKWDXRect CalculateAreaBound(const TPoints& AArea) { return TKWDXRect(GetBound(AArea)); }

TKWDXRect CalculateMaskBound(const TKWMask& AMask) {
    if (AMask.empty()) return {};
    // The union starts from the first area because a zero rectangle would pull the origin into it.
    // A mask whose only area is empty therefore gives that area's inverted box, not zeros.
    TKWDXRect bound = CalculateAreaBound(AMask[0]);
    for (size_t i = 1; i < AMask.size(); ++i) bound = bound + CalculateAreaBound(AMask[i]);
    return bound;
}

void RotateMask(TKWMask& AMask, TKWRotationType ARotateType, int32_t AFrameWidth, int32_t AFrameHeight) {
    for (TPoints& area : AMask)
        for (TPoint& p : area) RotatePoint(p.X, p.Y, ARotateType, AFrameWidth, AFrameHeight);
}

void RotateMask(std::vector<int16_t>& AVirtualMask, TKWRotationType ARotateType, int32_t AFrameWidth, int32_t AFrameHeight) {
    // Clamping comes before the cast, so 40000 is stored as 32767 instead of wrapping to -25536.
    auto clamp16 = [](int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX)); };
    for (size_t i = 0; i + 1 < AVirtualMask.size(); i += 2) {
        // RotatePoint works on 32-bit values by reference, hence the widened copies that are
        // written back afterwards.
        int32_t x = AVirtualMask[i], y = AVirtualMask[i + 1];
        RotatePoint(x, y, ARotateType, AFrameWidth, AFrameHeight);
        AVirtualMask[i] = clamp16(x);
        AVirtualMask[i + 1] = clamp16(y);
    }
}

TPoints AreaToScreen(const TPoints& AArea, const TKWMotionInfoRenderingData& ARenderData) {
    TPoints screen;
    if (AArea.size() < 3) return screen;
    screen.reserve(AArea.size());
    for (const TPoint& p : AArea) screen.push_back(MagnifyVirtualAreaPoint(p, ARenderData));
    return screen;
}

TPoints DrawColorArea(const TPoints& AArea, const TKWMotionInfoRenderingData& ARenderData, TKWAnalyticsCanvas& ADirectX,
                      TKWAnalyticsPaper* ATargetPaper, uint32_t AColor, uint32_t ABorderColor) {
    TPoints screen = AreaToScreen(AArea, ARenderData);
    // Empty here means fewer than three points, the one case AreaToScreen answers with no points.
    if (screen.empty()) return screen;
    if (!ATargetPaper) {
        ADirectX.RenderPolygon(screen, KAreaOutlineColor);
    } else {
        ATargetPaper->AddPolygon(screen, AColor, ABorderColor);
        ATargetPaper->ClearSelectionList();
    }
    return screen;
}

TPoints DrawArea(const TPoints& AArea, const TKWMotionInfoRenderingData& ARenderData, TKWAnalyticsCanvas& ADirectX,
                 TKWAnalyticsPaper* ATargetPaper) {
    return DrawColorArea(AArea, ARenderData, ADirectX, ATargetPaper, 0, 0);
}

std::vector<TPoints> DrawColorMask(const TKWMask& AMask, const TKWMotionInfoRenderingData& ARenderData,
                                   TKWAnalyticsCanvas& ADirectX, TKWAnalyticsPaper* ATargetPaper, uint32_t AColor,
                                   uint32_t ABorderColor) {
    std::vector<TPoints> out;
    // Skipped areas leave no placeholder, so an index in the result may differ from the index in
    // the mask.
    for (const TPoints& area : AMask)
        if (TPoints screen = DrawColorArea(area, ARenderData, ADirectX, ATargetPaper, AColor, ABorderColor); !screen.empty())
            out.push_back(std::move(screen));
    return out;
}

std::vector<TPoints> DrawMask(const TKWMask& AMask, const TKWMotionInfoRenderingData& ARenderData,
                              TKWAnalyticsCanvas& ADirectX, TKWAnalyticsPaper* ATargetPaper) {
    return DrawColorMask(AMask, ARenderData, ADirectX, ATargetPaper, 0, 0);
}

TPoints FirstAreaInPixels(const TKWMask& AMask, int32_t AImgWidth, int32_t AImgHeight) {
    // Only a mask without areas gives the whole image; a first area that has no points gives an
    // empty result.
    if (AMask.empty()) return {{0, 0}, {AImgWidth, 0}, {AImgWidth, AImgHeight}, {0, AImgHeight}};
    TPoints out;
    out.reserve(AMask.front().size());
    for (const TPoint& p : AMask.front()) out.push_back(ConvertVirtualToScreen(p, AImgWidth));
    return out;
}

}  // namespace kw::visual
