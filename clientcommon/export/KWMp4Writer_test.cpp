/*
 * Drives the mp4 writer with freshly encoded streams and examines the result with libav, ffprobe
 * and ffmpeg. CameraFrames encodes a test pattern and wraps the packets as camera frames, the
 * tests feed them to a writer on a scratch path, and the finished file is read back for packet
 * times, decoding errors, track data and audio. Several tests put the writer in its own block
 * because the file appears under its final name only when it is closed. Others check that refused,
 * damaged or discarded input leaves nothing on disk.
 */
#include "clientcommon/export/KWMp4Writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "clientcommon/audio/KWAudioTestMedia.h"
#include "clientcommon/export/KWExportTestMedia.h"

using namespace kw;
using namespace kw::exporttest;

// libx265 keeps some of its encoder's memory until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265\n"; }

namespace {

// A large base in milliseconds, so a writer that stored raw image times instead of distances from
// the origin would fail the position checks.
constexpr TUTCTime kT0 = 13'400'000'000'000;
const TGUID kMic = KW_GUID("{0B0E0A0D-1111-2222-3333-444455556666}");

// One stream to encode: Encoder is the libav encoder's name, and CodecName is what ffprobe should
// report for the finished track.
struct TStreamCase {
    const char* Name;
    const char* Encoder;
    int32_t Format;  // how the frames arrive
    int BFrames;
    const char* CodecName;
};

// Returns the frames in the encoder's output order, which is decoding order. With B-frames the
// image times therefore jump back and forth, as in 0, 120, 40, 80.
std::vector<TKWExportVideoFrame> CameraFrames(const TStreamCase& C, int AFrames, int AWidth = 320, int AHeight = 240) {
    std::vector<TKWExportVideoFrame> out;
    for (auto& p : EncodeVideo(C.Encoder, AWidth, AHeight, AFrames, C.BFrames)) {
        TKWExportVideoFrame f;
        f.VideoFormat = C.Format;
        f.KeyFrame = p.Key;
        f.ImageTime = kT0 + p.Pts * 40;  // 25 fps, stamped with the presentation time
        // Format 6 has its own frame header; the other formats used here travel in the FRM
        // wrapper.
        f.Data = C.Format == 6 ? WrapOwnHeader(6, AWidth, AHeight, p.Bytes) : WrapFRM(C.Format, AWidth, AHeight, p.Bytes);
        out.push_back(std::move(f));
    }
    return out;
}

struct Mp4WriterTest : ::testing::Test {
    TScratchDir Dir;
    // The export folder is not made here, so tests that expect an empty scratch directory also
    // notice a folder left behind.
    std::string Target = Dir.File("export/clip.mp4");
};

TEST_F(Mp4WriterTest, PassthroughDecodesEndToEnd) {
    const TStreamCase cases[] = {
        {"H.264 in the FRM wrapper", "libx264", 0x8002, 0, "h264"},
        {"H.264 behind the frame header", "libx264", 6, 0, "h264"},
        {"HEVC", "libx265", 0x8008, 0, "hevc"},
        {"H.264 with B-frames", "libx264", 0x8002, 2, "h264"},
        {"HEVC with B-frames", "libx265", 0x8008, 2, "hevc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto frames = CameraFrames(c, 30);
        {
            TKWMp4Writer w(Target, 25, 0, {}, {});
            for (auto& f : frames) ASSERT_EQ(w.AddFrame(f, nullptr), erOk);
            EXPECT_GT(w.GetFileSize(), 0);
            // Asked while the file is open, since a writer without a stream accepts any size.
            EXPECT_FALSE(w.CompareVideoResolution(640, 480));
            EXPECT_TRUE(w.CompareVideoResolution(320, 240));
            ASSERT_EQ(w.Close(), erOk);
        }
        auto s = ProbeStreams(Target);
        ASSERT_FALSE(s.empty());
        EXPECT_EQ(s["0.codec_name"], c.CodecName);
        EXPECT_EQ(s["0.width"], "320");
        // Shows that the muxer kept the millisecond time base asked for in the header options.
        EXPECT_EQ(s["0.time_base"], "1/1000");
        EXPECT_EQ(DecodeErrors(Target), "");

        TReadFile r = ReadFile(Target);
        // One packet per frame: none dropped as a repeat, none written twice.
        ASSERT_EQ(r.Packets.size(), frames.size());
        EXPECT_TRUE(r.Packets[0].Key);
        // Presentation times are the frames' own times in ms; decoding times only grow and never
        // pass the presentation time.
        std::vector<int64_t> pts, want;
        for (size_t i = 0; i < r.Packets.size(); ++i) {
            // Measured from the first packet, because with B-frames the file may not begin at
            // exactly 0. Packets and frames are both in decoding order, so equal indexes belong
            // together.
            pts.push_back(r.Packets[i].Pts - r.Packets[0].Pts);
            want.push_back(frames[i].ImageTime - frames[0].ImageTime);
            EXPECT_LE(r.Packets[i].Dts, r.Packets[i].Pts);
            if (i) {
                EXPECT_GT(r.Packets[i].Dts, r.Packets[i - 1].Dts);
            }
        }
        EXPECT_EQ(pts, want);
        // Looks up the frame shown 40 ms after the first. With B-frames it need not be the second
        // packet, so its index comes from the expected times.
        auto f40 = std::find(want.begin(), want.end(), 40);
        ASSERT_NE(f40, want.end());
        EXPECT_EQ(r.Packets[f40 - want.begin()].Pts, 40 + r.Packets[0].Pts);
        if (c.BFrames == 0) {
            EXPECT_EQ(r.Packets[0].Pts, 0);
        }

        // Every frame decodes in presentation order.
        TRunResult shownOut = RunCommand("ffprobe -v error -select_streams v -show_entries frame=pts -of default=nw=1:nk=1 " + Quote(Target));
        std::istringstream in(shownOut.Output);
        std::vector<int64_t> shown;
        for (int64_t v; in >> v;) shown.push_back(v);
        // Counts decoded pictures rather than packets, so a frame that was muxed but cannot be
        // shown would be noticed.
        ASSERT_EQ(shown.size(), frames.size());
        EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    }
}

TEST_F(Mp4WriterTest, TrackConfigurationIsTheFirstKeyFramesParameterSets) {
    auto frames = CameraFrames({"", "libx264", 0x8002, 0, ""}, 5);
    TKWPayload key = UnpackVideoPayload(frames[0]);
    auto units = SplitNALUnits(key.Data, key.Size, false);
    std::vector<uint8_t> sps, pps;
    for (auto& u : units) {
        // Without the start code, as the avcC box keeps them.
        size_t skip = key.Data[u.Start + 2] == 1 ? 3 : 4;
        // Copies the bare unit, from behind its start code to the end of the unit.
        if (u.Type == 7) sps.assign(key.Data + u.Start + skip, key.Data + u.Start + u.Size);
        if (u.Type == 8) pps.assign(key.Data + u.Start + skip, key.Data + u.Start + u.Size);
    }
    // A unit runs up to the next start code; the zero of a four-byte start code is not its own.
    while (!sps.empty() && sps.back() == 0) sps.pop_back();
    while (!pps.empty() && pps.back() == 0) pps.pop_back();
    ASSERT_FALSE(sps.empty());
    ASSERT_FALSE(pps.empty());
    {
        // No Close call: leaving the block must finish the file through the destructor alone.
        TKWMp4Writer w(Target, 25, 0, {}, {});
        for (auto& f : frames) ASSERT_EQ(w.AddFrame(f, nullptr), erOk);
    }
    TReadFile r = ReadFile(Target);
    ASSERT_TRUE(r.Ok);
    const auto& avcc = r.Extradata[0];
    ASSERT_GT(avcc.size(), 8u);
    EXPECT_EQ(avcc[0], 1);  // configuration version: a real avcC, not the Annex-B bytes
    auto at = std::search(avcc.begin(), avcc.end(), sps.begin(), sps.end());
    ASSERT_NE(at, avcc.end());
    // The search starts behind the sequence set, so the picture set must also come after it.
    EXPECT_NE(std::search(at + sps.size(), avcc.end(), pps.begin(), pps.end()), avcc.end());
}

TEST_F(Mp4WriterTest, NothingIsWrittenBeforeTheFirstKeyFrame) {
    auto frames = CameraFrames({"", "libx264", 0x8002, 0, ""}, 30);  // keys at 0, 12, 24
    TKWMp4Writer w(Target, 25, 0, {}, {});
    // Frames 1 to 11 are not key frames and come without a decode list, so they are accepted and
    // skipped.
    for (size_t i = 1; i < 12; ++i) ASSERT_EQ(w.AddFrame(frames[i], nullptr), erOk);
    EXPECT_EQ(w.GetFileSize(), 0);
    // The temporary file carries the target's name plus ".part"; not even that may exist before a
    // key frame arrives.
    EXPECT_FALSE(std::filesystem::exists(Target + ".part"));
    for (size_t i = 12; i < frames.size(); ++i) ASSERT_EQ(w.AddFrame(frames[i], nullptr), erOk);
    ASSERT_EQ(w.Close(), erOk);
    TReadFile r = ReadFile(Target);
    // Frames 12 to 29 make 18 packets.
    ASSERT_EQ(r.Packets.size(), 18u);
    EXPECT_TRUE(r.Packets[0].Key);
    // Time starts at frame 12, the first one written, and not at the first one delivered.
    EXPECT_EQ(r.Packets[0].Pts, 0);
    EXPECT_EQ(DecodeErrors(Target), "");
}

TEST_F(Mp4WriterTest, FramesForDecodeGoFirst) {
    auto frames = CameraFrames({"", "libx264", 0x8002, 0, ""}, 8);
    TKWMp4Writer w(Target, 25, 0, {}, {});
    ASSERT_EQ(w.AddFrame(frames[0], nullptr), erOk);
    // Frames 1 to 6, the gap between the key frame already written and frame 7. Together that
    // makes 1 + 6 + 1 = 8.
    std::vector<TKWExportVideoFrame> before(frames.begin() + 1, frames.begin() + 7);
    ASSERT_EQ(w.AddFrame(frames[7], &before), erOk);
    EXPECT_EQ(w.FrameCount(), 8);
    ASSERT_EQ(w.Close(), erOk);
    EXPECT_EQ(ReadFile(Target).Packets.size(), 8u);
    EXPECT_EQ(DecodeErrors(Target), "");
}

// The picture size and the reorder depth a decoder learns from the key frame.
TKWStreamParameters DecodedParameters(bool AHEVC, const TKWPayload& AKey) {
    // Stays at its defaults if any step fails, and the caller's check of the width then stops the
    // test.
    TKWStreamParameters p;
    const AVCodec* codec = avcodec_find_decoder(AHEVC ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    // Frame threading would add output delay of its own, so one thread is used.
    c->thread_count = 1;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    if (avcodec_open2(c, codec, nullptr) == 0 && av_new_packet(pkt, int(AKey.Size)) == 0) {
        std::memcpy(pkt->data, AKey.Data, AKey.Size);
        avcodec_send_packet(c, pkt);
        // The empty packet starts draining. A decoder that expects reordered frames would
        // otherwise hold back the only picture and ask for more input.
        avcodec_send_packet(c, nullptr);
        if (avcodec_receive_frame(c, f) == 0) p = {f->width, f->height, c->has_b_frames};
    }
    av_frame_free(&f);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
    return p;
}

TEST_F(Mp4WriterTest, StreamParametersAreWhatADecoderLearnsFromTheKeyFrame) {
    const TStreamCase cases[] = {
        {"H.264", "libx264", 0x8002, 0, ""},
        {"H.264 with B-frames", "libx264", 0x8002, 2, ""},
        {"HEVC", "libx265", 0x8008, 0, ""},
        {"HEVC with B-frames", "libx265", 0x8008, 2, ""},
    };
    for (const auto& c : cases) {
        // Sizes that do not fill whole 16-pixel blocks force the parser to apply cropping: 330 is
        // coded as 336 and 1082 as 1088. 320x240 is the plain case, 20 by 15 blocks.
        for (auto [w, h] : {std::pair{320, 240}, {330, 186}, {1922, 1082}}) {
            SCOPED_TRACE(std::string(c.Name) + " " + std::to_string(w) + "x" + std::to_string(h));
            auto frames = CameraFrames(c, 1, w, h);
            ASSERT_FALSE(frames.empty());
            const TKWPayload key = UnpackVideoPayload(frames[0]);
            const bool hevc = c.Format == 0x8008;
            const TKWStreamParameters want = DecodedParameters(hevc, key), got = ReadStreamParameters(key.Data, key.Size, hevc);
            // Checks the reference itself, so a decoder that failed cannot agree with a parser
            // that failed.
            ASSERT_EQ(want.Width, w);
            EXPECT_EQ(got.Width, want.Width);
            EXPECT_EQ(got.Height, want.Height);
            EXPECT_EQ(got.ReorderDelay, want.ReorderDelay);
        }
    }
    // No sequence parameter set, or a cut one: no size.
    auto frames = CameraFrames({"", "libx264", 0x8002, 0, ""}, 1);
    const TKWPayload key = UnpackVideoPayload(frames[0]);
    auto units = SplitNALUnits(key.Data, key.Size, false);
    ASSERT_GE(units.size(), 2u);
    // Cuts the last four bytes off the first unit. The next check starts at the second unit and so
    // leaves the first out. A width of 0 is what makes WriteFrame open no file.
    EXPECT_EQ(ReadStreamParameters(key.Data, units[0].Start + units[0].Size - 4, false).Width, 0);
    EXPECT_EQ(ReadStreamParameters(key.Data + units[1].Start, key.Size - units[1].Start, false).Width, 0);
}

TEST_F(Mp4WriterTest, ARangeStartingInsideAGroupStartsAtItsKeyFrame) {
    // Keys at 0, 12 and 24; the range asked starts at frame 5, which decodes from frame 0.
    for (int32_t fixedRate : {0, 25}) {
        SCOPED_TRACE(fixedRate);
        auto frames = CameraFrames({"", "libx264", 0x8002, 0, ""}, 30);
        {
            TKWMp4Writer w(Target, 25, fixedRate, {}, {});
            // Frames 0 to 4. They lie 200 to 40 ms before frame 5, and at a fixed 25 fps the count
            // gives the same -200 to -40, so both rounds expect the same file.
            std::vector<TKWExportVideoFrame> decode(frames.begin(), frames.begin() + 5);
            ASSERT_EQ(w.AddFrame(frames[5], &decode), erOk);
            for (size_t i = 6; i < frames.size(); ++i) ASSERT_EQ(w.AddFrame(frames[i], nullptr), erOk);
            ASSERT_EQ(w.Close(), erOk);
        }
        EXPECT_EQ(DecodeErrors(Target), "");
        TReadFile r = ReadFile(Target);
        // The lead-in frames are in the file as packets, although players do not show them.
        ASSERT_EQ(r.Packets.size(), frames.size());
        EXPECT_TRUE(r.Packets[0].Key);
        // The file's presentation starts at the asked frame: the five before it are decoded only.
        TRunResult shownOut = RunCommand("ffmpeg -nostdin -v error -i " + Quote(Target) +
                                         " -f rawvideo -pix_fmt yuv420p -");
        // One yuv420p picture has a full luma plane and two quarter-size chroma planes: 320 * 240
        // * 3 / 2 = 115200 bytes.
        const size_t picture = 320 * 240 * 3 / 2;
        ASSERT_EQ(shownOut.Output.size() % picture, 0u);
        const size_t shown = shownOut.Output.size() / picture;
        ASSERT_EQ(shown, frames.size() - 5);
        // The test pattern's luma at (0, 0) is three times the frame number.
        EXPECT_NEAR(uint8_t(shownOut.Output[0]), 15, 3);
        // The last picture is frame 29, so its luma is 3 * 29 = 87; the first one shown, frame 5,
        // gives 15. The tolerance covers coding loss.
        EXPECT_NEAR(uint8_t(shownOut.Output[(shown - 1) * picture]), 87, 3);
        auto s = ProbeStreams(Target);
        EXPECT_NEAR(std::atof(s["0.start_time"].c_str()), 0.0, 0.001);
    }
}

TEST_F(Mp4WriterTest, FixedRatePlacesFramesByCount) {
    auto frames = CameraFrames({"", "libx264", 0x8002, 0, ""}, 5);
    {
        // The nominal rate of 60 is there to be ignored: steps of 40 ms can only come from the
        // fixed rate of 25.
        TKWMp4Writer w(Target, 60, 25, {}, {});
        for (auto& f : frames) {
            // Equal times alone do not make a repeat; the frames differ in content, so all five
            // must be written.
            f.ImageTime = kT0;  // times are not used
            ASSERT_EQ(w.AddFrame(f, nullptr), erOk);
        }
    }
    std::vector<int64_t> pts;
    for (auto& p : ReadFile(Target).Packets) pts.push_back(p.Pts);
    EXPECT_EQ(pts, (std::vector<int64_t>{0, 40, 80, 120, 160}));
}

TEST_F(Mp4WriterTest, OtherCodecsAreRefused) {
    TKWMp4Writer w(Target, 25, 0, {}, {});
    auto mpeg4 = EncodeVideo("mpeg4", 320, 240, 1);
    for (int32_t fmt : {3, 7, 0x8001, 0x8006, 0x8009}) {
        // Numbers below 0x8000 get the frame header and the others the FRM wrapper. The writer
        // refuses them by format number, before it looks at the payload.
        TKWExportVideoFrame f{fmt, true, kT0, fmt < 0x8000 ? WrapOwnHeader(uint16_t(fmt), 320, 240, mpeg4[0].Bytes)
                                                          : WrapFRM(fmt, 320, 240, mpeg4[0].Bytes)};
        EXPECT_EQ(w.AddFrame(f, nullptr), erSourceFormatInvalid) << fmt;
    }
    // Closing a writer that never opened a file is a success.
    EXPECT_EQ(w.Close(), erOk);
    EXPECT_TRUE(Dir.Names().empty());
    // The inherited overload that takes raw data with a size is not supported by this writer and
    // throws.
    EXPECT_THROW(w.AddFrame(CreateKWData(), 320, 240, true), EAVWriterException);
}

TEST_F(Mp4WriterTest, KeyFramesThatDoNotDecodeOpenNoFile) {
    TKWMp4Writer w(Target, 25, 0, {}, {});
    std::vector<uint8_t> junk(4000);
    // Neighbouring bytes differ by 131 modulo 256, so two zeros never follow each other and no
    // start code can appear.
    for (size_t i = 0; i < junk.size(); ++i) junk[i] = uint8_t(i * 131 + 7);
    // Bytes without any unit, a sequence set with only its type byte, and nothing at all.
    for (auto& payload : {junk, std::vector<uint8_t>{0, 0, 1, 0x67}, std::vector<uint8_t>{}}) {
        // Either erOk or erFail will do here. What must not happen is erCannotCreateFile, which
        // would mean the writer had tried to open a file and would refuse later frames.
        EXPECT_NE(w.AddFrame({0x8002, true, kT0, WrapFRM(0x8002, 320, 240, payload)}, nullptr), erCannotCreateFile);
        EXPECT_NE(w.AddFrame({0x8008, true, kT0, WrapFRM(0x8008, 320, 240, payload)}, nullptr), erCannotCreateFile);
    }
    EXPECT_EQ(w.GetFileSize(), 0);
    EXPECT_EQ(w.Close(), erOk);
    EXPECT_TRUE(Dir.Names().empty());
}

TEST_F(Mp4WriterTest, AnUnwritableTargetFailsForEveryLaterFrame) {
    std::filesystem::create_directories(Dir.File("x"));
    { std::FILE* f = std::fopen(Dir.File("x/file").c_str(), "w"); std::fclose(f); }
    auto frames = CameraFrames({"", "libx264", 0x8002, 0, ""}, 3);
    TKWMp4Writer w(Dir.File("x/file/clip.mp4"), 25, 0, {}, {});
    // The first frame fails while the file is being created; the next two are turned away at the
    // start of AddFrame with the same result.
    for (auto& f : frames) EXPECT_EQ(w.AddFrame(f, nullptr), erCannotCreateFile);
    EXPECT_EQ(w.Close(), erOk);
    auto names = Dir.Names();
    std::sort(names.begin(), names.end());
    // Just the folder and the plain file made above, with no temporary file beside them.
    EXPECT_EQ(names, (std::vector<std::string>{"file", "x"}));
}

TEST_F(Mp4WriterTest, DiscardLeavesNoFile) {
    auto frames = CameraFrames({"", "libx264", 0x8002, 0, ""}, 3);
    TKWMp4Writer w(Target, 25, 0, {}, {});
    for (auto& f : frames) ASSERT_EQ(w.AddFrame(f, nullptr), erOk);
    // Must remove the file even though its header and three packets are already written.
    w.Discard();
    EXPECT_FALSE(std::filesystem::exists(Target));
    EXPECT_FALSE(std::filesystem::exists(Target + ".part"));
}

// 320 bytes at 8000 one-byte samples per second are 40 ms, the length of one video frame. 0xFF is
// silence in mu-law.
IKWAudioFramePtr MuLaw(TUTCTime ATime, TKWAudioFrameID AID) {
    return Create<TKWAudioFrame, IKWAudioFrame>(ATime, AID, TKWAudioFormat{acG711_PCMU, 8000, 64000, {}},
                                                std::vector<uint8_t>(320, 0xFF));
}

TEST_F(Mp4WriterTest, AudioSourcesBecomeAACTracksOfTheSameFile) {
    TKWAudioInitFrames init{{kMic, {MuLaw(kT0, 1)}}};
    auto frames = CameraFrames({"", "libx264", 0x8002, 0, ""}, 50);
    {
        TKWMp4Writer w(Target, 25, 0, {AudioSource(kMic, "Lobby (Audio)")}, init);
        // Audio that comes before the file exists waits for it.
        TKWExportAudioFrames early;
        for (int i = 0; i < 25; ++i) early.push_back(MuLaw(kT0 + i * 40, TKWAudioFrameID(i + 1)));
        // One second of audio arrives before any video, so there is no container yet to put it in.
        ASSERT_EQ(w.AddAudioFrame(kMic, early, kT0, kT0 + 10000), erOk);
        for (size_t i = 0; i < 25; ++i) ASSERT_EQ(w.AddFrame(frames[i], nullptr), erOk);
        TKWExportAudioFrames late;
        for (int i = 25; i < 50; ++i) late.push_back(MuLaw(kT0 + i * 40, TKWAudioFrameID(i + 1)));
        ASSERT_EQ(w.AddAudioFrame(kMic, late, kT0, kT0 + 10000), erOk);
        for (size_t i = 25; i < frames.size(); ++i) ASSERT_EQ(w.AddFrame(frames[i], nullptr), erOk);
        ASSERT_EQ(w.Close(), erOk);
    }
    auto s = ProbeStreams(Target);
    EXPECT_EQ(s["0.codec_name"], "h264");
    EXPECT_EQ(s["1.codec_name"], "aac");
    EXPECT_EQ(s["1.sample_rate"], "8000");
    // The source was named "Lobby (Audio)"; the track name comes without the suffix.
    EXPECT_EQ(s["1.tags.handler_name"], "Lobby");
    EXPECT_EQ(DecodeErrors(Target), "");
    // Both batches are in the track: close to two seconds of audio, starting with the video.
    TRunResult d = RunCommand("ffprobe -v error -select_streams a -show_entries stream=duration -of csv=p=0 " + Quote(Target));
    double seconds = std::atof(d.Output.c_str());
    // 50 frames of 40 ms make 2 seconds. The margin leaves room for AAC, whose blocks of 1024
    // samples last 128 ms at 8 kHz.
    EXPECT_GT(seconds, 1.7);
    EXPECT_LT(seconds, 2.3);
}

TEST_F(Mp4WriterTest, AudioStartsWithTheVideoAndLastsAsRecorded) {
    // Two seconds of video from kT0; the audio's first batch came before the file and began
    // 520 ms before the video; a tone starts one second into the video.
    auto frames = CameraFrames({"", "libx264", 0x8002, 0, ""}, 50);
    TKWExportAudioFrames early, late;
    for (int i = 0; i < 63; ++i) {
        // The first 13 frames lie before the video, 13 * 40 = 520 ms, and must be cut. The tone
        // begins at i = 38, where -520 + 38 * 40 = 1000.
        const TUTCTime t = kT0 - 520 + i * 40;
        (i < 50 ? early : late)
            .push_back(Create<TKWAudioFrame, IKWAudioFrame>(
                t, TKWAudioFrameID(i + 1), TKWAudioFormat{acG711_PCMU, 8000, 64000, {}},
                t >= kT0 + 1000 ? audiotest::MuLawTone(i * 320, 320, 440, 0.5) : std::vector<uint8_t>(320, 0xFF)));
    }
    {
        TKWMp4Writer w(Target, 25, 0, {AudioSource(kMic, "Lobby (Audio)")}, {{kMic, {early.front()}}});
        ASSERT_EQ(w.AddAudioFrame(kMic, early, kT0, kT0 + 10000), erOk);
        for (size_t i = 0; i < 30; ++i) ASSERT_EQ(w.AddFrame(frames[i], nullptr), erOk);
        // Delivered after 30 video frames, so this batch reaches a file that is already open while
        // the first one had to wait for it.
        ASSERT_EQ(w.AddAudioFrame(kMic, late, kT0, kT0 + 10000), erOk);
        for (size_t i = 30; i < frames.size(); ++i) ASSERT_EQ(w.AddFrame(frames[i], nullptr), erOk);
        ASSERT_EQ(w.Close(), erOk);
    }
    EXPECT_EQ(DecodeErrors(Target), "");
    auto s = ProbeStreams(Target);
    ASSERT_EQ(s["1.codec_name"], "aac");
    // Compares the two tracks with each other: audio recorded before the video must not shift
    // either start.
    EXPECT_NEAR(std::atof(s["1.start_time"].c_str()), std::atof(s["0.start_time"].c_str()), 0.010);
    // Recorded from kT0 on: 50 - 13 + 13 frames of 40 ms.
    EXPECT_NEAR(std::atof(s["1.duration"].c_str()), 2.0, 0.010);
    const std::vector<int16_t> pcm = DecodedAudio(Target);
    // At 8 samples per millisecond, dividing the sample index by 8 gives the time. The tone must
    // be heard one second in, so sound and picture stay aligned within 10 ms.
    EXPECT_NEAR(double(FirstLoudSample(pcm)) / 8.0, 1000.0, 10.0);
    // Guards the end of the track: samples still in the encoder at Close must be flushed into the
    // file.
    EXPECT_GE(double(pcm.size()) / 8.0, 2000.0 - 10.0);
}

}  // namespace
