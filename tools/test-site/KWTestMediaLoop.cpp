#include "tools/test-site/KWTestMediaLoop.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <exception>
#include <iterator>
#include <numeric>
#include <thread>
#include <tuple>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include "common/KWDebugOutput.h"
#include "tools/test-site/KWTestSceneObjects.h"
#include "tools/test-site/KWTestScenePlates.h"
#include "tools/test-site/KWTestSiteAnalytics.h"
#include "main/lib/base/pixel_format.h"
#include "main/lib/codec/codec.h"
#include "main/lib/codec/video_frame_header.h"

namespace kw::testing {

namespace {

// The picture of one frame, 4:2:0.
struct TPicture {
    int32_t Width, Height;
    std::vector<uint8_t> Y, U, V;
    TPicture(int32_t AWidth, int32_t AHeight)
        : Width(AWidth), Height(AHeight), Y(size_t(AWidth) * AHeight), U(size_t(AWidth / 2) * (AHeight / 2)),
          V(size_t(AWidth / 2) * (AHeight / 2)) {}
    void Fill(int32_t AX, int32_t AY, int32_t AW, int32_t AH, uint8_t AY0, uint8_t AU, uint8_t AV) {
        const int32_t x1 = std::min(Width, AX + AW), y1 = std::min(Height, AY + AH);
        for (int32_t y = std::max(0, AY); y < y1; ++y)
            for (int32_t x = std::max(0, AX); x < x1; ++x) Y[size_t(y) * Width + x] = AY0;
        for (int32_t y = std::max(0, AY) / 2; y < y1 / 2; ++y)
            for (int32_t x = std::max(0, AX) / 2; x < x1 / 2; ++x) {
                U[size_t(y) * (Width / 2) + x] = AU;
                V[size_t(y) * (Width / 2) + x] = AV;
            }
    }
};

// Moving content, then the burnt-in numbers on a black band.
void Draw(TPicture& APicture, const TKWTestVideoSource& ASource, int32_t AIndex, int64_t AOffset) {
    const int32_t w = APicture.Width, h = APicture.Height;
    if (ASource.Pattern == "Gradient") {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) APicture.Y[size_t(y) * w + x] = static_cast<uint8_t>(32 + (x + y + 4 * AIndex) % 192);
        for (int32_t y = 0; y < h / 2; ++y)
            for (int32_t x = 0; x < w / 2; ++x) {
                APicture.U[size_t(y) * (w / 2) + x] = static_cast<uint8_t>(96 + x * 64 / (w / 2));
                APicture.V[size_t(y) * (w / 2) + x] = static_cast<uint8_t>(96 + y * 64 / (h / 2));
            }
    } else {
        // Eight colour bars scrolling sideways, or standing.
        static const uint8_t bars[8][3] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                                           {84, 184, 198}, {65, 100, 212}, {35, 212, 114}, {30, 128, 128}};
        const int32_t barWidth = std::max(2, w / 8) & ~1;
        const int32_t shift = ASource.Pattern == "Still" ? 0 : (AIndex * std::max(2, w / 160)) & ~1;
        // Every row is the same: the first of each plane is drawn, the others copy it.
        for (int32_t x = 0; x + 1 < w; x += 2) {
            const auto* c = bars[((x + shift) / barWidth) % 8];
            APicture.Y[size_t(x)] = APicture.Y[size_t(x) + 1] = c[0];
            APicture.U[size_t(x / 2)] = c[1];
            APicture.V[size_t(x / 2)] = c[2];
        }
        for (int32_t y = 1; y < h; ++y) std::memcpy(&APicture.Y[size_t(y) * w], APicture.Y.data(), size_t(w));
        for (int32_t y = 1; y < h / 2; ++y) {
            std::memcpy(&APicture.U[size_t(y) * (w / 2)], APicture.U.data(), size_t(w / 2));
            std::memcpy(&APicture.V[size_t(y) * (w / 2)], APicture.V.data(), size_t(w / 2));
        }
    }
    if (!ASource.Plates.empty()) {
        // A plate camera's cars and plates instead of the shapes.
        TKWTestPlateScene(ASource).Paint(AIndex, APicture.Y.data(), APicture.U.data(), APicture.V.data());
    } else {
        // The shapes a tracker follows.
        const TKWTestScene scene = TKWTestScene::ForSource(ASource);
        for (const TKWTestSceneObject& o : scene.Objects(AIndex)) {
            const TKWTestBox& b = o.Box;
            APicture.Fill(b.X, b.Y, b.Width, b.Height, 0, o.U, o.V);
            for (int32_t y = b.Y; y < b.Y + b.Height; ++y)
                for (int32_t x = b.X; x < b.X + b.Width; ++x) APicture.Y[size_t(y) * w + x] = scene.TextureLuma(b, x, y);
        }
    }

    const TKWTestBurnIn burn = TKWTestBurnIn::ForSize(w, h);
    const int32_t b = burn.Block;
    APicture.Fill(0, 0, b * (TKWTestBurnIn::TimeBits + 2), b * 4, 16, 128, 128);
    auto bits = [&](int32_t ARow, int64_t AValue, int32_t ACount) {
        for (int32_t i = 0; i < ACount; ++i) {
            const bool one = (AValue >> (ACount - 1 - i)) & 1;
            APicture.Fill(b * (1 + i), b * (1 + ARow), b, b, one ? 235 : 16, 128, 128);
        }
    };
    bits(0, AIndex, TKWTestBurnIn::FrameBits);
    bits(1, AOffset, TKWTestBurnIn::TimeBits);
}

struct TCodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
    void operator()(AVFrame* f) const { av_frame_free(&f); }
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

void Check(int AResult, const std::string& AWhat) {
    if (AResult < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(AResult, text, sizeof text);
        throw EKWTestMedia(AWhat + ": " + text);
    }
}

