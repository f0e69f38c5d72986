/*
 * Makes synthetic video clips with known object positions and measures how well the tracker
 * follows them. EncodeClip draws textured objects on a noisy background, encodes the pictures and
 * decodes them as it goes, keeping luma, true boxes and two sets of motion vectors: the decoder's
 * and those the true movement gives. TrackClip feeds one set to a tracker, and
 * CClipScore::Evaluate compares the confirmed boxes with the true ones. Both sets use quarter
 * pixels and point back in time, so they are interchangeable.
 */
#include "main/lib/tracker/encoded_clip/encoded_clip.h"

#include <stdexcept>

#include "main/lib/imgproc/image_cache.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/motion_vector.h>
#include <libavutil/opt.h>
}

namespace kwlib::test {

namespace {

// FFmpeg reports failure as a negative number. EAGAIN and end of stream are negative too, so the
// receive loops below test for them before they call this.
void Check(int result, const char* what) {
    if (result < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(result, text, sizeof text);
        throw std::runtime_error(std::string(what) + ": " + text);
    }
}

struct CCodec {
    AVCodecContext* context = nullptr;
    ~CCodec() { avcodec_free_context(&context); }
};

}  // namespace

// Each 16 x 16 cell gets the mean of its vectors, weighted by block area: a 16 x 8 block at -12
// and an 8 x 8 block at -6 give (128 x -12 + 64 x -6) / 192 = -10. Partial cells at the right and
// bottom edges are dropped: a height of 1080 gives 67 rows.
std::vector<uint8_t> MotionInfoFromVectors(const AVMotionVector* mvs, std::size_t count, int32_t width,
                                           int32_t height) {
    const uint32_t W = static_cast<uint32_t>(std::max(width, 0)) / 16,
                   H = static_cast<uint32_t>(std::max(height, 0)) / 16;
    std::vector<double> sx(std::size_t{W} * H), sy(sx.size()), area(sx.size());
    for (std::size_t k = 0; k < count; ++k) {
        const AVMotionVector& v = mvs[k];
        // A negative source means a past picture, the only direction wanted here. A zero scale
        // would divide by zero below.
        if (v.source >= 0 || v.motion_scale == 0 || v.dst_x < 0 || v.dst_y < 0) continue;
        const uint32_t c = static_cast<uint32_t>(v.dst_x) / 16, r = static_cast<uint32_t>(v.dst_y) / 16;
        if (c >= W || r >= H) continue;
        const std::size_t i = std::size_t{r} * W + c;
        const double a = double(v.w) * v.h;
        sx[i] += a * v.motion_x * 4.0 / v.motion_scale;
        sy[i] += a * v.motion_y * 4.0 / v.motion_scale;
        area[i] += a;
    }
    std::vector<uint8_t> info = ZeroMotionInfo(W, H);
    for (std::size_t i = 0; i < sx.size(); ++i)
        if (area[i] > 0)
            SetMotionVector(info, i, static_cast<int16_t>(std::lround(sx[i] / area[i])),
                            static_cast<int16_t>(std::lround(sy[i] / area[i])));
    return info;
}

std::vector<uint8_t> IdealMotionInfo(const std::vector<CClipObject>& objects, int32_t n, int32_t width,
                                     int32_t height) {
    const uint32_t W = static_cast<uint32_t>(std::max(width, 0)) / 16,
                   H = static_cast<uint32_t>(std::max(height, 0)) / 16;
    std::vector<uint8_t> info = ZeroMotionInfo(W, H);
    for (uint32_t r = 0; r < H; ++r)
        for (uint32_t c = 0; c < W; ++c) {
            const double px = c * 16 + 8.0, py = r * 16 + 8.0;
            // Backwards, because EncodeClip draws the objects in list order and the last one drawn
            // hides the others.
            for (auto it = objects.rbegin(); it != objects.rend(); ++it) {
                const CClipBox now = ObjectBox(*it, n), before = ObjectBox(*it, n - 1);
                if (px < now.x0 || px >= now.x1 || py < now.y0 || py >= now.y1) continue;
                // Old position minus new: an object that moved 3 pixels to the right gives -12.
                SetMotionVector(info, std::size_t{r} * W + c, static_cast<int16_t>(4 * (before.x0 - now.x0)),
                                static_cast<int16_t>(4 * (before.y0 - now.y0)));
                break;
            }
        }
    return info;
}

CEncodedClip EncodeClip(const CClipSettings& s) {
    const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!encoder || !decoder) throw std::runtime_error("libx264 or the H.264 decoder is missing");
    av_log_set_level(AV_LOG_ERROR);  // x264's statistics would fill the output
    CCodec enc, dec;
    enc.context = avcodec_alloc_context3(encoder);
    AVCodecContext* e = enc.context;
    e->width = s.width, e->height = s.height;
    // With one tick per frame, pts is the frame number, which decodeAll reads back to find the
    // time and the true boxes.
    e->time_base = {1, s.fps};
    e->framerate = {s.fps, 1};
    e->pix_fmt = AV_PIX_FMT_YUV420P;
    e->gop_size = s.gop;
    // As a camera streams: no reordering, one reference picture.
    e->max_b_frames = 0;
    e->refs = 1;
    e->thread_count = 1;
    av_opt_set(e->priv_data, "preset", s.preset.c_str(), 0);
    av_opt_set(e->priv_data, "tune", "zerolatency", 0);
    av_opt_set_double(e->priv_data, "crf", s.crf, 0);
    Check(avcodec_open2(e, encoder, nullptr), "libx264");

