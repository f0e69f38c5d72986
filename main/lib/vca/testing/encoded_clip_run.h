// Test support of the detectors: a synthetic camera clip that went through a real encoder
// (libx264 through libavcodec, decoded with its motion vectors exported), played into an image
// data cache and the real tracker frame by frame, as live video reaches them. Image-based
// detectors read the decoded pictures from the cache, tracker-based ones the states the tracker
// made of the encoder's own vectors (which jitter and go missing on intra blocks, unlike exact
// ones).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "main/lib/imgproc/image_cache.h"
#include "main/lib/tracker/encoded_clip/encoded_clip.h"
#include "main/lib/tracker/tracker.h"
#include "main/lib/vca/testing/vca_test_support.h"

namespace kwlib::test {

class CEncodedTrackedClip {
public:
    // Frame times start here (ms since 1970).
    static constexpr int64_t kStartMs = 1'000'000;

    explicit CEncodedTrackedClip(const CClipSettings& settings) : clip(EncodeClip(settings)) {
        EnsureVcaComponents();
        m_chroma.assign(std::size_t(clip.width) * clip.height / 2, 128);
        if (!clip.frames.empty()) Show(0);
        tracker = std::make_shared<CTracker>(&cache, nullptr, true);
        tracker->SetConfiguration(CTrackerConfiguration{});
    }
    CEncodedTrackedClip(const CEncodedTrackedClip&) = delete;
    CEncodedTrackedClip& operator=(const CEncodedTrackedClip&) = delete;

    CEncodedClip clip;
    CImageDataCache cache;
    std::shared_ptr<CTracker> tracker;

    // The next decoded frame: its picture into the cache, its vectors to the tracker (an intra
    // frame as a frame without information), then `step` (by default the tracker's per-frame
    // step). False at the end of the clip.
    bool Frame(const std::function<void()>& step = {}) {
        if (m_next >= clip.frames.size()) return false;
        const CDecodedFrame& f = clip.frames[m_next];
        Show(m_next++);
        if (f.info.empty())
            tracker->AddFrame(nullptr, 0, kStartMs + f.timeMs, 1);
        else
            tracker->AddFrame(f.info.data(), f.info.size(), kStartMs + f.timeMs, 3);
        if (step)
            step();
        else
            tracker->Process();
        return true;
    }
    // The frame last shown.
    const CDecodedFrame& Current() const { return clip.frames[m_next ? m_next - 1 : 0]; }

private:
    void Show(std::size_t i) {
        const CDecodedFrame& f = clip.frames[i];
        CImageDataFrame frame;
        frame.frameId = static_cast<int32_t>(i);
        frame.luma = const_cast<uint8_t*>(f.luma.data());
        frame.chroma = m_chroma.data();
        frame.width = clip.width, frame.height = clip.height;
        frame.lumaPitch = clip.width, frame.chromaPitch = clip.width;
        const int64_t t = kStartMs + f.timeMs;
        frame.timestamps = {t, t, t};
        cache.SetFrame(frame);
    }

    std::vector<uint8_t> m_chroma;
    // Frame 0 is shown at construction and has no vectors; it is not played again.
    std::size_t m_next = 1;
};

}  // namespace kwlib::test