// The custom-format wrapper: "FRM", version 1, format, width, height, 4 unread bytes, payload.
std::vector<uint8_t> Wrap(int32_t AFormat, int32_t AWidth, int32_t AHeight, const uint8_t* AData, size_t ASize) {
    std::vector<uint8_t> out(16 + ASize, 0);
    std::memcpy(out.data(), "FRM", 3);
    out[3] = 1;
    kwlib::PutLE32(&out[4], static_cast<uint32_t>(AFormat));
    kwlib::PutLE16(&out[8], static_cast<uint16_t>(AWidth));
    kwlib::PutLE16(&out[10], static_cast<uint16_t>(AHeight));
    if (ASize) std::memcpy(out.data() + 16, AData, ASize);
    return out;
}

// A JPEG behind the frame header of format 3, header version 2 (what clients hand to FFmpeg).
std::vector<uint8_t> BehindHeader(int32_t AWidth, int32_t AHeight, int64_t AOffset, const uint8_t* AData, size_t ASize) {
    std::vector<uint8_t> out(kwlib::CVideoFrameHeader::kSize + ASize);
    kwlib::CVideoFrameHeader header;
    header.version = 2;
    header.totalSize = static_cast<uint32_t>(out.size());
    header.headerSize = kwlib::CVideoFrameHeader::kSize;
    header.timeStamp = static_cast<uint64_t>(AOffset);
    header.videoFormat = kwlib::kVideoFormatMJPEG;
    header.width = static_cast<uint32_t>(AWidth);
    header.height = static_cast<uint32_t>(AHeight);
    header.Write(out.data());
    std::memcpy(out.data() + kwlib::CVideoFrameHeader::kSize, AData, ASize);
    return out;
}

int64_t OffsetOf(int32_t AIndex, int32_t AFrameRate) { return int64_t{AIndex} * 1000 / AFrameRate; }

// Frames [AFirst, AFirst + ACount) of the loop, from an encoder of their own: AFirst is on a key
// frame, so the segment decodes on its own and follows the one before it in the stream.
// AOneThread: one frame at a time (the segments run side by side already): libx264 keeps to the
// calling thread, libx265 spreads a frame's rows over a small pool of its own.
// AFrames is sized for the whole loop; the segment's frames are written in their places, each
// announced (ADone) as soon as its packet is out: its flags follow from where the key frames fall,
// at the start of every GOP as the encoder is asked (which is checked).
void EncodeSegment(const TKWTestVideoSource& ASource, int32_t AFormat, int32_t AFirst, int32_t ACount, bool AOneThread,
                   std::vector<TKWTestMediaFrame>& AFrames, const std::function<void(int32_t, int32_t)>& ADone) {
    int32_t made = 0;
    const char* name = ASource.Codec == "H264" ? "libx264" : ASource.Codec == "HEVC" ? "libx265" : ASource.Codec == "MPEG4" ? "mpeg4" : "mjpeg";
    // The encoders' statistics would bury the site's own log.
    if (av_log_get_level() > AV_LOG_WARNING) av_log_set_level(AV_LOG_WARNING);
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec) throw EKWTestMedia(std::string("no ") + name + " encoder in this FFmpeg");
    std::unique_ptr<AVCodecContext, TCodecDeleter> c(avcodec_alloc_context3(codec));
    const bool jpeg = ASource.Codec == "MJPEG";
    c->width = ASource.Width;
    c->height = ASource.Height;
    c->time_base = {1, ASource.FrameRate};
    c->framerate = {ASource.FrameRate, 1};
    c->pix_fmt = jpeg ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
    c->gop_size = jpeg ? 1 : ASource.GOP;
    // Without B-frames a camera sends its frames in display order; with them in decoding order,
    // a fixed pattern of them between the reference pictures, each group closed.
    const int32_t bframes = ASource.BFrames;
    c->max_b_frames = bframes;
    if (AOneThread) c->thread_count = 1;
    // Headers in band: a client may start at any key frame.
    c->flags &= ~AV_CODEC_FLAG_GLOBAL_HEADER;
    const std::string reordered = ":bframes=" + std::to_string(bframes) + ":b-adapt=0:open-gop=0";
    if (ASource.Codec == "H264") {
        av_opt_set(c->priv_data, "preset", "ultrafast", 0);
        if (bframes == 0) av_opt_set(c->priv_data, "tune", "zerolatency", 0);
        std::string params = "keyint=" + std::to_string(ASource.GOP) + ":min-keyint=" + std::to_string(ASource.GOP) + ":scenecut=0";
        if (bframes > 0) params += reordered;
        // The profile's own tools, as a camera of that profile uses them.
        if (ASource.Profile == "Main") params += ":cabac=1";
        if (ASource.Profile == "High") params += ":cabac=1:8x8dct=1";
        if (!ASource.Profile.empty()) {
            std::string profile = ASource.Profile;
            for (char& ch : profile) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            av_opt_set(c->priv_data, "profile", profile.c_str(), 0);
        }
        av_opt_set(c->priv_data, "x264-params", params.c_str(), 0);
    } else if (ASource.Codec == "HEVC") {
        av_opt_set(c->priv_data, "preset", "ultrafast", 0);
        av_opt_set(c->priv_data, "tune", "zerolatency", 0);
        // A constant quantiser: no rate control to weigh the pictures for, a fifth less work a
        // frame (what a cold site's first HEVC frames wait for). Its pool is of a fixed size, not
        // one thread a processor for every encoder at once; the bytes, which depend on the pool's
        // size, are then the same on every machine.
        const std::string params = "keyint=" + std::to_string(ASource.GOP) + ":min-keyint=" + std::to_string(ASource.GOP) +
                                   ":scenecut=0" +
                                   (bframes > 0 ? reordered + ":rc-lookahead=" + std::to_string(bframes + 1) : ":bframes=0") +
                                   ":repeat-headers=1:log-level=error:qp=26:pools=4" +
                                   (AOneThread ? ":frame-threads=1" : "");
        av_opt_set(c->priv_data, "x265-params", params.c_str(), 0);
    } else {
        c->flags |= AV_CODEC_FLAG_QSCALE;
        c->global_quality = FF_QP2LAMBDA * 4;
    }
    Check(avcodec_open2(c.get(), codec, nullptr), std::string("opening ") + name);

    std::unique_ptr<AVFrame, TCodecDeleter> frame(av_frame_alloc());
    frame->format = c->pix_fmt;
    frame->width = c->width;
    frame->height = c->height;
    Check(av_frame_get_buffer(frame.get(), 0), "frame buffer");
    std::unique_ptr<AVPacket, TCodecDeleter> packet(av_packet_alloc());
    TPicture picture(ASource.Width, ASource.Height);

    const int32_t gop = std::max(1, c->gop_size);
    const auto keyFrame = [&](int32_t AIndex) { return AIndex == AFirst || AIndex % gop == 0; };
    auto drain = [&] {
        for (;;) {
            const int r = avcodec_receive_packet(c.get(), packet.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
            Check(r, std::string("encoding with ") + name);
            if (made >= ACount) throw EKWTestMedia(std::string(name) + " gave more packets than frames");
            const int32_t index = AFirst + made++;
            TKWTestMediaFrame& out = AFrames[size_t(index)];
            out.KeyFrame = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            if (out.KeyFrame != keyFrame(index))
                throw EKWTestMedia(std::string(name) + " gave a key frame elsewhere than at the start of a GOP");
            // A later frame is decoded on this one unless the next is a key frame (the segment's
            // last is followed by the next segment's first).
            out.ReferenceFrame = index + 1 < AFirst + ACount && !keyFrame(index + 1);
            // The time the frame's picture was taken: its place in display order.
            out.Offset = OffsetOf(bframes > 0 ? static_cast<int32_t>(packet->pts) : index, ASource.FrameRate);
            out.Frame = jpeg ? BehindHeader(ASource.Width, ASource.Height, out.Offset, packet->data, size_t(packet->size))
                             : Wrap(AFormat, ASource.Width, ASource.Height, packet->data, size_t(packet->size));
            av_packet_unref(packet.get());
            ADone(index, 1);
        }
    };
    for (int32_t i = AFirst; i < AFirst + ACount; ++i) {
        Check(av_frame_make_writable(frame.get()), "frame buffer");
        Draw(picture, ASource, i, OffsetOf(i, ASource.FrameRate));
        for (int32_t y = 0; y < ASource.Height; ++y)
            std::memcpy(frame->data[0] + ptrdiff_t(y) * frame->linesize[0], &picture.Y[size_t(y) * ASource.Width], size_t(ASource.Width));
        for (int32_t y = 0; y < ASource.Height / 2; ++y) {
            std::memcpy(frame->data[1] + ptrdiff_t(y) * frame->linesize[1], &picture.U[size_t(y) * (ASource.Width / 2)], size_t(ASource.Width / 2));
            std::memcpy(frame->data[2] + ptrdiff_t(y) * frame->linesize[2], &picture.V[size_t(y) * (ASource.Width / 2)], size_t(ASource.Width / 2));
        }
        frame->pts = i;
        // The loop restarts on a key frame of its own.
        frame->pict_type = i % gop == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        Check(avcodec_send_frame(c.get(), frame.get()), std::string("encoding with ") + name);
        drain();
    }
    Check(avcodec_send_frame(c.get(), nullptr), std::string("flushing ") + name);
    drain();
    if (made != ACount)
        throw EKWTestMedia(std::string(name) + " gave " + std::to_string(made) + " packets for " + std::to_string(ACount) + " frames");
}