    dec.context = avcodec_alloc_context3(decoder);
    AVCodecContext* d = dec.context;
    d->thread_count = 1;
    // Without this flag the decoder attaches no vectors and the info of the frames stays empty.
    d->flags2 |= AV_CODEC_FLAG2_EXPORT_MVS;
    Check(avcodec_open2(d, decoder, nullptr), "H.264 decoder");

    CEncodedClip clip;
    clip.width = s.width, clip.height = s.height;
    AVFrame* in = av_frame_alloc();
    AVFrame* out = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    struct CFree {
        AVFrame** a;
        AVFrame** b;
        AVPacket** p;
        ~CFree() { av_frame_free(a), av_frame_free(b), av_packet_free(p); }
    } release{&in, &out, &packet};
    in->format = AV_PIX_FMT_YUV420P;
    in->width = s.width, in->height = s.height;
    Check(av_frame_get_buffer(in, 0), "frame");

    // The background with its noise, in a few variants taken in turn (the noise of a frame differs
    // from the last one's, as a sensor's does), and a noise table for the objects' pixels: the
    // frames are then mostly copies, which keeps the clip quick to make in checked builds.
    const std::size_t planeSize = std::size_t(s.width) * s.height;
    uint32_t noise = 12345;
    auto nextNoise = [&] {
        noise = noise * 1664525u + 1013904223u;
        // Takes the upper half of the state, as the low bits of such a generator repeat quickly. A
        // noise of 3 gives 0..6 minus 3, so -3..3.
        return s.noise > 0 ? int32_t((noise >> 16) % uint32_t(2 * s.noise + 1)) - s.noise : 0;
    };
    // The spare 4099 entries let a plane of noise start at different offsets: at most 3 x 1031 =
    // 3093 for the backgrounds and 4098 for a frame's objects, so reads stay inside the table.
    std::vector<int8_t> noiseTable(planeSize + 4099);
    for (auto& v : noiseTable) v = static_cast<int8_t>(nextNoise());
    const int32_t cells = s.width / 8 + 1;
    std::vector<uint8_t> cellLevels(std::size_t(cells) * (s.height / 8 + 1));
    // The maximum avoids a modulo by zero and makes a spread of 0 a flat 60; a spread of up to 196
    // stays within a byte (60 + 195 = 255).
    for (std::size_t i = 0; i < cellLevels.size(); ++i)
        cellLevels[i] = static_cast<uint8_t>(60 + TextureHash(7, int32_t(i), 0) % std::max(s.backgroundSpread, 1u));
    constexpr int kBackgrounds = 4;
    std::vector<uint8_t> backgrounds(planeSize * kBackgrounds);
    for (int k = 0; k < kBackgrounds; ++k) {
        uint8_t* plane = backgrounds.data() + planeSize * std::size_t(k);
        const int8_t* planeNoise = noiseTable.data() + 1031 * k;
        for (int32_t y = 0; y < s.height; ++y) {
            const uint8_t* level = cellLevels.data() + std::size_t(y / 8) * cells;
            for (int32_t x = 0; x < s.width; ++x) {
                const std::size_t i = std::size_t(y) * s.width + x;
                plane[i] = static_cast<uint8_t>(std::clamp(level[x / 8] + planeNoise[i], 0, 255));
            }
        }
    }

