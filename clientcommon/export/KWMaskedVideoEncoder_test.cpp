// Export of a camera with a privacy zone, end to end over real TCP on 127.0.0.1: the simulated
// site's "Gate" (own MJPEG) and an H.264 camera with the same zone (its top left quarter), exported
// by "guard", who may not see through it, and by "demo", who may. Every exported picture is decoded
// by FFmpeg and compared: the zone is black for the guard, the rest is the demo's picture within
// the codec's loss, with the same frames at the same times; the demo's files are the recorded
// blocks byte for byte.
#include "clientcommon/export/KWMaskedVideoEncoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "clientcommon/export/KWExportTestMedia.h"
#include "clientcommon/export/KWExportTestPlayback.h"
#include "clientcommon/export/KWMp4Writer.h"
#include "clientcommon/export/KWPlaybackManagerExport.h"
#include "clientcommon/managers/KWSiteManagerFactories.h"
#include "clientcommon/media/KWVideoCodec.h"
#include "clientcommon/site/KWConnectionMgr.h"
#include "clientcommon/site/KWSiteConnection.h"
#include "common/crypto/KWCrypto.h"
#include "platform/CodePage.h"
#include "platform/MainThread.h"
#include "tools/test-site/KWTestSite.h"
#include "tools/test-site/KWTestSitePlayback.h"