// A run of frames one encoder makes, starting on a key frame.
struct TRun {
    int32_t First = 0, Count = 0;
};

// The H.264 and HEVC loops are encoded in runs of whole GOPs, several at once, each run by an
// encoder of its own (drawing the pictures included): every run starts with a key frame carrying
// its headers, so the runs joined are one stream a decoder takes from any key frame on. A loop of
// key frames alone keeps one encoder: two encoders' consecutive key frames could not be told apart.
std::vector<TRun> Runs(const TKWTestVideoSource& ASource, int32_t ACount) {
    const int32_t gop = std::max(1, ASource.GOP);
    const bool split = (ASource.Codec == "H264" || ASource.Codec == "HEVC") && gop > 1;
    if (!split) return {{0, ACount}};
    std::vector<TRun> runs;
    for (int32_t first = 0; first < ACount; first += gop) runs.push_back({first, std::min(gop, ACount - first)});
    return runs;
}

void EncodeWithOwnCodec(const TKWTestVideoSource& ASource, std::vector<TKWTestMediaFrame>& AFrames,
                        const std::function<void(int32_t, int32_t)>& ADone) {
    std::unique_ptr<kwlib::CVideoEncoderBase> encoder(kwlib::CreateEncoder(kwlib::kVideoFormatMJPEG));
    kwlib::CData configuration;
    configuration.Add(kwlib::tk::Width, static_cast<int32_t>(ASource.Width));
    configuration.Add(kwlib::tk::Height, static_cast<int32_t>(ASource.Height));
    configuration.Add(kwlib::tk::JPEGQuality, static_cast<int32_t>(80));
    encoder->Configure(configuration);
    kwlib::CKWImage image;
    image.CreateBySizeInPixels(kwlib::kPixelFormatYUV, ASource.Width, ASource.Height);
    TPicture picture(ASource.Width, ASource.Height);
    const int32_t count = static_cast<int32_t>(AFrames.size());
    for (int32_t i = 0; i < count; ++i) {
        const int64_t offset = OffsetOf(i, ASource.FrameRate);
        Draw(picture, ASource, i, offset);
        for (int32_t y = 0; y < ASource.Height; ++y) {
            auto* row = image.GetPtrAs<kwlib::TTYUV>(0, y);
            for (int32_t x = 0; x < ASource.Width; ++x) {
                const size_t c = size_t(y / 2) * (ASource.Width / 2) + x / 2;
                row[x] = {picture.Y[size_t(y) * ASource.Width + x], picture.U[c], picture.V[c], 0};
            }
        }
        kwlib::CKWMem out;
        kwlib::CVideoEncodeOptions options;
        options.timeStamp = offset;
        encoder->Encode(out, image, options);
        TKWTestMediaFrame& frame = AFrames[size_t(i)];
        frame.KeyFrame = true;
        frame.Offset = offset;
        const auto* bytes = reinterpret_cast<const uint8_t*>(out.GetPtr());
        frame.Frame.assign(bytes, bytes + out.GetSize());
        ADone(i, 1);
    }
}

}  // namespace

