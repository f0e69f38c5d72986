/*
 * Parses a motion detector's areas, each with a bitmap and polygons, and paints them over the
 * video panel. The data object reads the tree once, turning the polygons to the frame's rotation
 * but leaving the bitmaps as they came, so the turn of the bitmaps happens during sampling in
 * DrawToTexels. On a draw, the display detector sizes its texel buffer from the info, has the info
 * fill it, hands it to the canvas and then lets its base class draw. Invert mode skips the overlay
 * and has the info darken what lies outside the areas. Settings reach both classes through a
 * dynamic_cast, so settings of another type leave the current flags alone.
 */
#include "sdk/visual/analytics/KWSimpleMotionInfo.h"

#include <algorithm>
#include <cmath>

#include "clientcommon/media/KWVideoFrame.h"
#include "platform/PolygonSpans.h"
#include "sdk/visual/analytics/KWAnalyticsCanvas.h"
#include "sdk/visual/analytics/KWZonePaper.h"

namespace kw::visual {

TKWSimpleMotionInfoData::TKWSimpleMotionInfoData(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWQuillonMotionInfoData(AData) {
    // Taken before the null check, so the rotation is known even when there is no data to parse.
    if (ASourceVideoFrame) FRotateType = ASourceVideoFrame->GetRotationType();
    if (!AData) return;
    if (const IKWDataPtr motions = FindKWData(AData, "Motions"))
        for (int32_t i = 0; i < motions->GetCount(); ++i) {
            // A null entry adds no area, so a mask index counts the entries kept and can be lower
            // than the position in "Motions".
            const IKWDataPtr m = KWDataAt(motions, i);
            if (!m) continue;
            TMaskData& area = FData.emplace_back();
            if (m->Exists("Motion") && m->GetDataTypeByName("Motion") == dtRawData) {
                // A bitmap that can't be decoded costs only itself: the area stays in FData with
                // its polygons and percentages, and DrawToTexels passes over the null image.
                try {
                    area.FImage = CreateKWImage(m->ReadKWMem("Motion"));
                } catch (const std::exception&) {
                    area.FImage = nullptr;
                }
                if (area.FImage && area.FImage->GetWidthInPixels() <= 0) area.FImage = nullptr;
            }
            area.FAlarmPercent = m->ReadDouble("AlarmPercent", 0);
            area.FDetectPercent = m->ReadDouble("DetectPercent", 0);
            area.FMask = LoadMaskFromArrayKWData(FindKWData(m, "Masks"));
            // The sizes passed are those after the rotation, as RotatePoint expects. Without a
            // source frame the polygons stay as read and FRotateType keeps rt0.
            if (ASourceVideoFrame)
                RotateMask(area.FMask, FRotateType, ASourceVideoFrame->GetRotatedWidth(), ASourceVideoFrame->GetRotatedHeight());
        }
    // The clamp bounds the overlay at 4096 x 4096, about 16.8 million texels, whatever the data
    // states. Without a resolution both sides stay 0 and DrawToTexels yields an empty buffer.
    if (const IKWDataPtr resolution = FindKWData(AData, "Resolution")) {
        FMaskWidth = std::clamp(resolution->ReadInteger("Width", 0), 0, MaxMaskSide);
        FMaskHeight = std::clamp(resolution->ReadInteger("Height", 0), 0, MaxMaskSide);
    }
}

float TKWSimpleMotionInfoData::GetDetectRatio(int32_t AMaskIndex) const {
    return AMaskIndex >= 0 && AMaskIndex < GetMaskCount() ? float(FData[size_t(AMaskIndex)].FDetectPercent) : 0.0f;
}

void TKWSimpleMotionInfoData::DrawToTexels(std::vector<uint32_t>& ATexels) const {
    const int32_t w = FMaskWidth, h = FMaskHeight;
    // Filled before the early return, so the caller never keeps texels of an earlier draw.
    ATexels.assign(size_t(w) * size_t(h), 0);
    if (w <= 0 || h <= 0) return;
    // the areas in bitmap pixels
    const bool turned = FRotateType == TKWRotationType::rt90 || FRotateType == TKWRotationType::rt270;
    // A quarter turn swaps the sides: a 16 x 12 bitmap belongs to a picture of 12 x 16. Otherwise
    // X = 0 marks the size as unknown, which switches the aspect correction off.
    const TPoint imageSize = turned ? TPoint{h, w} : TPoint{0, 0};
    // No zoom here: the overlay covers the whole picture, and the zoom is applied once, when
    // RenderTexels gets FZoomRect.
    const TKWMotionInfoRenderingData space = CreateRenderData(TKWDXRect{0, 0, float(w), float(h)}, DefaultZoomRect, false, &imageSize);
    std::vector<TPolygonSpan> spans;
    for (const TMaskData& area : FData) {
        const IKWImagePtr& image = area.FImage;
        // one byte a pixel
        if (!image || (image->GetPixelFormat() != TKWPixelFormat::pfGray && image->GetPixelFormat() != TKWPixelFormat::pfBool)) continue;
        // only where both the bitmap and the stated resolution have pixels
        const int32_t iw = std::min(image->GetWidthInPixels(), w), ih = std::min(image->GetHeightInPixels(), h);
        // Maps an overlay texel back to the bitmap byte it shows. The overlay keeps w x h even
        // when turned, so the swapped coordinates are also rescaled.
        auto sample = [&](int32_t x, int32_t y) -> bool {
            int32_t bx = x, by = y;
            if (FRotateType == TKWRotationType::rt90) {
                // With w = 16 and h = 12, texel (0, 0) reads byte (0, 11) and texel (15, 0) reads
                // (0, 11 - 15 * 12 / 16) = (0, 0): the left column, read from the bottom up,
                // becomes the top row, a clockwise turn.
                bx = int32_t(int64_t(y) * w / h), by = h - 1 - int32_t(int64_t(x) * h / w);
            } else if (FRotateType == TKWRotationType::rt270) {
                bx = w - 1 - int32_t(int64_t(y) * w / h), by = int32_t(int64_t(x) * h / w);
            }
            // Must precede the row access: iw and ih may be smaller than w and h, and a texel
            // beyond them counts as no motion.
            if (bx < 0 || by < 0 || bx >= iw || by >= ih) return false;
            const uint8_t* row = image->GetPtrOfPixelRow(by);
            return row && row[bx] == 1;
        };
        std::vector<TPoints> polygons;
        for (const TPoints& p : area.FMask)
            if (TPoints s = AreaToScreen(p, space); !s.empty()) polygons.push_back(std::move(s));
        if (polygons.empty()) polygons.push_back({{0, 0}, {w, 0}, {w, h}, {0, h}});
        for (const TPoints& poly : polygons)
            for (int32_t y = 0; y < h; ++y) {
                // The spans vector is shared by all rows to reuse its memory. A span may stick out
                // of the bitmap, hence the limits below: X = -3 with Count = 10 fills texels 0 to
                // 6. Overlapping polygons write the same value, so the red doesn't get denser
                // there.
                PolygonRowSpans(poly, y, false, spans);
                for (const TPolygonSpan& s : spans)
                    for (int32_t x = std::max(0, s.X); x < std::min(w, s.X + s.Count); ++x)
                        if (sample(x, y)) ATexels[size_t(y) * size_t(w) + size_t(x)] = SIMPLE_MOTION_TEXEL;
            }
    }
}

// FData is created even when "Data" is absent, so the other methods use it without a null check.
TKWSimpleMotionInfo::TKWSimpleMotionInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWQuillonMotionInfo(AData, ASourceVideoFrame),
      FData(std::make_unique<TKWSimpleMotionInfoData>(FindKWData(AData, "Data"), ASourceVideoFrame)) {}

// Writes the same FShowMask that SetInvertMode sets to true, so the later of the two calls
// decides.
void TKWSimpleMotionInfo::UpdateSettings(TKWBaseDisplayDetectorSettings* ASettings) {
    if (const auto* s = dynamic_cast<TKWSimpleMotionDisplayDetectorSettings*>(ASettings)) FShowMask = s->ShowMask;
}

void TKWSimpleMotionInfo::Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) {
    if (!CanShow() || !FShowMask) return;
    const TKWAnalyticsBlendScope blend(ADirectX);
    if (FInvertMode) {
        // everything but the areas darkened: the panel's spans outside every area polygon
        std::vector<TPoints> areas;
        for (const TKWSimpleMotionInfoData::TMaskData& area : FData->FData)
            for (const TPoints& p : area.FMask)
                if (TPoints s = AreaToScreen(p, ARenderData); !s.empty()) areas.push_back(std::move(s));
        const TKWDXRect& panel = ARenderData.FPanel;
        // The corners run from the top left clockwise and end at the bottom left, where each area
        // is attached. The path goes from there to the area's first point, round the area and back
        // the same way; the connecting line is walked twice and cancels out under the even-odd
        // rule.
        TPoints outside{{int32_t(panel.Left()), int32_t(panel.Top())}, {int32_t(panel.Right()), int32_t(panel.Top())},
                        {int32_t(panel.Right()), int32_t(panel.Bottom())}, {int32_t(panel.Left()), int32_t(panel.Bottom())}};
        // one even-odd polygon: the panel with every area as a hole
        for (const TPoints& a : areas) outside.insert(outside.end(), a.begin(), a.end()), outside.push_back(a.front()),
                                       outside.push_back({int32_t(panel.Left()), int32_t(panel.Bottom())});
        std::vector<TKWScreenVertex> fills;
        AddPolygonSpanTriangles(fills, outside, SIMPLE_MOTION_INVERT_COLOR, panel);
        if (!fills.empty()) ADirectX.RenderTriangleList(fills);
        return;
    }
    // One paper serves all areas and is painted once, after the last mask has been handed to it.
    TKWZonePaper paper(ARenderData.FPanel);
    for (const TKWSimpleMotionInfoData::TMaskData& area : FData->FData) DrawMask(area.FMask, ARenderData, ADirectX, &paper);
    paper.Paint(ADirectX);
}

IKWDataPtr TKWSimpleMotionDisplayDetectorSettings::SaveToKWData() {
    IKWDataPtr data = TKWQuillonDisplayDetectorSettings::SaveToKWData();
    data->WriteBoolean("ShowMask", ShowMask);
    data->WriteBoolean("ShowMotionInfos", ShowMotionInfos);
    return data;
}

void TKWSimpleMotionDisplayDetectorSettings::LoadFromKWData(const IKWDataPtr& AData) {
    TKWQuillonDisplayDetectorSettings::LoadFromKWData(AData);
    // The fallbacks equal the member initialisers, so loading null resets both flags to the state
    // of a new object.
    ShowMask = AData ? AData->ReadBoolean("ShowMask", false) : false;
    ShowMotionInfos = AData ? AData->ReadBoolean("ShowMotionInfos", true) : true;
}

void TKWSimpleMotionDisplayDetector::CreateMotionDetectorTexture(int32_t AWidth, int32_t AHeight) {
    // FSurfaceSize starts at (-1, -1), so the first request passes this test even for an empty 0 x
    // 0 overlay. At an unchanged size the old texels stay, which is harmless because DrawToTexels
    // refills the buffer.
    if (FSurfaceSize == TSize{AWidth, AHeight}) return;
    FTexels.assign(size_t(std::max(AWidth, 0)) * size_t(std::max(AHeight, 0)), 0);
    FSurfaceSize = {AWidth, AHeight};
    ++FSurfaceCreations;
}

void TKWSimpleMotionDisplayDetector::Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData,
                                          TKWBaseDisplayDetectorSettings* ASettings) {
    const IPtr<IKWSimpleMotionInfo> info = FMotionInfo ? FMotionInfo.Query<IKWSimpleMotionInfo>() : nullptr;
    if (FInvertMode) {
        // Has to come before the base class draws, since the info's own Draw reads the flag.
        if (info) info->SetInvertMode();
        TKWQuillonDisplayDetector::Draw(ADirectX, ARenderData, ASettings);
        return;
    }
    if (const auto* s = dynamic_cast<TKWSimpleMotionDisplayDetectorSettings*>(ASettings)) FShowMotioninfo = s->ShowMotionInfos;
    if (FShowMotioninfo) {
        // Returns before the base class call, so without areas the layer isn't drawn either. With
        // motion infos switched off this check is not made and the base class draws regardless.
        if (!SupportMotionInfo() || !info || info->GetMaskCount() == 0) return;
        CreateMotionDetectorTexture(info->GetMaskWidth(), info->GetMaskHeight());
        info->DrawToTexels(FTexels);
        // A resolution with a zero side skips the overlay only; the base class still draws.
        if (FSurfaceSize.cx > 0 && FSurfaceSize.cy > 0) {
            ADirectX.SetAlphaTest(false);
            ADirectX.SetAlphaBlend(true);
            ADirectX.RenderTexels(FTexels, FSurfaceSize.cx, FSurfaceSize.cy, ARenderData.FPanel, ARenderData.FZoomRect);
            ADirectX.SetAlphaBlend(false);
        }
    }
    // Comes last, so that what the base class draws lies on top of the translucent overlay.
    TKWQuillonDisplayDetector::Draw(ADirectX, ARenderData, ASettings);
}

void RegisterSimpleMotion() {
    RegisterMotionInfoClass<TKWSimpleMotionInfo>();
    RegisterDisplayClasses<TKWSimpleMotionDisplayDetector, TKWSimpleMotionDisplayDetectorSettings>("AlarmDetectorMotionv20");
}

}  // namespace kw::visual