namespace kw {
namespace {

using namespace kw::exporttest;

// 2026-12-19 12:00:00 UTC; everything is recorded for two minutes from here.
constexpr TUTCTime kStart = 13442155200000;
constexpr TUTCTime kEnd = kStart + 120000;
// Six seconds from half a second into a group of pictures (key frames are a second apart).
constexpr TUTCTime kFrom = kStart + 20500, kTo = kFrom + 6000;
constexpr int32_t kFps = 10;

// A decoded picture's luma and the time it stands for (ms).
struct TPicture {
    int64_t Time = 0;
    int Width = 0, Height = 0;
    std::vector<uint8_t> Y;
};

TPicture LumaOf(const AVFrame* AFrame, int64_t ATime) {
    TPicture p{ATime, AFrame->width, AFrame->height, {}};
    p.Y.resize(size_t(p.Width) * p.Height);
    for (int y = 0; y < p.Height; ++y)
        std::memcpy(p.Y.data() + size_t(y) * p.Width, AFrame->data[0] + y * AFrame->linesize[0], size_t(p.Width));
    return p;
}

// Decodes packets in turn with one FFmpeg decoder.
class TDecoder {
public:
    explicit TDecoder(AVCodecID ACodec, const std::vector<uint8_t>& AExtradata = {}) {
        const AVCodec* codec = avcodec_find_decoder(ACodec);
        FContext = avcodec_alloc_context3(codec);
        FContext->thread_count = 1;
        if (!AExtradata.empty()) {
            FContext->extradata = static_cast<uint8_t*>(av_mallocz(AExtradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            std::memcpy(FContext->extradata, AExtradata.data(), AExtradata.size());
            FContext->extradata_size = int(AExtradata.size());
        }
        avcodec_open2(FContext, codec, nullptr);
        FPacket = av_packet_alloc();
        FFrame = av_frame_alloc();
    }
    ~TDecoder() {
        av_frame_free(&FFrame);
        av_packet_free(&FPacket);
        avcodec_free_context(&FContext);
    }
    // The pictures the packet completes, each with its presentation time.
    std::vector<std::pair<int64_t, TPicture>> Decode(const uint8_t* AData, size_t ASize, int64_t APts) {
        std::vector<std::pair<int64_t, TPicture>> out;
        if (av_new_packet(FPacket, int(ASize)) < 0) return out;
        std::memcpy(FPacket->data, AData, ASize);
        FPacket->pts = APts;
        if (avcodec_send_packet(FContext, FPacket) == 0)
            while (avcodec_receive_frame(FContext, FFrame) == 0) {
                if (FFrame->decode_error_flags) ++Errors;
                out.emplace_back(FFrame->best_effort_timestamp, LumaOf(FFrame, 0));
                av_frame_unref(FFrame);
            }
        av_packet_unref(FPacket);
        return out;
    }
    int Errors = 0;

private:
    AVCodecContext* FContext = nullptr;
    AVPacket* FPacket = nullptr;
    AVFrame* FFrame = nullptr;
};

// Every picture of the MP4's video, with its presentation time in ms.
std::vector<TPicture> Mp4Pictures(const std::string& AFile, AVCodecID ACodec = AV_CODEC_ID_H264) {
    TReadFile file = ReadFile(AFile);
    std::vector<TPicture> out;
    if (!file.Ok || file.Packets.empty()) return out;
    TDecoder decoder(ACodec, file.Extradata[0]);
    const AVRational tb = file.TimeBases[0];
    for (const auto& p : file.Packets) {
        if (p.Stream != 0) continue;
        for (auto& [pts, picture] : decoder.Decode(p.Data.data(), p.Data.size(), p.Pts)) {
            picture.Time = av_rescale_q(pts, tb, {1, 1000});
            // Pictures stamped before the track's start are only decoded.
            if (picture.Time >= 0) out.push_back(std::move(picture));
        }
    }
    EXPECT_EQ(decoder.Errors, 0);
    return out;
}

// The records of an AVI file's video stream (time samples left out).
std::vector<IKWDataPtr> AviRecords(const std::string& AFile) {
    std::vector<IKWDataPtr> out;
    for (auto& p : ReadFile(AFile).Packets) {
        if (p.Stream != 0 || p.Data.size() <= 8) continue;
        IKWDataPtr r = CreateKWDataFromBytes(std::vector<uint8_t>(p.Data.begin() + 8, p.Data.end()));
        if (r->Exists("ImageTime")) out.push_back(r);
    }
    return out;
}

// Every record's picture as a player of the file gets it: an own-codec frame by FFmpeg's MJPEG
// decoder, an H.264 frame after the record's frames for decoding, with the record's time.
std::vector<TPicture> AviPictures(const std::string& AFile) {
    std::vector<TPicture> out;
    TDecoder h264(AV_CODEC_ID_H264);
    auto decode = [&](const IKWMemPtr& ABlock) -> std::vector<std::pair<int64_t, TPicture>> {
        TKWExportVideoFrame f;
        f.Data.assign(ABlock->GetBytePtr(), ABlock->GetBytePtr() + ABlock->GetSize());
        if (f.Data.size() > 16 && std::memcmp(f.Data.data(), "FRM", 3) == 0) {
            const TKWPayload payload = UnpackVideoPayload(f);
            return h264.Decode(payload.Data, payload.Size, 0);
        }
        int32_t w = 0, h = 0, kind = 0, size = 0;
        TKWVideoFormat format = vfNone;
        bool key = false;
        const void* payload = nullptr;
        GetFrameInfo(f.Data.data(), int32_t(f.Data.size()), w, h, format, kind, key, payload, size);
        EXPECT_EQ(format, vfSTDMJPEG);
        if (!payload) return {};
        TDecoder mjpeg(AV_CODEC_ID_MJPEG);
        return mjpeg.Decode(static_cast<const uint8_t*>(payload), size_t(size), 0);
    };
    for (const IKWDataPtr& r : AviRecords(AFile)) {
        if (r->Exists("FramesForDecode"))
            for (const auto& before : r->ReadKWData("FramesForDecode")->ReadKWDatas()) decode(before->ReadKWMem("Frame"));
        auto pictures = decode(r->ReadKWMem("Frame"));
        EXPECT_EQ(pictures.size(), 1u) << r->ReadUTCTime("ImageTime");
        if (pictures.empty()) continue;
        pictures.back().second.Time = r->ReadUTCTime("ImageTime");
        out.push_back(std::move(pictures.back().second));
    }
    EXPECT_EQ(h264.Errors, 0);
    return out;
}

// The masked pictures are the clear ones picture by picture, at the same times: the zone (the top
// left quarter, less a margin for the codec's blocks at its edge) black, the rest within
// AMeanTolerance of the clear picture on average.
void ExpectMaskedCopies(const std::vector<TPicture>& AMasked, const std::vector<TPicture>& AClear,
                        double AMeanTolerance) {
    ASSERT_EQ(AMasked.size(), AClear.size());
    ASSERT_GE(AMasked.size(), size_t(6 * kFps));
    constexpr int kMargin = 8;
    int hidden = 0;
    double worst = 0;
    for (size_t i = 0; i < AMasked.size(); ++i) {
        const TPicture &m = AMasked[i], &c = AClear[i];
        SCOPED_TRACE(i);
        ASSERT_EQ(m.Time, c.Time);
        ASSERT_EQ(m.Width, c.Width);
        ASSERT_EQ(m.Height, c.Height);
        const int zw = m.Width / 2, zh = m.Height / 2;
        int64_t diff = 0, n = 0;
        for (int y = 0; y < m.Height; ++y)
            for (int x = 0; x < m.Width; ++x) {
                const size_t at = size_t(y) * m.Width + x;
                if (x < zw - kMargin && y < zh - kMargin) {
                    ASSERT_LE(m.Y[at], 20) << x << "," << y;
                    hidden += c.Y[at] > 40;
                } else if (x >= zw + kMargin || y >= zh + kMargin) {
                    diff += std::abs(int(m.Y[at]) - int(c.Y[at]));
                    ++n;
                }
            }
        worst = std::max(worst, double(diff) / double(n));
    }
    EXPECT_GT(hidden, 0);  // there was something to hide
    EXPECT_LT(worst, AMeanTolerance) << "mean difference outside the zone";
}

std::vector<char> Bytes(const std::string& AFile) {
    std::ifstream in(AFile, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A user's session with the site. The process's connection manager holds it, so its camera
// manager decides which zones the frames fill in, as in a client of that user.
struct TSession {
    TSession(testing::TKWTestSite& ASite, const std::string& ALogin, const std::string& APassword) {
        Manager = Create<TKWConnectionManager, IKWConnectionManager>();
        // The password as a client sends it: its digest beside it.
        InstallSiteManagerFactories();
        Connection = TKWSiteConnection::Create(ASite.Address(0), ALogin,
                                               {AnsiToUtf8(TKWRMD160::Process(Utf8ToAnsi(APassword))), APassword, ""},
                                               ctSDK);
        Connection->CallComponentsAfterConnected();
        Manager->AddNewSiteConnectionToList(Connection, false);
        DefaultConnectionManager = Manager;
    }
    ~TSession() {
        DefaultConnectionManager = nullptr;
        if (auto d = Connection.Query<IKWDisconnectable>()) d->Disconnect();
        Connection = nullptr;
        ProcessMessages();
        Manager = nullptr;
    }
    IKWConnectionManagerPtr Manager;
    IKWSiteConnectionPtr Connection;
};

// Puts a mask source in place for a scope.
struct TMaskSource {
    explicit TMaskSource(TKWCameraPrivacyMaskSource ASource) : Previous(SetCameraPrivacyMaskSource(std::move(ASource))) {}
    ~TMaskSource() { SetCameraPrivacyMaskSource(Previous); }
    TKWCameraPrivacyMaskSource Previous;
};

class MaskedExportOverSite : public ::testing::Test {
protected:
    void SetUp() override {
        Description = testing::TKWTestSiteDescription::Default();
        testing::TKWTestCamera gate = *Description.FindCamera(Description.Devices[1].Cameras[1].ID);
        ASSERT_EQ(gate.Name, "Gate");
        ASSERT_EQ(gate.PrivacyZones.size(), 1u);
        for (auto& device : Description.Devices) {
            device.Cameras.clear();
            device.AudioSources.clear();
        }
        gate.Video.LoopSeconds = 4;
        Gate = gate.ID;
        Description.Devices[0].Cameras.push_back(gate);
        testing::TKWTestCamera h264 = gate;
        h264.ID = GateH264;
        h264.Name = "Gate (H.264)";
        h264.Video.Codec = "H264";
        h264.Video.Width = 320;
        h264.Video.Height = 240;
        h264.Video.GOP = kFps;
        Description.Devices[0].Cameras.push_back(h264);
        h264.ID = GateHEVC;
        h264.Name = "Gate (HEVC)";
        h264.Video.Codec = "HEVC";
        Description.Devices[0].Cameras.push_back(h264);
        Recorded = std::make_unique<testing::TKWTestRecordedSite>(Description, kStart, kEnd);
    }
    void TearDown() override { Recorded.reset(); }

    // One export run as the given user, through a playback manager made for it.
    TKWExportResult Export(const std::string& ALogin, const TGUID& ACamera, TKWExportType AType,
                           const std::string& ATarget) {
        TSession session(*Recorded->Site, ALogin, ALogin + "-password");
        TKWAviCompressOptions codec;
        codec.fccType = MakeFourCC('v', 'i', 'd', 'c');
        codec.fccHandler = KWSystemCodecFourCC;
        TKWVideoExporterBase e(session.Manager, ACamera, Recorded->Site->SiteID(), {},
                               ExportOptions(AType, kFrom, kTo, ATarget, kFps), AType == etVideo ? &codec : nullptr,
                               AType == etVideo);
        auto mgr = Create<TKWClientPlaybackManagerBase>(session.Manager, 100, 3, false);
        mgr->SetBandwithLimitInKB(-1);
        mgr->SetEnableLocateOnAddSubdevice(false);
        return mgr->ExportVideo({&e}, {}, kFrom, kTo, 0, "", nullptr, nullptr, false,
                                Create<TKWClientExportCancellation, IKWClientExportCancellation>(), true);
    }

    testing::TKWTestSiteDescription Description;
    std::unique_ptr<testing::TKWTestRecordedSite> Recorded;
    TGUID Gate;
    const TGUID GateH264 = TGUID::FromLiteral("{6C1A1E57-0000-4C4C-8888-0000000000F1}");
    const TGUID GateHEVC = TGUID::FromLiteral("{6C1A1E57-0000-4C4C-8888-0000000000F2}");
    TScratchDir Dir;
};

// An HEVC camera's masked pictures go to the MP4 file as H.264 too.
TEST_F(MaskedExportOverSite, H264AndHEVCCamerasToMp4AreTheMaskedPictureOfEveryFrame) {
    for (auto [camera, codec] : {std::pair{GateH264, AV_CODEC_ID_H264}, std::pair{GateHEVC, AV_CODEC_ID_HEVC}}) {
        SCOPED_TRACE(codec == AV_CODEC_ID_H264 ? "H.264" : "HEVC");
        const std::string masked = Dir.File("guard.mp4"), clear = Dir.File("demo.mp4");
        ASSERT_EQ(Export("guard", camera, etMP4, masked), erOk);
        ASSERT_EQ(Export("demo", camera, etMP4, clear), erOk);
        EXPECT_EQ(DecodeErrors(masked), "");
        auto s = ProbeStreams(masked);
        EXPECT_EQ(s["0.codec_name"], "h264");
        EXPECT_EQ(s["0.width"], "320");
        // Key frames where the recording has them, at the same times, and frame for frame the same
        // presentation times from the asked start on (the edit list hides the group's first half).
        auto keys = [](const std::string& AFile) {
            std::vector<int64_t> k;
            for (const auto& p : ReadFile(AFile).Packets)
                if (p.Stream == 0 && p.Key) k.push_back(p.Pts);
            return k;
        };
        EXPECT_EQ(keys(masked), keys(clear));
        const std::vector<TPicture> pictures = Mp4Pictures(masked);
        ASSERT_FALSE(pictures.empty());
        EXPECT_EQ(pictures.front().Time, 0);
        ExpectMaskedCopies(pictures, Mp4Pictures(clear, codec), 1.0);
    }
}

TEST_F(MaskedExportOverSite, OwnCodecAndH264CamerasToAviHoldMaskedOwnMJPEGRecords) {
    for (const TGUID& camera : {Gate, GateH264}) {
        SCOPED_TRACE(camera == Gate ? "own MJPEG" : "H.264");
        const std::string masked = Dir.File("guard.avi"), clear = Dir.File("demo.avi");
        ASSERT_EQ(Export("guard", camera, etVideo, masked), erOk);
        ASSERT_EQ(Export("demo", camera, etVideo, clear), erOk);
        EXPECT_EQ(ProbeStreams(masked)["0.codec_tag_string"], "QZV1");
        // Each record stands alone: a key frame of the system's MJPEG with nothing to decode first.
        const std::vector<IKWDataPtr> records = AviRecords(masked);
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.front()->ReadUTCTime("ImageTime"), kFrom);
        for (const IKWDataPtr& r : records) {
            EXPECT_TRUE(r->ReadBoolean("KeyFrame"));
            EXPECT_FALSE(r->Exists("FramesForDecode"));
        }
        ExpectMaskedCopies(AviPictures(masked), AviPictures(clear), 1.0);
    }
}

TEST_F(MaskedExportOverSite, ASeeThroughUsersFilesAreTheRecordedBlocksByteForByte) {
    for (auto [camera, type] : {std::pair{GateH264, etMP4}, std::pair{Gate, etVideo}, std::pair{GateH264, etVideo}}) {
        SCOPED_TRACE(type == etMP4 ? "mp4" : "avi");
        const std::string seen = Dir.File("demo"), recorded = Dir.File("unmasked");
        ASSERT_EQ(Export("demo", camera, type, seen), erOk);
        {
            // No camera masked at all: the recorded blocks as export always wrote them.
            TMaskSource none(nullptr);
            ASSERT_EQ(Export("demo", camera, type, recorded), erOk);
        }
        const std::vector<char> a = Bytes(seen), b = Bytes(recorded);
        EXPECT_GT(a.size(), 10000u);
        EXPECT_TRUE(a == b);
    }
}

TEST_F(MaskedExportOverSite, AnOwnCodecCameraIsNoMp4SourceWhoeverExports) {
    // MP4 files take H.264 and HEVC cameras; being masked makes no other camera one.
    const TKWExportResult seen = Export("demo", Gate, etMP4, Dir.File("demo.mp4"));
    EXPECT_NE(seen, erOk);
    EXPECT_EQ(Export("guard", Gate, etMP4, Dir.File("guard.mp4")), seen);
    EXPECT_FALSE(std::filesystem::exists(Dir.File("guard.mp4")));
    EXPECT_FALSE(std::filesystem::exists(Dir.File("demo.mp4")));
}

// The zones of a camera can change while a range is exported (rights or zones edited): an MP4
// file is one stream, so the file ends and the rest goes to the next one, which is re-encoded.
TEST(MaskedExport, AnMp4FileNeverMixesRecordedAndReencodedPictures) {
    EnsureMessageQueue();
    const TGUID site = TGUID::NewGuid(), camera = TGUID::NewGuid(), clear = TGUID::NewGuid(), masked = TGUID::NewGuid();
    constexpr int kWidth = 160, kHeight = 96;
    const TUTCTime t0 = kStart;
    // Three seconds at 25 fps, a key frame a second; the camera's frames of the first second come
    // from before its zone was set (they belong to a camera ID the mask source leaves clear).
    const std::vector<TEncodedPacket> packets = EncodeVideo("libx264", kWidth, kHeight, 75, 0, 25);
    TKWExportTestPlayback host;
    host.Site = site;
    IKWVideoFramePtr previous;
    for (const auto& p : packets) {
        previous = LoadRecordedH264(p.Pts < 25 ? clear : masked, t0, p, kWidth, kHeight, previous);
        host.Video[camera].push_back(previous);
    }
    TMaskSource source([&](const TGUID& AID) { return AID == masked ? TopLeftZone(8192, 3072) : TKWPrivacyMasks(); });
    TScratchDir dir;
    TKWVideoExporterBase e(CameraSource(site, "Site", camera, "Camera"), {},
                           ExportOptions(etMP4, t0, t0 + 2960, dir.File("clip.mp4"), 25), nullptr, false);
    ASSERT_EQ(KWExportVideo(host, {&e}, {}, t0, t0 + 2960, 0, "", nullptr, nullptr, false, nullptr, false), erOk);

    // The first file holds the first second as recorded: the recording's own parameter sets,
    // which re-encoding would have replaced by its encoder's.
    auto holdsSPS = [&](const std::string& AFile) {
        const TReadFile file = ReadFile(AFile);
        const std::vector<uint8_t>& key = packets[0].Bytes;
        for (const auto& u : SplitNALUnits(key.data(), key.size(), false))
            if (u.Type == 7) {
                // After its start code, without the zero that may open the next one.
                auto begin = key.begin() + ptrdiff_t(u.Start + 3), end = key.begin() + ptrdiff_t(u.Start + u.Size);
                while (end > begin && end[-1] == 0) --end;
                return std::search(file.Extradata[0].begin(), file.Extradata[0].end(), begin, end) !=
                       file.Extradata[0].end();
            }
        return false;
    };
    EXPECT_TRUE(holdsSPS(dir.File("clip.mp4")));
    EXPECT_FALSE(holdsSPS(dir.File("clip_001.mp4")));
    const std::vector<TPicture> first = Mp4Pictures(dir.File("clip.mp4"));
    EXPECT_EQ(first.size(), 25u);
    // The next holds the rest, masked.
    const std::vector<TPicture> rest = Mp4Pictures(dir.File("clip_001.mp4"));
    ASSERT_GE(rest.size(), 40u);
    for (const TPicture& picture : rest)
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 70; ++x) ASSERT_LE(picture.Y[size_t(y) * kWidth + x], 20) << x << "," << y;
}

}  // namespace
}  // namespace kw