TKWTestBurnIn TKWTestBurnIn::ForSize(int32_t AWidth, int32_t AHeight) {
    TKWTestBurnIn burn;
    burn.Block = std::max(2, std::min(AHeight / 30, AWidth / (TimeBits + 2))) & ~1;
    return burn;
}

TKWTestEncodePool::TKWTestEncodePool(unsigned AThreads) {
    for (unsigned i = 0; i < std::max(1u, AThreads); ++i)
        FThreads.emplace_back([this] {
            SetCurrentThreadName("TKWTestEncodePool");
            std::unique_lock<std::mutex> guard(FLock);
            for (;;) {
                FWake.wait(guard, [&] { return (FStop && FQueue.empty()) || (!FQueue.empty() && (FQueue.front().First || FFirstLeft == 0)); });
                if (FQueue.empty()) return;
                std::pop_heap(FQueue.begin(), FQueue.end(), Later);
                TTask task = std::move(FQueue.back());
                FQueue.pop_back();
                guard.unlock();
                task.Run();
                guard.lock();
                if (task.First && --FFirstLeft == 0) FWake.notify_all();
            }
        });
}

TKWTestEncodePool::~TKWTestEncodePool() {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FStop = true;
    }
    FWake.notify_all();
    for (std::thread& t : FThreads) t.join();
}

bool TKWTestEncodePool::Later(const TTask& A, const TTask& B) {
    if (A.First != B.First) return B.First;
    return A.Need != B.Need ? A.Need > B.Need : A.Order > B.Order;
}

void TKWTestEncodePool::Submit(bool AFirst, int64_t ANeed, std::function<void()> ATask) {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FFirstLeft += AFirst ? 1 : 0;
        FQueue.push_back({AFirst, ANeed, FSubmitted++, std::move(ATask)});
        std::push_heap(FQueue.begin(), FQueue.end(), Later);
    }
    FWake.notify_one();
}

std::shared_ptr<const TKWTestMediaLoop> TKWTestMediaLoop::Generate(const TKWTestVideoSource& ASource,
                                                                   const std::vector<TKWTestAnalyticsDetector>& ADetectors,
                                                                   const TStarted& AStarted, int64_t AShown,
                                                                   TKWTestEncodePool* APool) {
    auto loop = std::make_shared<TKWTestMediaLoop>();
    loop->FSource = ASource;
    if (loop->FSource.GOP <= 0) loop->FSource.GOP = ASource.FrameRate;
    const std::string& codec = ASource.Codec;
    loop->FVideoFormat = codec == "H264" ? KWTestVideoFormatH264 : codec == "HEVC" ? KWTestVideoFormatH265
                       : codec == "MPEG4" ? KWTestVideoFormatMPEG4 : KWTestVideoFormatMJPEG;
    const int32_t count = std::max(0, ASource.FrameRate * ASource.LoopSeconds);
    loop->FFrames.resize(size_t(count));
    loop->FEncoded.assign(size_t(count), false);
    std::shared_ptr<TKWTestLoopAnalytics> analytics =
        ADetectors.empty() ? nullptr : TKWTestLoopAnalytics::Prepare(*loop, ADetectors);
    loop->FAnalytics = analytics;
    // The first pass: from the key frame before the one shown to the end of the camera's next
    // pass. From the loop's first frame it would be the kept pass itself.
    int32_t firstFrom = 0;
    if (AShown >= 0 && count > 0) {
        const auto shown = static_cast<int32_t>(AShown % count);
        firstFrom = loop->KeyFrameBefore(shown);
        if (firstFrom > 0 && analytics) loop->FFirstPass = {AShown - (shown - firstFrom), AShown - shown + 2 * int64_t{count}};
    }

    // The encoders in the pool, the runs in the order the analytics needs them (its warm-up, then
    // its kept pass), the analytics here following them frame by frame.
    const std::vector<TRun> runs = Runs(loop->FSource, count);
    std::unique_ptr<TKWTestEncodePool> own;
    if (!APool)
        own = std::make_unique<TKWTestEncodePool>(
            runs.size() > 1 ? std::min<unsigned>(unsigned(runs.size()), std::max(2u, std::thread::hardware_concurrency() / 2)) : 1);
    TKWTestEncodePool& pool = APool ? *APool : *own;
    struct TEncoding {
        std::mutex Lock;
        std::condition_variable Done;
        size_t Left = 0;
        std::exception_ptr Failure;
    };
    auto encoding = std::make_shared<TEncoding>();
    encoding->Left = runs.size();
    const int32_t orderFrom = analytics ? TKWTestLoopAnalytics::WarmUpStart(*loop, firstFrom) : firstFrom;
    const int32_t warm = analytics ? TKWTestLoopAnalytics::WarmUpFrames(*loop, firstFrom) : 0;
    const bool oneThread = runs.size() > 1;
    for (const TRun& run : runs) {
        const int32_t at = count > 0 ? (run.First - orderFrom + count) % count : 0;  // frames into the order of making
        // The first runs: the warm-up and the first two GOPs (a stream starts a moment ahead of
        // the camera, often in the second).
        pool.Submit(at <= warm + std::max(1, loop->FSource.GOP) || runs.size() == 1, OffsetOf(at, std::max(1, ASource.FrameRate)), [loop, encoding, run, oneThread] {
            bool skip = false;
            {
                std::lock_guard<std::mutex> guard(encoding->Lock);
                skip = encoding->Failure != nullptr;
            }
            std::exception_ptr failure;
            if (!skip) {
                const std::string& codec = loop->FSource.Codec;
                try {
                    // The motion detector's pictures of the run, decoded as its frames come.
                    const std::function<void(int32_t)> decode =
                        loop->FAnalytics ? loop->FAnalytics->RunDecoder(*loop) : nullptr;
                    const auto done = [&](int32_t AFirst, int32_t ACount) {
                        loop->MarkEncoded(AFirst, ACount);
                        if (decode)
                            for (int32_t i = AFirst; i < AFirst + ACount; ++i) decode(i);
                    };
                    if (codec == "KWMJPEG")
                        EncodeWithOwnCodec(loop->FSource, loop->FFrames, done);
                    else
                        EncodeSegment(loop->FSource, loop->FVideoFormat, run.First, run.Count, oneThread, loop->FFrames,
                                      done);
                } catch (const EKWTestMedia&) {
                    failure = std::current_exception();
                } catch (const std::exception& e) {
                    failure = std::make_exception_ptr(EKWTestMedia(codec + " loop: " + e.what()));
                }
            }
            if (failure) loop->MarkFailed();
            {
                std::lock_guard<std::mutex> guard(encoding->Lock);
                if (failure && !encoding->Failure) encoding->Failure = failure;
                --encoding->Left;
            }
            encoding->Done.notify_all();
        });
    }
    auto encoded = [&] {
        std::unique_lock<std::mutex> guard(encoding->Lock);
        encoding->Done.wait(guard, [&] { return encoding->Left == 0; });
        return encoding->Failure;
    };
    try {
        if (AStarted) AStarted(loop);
        // Without analytics a frame is ready once encoded.
        if (analytics) analytics->Compute(*loop);
    } catch (...) {
        loop->MarkFailed();
        encoded();
        throw;
    }
    const std::exception_ptr failure = encoded();
    if (analytics) analytics->ReleasePictures(*loop);
    if (failure) std::rethrow_exception(failure);
    loop->MarkReady(count);
    return loop;
}

