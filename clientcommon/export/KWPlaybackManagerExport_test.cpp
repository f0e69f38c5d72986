// Export through the playback manager end to end over real TCP on 127.0.0.1: a minute of the
// simulated site's recordings exported to MP4 (H.264 camera), AVI (own-codec camera) and WAV
// (G.711 audio source), each file read back by ffprobe and FFmpeg; the MP4's pictures carry the
// loop times the site burnt into them.
#include "clientcommon/export/KWPlaybackManagerExport.h"

#include <gtest/gtest.h>

#include <cstring>

#include "clientcommon/audio/KWAudioTestMedia.h"
#include "clientcommon/export/KWExportTestMedia.h"
#include "clientcommon/export/KWExportTestPlayback.h"
#include "clientcommon/site/KWConnectionMgr.h"
#include "clientcommon/site/KWSiteConnection.h"
#include "platform/MainThread.h"
#include "tools/test-site/KWTestMediaLoop.h"
#include "tools/test-site/KWTestSite.h"
#include "tools/test-site/KWTestSitePlayback.h"
#include "tools/test-site/fixtures/KWTestDeviceSite.h"

namespace kw {
namespace {

using namespace kw::exporttest;
using testing::TKWTestBurnIn;

// 2026-12-19 12:00:00 UTC; everything is recorded for five minutes from here.
constexpr TUTCTime kStart = 13442155200000;
constexpr TUTCTime kEnd = kStart + 300000;
constexpr TUTCTime kFrom = kStart + 60000, kTo = kFrom + 60000;
constexpr int32_t kWidth = 160, kHeight = 96, kFps = 10;

// The loop time burnt into a decoded picture.
int64_t BurntInTime(const AVFrame* AFrame) {
    const TKWTestBurnIn burn = TKWTestBurnIn::ForSize(kWidth, kHeight);
    int64_t value = 0;
    for (int32_t i = 0; i < TKWTestBurnIn::TimeBits; ++i)
        value = value << 1 | (AFrame->data[0][burn.Y(1) * AFrame->linesize[0] + burn.X(i)] > 128 ? 1 : 0);
    return value;
}

// (presentation time in ms, burnt-in loop time in ms) of every picture of the file's video.
std::vector<std::pair<int64_t, int64_t>> DecodedTimes(const std::string& AFile) {
    std::vector<std::pair<int64_t, int64_t>> out;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, AFile.c_str(), nullptr, nullptr) < 0) return out;
    avformat_find_stream_info(fmt, nullptr);
    AVStream* st = fmt->streams[0];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, st->codecpar);
    ctx->thread_count = 1;
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* p = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    auto drain = [&] {
        while (avcodec_receive_frame(ctx, f) == 0) {
            out.emplace_back(av_rescale_q(f->best_effort_timestamp, st->time_base, {1, 1000}), BurntInTime(f));
            av_frame_unref(f);
        }
    };
    while (av_read_frame(fmt, p) >= 0) {
        if (p->stream_index == 0) avcodec_send_packet(ctx, p);
        av_packet_unref(p);
        drain();
    }
    avcodec_send_packet(ctx, nullptr);
    drain();
    av_frame_free(&f);
    av_packet_free(&p);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    return out;
}

double Seconds(const std::string& AText) { return AText.empty() ? -1 : std::stod(AText); }

