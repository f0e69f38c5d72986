// A synthetic camera clip that goes through a real encoder, and how a tracker's output scores
// against it. Textured rectangles move at known positions over a textured background with sensor
// noise; libx264 (through libavcodec) encodes the clip, libavcodec's H.264 decoder decodes it with
// its motion vectors exported, and every decoded frame gives its picture and the H264Info block
// made from the encoder's own vectors, as a camera's stream would carry it. The simulated site's
// analytics and the tracker's and detectors' tests share it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "main/lib/tracker/tracker.h"
#include "main/lib/tracker/tracker_data.h"

struct AVMotionVector;

namespace kwlib::test {

// An H264Info block for a W x H grid as a camera's stream carries it: element 1 empty, element 2
// one 8-byte entry per macroblock in raster order, every vector zero.
inline std::vector<uint8_t> ZeroMotionInfo(uint32_t W, uint32_t H) {
    std::vector<uint8_t> info(CH264InfoView::kHeaderSize + std::size_t{W} * H * 8, 0);
    auto put = [&](std::size_t at, uint32_t v) { std::memcpy(info.data() + at, &v, 4); };
    put(0, 2);
    put(4, 76), put(8, 8), put(12, 0);
    put(28, 76), put(32, 8), put(36, W * H);
    return info;
}

// The vector (quarter pixels) of one entry of a ZeroMotionInfo block.
inline void SetMotionVector(std::vector<uint8_t>& info, std::size_t entry, int16_t x, int16_t y) {
    const int16_t mv[2] = {x, y};
    std::memcpy(info.data() + CH264InfoView::kHeaderSize + entry * 8, mv, 4);
}

// The texture of synthetic objects: a well-mixed hash of a seed and a cell position.
inline uint32_t TextureHash(uint32_t seed, int32_t cx, int32_t cy) {
    uint32_t h = seed * 2654435761u ^ static_cast<uint32_t>(cx) * 40503u ^ static_cast<uint32_t>(cy) * 69069u;
    h ^= h >> 13, h *= 0x5bd1e995u, h ^= h >> 15;
    return h;
}

struct CClipObject {
    // Top-left corner at frame 0 and velocity, pixels (per frame); a `width` x `height` block.
    double x = 0, y = 0;
    double vx = 0, vy = 0;
    int32_t width = 64, height = 64;
    uint32_t seed = 1;
};

struct CClipBox {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // x1, y1 exclusive
    double Area() const noexcept { return std::max(0.0, x1 - x0) * std::max(0.0, y1 - y0); }
};

inline double Overlap(const CClipBox& a, const CClipBox& b) noexcept {
    const CClipBox i{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
    const double u = a.Area() + b.Area() - i.Area();
    return u > 0 ? i.Area() / u : 0;
}

struct CClipSettings {
    int32_t width = 640, height = 480;
    int32_t frames = 150;
    int32_t fps = 25;
    // Half the range of the per-pixel noise added to every frame (grey values).
    int32_t noise = 4;
    // Grey values the background's texture cells span (from 60 up).
    uint32_t backgroundSpread = 60;
    int32_t gop = 50;
    std::string preset = "veryfast";
    int32_t crf = 23;
    std::vector<CClipObject> objects;
};

struct CDecodedFrame {
    std::vector<uint8_t> luma;  // width x height, as decoded
    // H264Info of the frame's vectors; empty for a frame without any (an intra frame).
    std::vector<uint8_t> info;
    // The ideal block: the exact displacement on the blocks whose centre an object covers, zero
    // elsewhere (empty for the first frame).
    std::vector<uint8_t> idealInfo;
    int64_t timeMs = 0;
    std::vector<CClipBox> truth;  // each object's box in this frame, in the order of the settings
};

struct CEncodedClip {
    int32_t width = 0, height = 0;
    std::vector<CDecodedFrame> frames;
    // Vectors the decoder exported, and the bytes the encoder wrote.
    std::size_t vectors = 0, bytes = 0;
};

inline CClipBox ObjectBox(const CClipObject& o, int32_t frame) {
    const double x = std::round(o.x + o.vx * frame), y = std::round(o.y + o.vy * frame);
    return {x, y, x + o.width, y + o.height};
}

// One H264Info block for a grid of (width / 16) x (height / 16) macroblocks from the decoder's
// vectors: each macroblock takes the area-weighted mean of its partitions that refer to a past
// picture, in quarter pixels pointing to where the content was; macroblocks without such a
// partition (intra coded) get the zero vector. A partial last column or row of macroblocks is
// left out, as the tracker's grid leaves it out.
std::vector<uint8_t> MotionInfoFromVectors(const AVMotionVector* mvs, std::size_t count, int32_t width, int32_t height);

// The ideal H264Info of frame `n`: each block whose centre the topmost object covers takes that
// object's exact displacement since frame n - 1, every other block the zero vector.
std::vector<uint8_t> IdealMotionInfo(const std::vector<CClipObject>& objects, int32_t n, int32_t width, int32_t height);

// Renders, encodes and decodes the clip. Throws std::runtime_error when libavcodec refuses.
CEncodedClip EncodeClip(const CClipSettings& s);

// What a reader of the tracker's output sees against the clip's known objects. Frame by frame,
// each object wholly inside the picture is matched to the reported box whose centre lies on it
// (the nearest centre first, each box once).
struct CClipScore {
    struct CReport {
        CClipBox box;
        int64_t id = -1;
    };
    struct CObject {
        int32_t firstWhole = -1, firstFound = -1, lastWhole = -1;
        int32_t pairs = 0, found = 0, pairsAfterFirst = 0;
        double overlapSum = 0;
        int32_t idSwitches = 0;
        int64_t lastId = -1;
        std::vector<int64_t> ids;  // every id matched, in order of first appearance
    };
    std::vector<CObject> objects;
    // Reported boxes matched to no object, and all reported boxes.
    int32_t strayReports = 0, reports = 0;

    void Evaluate(int32_t frame, int32_t width, int32_t height, const std::vector<CClipBox>& truth,
                  std::vector<CReport> boxes);

    // Found (object, frame) pairs over all pairs; over the pairs from each object's first finding.
    double Recall() const { return FoundShare(&CObject::pairs); }
    double RecallAfterFirst() const { return FoundShare(&CObject::pairsAfterFirst); }
    // Mean frames from an object's first whole frame to its first finding (never found: to the
    // end of its whole frames).
    double MeanDelayFrames() const {
        double sum = 0;
        for (const CObject& o : objects) sum += (o.firstFound >= 0 ? o.firstFound : o.lastWhole + 1) - o.firstWhole;
        return objects.empty() ? 0 : sum / double(objects.size());
    }
    double MeanOverlap() const {
        double sum = 0, n = 0;
        for (const CObject& o : objects) sum += o.overlapSum, n += o.found;
        return n ? sum / n : 0;
    }
    int32_t IdSwitches() const {
        int32_t n = 0;
        for (const CObject& o : objects) n += o.idSwitches;
        return n;
    }

private:
    double FoundShare(int32_t CObject::*pairs) const {
        double all = 0, found = 0;
        for (const CObject& o : objects) all += o.*pairs, found += o.found;
        return all ? found / all : 0;
    }
};

// What a reader of the state has: the confirmed figures seen in its step, boxes in pixels.
std::vector<CClipScore::CReport> ConfirmedReports(const CTrackerState& state);

// Runs a tracker over the decoded clip as live video reaches it: each picture through the image
// cache, its vectors through AddFrame (an intra frame as a frame without information) and a
// processing cycle after every frame. A reader sees the confirmed figures of the latest step.
// `ideal`: the ideal vectors instead of the encoder's. `score` null: the run alone (timing).
// `afterCycle`, when set, sees the tracker after each frame's cycle (with the frame's index).
void TrackClip(const CEncodedClip& clip, CClipScore* score, bool ideal = false,
               const std::function<void(std::size_t, const CTracker&)>& afterCycle = {});

}  // namespace kwlib::test
