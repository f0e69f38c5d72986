// The current video frame for the analysis code and the data derived from it, so that the
// detectors working on one frame share one copy of each derived item: plane images (luma, U
// and V at full resolution, the interleaved chroma), the mean intensity, the frame's time
// stamps and metadata. Derived items are computed on first request and kept until the next
// frame. One resolution level exists, level 0 (the frame itself).
//
// Pitches: the frame record carries the row pitch of its luma and its chroma plane; 0 stands
// for the width rounded up to a multiple of 4, the layout of the frames this cache was made
// for. Every view and every read uses these pitches, so a tightly packed plane is never read
// past its end.
//
// Lifetime: the luma and chroma pixels belong to the owner and stay valid until its next
// SetFrame; views over them must not be used after that (IsCurrent tells). The U and V planes
// are the cache's own, in buffers that every view of them keeps alive.
//
// All operations hold the cache's recursive mutex.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "main/lib/base/cdata/cdata.h"
#include "main/lib/imgproc/histogram.h"
#include "main/lib/base/kwimage_impl.h"
#include "main/lib/base/synchron_pthread.h"
#include "main/lib/base/utils.h"

namespace kwlib {

inline constexpr const char* kImageCacheSource = "main/lib/imgproc/image_cache";

// One frame as the owner hands it in.
struct CImageDataFrame {
    int32_t frameId = 0;
    CTimestampSet timestamps;
    // width x height luma samples.
    uint8_t* luma = nullptr;
    // height / 2 rows of width / 2 pairs (U at the even byte, V at the odd byte).
    uint8_t* chroma = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    // Carried along, not read by the cache.
    int32_t extra1 = 0;
    int32_t extra2 = 0;
    // Row pitches in bytes; 0: the width rounded up to a multiple of 4.
    int32_t lumaPitch = 0;
    int32_t chromaPitch = 0;
};

// A plane's first sample, its size and its row pitch in bytes.
struct CGrayPlane {
    const uint8_t* first = nullptr;
    int32_t width = 0;
    int32_t rows = 0;
    int32_t pitch = 0;
    bool operator==(const CGrayPlane&) const = default;
};

struct CLevelSize {
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const CLevelSize&) const = default;
};

using CGrayView = TCImageView<TTGray>;

class CImageDataCache {
public:
    enum EPlane { kPlaneY = 0, kPlaneU = 1, kPlaneV = 2, kPlaneUV = 3 };
    static constexpr int32_t kMeanNotComputed = 2147483647;

    CImageDataCache();
    virtual ~CImageDataCache();
    CImageDataCache(const CImageDataCache&) = delete;
    CImageDataCache& operator=(const CImageDataCache&) = delete;

    // Takes the frame and forgets what was derived from the previous one; data and entries stay.
    // A pitch below the width, or a negative size, is refused ("Invalid range") and the
    // previous frame is kept.
    void SetFrame(const CImageDataFrame& frame);
    CTimestampSet GetInfo() const;
    int32_t GetFrameId() const;

    // Level 0, plane 0: the luma plane; plane 3: the interleaved chroma (height / 2 rows);
    // anything else all zero. Nothing is computed or kept.
    CGrayPlane GetPlane(int32_t level, int32_t plane) const;
    // The plane as a shared view, built once per frame. Plane 3 and negative levels print an
    // assertion line and give an empty view; other levels and planes give an empty view.
    CGrayView GetPlaneImage(int32_t level, int32_t plane);
    // A private copy of GetPlaneImage's plane, in a buffer the view owns.
    CGrayView CopyPlaneImage(int32_t level, int32_t plane);
    // Whether a view from GetPlaneImage belongs to the current frame.
    bool IsCurrent(const CGrayView& view) const;

    CLevelSize GetLevelImage(int32_t level) const;
    CLevelSize GetFrameSize() const { return GetLevelImage(0); }
    void GetLevelSizes(std::vector<CLevelSize>& sizes) const;
    int32_t GetLevelCount() const { return 1; }
    int32_t GetMaxLevel() const { return 0; }
    int32_t GetLevelForWidth(int32_t) const { return 0; }
    int32_t GetTrackingLevel(int32_t) const { return 0; }
    const uint8_t* GetLumaData(int32_t level) const;
    const uint8_t* GetChromaData(int32_t level) const;

    // The luma histogram of the current frame, built on first request; the pointer stays valid for
    // the cache's lifetime, its content until the next frame's first request.
    const CHistogram* GetHistogram();
    // Mean luma value from the histogram, computed once per frame; 0 for an empty frame.
    int32_t GetMeanIntensity();
    // Only level 0 exists; other levels are ignored.
    void SetHistogramLevel(int32_t level);
    int32_t GetHistogramLevel() const;

    void SetData(const CData& data);
    CData GetData() const;
    bool HasData() const;
    void SetEntry(const std::string& key, const CData& data);
    CData GetEntry(const std::string& key) const;
    bool HasEntry(const std::string& key) const;

private:
    struct CLevel {
        int32_t width = 0;
        int32_t height = 0;
        uint8_t* luma = nullptr;
        uint8_t* chroma = nullptr;
        int32_t extra1 = 0;
        int32_t extra2 = 0;
        int32_t lumaPitch = 0;
        int32_t chromaPitch = 0;
        // The full-resolution U and V planes of the current frame, when built.
        std::shared_ptr<TCSharedImage<TTGray>> u, v;
    };

    CGrayView BuildPlane(int32_t plane);
    std::shared_ptr<TCSharedImage<TTGray>> UpsampleChroma(int offset);

    CMutex m_mutex{CMutex::kRecursive};
    CTimestampSet m_timestamps;
    int32_t m_frameId = 0;
    std::map<int32_t, CGrayView> m_planes;
    CHistogram m_histogram;
    bool m_histogramValid = false;
    int32_t m_meanIntensity = kMeanNotComputed;
    int32_t m_histogramLevel = 0;
    std::map<std::string, CData> m_entries;
    CData m_data;
    bool m_hasData = false;
    CLevel m_levels[1];
};

}  // namespace kwlib