class ExportOverSite : public ::testing::Test {
protected:
    void SetUp() override {
        Description = testing::TKWTestSiteDescription::Default();
        for (auto& device : Description.Devices) {
            device.Cameras.clear();
            device.AudioSources.clear();
        }
        testing::TKWTestCamera camera;
        camera.Video.Width = kWidth;
        camera.Video.Height = kHeight;
        camera.Video.FrameRate = kFps;
        camera.Video.GOP = kFps;
        camera.Video.LoopSeconds = 4;
        // Beside cameras without B-frames, ones that send them, in decoding order.
        const struct {
            TGUID ID;
            const char *Name, *Codec, *Profile;
            int32_t BFrames;
        } cameras[] = {{H264Camera, "Gate (H.264)", "H264", "", 0}, {MainCamera, "Dock (H.264 main)", "H264", "Main", 2},
                       {HighCamera, "Ramp (H.264 high)", "H264", "High", 1}, {HevcCamera, "Hall (HEVC)", "HEVC", "", 2},
                       {OwnCamera, "Yard", "KWMJPEG", "", 0}};
        for (const auto& c : cameras) {
            camera.ID = c.ID;
            camera.Name = c.Name;
            camera.Video.Codec = c.Codec;
            camera.Video.Profile = c.Profile;
            camera.Video.BFrames = c.BFrames;
            Description.Devices[0].Cameras.push_back(camera);
        }
        testing::TKWTestAudioSource mic;
        mic.ID = Mic;
        mic.Name = "Gate (Audio)";
        Description.Devices[0].AudioSources.push_back(mic);
        Recorded = std::make_unique<testing::TKWTestRecordedSite>(Description, kStart, kEnd);
        ASSERT_TRUE(Recorded->Media->Loop(H264Camera));
        LoopMs = Recorded->Media->Loop(H264Camera)->Duration();
    }
    void TearDown() override { Recorded.reset(); }
    // One export run of one exporter through a manager made for it, as the export manager does.
    TKWExportResult Export(const TGUID& ACamera, std::vector<TKWExportSubDeviceData> AAudio, TKWExportType AType,
                           const std::string& ATarget, TUTCTime AFrom = kFrom, TUTCTime ATo = kTo) {
        TKWExportVideoOptions o = ExportOptions(AType, AFrom, ATo, ATarget, kFps);
        TKWAviCompressOptions codec;
        codec.fccType = MakeFourCC('v', 'i', 'd', 'c');
        codec.fccHandler = KWSystemCodecFourCC;
        TKWVideoExporterBase e(Recorded->Manager, ACamera, Recorded->Site->SiteID(), std::move(AAudio), o,
                               AType == etVideo ? &codec : nullptr, AType == etVideo);
        auto mgr = Create<TKWClientPlaybackManagerBase>(Recorded->Manager, 100, 3, false);
        mgr->SetBandwithLimitInKB(-1);
        mgr->SetEnableLocateOnAddSubdevice(false);
        const TKWExportResult r = mgr->ExportVideo({&e}, {}, AFrom, ATo, 0, "", nullptr, nullptr, false,
                                                   Create<TKWClientExportCancellation, IKWClientExportCancellation>(),
                                                   true);
        EXPECT_FALSE(mgr->IsExportInProgress());
        return r;
    }

    TKWExportSubDeviceData MicEntry() const {
        TKWExportSubDeviceData mic;
        mic.SiteID = Recorded->Site->SiteID();
        mic.SubDeviceID = Mic;
        mic.Category = "AudioSource";
        mic.DisplayName = "Gate (Audio)";
        mic.Enabled = true;
        return mic;
    }
    const TGUID H264Camera = TGUID::FromLiteral("{6C1A1E57-0000-4C4C-8888-0000000000E1}");
    const TGUID OwnCamera = TGUID::FromLiteral("{6C1A1E57-0000-4C4C-8888-0000000000E2}");
    const TGUID Mic = TGUID::FromLiteral("{6C1A1E57-0000-4C4C-8888-0000000000E3}");
    const TGUID MainCamera = TGUID::FromLiteral("{6C1A1E57-0000-4C4C-8888-0000000000E4}");
    const TGUID HighCamera = TGUID::FromLiteral("{6C1A1E57-0000-4C4C-8888-0000000000E5}");
    const TGUID HevcCamera = TGUID::FromLiteral("{6C1A1E57-0000-4C4C-8888-0000000000E6}");
    testing::TKWTestSiteDescription Description;
    std::unique_ptr<testing::TKWTestRecordedSite> Recorded;
    int64_t LoopMs = 0;
    TScratchDir Dir;
};

