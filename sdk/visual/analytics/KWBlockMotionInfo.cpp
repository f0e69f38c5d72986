/*
 * Turns the grid of moved blocks in a motion item into coloured texels and paints them stretched
 * over the panel; separately, rewrites the motion detector's settings so that each mask area
 * becomes a grid of blocks. The image is checked once, when the item is parsed, and the later
 * readers rely on that check. UpDate keeps its own copy of the texels, so Draw needs no motion
 * info. The settings conversion shares only the block limit with this path.
 */
#include "sdk/visual/analytics/KWBlockMotionInfo.h"

#include <algorithm>

#include "clientcommon/media/KWMotionDetectorSettings.h"
#include "common/KWMem.h"
#include "platform/PolygonSpans.h"
#include "sdk/visual/analytics/KWAnalyticsCanvas.h"
#include "sdk/visual/analytics/KWMaskLoaders.h"
#include "sdk/visual/render/KWDisplayUtils.h"

namespace kw::visual {

TKWBlockMotionInfoData::TKWBlockMotionInfoData(const IKWDataPtr& AData) : TKWMotionInfoData(AData) {
    if (!AData || !AData->Exists("Image") || AData->GetDataTypeByName("Image") != dtRawData) return;
    // An image that can't be decoded counts as no image, so the item itself still loads.
    try {
        FData = CreateKWImage(AData->ReadKWMem("Image"));
    } catch (const std::exception&) {
        FData = nullptr;
    }
    // one byte a block, and no more blocks than a picture has
    if (FData && (FData->GetWidthInPixels() <= 0 || FData->GetHeightInPixels() <= 0 || FData->GetWidthInPixels() > MaxBlocks ||
                  FData->GetHeightInPixels() > MaxBlocks ||
                  (FData->GetPixelFormat() != TKWPixelFormat::pfGray && FData->GetPixelFormat() != TKWPixelFormat::pfBool)))
        FData = nullptr;
}

// Both sizes are 0 without a usable image and both are above 0 with one, since the constructor
// drops an image with an empty side. Callers use 0 as the test for no image.
int32_t TKWBlockMotionInfoData::GetWidth() const { return FData ? FData->GetWidthInPixels() : 0; }
int32_t TKWBlockMotionInfoData::GetHeight() const { return FData ? FData->GetHeightInPixels() : 0; }

// Moved blocks as a share of all blocks, from 0 to 1; any byte other than 0 counts as moved. A 4
// by 2 grid with 2 moved blocks gives 0.25. Without an image the early return also avoids dividing
// by 0.
float TKWBlockMotionInfoData::GetDetectRatio() const {
    const int32_t w = GetWidth(), h = GetHeight();
    if (w == 0 || h == 0) return 0;
    int64_t moved = 0;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = FData->GetPtrOfPixelRow(y);
        for (int32_t x = 0; x < w; ++x) moved += row[x] != 0;
    }
    return float(double(moved) / (double(w) * h));
}

// Row after row without padding: in a grid 4 wide, block x = 1, y = 2 lands at index 9. Blocks
// that didn't move stay 0, fully transparent. The result is empty without an image.
std::vector<uint32_t> TKWBlockMotionInfoData::Texels(uint32_t AColor) const {
    const int32_t w = GetWidth(), h = GetHeight();
    std::vector<uint32_t> texels(size_t(w) * size_t(h), 0);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = FData->GetPtrOfPixelRow(y);
        for (int32_t x = 0; x < w; ++x)
            if (row[x]) texels[size_t(y) * size_t(w) + size_t(x)] = AColor;
    }
    return texels;
}

TKWBlockMotionInfo::TKWBlockMotionInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWMotionInfo(AData, ASourceVideoFrame), FData(std::make_unique<TKWBlockMotionInfoData>(FindKWData(AData, "Data"))) {}

void TKWBlockMotionDisplayDetector::UpDate(const IKWMotionInfoPtr& AMotionInfo, int32_t ASourceSurface) {
    TKWBaseDisplayDetector::UpDate(AMotionInfo, ASourceSurface);
    // A nil motion info returns before the clearing below, so the last texels stay and go on being
    // drawn. An info of another kind, or one without an image, does clear them.
    if (!SupportMotionInfo() || !AMotionInfo) return;
    FTexels.clear(), FWidth = FHeight = 0;
    const IPtr<IKWBlockMotionInfo> info = AMotionInfo.Query<IKWBlockMotionInfo>();
    if (!info || info->GetWidth() == 0 || info->GetHeight() == 0) return;
    FWidth = info->GetWidth(), FHeight = info->GetHeight();
    FTexels = info->Texels(KWMotionInfoColor);
}

void TKWBlockMotionDisplayDetector::Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData,
                                         TKWBaseDisplayDetectorSettings*) {
    // Empty texels also mean that width and height are 0, so nothing is drawn before the first
    // usable update.
    if (FTexels.empty()) return;
    ADirectX.SetAlphaTest(false);
    ADirectX.SetAlphaBlend(true);
    ADirectX.RenderTexels(FTexels, FWidth, FHeight, ARenderData.FPanel, ARenderData.FZoomRect);
    ADirectX.SetAlphaBlend(false);
}