    // Runs until the decoder wants more input or, after the flush, reports the end; both are
    // normal exits.
    auto decodeAll = [&] {
        for (;;) {
            const int r = avcodec_receive_frame(d, out);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
            Check(r, "decoding");
            const int32_t n = static_cast<int32_t>(out->pts);
            CDecodedFrame f;
            f.timeMs = int64_t{n} * 1000 / s.fps;
            f.luma.resize(std::size_t(s.width) * s.height);
            for (int32_t y = 0; y < s.height; ++y)
                std::memcpy(f.luma.data() + std::size_t(y) * s.width,
                            out->data[0] + std::ptrdiff_t(y) * out->linesize[0], std::size_t(s.width));
            // A frame without inter prediction carries no vectors; its info stays empty, and
            // TrackClip then calls AddFrame without data.
            if (const AVFrameSideData* sd = av_frame_get_side_data(out, AV_FRAME_DATA_MOTION_VECTORS)) {
                const std::size_t count = sd->size / sizeof(AVMotionVector);
                clip.vectors += count;
                f.info =
                    MotionInfoFromVectors(reinterpret_cast<const AVMotionVector*>(sd->data), count, s.width, s.height);
            }
            for (const CClipObject& o : s.objects) f.truth.push_back(ObjectBox(o, n));
            if (n > 0) f.idealInfo = IdealMotionInfo(s.objects, n, s.width, s.height);
            clip.frames.push_back(std::move(f));
            av_frame_unref(out);
        }
    };
    // Each packet is decoded as soon as it is out, and decodeAll empties the decoder before the
    // next one, because a decoder with unread frames may refuse input.
    auto drain = [&] {
        for (;;) {
            const int r = avcodec_receive_packet(e, packet);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
            Check(r, "encoding");
            clip.bytes += std::size_t(packet->size);
            Check(avcodec_send_packet(d, packet), "decoding");
            av_packet_unref(packet);
            decodeAll();
        }
    };

    for (int32_t n = 0; n < s.frames; ++n) {
        // The encoder may still hold a reference to the last picture's buffer; this gives the
        // frame its own copy before it is drawn over.
        Check(av_frame_make_writable(in), "frame");
        const uint8_t* background = backgrounds.data() + planeSize * std::size_t(n % kBackgrounds);
        for (int32_t y = 0; y < s.height; ++y)
            std::memcpy(in->data[0] + std::ptrdiff_t(y) * in->linesize[0], background + std::size_t(y) * s.width,
                        std::size_t(s.width));
        const int8_t* frameNoise = noiseTable.data() + (std::size_t(n) * 1031) % (noiseTable.size() - planeSize);
        for (const CClipObject& o : s.objects) {
            const CClipBox b = ObjectBox(o, n);
            const int32_t ox = int32_t(b.x0), oy = int32_t(b.y0);
            // Clips the object to the picture. The texture is counted from the object's own
            // corner, so it moves along with it. Levels run from 120 to 249, which leaves room for
            // noise up to 6 in a byte.
            for (int32_t y = std::max(oy, 0); y < std::min(oy + o.height, s.height); ++y) {
                uint8_t* row = in->data[0] + std::ptrdiff_t(y) * in->linesize[0];
                const int8_t* rowNoise = frameNoise + std::size_t(y) * s.width;
                for (int32_t x = std::max(ox, 0); x < std::min(ox + o.width, s.width); ++x)
                    row[x] =
                        static_cast<uint8_t>(120 + TextureHash(o.seed, (x - ox) / 8, (y - oy) / 8) % 130 + rowNoise[x]);
            }
        }
        for (int p = 1; p < 3; ++p)
            for (int32_t y = 0; y < s.height / 2; ++y)
                std::memset(in->data[p] + std::ptrdiff_t(y) * in->linesize[p], 128, std::size_t(s.width / 2));
        in->pts = n;
        Check(avcodec_send_frame(e, in), "encoding");
        drain();
    }
    // Null input flushes a codec. The encoder goes first, as its last packets must reach the
    // decoder before that one is flushed.
    Check(avcodec_send_frame(e, nullptr), "encoding");
    drain();
    Check(avcodec_send_packet(d, nullptr), "decoding");
    decodeAll();
    std::sort(clip.frames.begin(), clip.frames.end(),
              [](const CDecodedFrame& a, const CDecodedFrame& b) { return a.timeMs < b.timeMs; });
    return clip;
}

