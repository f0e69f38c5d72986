// Test support of the tracker: a synthetic stream of textured squares moving with known
// velocities over a textured background, with the encoder's per-macroblock motion records
// (H264Info) that match it, at any size; and the cycle cadence of the tracker's processing.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "main/lib/base/component_repository.h"
#include "main/lib/base/startup.h"
#include "main/lib/tracker/encoded_clip/encoded_clip.h"
#include "main/lib/tracker/tracker.h"
#include "main/lib/tracker/tracking_step.h"

namespace kwlib::test {

// The step reports through the event server and reads the advanced settings, which the
// library's start-up registers.
inline void EnsureTrackerComponents() {
    static const bool registered = (RegisterBaseComponents(*CComponentRepository::Instance()), true);
    (void)registered;
}

struct CSyntheticObject {
    // Top-left corner and velocity in pixels (per frame); a square of `size` pixels.
    double x = 0, y = 0;
    double vx = 0, vy = 0;
    int32_t size = 64;
    uint32_t seed = 1;
};

// Level 0 is the frame, level 1 a reduced copy `contrastWidth` pixels wide (the contrast
// source the tracker asks for); without it the tracker gets level 0 for every width.
class CSyntheticStream : public ITrackerImages {
public:
    static constexpr int32_t kCell = 8;  // texture cells of 8 x 8 pixels

    // The background's texture levels span `backgroundSpread` grey values: 60 is plainly
    // textured; 2 stays below the tracker's contrast threshold, like a plain wall with noise.
    CSyntheticStream(int32_t width, int32_t height, int32_t contrastWidth = -1, uint32_t backgroundSpread = 60,
                     int64_t start = 1'000'000)
        : m_width(width), m_height(height), m_time(start) {
        if (contrastWidth < 0) contrastWidth = width / 16 * 4;
        m_contrastWidth = contrastWidth;
        m_contrastHeight = contrastWidth > 0 && width > 0 ? static_cast<int32_t>(int64_t{height} * contrastWidth / width) : 0;
        m_luma.assign(std::size_t(std::max(width, 0)) * std::max(height, 0), 0);
        m_chroma.assign(std::size_t(std::max(width, 0)) * std::max(height / 2, 0), 128);
        m_small.assign(std::size_t(std::max(m_contrastWidth, 0)) * std::max(m_contrastHeight, 0), 0);
        std::mt19937 rng(7);
        const int32_t cw = width / kCell + 2, ch = height / kCell + 2;
        m_background.resize(std::size_t(cw) * ch);
        for (auto& v : m_background) v = static_cast<uint8_t>(40 + rng() % std::max(backgroundSpread, 1u));
    }

    std::vector<CSyntheticObject> objects;
    // Added to every motion vector component (quarter pixels), to push vectors out of range.
    int32_t motionBias = 0;

    // Moves the objects by one frame, renders it and returns its H264Info block.
    std::vector<uint8_t> Next() {
        if (m_frames++ > 0)
            for (auto& o : objects) o.x += o.vx, o.y += o.vy;
        m_time += 40;
        Render();
        return MotionInfo();
    }

    // Element 1 empty, element 2: one 8-byte entry per macroblock, the vector pointing back to
    // where the block's content was in the previous frame, in quarter pixels.
    std::vector<uint8_t> MotionInfo() const {
        const uint32_t W = static_cast<uint32_t>(m_width) / 16, H = static_cast<uint32_t>(m_height) / 16;
        std::vector<uint8_t> info = ZeroMotionInfo(W, H);
        for (uint32_t r = 0; r < H; ++r)
            for (uint32_t c = 0; c < W; ++c) {
                int16_t mv[2] = {Bias(0), Bias(0)};
                const double px = c * 16 + 8.0, py = r * 16 + 8.0;
                // The topmost object covering the block's centre moves it.
                for (auto it = objects.rbegin(); it != objects.rend(); ++it)
                    if (px >= it->x && px < it->x + it->size && py >= it->y && py < it->y + it->size) {
                        mv[0] = Bias(-std::lround(it->vx * 4));
                        mv[1] = Bias(-std::lround(it->vy * 4));
                        break;
                    }
                SetMotionVector(info, std::size_t{r} * W + c, mv[0], mv[1]);
            }
        return info;
    }

