// CLPSampler: cuts a straight or slanted strip out of the frame and resamples it into a small
// upright 8-bit image. Output pixel (col, row) shows the source point
//   origin + (col - offset.x) x (cx, cy) + (row - offset.y) x (rx, ry)
// with every value in 16.16 fixed point (65536 = one pixel). Sample reads the pyramid level
// whose resolution suits the step, interpolates bilinearly, blends two neighbouring levels so
// that sharpness does not jump, and fills output pixels outside the frame from their
// neighbours. One thread, no lock.
#pragma once

#include <cstdint>
#include <memory>

#include "main/lib/lpr/lpimage.h"
#include "main/lib/lpr/mipmapper.h"

namespace kwlib {

struct LPPoint {
    int32_t x;
    int32_t y;
    friend bool operator==(const LPPoint&, const LPPoint&) = default;
};

class CLPSampler {
public:
    static constexpr int32_t kOne = 65536;

    CLPSampler();
    ~CLPSampler();
    CLPSampler(const CLPSampler&) = delete;
    CLPSampler& operator=(const CLPSampler&) = delete;

    // Uses the given pyramid (not owned) instead of the sampler's own.
    void SetMipMapper(CMipMapper* pyramid);
    // origin = a, offset = a2; a rotation and uniform scale mapping the axis-parallel output
    // segment a2 b2 onto the source segment a b. An output segment of no length keeps the
    // transform.
    void SetTransformFromPoints(LPPoint a, LPPoint b, LPPoint a2, LPPoint b2);
    // (cx, cy) += a (rx, ry), then (rx, ry) += b (cx, cy).
    void Scale(int32_t a, int32_t b);
    void Sample(CLPImage& out);
    void MapToSource(LPPoint& out, LPPoint point) const;
    void MapToDest(LPPoint& out, LPPoint point) const;

    void SetImage(CLPImage* image);
    void SetPlacement(LPPoint offset, LPPoint origin) { offset_ = offset, origin_ = origin; }
    void GetOriginAndOffset(LPPoint* offset, LPPoint* origin) const;
    void GetTransform(LPPoint& column, LPPoint& row) const { column = {cx_, cy_}, row = {rx_, ry_}; }
    // 0 and 3: the blended sampling; 1: plus the intensity statistics; 2: a 4x-sampled output
    // whose upper half holds each block's darkest and whose lower half its brightest value.
    void SetMode(int32_t mode) { mode_ = mode; }
    void GetIntensityStats(float& mean, float& darkMean, float& brightMean) const;
    CLPImage* GetHalfLevel(int32_t n) { return pyramid_ ? pyramid_->GetHalfLevel(n) : nullptr; }

    void SetParallelogram(const CLPImage& out, LPPoint p0, LPPoint p1, LPPoint p2);
    void SampleParallelogram(CLPImage& out, LPPoint p0, LPPoint p1, LPPoint p2);
    void SampleSegment(CLPImage& out, LPPoint a, LPPoint b, LPPoint a2, LPPoint b2);
    // From the source image (SetImage) without the pyramid; 255 outside.
    void SampleNearest(CLPImage& out) const;
    void SampleBox(CLPImage& out) const;

    void SetIdentity() { cx_ = ry_ = kOne, cy_ = rx_ = 0; }
    void CopyTransform(const CLPSampler& other);
    void Multiply(const CLPSampler& other);
    void ScaleUniform(int32_t s);
    void ScaleAxes(int32_t sx, int32_t sy);
    void Rotate(int32_t angle);
    void ReflectAbout(int32_t dx, int32_t dy);
    void MoveOrigin(int32_t dx, int32_t dy) { origin_.x += dx, origin_.y += dy; }
    void MoveOffset(int32_t dx, int32_t dy) { offset_.x += dx, offset_.y += dy; }

private:
    // One sampling of `out` with the current transform from the level whose largest step is at
    // most `limit`; the step used goes to outStep.
    void SampleBilinear(CLPImage& out, int32_t limit, int32_t& outStep);
    bool SourcePos(uint32_t col, uint32_t row, int64_t& x, int64_t& y) const;

    int32_t cx_ = kOne, cy_ = 0, rx_ = 0, ry_ = kOne;
    CLPImage* source_ = nullptr;
    std::unique_ptr<CLPImage> workA_;
    std::unique_ptr<CLPImage> workB_;
    LPPoint origin_{0, 0};
    LPPoint offset_{0, 0};
    CMipMapper* pyramid_ = nullptr;
    bool ownsPyramid_ = false;
    int32_t mode_ = 0;
    float mean_ = 0, brightMean_ = 0, darkMean_ = 0;
};

}  // namespace kwlib