TEST_F(ExportOverSite, MinuteOfH264AndHevcCamerasToMp4DecodesToTheTimesAsked) {
    // Without B-frames, and with them (frames in decoding order, their times in display order).
    const struct {
        TGUID Camera;
        const char *File, *Codec, *Profile;
        bool BFrames;
    } cases[] = {{H264Camera, "gate.mp4", "h264", "", false},
                 {MainCamera, "dock.mp4", "h264", "Main", true},
                 {HighCamera, "ramp.mp4", "h264", "High", true},
                 {HevcCamera, "hall.mp4", "hevc", "", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        const std::string target = Dir.File(c.File);
        ASSERT_EQ(Export(c.Camera, {}, etMP4, target), erOk);
        auto s = ProbeStreams(target);
        ASSERT_FALSE(s.empty());
        EXPECT_EQ(s["0.codec_name"], c.Codec);
        if (*c.Profile) {
            EXPECT_EQ(s["0.profile"], c.Profile);
        }
        EXPECT_EQ(s["0.has_b_frames"] != "0", c.BFrames) << s["0.has_b_frames"];
        // Both ends of the range are recorded frames, and the last one lasts a frame too; with
        // B-frames the track also holds the decoding lead of its first pictures.
        const double lead = double(std::stoi("0" + s["0.has_b_frames"])) / kFps;
        EXPECT_GE(Seconds(s["0.duration"]), 60.0 - 1.0 / kFps - 0.001);
        EXPECT_LE(Seconds(s["0.duration"]), 60.0 + lead + 1.0 / kFps + 0.001);
        EXPECT_EQ(DecodeErrors(target), "");
        auto times = DecodedTimes(target);
        ASSERT_NEAR(double(times.size()), 60.0 * kFps, 1.0);
        EXPECT_EQ(times.front().second, (kFrom - kStart) % LoopMs);
        for (size_t i = 0; i < times.size(); ++i) {
            // Picture i shows the loop time of the recorded time it stands for, one frame after
            // the other.
            const TUTCTime recorded = kFrom + times[i].first - times[0].first;
            EXPECT_EQ(times[i].second, (recorded - kStart) % LoopMs) << i;
            if (i > 0) {
                EXPECT_EQ(times[i].first - times[i - 1].first, 1000 / kFps) << i;
            }
        }
    }
}

TEST_F(ExportOverSite, MinuteOfOwnCodecCameraToAviAndOfAudioToWav) {
    const std::string avi = Dir.File("yard.avi");
    ASSERT_EQ(Export(OwnCamera, {}, etVideo, avi), erOk);
    auto s = ProbeStreams(avi);
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s["0.codec_tag_string"], "QZV1");
    std::vector<TUTCTime> times;
    for (auto& p : ReadFile(avi).Packets) {
        if (p.Stream != 0 || p.Data.size() <= 8) continue;
        IKWDataPtr r = CreateKWDataFromBytes(std::vector<uint8_t>(p.Data.begin() + 8, p.Data.end()));
        if (r->Exists("ImageTime")) times.push_back(r->ReadUTCTime("ImageTime"));
    }
    ASSERT_NEAR(double(times.size()), 60.0 * kFps, 1.0);
    EXPECT_GE(times.front(), kFrom);
    EXPECT_LE(times.back(), kTo);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));

    const std::string wav = Dir.File("gate.wav");
    ASSERT_EQ(Export(TGUID{}, {MicEntry()}, etWAV, wav), erOk);
    auto w = ProbeStreams(wav);
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w["0.codec_name"], "pcm_mulaw");
    EXPECT_NEAR(Seconds(w["0.duration"]), 60.0, 0.1);
    EXPECT_EQ(DecodeErrors(wav), "");
}

// A range that starts half a second into a group of pictures (the key frames are a second apart).
constexpr TUTCTime kInsideGroup = kFrom + 500;