    CLevelSize GetLevelImage(int32_t level) const override {
        if (level == 1 && m_contrastWidth > 0) return {m_contrastWidth, m_contrastHeight};
        return {m_width, m_height};
    }
    int32_t GetLevelForWidth(int32_t width) const override { return m_contrastWidth > 0 && width > 0 && width != m_width ? 1 : 0; }
    int32_t GetLevelForGrid(int32_t) const override { return 0; }
    CGrayPlane GetPlane(int32_t level, int32_t plane) const override {
        if (plane == 3) return {m_chroma.data(), m_width, m_height / 2, m_width};
        if (plane != 0) return {};
        if (level == 1 && m_contrastWidth > 0) return {m_small.data(), m_contrastWidth, m_contrastHeight, m_contrastWidth};
        return {m_luma.data(), m_width, m_height, m_width};
    }
    int32_t GetFrameId() const override { return m_frames; }
    CTimestampSet GetInfo() const override { return {m_time, m_time, m_time}; }
    int64_t Time() const noexcept { return m_time; }

private:
    int16_t Bias(long v) const { return static_cast<int16_t>(std::clamp<long>(v + motionBias, INT16_MIN, INT16_MAX)); }

    static uint8_t Texture(uint32_t seed, int32_t cx, int32_t cy) { return static_cast<uint8_t>(120 + TextureHash(seed, cx, cy) % 130); }

    void Render() {
        if (m_backgroundPlane.empty()) {
            // The background never changes: drawn once, copied into every frame.
            const int32_t cw = m_width / kCell + 2;
            m_backgroundPlane.resize(m_luma.size());
            for (int32_t y = 0; y < m_height; ++y)
                for (int32_t x = 0; x < m_width; ++x)
                    m_backgroundPlane[std::size_t(y) * m_width + x] = m_background[std::size_t(y / kCell) * cw + x / kCell];
        }
        std::copy(m_backgroundPlane.begin(), m_backgroundPlane.end(), m_luma.begin());
        for (const auto& o : objects) {
            const int32_t ox = static_cast<int32_t>(std::lround(o.x)), oy = static_cast<int32_t>(std::lround(o.y));
            for (int32_t y = std::max(oy, 0); y < std::min(oy + o.size, m_height); ++y)
                for (int32_t x = std::max(ox, 0); x < std::min(ox + o.size, m_width); ++x)
                    m_luma[std::size_t(y) * m_width + x] = Texture(o.seed, (x - ox) / kCell, (y - oy) / kCell);
        }
        if (m_contrastWidth <= 0) return;
        AreaMean({m_luma.data(), m_width, m_height, m_width}, m_small.data(), m_contrastWidth, m_contrastHeight);
    }

    int32_t m_width, m_height;
    int32_t m_contrastWidth = 0, m_contrastHeight = 0;
    int64_t m_time;
    int32_t m_frames = 0;
    std::vector<uint8_t> m_luma, m_chroma, m_small, m_background, m_backgroundPlane;
};

// Recorded frames as virtual mode sees them: no picture, the frame times and the metadata
// each frame carries.
class CRecordedFrames : public ITrackerImages {
public:
    CTimestampSet times;
    CData metadata;
    bool isVirtual = true;

    CLevelSize GetLevelImage(int32_t) const override { return {}; }
    int32_t GetLevelForWidth(int32_t) const override { return 0; }
    int32_t GetLevelForGrid(int32_t) const override { return 0; }
    CGrayPlane GetPlane(int32_t, int32_t) const override { return {}; }
    int32_t GetFrameId() const override { return 0; }
    CTimestampSet GetInfo() const override { return times; }
    bool IsVirtual() const override { return isVirtual; }
    CData GetMetadata() const override { return metadata; }
};

// Feeds frames into the tracker at the processing cadence: a step once more than 142856 us of
// stream time have gathered, over the frames queued since the last step.
class CStreamDriver {
public:
    CStreamDriver(CTracker& tracker, CSyntheticStream& stream) : m_tracker(tracker), m_stream(stream) {
        tracker.SetImages(&stream);
    }
    // Returns how many steps ran.
    int Frames(int count) {
        int steps = 0;
        for (int i = 0; i < count; ++i) {
            m_tracker.QueueWork(m_stream.Next(), m_stream.Time(), 1);
            m_budget += 40000;
            if (m_budget > 142856) {
                m_tracker.StartCycle();
                m_tracker.TrackingStep();
                m_budget %= 142857;
                ++steps;
            }
        }
        return steps;
    }

private:
    CTracker& m_tracker;
    CSyntheticStream& m_stream;
    int64_t m_budget = 0;
};

}  // namespace kwlib::test
