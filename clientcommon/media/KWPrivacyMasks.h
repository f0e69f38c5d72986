#pragma once
// A camera's privacy masks as they travel with its frames (the analytics entry of class
// "AlarmDetectorPrivacyMask": "Data" / "Zones", each zone's "Masks" a list of polygons of {"X",
// "Y"} points in virtual units) and their burning into pictures: every polygon of every zone is
// filled black, so that nothing of a masked zone stays visible.

#include <functional>
#include <vector>

#include "common/KWData.h"
#include "platform/Types.h"
#include "clientcommon/media/KWImage.h"

struct AVFrame;

namespace kw {

// The analytics entry a frame may carry its privacy masks in.
constexpr TGUID KWPrivacyMaskEntryID = TGUID::FromLiteral("{260F0651-F471-4558-958D-349A9ACA2897}");

class TKWPrivacyMasks {
public:
    using TArea = std::vector<TPoint>;  // virtual units
    using TZone = std::vector<TArea>;

    TKWPrivacyMasks() = default;
    // From the analytics entry {"Class", "Data"}; nil or a tree without zones gives no zones.
    explicit TKWPrivacyMasks(const IKWDataPtr& AEntry);

    int32_t ZoneCount() const { return static_cast<int32_t>(FZones.size()); }
    const std::vector<TZone>& Zones() const { return FZones; }
    // Adds the zones of AOther (a picture masked by both hides both).
    void Add(const TKWPrivacyMasks& AOther);
    // True when some area can be drawn (three points or more).
    bool ContainDataToDraw() const;
    // Turns the zones with the picture: ARotatedWidth x ARotatedHeight is the size after the
    // rotation (rt0 and rt180 leave the points as they are).
    void Rotate(TKWRotationType ARotateType, int32_t ARotatedWidth, int32_t ARotatedHeight);
    // The area in pixels of a picture AWidth pixels wide (both axes scale by the width).
    static std::vector<TPoint> ToPixels(const TArea& AArea, int32_t AWidth);

    // Fills every area into the picture (see FillPolygon for the formats).
    void DrawToImage(const IKWImagePtr& AImage) const;
    void DrawToYUV420Frame(AVFrame* AFrame) const;

private:
    std::vector<TZone> FZones;
};

// The one rule by which pictures leave the library: every image a video frame hands out has the
// zones of its camera that this process's viewer may not see through filled in (the frames apply
// it themselves, see TKWVideoFrame). The source answers a camera's zones; whoever knows the
// cameras and the user's rights installs it (the client camera manager does). A source that
// raises makes the frame's image calls fail rather than hand out a picture unmasked. Without a
// source no camera is masked. Returns the source it replaces.
using TKWCameraPrivacyMaskSource = std::function<TKWPrivacyMasks(const TGUID& ACameraID)>;
TKWCameraPrivacyMaskSource SetCameraPrivacyMaskSource(TKWCameraPrivacyMaskSource ASource);
// The zones of ACameraID to fill in; none for the empty ID.
TKWPrivacyMasks CameraPrivacyMasks(const TGUID& ACameraID);

}  // namespace kw