int32_t TKWTestMediaLoop::KeyFrameBefore(int32_t AIndex) const {
    const bool jpeg = FSource.Codec == "MJPEG" || FSource.Codec == "KWMJPEG";
    const int32_t gop = jpeg ? 1 : std::max(1, FSource.GOP);
    return AIndex / gop * gop;
}

bool TKWTestMediaLoop::WaitEncoded(int32_t AIndex) const {
    std::unique_lock<std::mutex> guard(FProgressLock);
    FProgress.wait(guard, [&] { return FFailed || FEncoded[size_t(AIndex)]; });
    return !FFailed;
}

void TKWTestMediaLoop::MarkEncoded(int32_t AFirst, int32_t ACount) const {
    {
        std::lock_guard<std::mutex> guard(FProgressLock);
        if (!FAnalytics && FFirstReady == std::chrono::steady_clock::time_point{}) FFirstReady = std::chrono::steady_clock::now();
        for (int32_t i = AFirst; i < AFirst + ACount; ++i) FEncoded[size_t(i)] = true;
    }
    FProgress.notify_all();
}

void TKWTestMediaLoop::MarkReady(int32_t ACount) const {
    {
        std::lock_guard<std::mutex> guard(FProgressLock);
        if (FReady == 0 && ACount > 0 && FFirstPass.From == FFirstPass.End) FFirstReady = std::chrono::steady_clock::now();
        FReady = std::max(FReady, ACount);
    }
    FProgress.notify_all();
}

void TKWTestMediaLoop::MarkFirstPassReady(int32_t ACount) const {
    {
        std::lock_guard<std::mutex> guard(FProgressLock);
        if (FFirstPassReady == 0 && ACount > 0) FFirstReady = std::chrono::steady_clock::now();
        FFirstPassReady = std::max(FFirstPassReady, ACount);
    }
    FProgress.notify_all();
}

void TKWTestMediaLoop::MarkFailed() const {
    {
        std::lock_guard<std::mutex> guard(FProgressLock);
        FFailed = true;
    }
    FProgress.notify_all();
}

bool TKWTestMediaLoop::WaitReady(int32_t AIndex) const {
    std::unique_lock<std::mutex> guard(FProgressLock);
    const auto ready = [&] { return FAnalytics ? AIndex < FReady : AIndex < FReady || FEncoded[size_t(AIndex)]; };
    FProgress.wait(guard, [&] { return FFailed || ready(); });
    return ready();
}

std::chrono::steady_clock::time_point TKWTestMediaLoop::FirstReady() const {
    std::lock_guard<std::mutex> guard(FProgressLock);
    return FFirstReady;
}

bool TKWTestMediaLoop::WaitReadyFor(int32_t AIndex, int64_t AMilliseconds) const {
    std::unique_lock<std::mutex> guard(FProgressLock);
    const auto ready = [&] { return FAnalytics ? AIndex < FReady : AIndex < FReady || FEncoded[size_t(AIndex)]; };
    FProgress.wait_for(guard, std::chrono::milliseconds(AMilliseconds), [&] { return FFailed || ready(); });
    return ready();
}

bool TKWTestMediaLoop::WaitLiveReadyFor(int64_t ANumber, int64_t AMilliseconds) const {
    const auto index = static_cast<int32_t>(ANumber % std::max(1, FrameCount()));
    if (!InFirstPass(ANumber)) return WaitReadyFor(index, AMilliseconds);
    const int64_t at = ANumber - FFirstPass.From;
    std::unique_lock<std::mutex> guard(FProgressLock);
    FProgress.wait_for(guard, std::chrono::milliseconds(AMilliseconds), [&] { return FFailed || at < FFirstPassReady; });
    return at < FFirstPassReady;
}

bool TKWTestMediaLoop::Failed() const {
    std::lock_guard<std::mutex> guard(FProgressLock);
    return FFailed;
}

int64_t TKWTestMediaLoop::Duration() const { return int64_t{FSource.LoopSeconds} * 1000; }

std::vector<uint8_t> TKWTestMediaLoop::Payload(int32_t AIndex) const {
    const std::vector<uint8_t>& frame = FFrames.at(static_cast<size_t>(AIndex)).Frame;
    const size_t skip = FVideoFormat == KWTestVideoFormatMJPEG ? kwlib::CVideoFrameHeader::kSize : 16;
    return {frame.begin() + static_cast<ptrdiff_t>(skip), frame.end()};
}