// Gives each true box, in list order, the nearest report whose centre lies inside it. `boxes` is a
// copy because a used report is marked with id -1, so that no second object can take it.
void CClipScore::Evaluate(int32_t frame, int32_t width, int32_t height, const std::vector<CClipBox>& truth,
                          std::vector<CReport> boxes) {
    objects.resize(std::max(objects.size(), truth.size()));
    reports += int32_t(boxes.size());
    for (std::size_t k = 0; k < truth.size(); ++k) {
        const CClipBox& t = truth[k];
        const double cx = (t.x0 + t.x1) / 2, cy = (t.y0 + t.y1) / 2;
        int best = -1;
        double bestDistance = 1e18;
        for (std::size_t b = 0; b < boxes.size(); ++b) {
            const CClipBox& r = boxes[b].box;
            const double bx = (r.x0 + r.x1) / 2, by = (r.y0 + r.y1) / 2;
            if (boxes[b].id < 0 || bx < t.x0 || bx > t.x1 || by < t.y0 || by > t.y1) continue;
            const double d = (bx - cx) * (bx - cx) + (by - cy) * (by - cy);
            if (d < bestDistance) best = int(b), bestDistance = d;
        }
        const int64_t id = best >= 0 ? boxes[best].id : -1;
        if (best >= 0) boxes[best].id = -1;  // a box on a partly visible object is no stray
        // Only objects wholly inside the picture are scored; the others have just claimed their
        // report.
        if (t.x0 < 0 || t.y0 < 0 || t.x1 > width || t.y1 > height) continue;
        CObject& o = objects[k];
        if (o.firstWhole < 0) o.firstWhole = frame;
        o.lastWhole = frame;
        ++o.pairs;
        // Stands before the first find is recorded, so that frame is counted once, below. An
        // object whole in frames 1 to 10 and first found in frame 4 has 10 pairs, and 7 from the
        // first find on.
        if (o.firstFound >= 0) ++o.pairsAfterFirst;
        if (best < 0) continue;
        if (o.firstFound < 0) o.firstFound = frame, ++o.pairsAfterFirst;
        ++o.found;
        o.overlapSum += Overlap(boxes[best].box, t);
        // A frame without a report leaves lastId alone, so 5, none, 8, 5 makes two switches and
        // two ids.
        if (o.lastId >= 0 && o.lastId != id) ++o.idSwitches;
        if (std::find(o.ids.begin(), o.ids.end(), id) == o.ids.end()) o.ids.push_back(id);
        o.lastId = id;
    }
    for (const CReport& b : boxes) strayReports += b.id >= 0;
}

std::vector<CClipScore::CReport> ConfirmedReports(const CTrackerState& state) {
    std::vector<CClipScore::CReport> boxes;
    for (const auto& [id, figure] : state.listed) {
        // Only tracked figures whose history carries the state's current time count; the others
        // would report an old place.
        if (!figure->tracked || figure->history->stamp != state.times.time0) continue;
        const CFigureHistoryItem item = figure->history->GetLastItem();
        // The cell range is inclusive, hence the + 1: columns 2 to 4 cover pixels 32 to 80.
        boxes.push_back({{item.x0 * 16.0, item.y0 * 16.0, (item.x1 + 1) * 16.0, (item.y1 + 1) * 16.0}, id});
    }
    return boxes;
}

void TrackClip(const CEncodedClip& clip, CClipScore* score, bool ideal,
               const std::function<void(std::size_t, const CTracker&)>& afterCycle) {
    CImageDataCache cache;
    std::vector<uint8_t> chroma(std::size_t(clip.width) * clip.height / 2, 128);
    auto show = [&](std::size_t i) {
        const CDecodedFrame& f = clip.frames[i];
        CImageDataFrame frame;
        frame.frameId = int32_t(i);
        frame.luma = const_cast<uint8_t*>(f.luma.data());
        frame.chroma = chroma.data();
        frame.width = clip.width, frame.height = clip.height;
        frame.lumaPitch = clip.width, frame.chromaPitch = clip.width;
        frame.timestamps = {1'000'000 + f.timeMs, 1'000'000 + f.timeMs, 1'000'000 + f.timeMs};
        cache.SetFrame(frame);
    };
    if (clip.frames.empty()) return;
    // Frame 0 only fills the cache before the tracker is built; it has no ideal vectors, so
    // tracking starts at frame 1.
    show(0);
    CTracker tracker(&cache, nullptr, true);
    tracker.SetConfiguration(CTrackerConfiguration{});
    std::vector<CClipScore::CReport> boxes;
    for (std::size_t i = 1; i < clip.frames.size(); ++i) {
        const CDecodedFrame& f = clip.frames[i];
        show(i);
        const uint64_t steps = tracker.GetStepCount();
        const std::vector<uint8_t>& info = ideal ? f.idealInfo : f.info;
        if (info.empty())
            tracker.AddFrame(nullptr, 0, 1'000'000 + f.timeMs, 1);
        else
            tracker.AddFrame(info.data(), info.size(), 1'000'000 + f.timeMs, 3);
        tracker.Process();
        if (afterCycle) afterCycle(i, tracker);
        if (!score) continue;
        // When Process made no step, the boxes of the last step are scored again, now against the
        // objects' new places.
        if (tracker.GetStepCount() != steps) boxes = ConfirmedReports(*tracker.GetState());
        score->Evaluate(int32_t(i), clip.width, clip.height, f.truth, boxes);
    }
}

}  // namespace kwlib::test