// Builds a new tree and only reads AData. Missing parts of the input fall back to defaults, so
// Config, InnerCFG, Data and Masks exist in the result even when AData has none of them.
IKWDataPtr ConvertBlockMotionDetectorSettingsData(const IKWDataPtr& AData) {
    const IKWDataPtr config = FindKWData(AData, "Config");
    const IKWDataPtr inner = FindKWData(FindKWData(config, "InnerCFG"), "Data");
    IKWDataPtr out = CreateKWData();
    IKWDataPtr outConfig = out->WriteKWData("Config");
    outConfig->WriteInteger("ImageScaledown", config ? config->ReadInteger("ImageScaledown", 3) : 3);
    outConfig->WriteBoolean("ShutdownAtLowBrightness", config ? config->ReadBoolean("ShutdownAtLowBrightness", false) : false);
    IKWDataPtr outData = outConfig->WriteKWData("InnerCFG")->WriteKWData("Data");
    // The clamp bounds the memory taken for each mask below; a missing or negative size becomes 0.
    const int32_t w = inner ? std::clamp(inner->ReadInteger("Width", 0), 0, TKWBlockMotionInfoData::MaxBlocks) : 0;
    const int32_t h = inner ? std::clamp(inner->ReadInteger("Height", 0), 0, TKWBlockMotionInfoData::MaxBlocks) : 0;
    outData->WriteInteger("Width", w), outData->WriteInteger("Height", h);
    IKWDataPtr outMasks = outData->WriteKWData("Masks");
    const IKWDataPtr masks = FindKWData(inner, "Masks");
    for (int32_t i = 0; masks && i < masks->GetCount(); ++i) {
        const IKWDataPtr m = KWDataAt(masks, i);
        if (!m) continue;
        IKWDataPtr o = outMasks->AddKWData();
        o->WriteInteger("BlockDeltaThreshold", m->ReadInteger("BlockDeltaThreshold", 0));
        o->WriteDouble("BlockPercentThreshold", m->ReadDouble("BlockPercentThreshold", 0));
        // Without a grid the thresholds are still carried over, but no "Mask" is written.
        if (w <= 0 || h <= 0) continue;
        IKWImagePtr bitmap = CreateKWImageBySizeInPixels(TKWPixelFormat::pfGray, w, h);
        const TKWMask areas = LoadMaskFromKWData(FindKWData(m, "Areas"));
        // A mask without areas covers the whole picture, so its blocks all start at 1; otherwise
        // they start at 0 and the areas switch them on.
        std::vector<std::vector<uint8_t>> rows(size_t(h), std::vector<uint8_t>(size_t(w), areas.empty() ? 1 : 0));
        std::vector<TPolygonSpan> spans;
        for (const TPoints& area : areas) {
            TPoints blocks;
            // The grid is treated as a screen w pixels wide, which turns virtual points straight
            // into block positions.
            for (const TPoint& p : area) blocks.push_back(ConvertVirtualToScreen(p, w));
            if (blocks.empty()) continue;
            // Drops blocks outside the grid, as an area's points may lie beyond it and rows has no
            // room for them.
            auto set = [&](int32_t x, int32_t y) {
                if (x >= 0 && y >= 0 && x < w && y < h) rows[size_t(y)][size_t(x)] = 1;
            };
            // Filling needs at least three points. An area of one or two still marks its block or
            // line through the outline pass.
            for (int32_t y = 0; y < h && blocks.size() >= 3; ++y) {
                PolygonRowSpans(blocks, y, false, spans);
                for (const TPolygonSpan& s : spans)
                    for (int32_t x = s.X; x < s.X + s.Count; ++x) set(x, y);
            }
            // the outline too
            for (size_t k = 0; k < blocks.size(); ++k) {
                // The modulo joins the last point to the first. Taking the longer axis as the step
                // count leaves no gaps: (0,0) to (4,2) takes 4 steps through (1,0), (2,1) and
                // (3,1). Equal points give 0 steps, where the division is skipped and one block is
                // set.
                const TPoint a = blocks[k], b = blocks[(k + 1) % blocks.size()];
                const int32_t steps = std::max(std::abs(b.X - a.X), std::abs(b.Y - a.Y));
                for (int32_t t = 0; t <= steps; ++t)
                    set(a.X + (steps ? (b.X - a.X) * t / steps : 0), a.Y + (steps ? (b.Y - a.Y) * t / steps : 0));
            }
        }
        // Copied row by row through the image's own row pointers, so nothing is assumed about how
        // its rows are laid out in memory.
        for (int32_t y = 0; y < h; ++y) std::copy(rows[size_t(y)].begin(), rows[size_t(y)].end(), bitmap->GetPtrOfPixelRow(y));
        const IKWMemPtr mem = bitmap->SaveToKWMem();
        o->WriteRawData("Mask", mem->GetPtr(), mem->GetSize());
    }
    return out;
}

// The display detector is paired with the base settings class, as its Draw ignores the settings it
// is given. The display classes and the settings conversion go under the same detector name.
void RegisterBlockMotion() {
    RegisterMotionInfoClass<TKWBlockMotionInfo>();
    RegisterDisplayClasses<TKWBlockMotionDisplayDetector, TKWBaseDisplayDetectorSettings>("AlarmDetectorMotion");
    RegisterMotionDetectorSettingsDataConvertProc("AlarmDetectorMotion", &ConvertBlockMotionDetectorSettingsData);
}

}  // namespace kw::visual