IKWDataPtr TKWTestMediaLoop::LiveRecord(int32_t AIndex, const TGUID& ASiteID, const TGUID& ACameraID, TUTCTime AImageTime,
                                        int32_t AFrameID, int64_t AFirstPassAt) const {
    const TKWTestMediaFrame& frame = FFrames.at(static_cast<size_t>(AIndex));
    IKWDataPtr record = CreateKWData();
    record->WriteGUID("SiteID", ASiteID);
    record->WriteGUID("CameraID", ACameraID);
    record->WriteUTCTime("ImageTime", AImageTime);
    record->WriteString("FrameType", "Image");
    record->WriteInteger("FrameID", AFrameID);
    record->WriteBoolean("KeyFrame", frame.KeyFrame);
    record->WriteBoolean("ReferenceFrame", frame.ReferenceFrame);
    record->WriteInteger("TemporalID", 0);
    record->WriteRawData("Frame", frame.Frame);
    if (FAnalytics)
        record->WriteKWData("MotionInfos", FAnalytics->ForCamera(AFirstPassAt >= 0 ? FAnalytics->FirstPassMotionInfos(AFirstPassAt)
                                                                                   : FAnalytics->MotionInfos(AIndex),
                                                                 ACameraID));
    return record;
}

IKWDataPtr TKWTestMediaLoop::PlaybackRecord(int32_t AIndex, TUTCTime AImageTime, const TGUID& ACameraID) const {
    const TKWTestMediaFrame& frame = FFrames.at(static_cast<size_t>(AIndex));
    IKWDataPtr record = CreateKWData();
    record->WriteUTCTime("TimeStamp", AImageTime);
    record->WriteString("FrameType", "Image");
    record->WriteBoolean("KeyFrame", frame.KeyFrame);
    record->WriteBoolean("ReferenceFrame", frame.ReferenceFrame);
    record->WriteRawData("Frame", frame.Frame);
    if (FAnalytics) record->WriteKWData("MotionInfos", FAnalytics->ForCamera(FAnalytics->MotionInfos(AIndex), ACameraID));
    return record;
}

TKWTestRecording::TKWTestRecording(std::shared_ptr<const TKWTestMediaLoop> ALoop, TUTCTime AStart, TUTCTime AEnd)
    : FLoop(std::move(ALoop)), FStart(AStart), FEnd(AEnd) {
    if (!FLoop || FLoop->FrameCount() == 0) throw EKWTestMedia("a recording needs a loop with frames");
}

TKWTestRecording::TPosition TKWTestRecording::At(int64_t APass, int32_t AFrame) const {
    const TUTCTime pass = FStart + APass * FLoop->Duration();
    return {APass, AFrame, pass + FLoop->Frames()[static_cast<size_t>(AFrame)].Offset,
            pass + OffsetOf(AFrame, std::max(1, FLoop->Source().FrameRate))};
}

bool TKWTestRecording::FrameAt(TUTCTime ATime, TPosition& APosition) const {
    if (ATime < FStart || ATime >= FEnd) return false;
    const int64_t since = ATime - FStart;
    const int64_t pass = since / FLoop->Duration();
    const int64_t within = since % FLoop->Duration();
    const auto& frames = FLoop->Frames();
    // The last frame whose offset is not after the time (frame 0's is 0).
    int32_t shown = 0;
    if (FLoop->Source().BFrames > 0) {
        for (int32_t i = 0; i < FLoop->FrameCount(); ++i)
            if (frames[size_t(i)].Offset <= within && frames[size_t(i)].Offset > frames[size_t(shown)].Offset) shown = i;
    } else {
        auto it = std::upper_bound(frames.begin(), frames.end(), within,
                                   [](int64_t AValue, const TKWTestMediaFrame& AFrame) { return AValue < AFrame.Offset; });
        shown = static_cast<int32_t>(it - frames.begin()) - 1;
    }
    APosition = At(pass, shown);
    return true;
}

bool TKWTestRecording::FrameInOrderAt(TUTCTime ATime, TPosition& APosition) const {
    if (ATime < FStart || ATime >= FEnd) return false;
    const int64_t since = ATime - FStart;
    const int64_t within = since % FLoop->Duration();
    const int32_t rate = std::max(1, FLoop->Source().FrameRate);
    int32_t slot = static_cast<int32_t>(std::min<int64_t>(within * rate / 1000, FLoop->FrameCount() - 1));
    while (slot + 1 < FLoop->FrameCount() && OffsetOf(slot + 1, rate) <= within) ++slot;
    while (slot > 0 && OffsetOf(slot, rate) > within) --slot;
    APosition = At(since / FLoop->Duration(), slot);
    return true;
}

bool TKWTestRecording::KeyFrameAt(TUTCTime ATime, TPosition& APosition) const {
    if (!FrameAt(ATime, APosition)) return false;
    // Frame 0 of every pass is a key frame, so this ends within the pass.
    while (APosition.Frame > 0 && !FLoop->Frames()[static_cast<size_t>(APosition.Frame)].KeyFrame)
        APosition = At(APosition.Pass, APosition.Frame - 1);
    return true;
}

bool TKWTestRecording::Next(TPosition& APosition) const {
    const TPosition next = APosition.Frame + 1 < FLoop->FrameCount() ? At(APosition.Pass, APosition.Frame + 1) : At(APosition.Pass + 1, 0);
    if (next.Time >= FEnd) return false;
    APosition = next;
    return true;
}

bool TKWTestRecording::Previous(TPosition& APosition) const {
    if (APosition.Frame == 0 && APosition.Pass == 0) return false;
    APosition = APosition.Frame > 0 ? At(APosition.Pass, APosition.Frame - 1) : At(APosition.Pass - 1, FLoop->FrameCount() - 1);
    return true;
}

int64_t LoopPositionAt(const TKWTestVideoSource& ASource, TUTCTime AEpoch, TUTCTime ATime) {
    return std::max<int64_t>(0, ATime - AEpoch) * std::max(1, ASource.FrameRate) / 1000;
}

