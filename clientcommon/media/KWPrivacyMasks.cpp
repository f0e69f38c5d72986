/*
 * Reads mask polygons from an analytics entry, turns them with a picture and paints them into it.
 * Points stay in virtual units until drawing, when each area is converted to pixels for the width
 * of the target, so one object serves pictures of different sizes. A separate process-wide slot
 * holds the function that answers a camera's masks; a mutex guards the slot, but not the running
 * of that function.
 */
#include "clientcommon/media/KWPrivacyMasks.h"

#include <mutex>

#include "main/target/windll/imgproc_api.h"
#include "clientcommon/media/KWPolygonFill.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace kw {

namespace {

// The nested trees of ATree in order; nothing for nil.
std::vector<IKWDataPtr> SubTrees(const IKWDataPtr& ATree) {
    std::vector<IKWDataPtr> result;
    for (int32_t i = 0; ATree && i < ATree->GetCount(); ++i)
        if (ATree->GetDataTypeByIndex(i) == dtKWData) result.push_back(ATree->ReadKWData(i));
    return result;
}

// Missing names and values of another type give nil, which SubTrees takes as empty, so the
// constructor can chain these calls without checks.
IKWDataPtr SubTree(const IKWDataPtr& ATree, const char* AName) {
    if (!ATree) return nullptr;
    const int32_t index = ATree->IndexOf(AName);
    if (index < 0 || ATree->GetDataTypeByIndex(index) != dtKWData) return nullptr;
    return ATree->ReadKWData(index);
}

}  // namespace

TKWPrivacyMasks::TKWPrivacyMasks(const IKWDataPtr& AEntry) {
    for (const IKWDataPtr& zoneTree : SubTrees(SubTree(SubTree(AEntry, "Data"), "Zones"))) {
        // Added before its masks are read, so a zone without "Masks" still counts in ZoneCount.
        TZone& zone = FZones.emplace_back();
        for (const IKWDataPtr& areaTree : SubTrees(SubTree(zoneTree, "Masks"))) {
            TArea& area = zone.emplace_back();
            for (const IKWDataPtr& point : SubTrees(areaTree))
                area.push_back({point->ReadInteger("X", 0), point->ReadInteger("Y", 0)});
        }
    }
}

void TKWPrivacyMasks::Add(const TKWPrivacyMasks& AOther) {
    FZones.insert(FZones.end(), AOther.FZones.begin(), AOther.FZones.end());
}

bool TKWPrivacyMasks::ContainDataToDraw() const {
    for (const TZone& zone : FZones)
        for (const TArea& area : zone)
            if (area.size() > 2) return true;
    return false;
}

void TKWPrivacyMasks::Rotate(TKWRotationType ARotateType, int32_t ARotatedWidth, int32_t ARotatedHeight) {
    if (ARotateType != TKWRotationType::rt90 && ARotateType != TKWRotationType::rt270) return;
    for (TZone& zone : FZones)
        for (TArea& area : zone)
            for (TPoint& p : area) {
                // In pixels of the unrotated picture, whose width is the rotated height.
                const int32_t x = kwlib_getPixelXByVirtualX(p.X, ARotatedHeight);
                const int32_t y = kwlib_getPixelYByVirtualY(p.Y, ARotatedHeight);
                // Both x and y are computed before p is overwritten. With a rotated size of 48 x
                // 64, pixel (32, 16) becomes (48 - 16, 32) = (32, 32) for rt90 and (16, 64 - 32) =
                // (16, 32) for rt270.
                if (ARotateType == TKWRotationType::rt90)
                    p = {kwlib_getVirtualXByPixelX(ARotatedWidth - y, ARotatedWidth), kwlib_getVirtualYByPixelY(x, ARotatedWidth)};
                else
                    p = {kwlib_getVirtualXByPixelX(y, ARotatedWidth),
                         kwlib_getVirtualYByPixelY(ARotatedHeight - x, ARotatedWidth)};
            }
}

std::vector<TPoint> TKWPrivacyMasks::ToPixels(const TArea& AArea, int32_t AWidth) {
    std::vector<TPoint> points;
    points.reserve(AArea.size());
    for (const TPoint& p : AArea)
        points.push_back({kwlib_getPixelXByVirtualX(p.X, AWidth), kwlib_getPixelXByVirtualX(p.Y, AWidth)});
    return points;
}

// A picture format that FillPolygon refuses raises here only if some area has at least three
// points.
void TKWPrivacyMasks::DrawToImage(const IKWImagePtr& AImage) const {
    if (!AImage) return;
    const int32_t width = AImage->GetWidthInPixels();
    for (const TZone& zone : FZones)
        for (const TArea& area : zone)
            if (area.size() > 2) FillPolygon(AImage, ToPixels(area, width));
}

// Unlike DrawToImage, this leaves a frame of another format unpainted without an exception.
void TKWPrivacyMasks::DrawToYUV420Frame(AVFrame* AFrame) const {
    if (!AFrame) return;
    for (const TZone& zone : FZones)
        for (const TArea& area : zone)
            if (area.size() > 2) FillPolygonOnYUV420Frame(AFrame, ToPixels(area, AFrame->width));
}

namespace {

struct TMaskSourceSlot {
    std::mutex Lock;
    TKWCameraPrivacyMaskSource Source;
};

// Made on first use: the camera manager installs its source while the program's statics are
// made, possibly before this unit's (a plain global would then be constructed over it, empty).
TMaskSourceSlot& MaskSource() {
    static TMaskSourceSlot slot;
    return slot;
}

}  // namespace

TKWCameraPrivacyMaskSource SetCameraPrivacyMaskSource(TKWCameraPrivacyMaskSource ASource) {
    TMaskSourceSlot& slot = MaskSource();
    std::lock_guard<std::mutex> guard(slot.Lock);
    // After the swap the parameter holds the previous source, which is handed back.
    std::swap(slot.Source, ASource);
    return ASource;
}

TKWPrivacyMasks CameraPrivacyMasks(const TGUID& ACameraID) {
    if (ACameraID.IsEmpty()) return {};
    TKWCameraPrivacyMaskSource source;
    {
        TMaskSourceSlot& slot = MaskSource();
        std::lock_guard<std::mutex> guard(slot.Lock);
        // Copied so that the source runs without the lock: it may take long, or install another
        // source, which would otherwise deadlock on this mutex. A replaced source can therefore
        // still be running in another thread.
        source = slot.Source;
    }
    return source ? source(ACameraID) : TKWPrivacyMasks{};
}

}  // namespace kw