TEST_F(ExportOverSite, H264CameraToAviFromInsideAGroupDecodesEveryPicture) {
    const std::string avi = Dir.File("gate.avi");
    ASSERT_EQ(Export(H264Camera, {}, etVideo, avi, kInsideGroup, kInsideGroup + 10000), erOk);
    // The records are decoded in turn as a player of the file does: a record's frames for
    // decoding go first (decoded, not shown), then its own frame.
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = 1;
    ASSERT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* picture = av_frame_alloc();
    // The burnt-in time of the picture the frame block decodes to; -1 when it gives none.
    auto decode = [&](const IKWMemPtr& ABlock) -> int64_t {
        TKWExportVideoFrame f;
        f.Data.assign(ABlock->GetBytePtr(), ABlock->GetBytePtr() + ABlock->GetSize());
        const TKWPayload payload = UnpackVideoPayload(f);
        if (av_new_packet(pkt, int(payload.Size)) < 0) return -1;
        std::memcpy(pkt->data, payload.Data, payload.Size);
        int64_t shown = -1;
        if (avcodec_send_packet(ctx, pkt) == 0 && avcodec_receive_frame(ctx, picture) == 0) {
            if (!picture->decode_error_flags) shown = BurntInTime(picture);
            av_frame_unref(picture);
        }
        av_packet_unref(pkt);
        return shown;
    };
    std::vector<TUTCTime> times;
    int wrong = 0;
    for (auto& p : ReadFile(avi).Packets) {
        if (p.Stream != 0 || p.Data.size() <= 8) continue;
        IKWDataPtr r = CreateKWDataFromBytes(std::vector<uint8_t>(p.Data.begin() + 8, p.Data.end()));
        if (!r->Exists("ImageTime")) continue;  // a time sample
        if (r->Exists("FramesForDecode"))
            for (const auto& before : r->ReadKWData("FramesForDecode")->ReadKWDatas()) decode(before->ReadKWMem("Frame"));
        const TUTCTime t = r->ReadUTCTime("ImageTime");
        times.push_back(t);
        if (decode(r->ReadKWMem("Frame")) != (t - kStart) % LoopMs) ++wrong;
    }
    av_frame_free(&picture);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    ASSERT_NEAR(double(times.size()), 10.0 * kFps, 1.0);
    EXPECT_EQ(times.front(), kInsideGroup);
    EXPECT_EQ(wrong, 0);
}

TEST_F(ExportOverSite, H264CameraWithAudioToMp4FromInsideAGroup) {
    const std::string target = Dir.File("gate.mp4");
    ASSERT_EQ(Export(H264Camera, {MicEntry()}, etMP4, target, kInsideGroup, kInsideGroup + 10000), erOk);
    EXPECT_EQ(DecodeErrors(target), "");
    auto s = ProbeStreams(target);
    ASSERT_EQ(s["1.codec_name"], "aac");
    // Picture by picture from the asked start, each showing the time it stands for.
    auto times = DecodedTimes(target);
    ASSERT_NEAR(double(times.size()), 10.0 * kFps, 1.0);
    EXPECT_EQ(times.front().first, 0);
    for (size_t i = 0; i < times.size(); ++i)
        EXPECT_EQ(times[i].second, (kInsideGroup + times[i].first - kStart) % LoopMs) << i;
    // Audio and video start together, and the recorded tone lasts the whole range.
    EXPECT_NEAR(Seconds(s["1.start_time"]), Seconds(s["0.start_time"]), 0.010);
    EXPECT_NEAR(Seconds(s["1.duration"]), 10.0, 0.05);
    const std::vector<int16_t> pcm = DecodedAudio(target);
    EXPECT_GE(double(pcm.size()) / 8000.0, 10.0 - 0.05);
    EXPECT_GT(audiotest::Rms(pcm, 0, 80), 1000.0);  // sound from the first 10 ms on
}

}  // namespace
}  // namespace kw