int64_t LoopPositionAt(const TKWTestMediaLoop& ALoop, TUTCTime AEpoch, TUTCTime ATime) {
    return LoopPositionAt(ALoop.Source(), AEpoch, ATime);
}

int64_t LiveStart(const TKWTestMediaLoop& ALoop, TUTCTime AEpoch, TUTCTime ATime) {
    const int64_t shown = LoopPositionAt(ALoop, AEpoch, ATime);
    const auto index = static_cast<int32_t>(shown % std::max(1, ALoop.FrameCount()));
    return shown - (index - ALoop.KeyFrameBefore(index));
}

TKWTestStreamSource::TFill LiveFill(std::shared_ptr<const TKWTestMediaLoop> ALoop, const TGUID& ASiteID, const TGUID& ACameraID,
                                    TUTCTime AEpoch, int64_t AFirst) {
    // The camera's number of sequence 0, fixed when the first frame goes; without an epoch, when
    // the camera's loop began, taken then too.
    auto first = std::make_shared<std::atomic<int64_t>>(AFirst);
    auto epoch = std::make_shared<std::atomic<TUTCTime>>(AEpoch);
    return [ALoop = std::move(ALoop), ASiteID, ACameraID, AEpoch, first, epoch](const TGUID&, int32_t ASequence,
                                                                               const IKWDataPtr& AData) {
        int64_t start = first->load();
        if (start < 0) {
            // A stream that begins on a key frame: the client shows its first frame at once.
            const int64_t at = AEpoch > 0 ? LiveStart(*ALoop, AEpoch, GetUTCTime()) - ASequence : 0;
            first->compare_exchange_strong(start, std::max<int64_t>(0, at));
            start = first->load();
        }
        // The camera's own frame number: the same frame has the same number for every client.
        const int64_t number = start + ASequence;
        const auto index = static_cast<int32_t>(number % ALoop->FrameCount());
        const int64_t pass = number / ALoop->FrameCount();
        if (epoch->load() <= 0) {
            TUTCTime none = epoch->load();
            epoch->compare_exchange_strong(none, GetUTCTime() - pass * ALoop->Duration() - OffsetOf(index, std::max(1, ALoop->Source().FrameRate)));
        }
        // A loop still being made: no frame goes before it and its analytics are ready. A loop
        // whose making failed has no frame to give; its stream is ended by whoever started it.
        while (!ALoop->WaitLiveReadyFor(number, 1000))
            if (ALoop->Failed()) return;
        // Stamped as the camera took it, as a server stamps the frames it reads: the frames a stream
        // begins with to catch up with the camera carry the times they were taken, not one time
        // of sending, and no two frames of the camera share one.
        const TUTCTime taken = epoch->load() + pass * ALoop->Duration() + ALoop->Frames()[size_t(index)].Offset;
        AData->AppendDataFrom(ALoop->LiveRecord(index, ASiteID, ACameraID, taken, static_cast<int32_t>(number & 0x7FFFFFFF),
                                                ALoop->InFirstPass(number) ? number - ALoop->FirstPass().From : -1));
    };
}

TUTCTime CommonLoopStart(const TKWTestSiteDescription& ADescription, TUTCTime AStart, TUTCTime ANow) {
    constexpr int64_t cDay = 24 * 3600 * 1000;
    int64_t period = 1;
    for (const auto& device : ADescription.Devices)
        for (const auto& camera : device.Cameras) {
            const int64_t duration = int64_t{std::max(1, camera.Video.LoopSeconds)} * 1000;
            period = std::lcm(period, duration);
            if (period > cDay) return ANow;
        }
    if (ANow < AStart) return ANow;
    return ANow - (ANow - AStart) % period;
}

TKWTestMediaStore::TKWTestMediaStore(TKWTestSiteDescription ADescription, TUTCTime AEpoch)
    : FDescription(std::move(ADescription)), FEpoch(AEpoch > 0 ? AEpoch : GetUTCTime()),
      FPool(std::max(1u, std::thread::hardware_concurrency())) {
    // What a loop is made of: cameras alike in all of it show the same frames and analytics.
    using TKey = std::tuple<int32_t, int32_t, int32_t, int32_t, int32_t, std::string, std::string, int32_t, std::string,
                            std::vector<std::string>>;
    std::map<TKey, size_t> sources;
    for (const auto& device : FDescription.Devices)
        for (const auto& camera : device.Cameras) {
            const TKWTestVideoSource& v = camera.Video;
            const auto [at, fresh] =
                sources.try_emplace(TKey{v.Width, v.Height, v.FrameRate, v.GOP, v.LoopSeconds, v.Codec, v.Pattern, v.BFrames, v.Profile, v.Plates}, FSources.size());
            if (fresh) FSources.push_back({&camera, 0, nullptr, nullptr});
            ++FSources[at->second].Cameras;
            FCameras.try_emplace(camera.ID, TMember{&camera, at->second});
        }
}

const TKWTestCamera* TKWTestMediaStore::Camera(const TGUID& ACameraID) const {
    const auto it = FCameras.find(ACameraID);
    return it != FCameras.end() ? it->second.Camera : nullptr;
}

std::shared_ptr<const TKWTestMediaLoop> TKWTestMediaStore::Loop(const TGUID& ACameraID) {
    const auto it = FCameras.find(ACameraID);
    return it != FCameras.end() ? SourceLoop(it->second.Source) : nullptr;
}

std::shared_ptr<const TKWTestMediaLoop> TKWTestMediaStore::SourceLoop(size_t ASource) {
    TSource& source = FSources[ASource];
    std::shared_ptr<TMaking> making;
    {
        std::lock_guard<std::mutex> guard(FLock);
        if (source.Loop) return source.Loop;
        if (!source.Making) source.Making = std::make_shared<TMaking>();
        source.Making->Claimed = true;
        making = source.Making;
    }
    // Made outside the store's lock: encoding a loop and running its analytics takes seconds, and
    // the live streams of the other cameras ask for their loops all the while. A failure leaves
    // the flag unset, so the next request tries again.
    auto started = [&](const std::shared_ptr<const TKWTestMediaLoop>& AGrowing) {
        {
            std::lock_guard<std::mutex> guard(FLock);
            making->Growing = AGrowing;
        }
        FStarted.notify_all();
    };
    try {
        std::call_once(making->Once, [&] { making->Loop = MakeLoop(source, started); });
    } catch (...) {
        {
            std::lock_guard<std::mutex> guard(FLock);
            making->Failed = true;
            making->Growing = nullptr;
        }
        FStarted.notify_all();
        throw;
    }
    std::lock_guard<std::mutex> guard(FLock);
    source.Loop = making->Loop;
    if (source.Making == making) source.Making = nullptr;
    return source.Loop;
}

std::shared_ptr<const TKWTestMediaLoop> TKWTestMediaStore::MadeLoop(const TGUID& ACameraID) {
    const auto it = FCameras.find(ACameraID);
    if (it == FCameras.end()) return nullptr;
    std::lock_guard<std::mutex> guard(FLock);
    return FSources[it->second.Source].Loop;
}

std::shared_ptr<const TKWTestMediaLoop> TKWTestMediaStore::StartedLoop(const TGUID& ACameraID) {
    const auto it = FCameras.find(ACameraID);
    if (it == FCameras.end()) return nullptr;
    const size_t index = it->second.Source;
    TSource& source = FSources[index];
    std::unique_lock<std::mutex> guard(FLock);
    if (source.Loop) return source.Loop;
    if (!source.Making) source.Making = std::make_shared<TMaking>();
    const std::shared_ptr<TMaking> making = source.Making;
    if (!making->Claimed) {
        making->Claimed = true;
        FAhead.emplace_back([this, index] {
            try {
                SourceLoop(index);
            } catch (const std::exception& e) {
                DebugPrint(std::string("Simulated site: a camera's loop could not be made: ") + e.what());
            }
        });
    }
    FStarted.wait(guard, [&] { return making->Growing || making->Failed || source.Loop; });
    if (source.Loop) return source.Loop;
    return making->Growing;
}

std::shared_ptr<const TKWTestMediaLoop> TKWTestMediaStore::MakeLoop(const TSource& ASource,
                                                                    const TKWTestMediaLoop::TStarted& AStarted) {
    const TKWTestCamera* camera = ASource.First;
    const auto started = std::chrono::steady_clock::now();
    // With a first pass from the GOP the camera shows now: a live stream starts there, at the
    // earliest.
    auto loop = TKWTestMediaLoop::Generate(camera->Video, TestAnalyticsDetectors(*camera), AStarted,
                                           LoopPositionAt(camera->Video, FEpoch, GetUTCTime()), &FPool);
    // Until its first frame is ready a camera's first subscribe waits: where a cold site's first
    // frames lose time.
    const auto seconds = [&](std::chrono::steady_clock::time_point ATime) {
        return std::chrono::duration<double>(ATime - started).count();
    };
    const std::string shared = ASource.Cameras > 1 ? Format(" (shown by %d cameras)", {int32_t(ASource.Cameras)}) : std::string();
    DebugPrint(Format("Simulated site: loop of camera \"%s\"%s made in %.2f s, its first live frame ready after %.2f s",
                      {camera->Name, shared, seconds(std::chrono::steady_clock::now()), seconds(loop->FirstReady())}));
    if (const auto& analytics = loop->Analytics()) {
        // What a server's analytics of the camera cost: the processor time of one pass and its
        // warm-up (decoding the stream included), and its share of one processor at the
        // camera's frame rate.
        const double perFrame = analytics->CPUSeconds() / std::max(1, analytics->Frames());
        const TKWTestAnalyticsKind kind = analytics->Detectors().empty() ? TKWTestAnalyticsKind::Tripwire : analytics->Detectors()[0].Kind;
        const char* what = kind == TKWTestAnalyticsKind::Motion ? "simple motion" : kind == TKWTestAnalyticsKind::Plates ? "plate reader" : "tracker";
        DebugPrint(Format("Simulated site: analytics of camera \"%s\" (%dx%d %s, %s): %.2f s CPU for %d frames and the "
                          "warm-up, %.1f ms a frame, %.0f %% of a processor at %d fps",
                          {camera->Name, camera->Video.Width, camera->Video.Height, camera->Video.Codec,
                           what, analytics->CPUSeconds(), analytics->Frames(), perFrame * 1000,
                           perFrame * camera->Video.FrameRate * 100, camera->Video.FrameRate}));
    }
    return loop;
}

TKWTestMediaStore::~TKWTestMediaStore() {
    FStopAhead = true;
    std::vector<std::thread> ahead;
    {
        std::lock_guard<std::mutex> guard(FLock);
        ahead.swap(FAhead);
    }
    for (std::thread& t : ahead) t.join();
}

void TKWTestMediaStore::MakeAllAhead(unsigned AThreads) {
    auto next = std::make_shared<std::atomic<size_t>>(0);
    const size_t threads = std::min<size_t>(std::max(1u, AThreads), FSources.size());
    std::lock_guard<std::mutex> guard(FLock);
    for (size_t i = 0; i < threads; ++i)
        FAhead.emplace_back([this, next] {
            for (size_t at = (*next)++; at < FSources.size() && !FStopAhead; at = (*next)++) {
                try {
                    SourceLoop(at);
                } catch (const std::exception& e) {
                    // Left to the camera's first request, which tries again and answers the error.
                    DebugPrint(std::string("Simulated site: a camera's loop could not be made ahead: ") + e.what());
                }
            }
        });
}

std::map<TGUID, std::shared_ptr<const TKWTestMediaLoop>> TKWTestMediaStore::Loops() {
    std::map<TGUID, std::shared_ptr<const TKWTestMediaLoop>> out;
    std::lock_guard<std::mutex> guard(FLock);
    for (const auto& [id, member] : FCameras)
        if (const auto& loop = FSources[member.Source].Loop) out.emplace_hint(out.end(), id, loop);
    return out;
}

}  // namespace kw::testing
