/*
 * Exports short clips through TKWAviWriter into a scratch folder and reads them back with ffprobe
 * and a packet reader. Frames and sounds are built so that their bytes reveal where they ended up.
 * Data can be read under the target name only after Close, because until then it lies in a file
 * ending in ".part"; each test therefore closes first or checks that no file is left. Tests that
 * look at packets add video before audio, which makes video stream 0 and audio stream 1.
 */
#include "clientcommon/export/KWAviWriter.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "clientcommon/export/KWExportTestMedia.h"
#include "common/KWTestDebugLines.h"
#include "platform/Classes.h"

using namespace kw;
using namespace kw::exporttest;

namespace {

const TGUID kMic = KW_GUID("{0B0E0A0D-1111-2222-3333-444455556666}");
constexpr TUTCTime kT0 = 13'400'000'000'000;  // some day in 2025, in ms since 1601

// Of these fields the writer uses fccHandler alone; it ends up in the stream header and in the
// compression field of the frame format.
TKWAviCompressOptions SystemCodecOptions() {
    TKWAviCompressOptions o;
    o.fccType = MakeFourCC('v', 'i', 'd', 'c');
    o.fccHandler = KWSystemCodecFourCC;
    o.dwFlags = 8;
    o.cbParms = 0xFFFFFFFF;
    return o;
}

// The payload tells the records apart by both length and value: index 7 gives 107 bytes of 7.
IKWDataPtr Record(TUTCTime ATime, int AIndex) {
    IKWDataPtr r = CreateKWData();
    r->WriteInteger("FrameIndex", AIndex);
    r->WriteString("FrameType", "Image");
    r->WriteUTCTime("ImageTime", ATime);
    r->WriteRawData("Frame", std::vector<uint8_t>(100 + AIndex, uint8_t(AIndex)));
    return r;
}

// 40 ms of G.711 mu-law at 8000 Hz, every byte AFill.
IKWAudioFramePtr MuLaw(TUTCTime ATime, TKWAudioFrameID AID, uint8_t AFill = 0x55,
                       TKWAudioFormat AFormat = {acG711_PCMU, 8000, 64000, {}}) {
    return Create<TKWAudioFrame, IKWAudioFrame>(ATime, AID, std::move(AFormat), std::vector<uint8_t>(320, AFill));
}

// Dir has to stay ahead of Target, which is initialised from it.
struct AviWriterTest : ::testing::Test {
    TScratchDir Dir;
    std::string Target = Dir.File("clips/sub/clip.avi");  // folders are made as needed

    // The options are a local variable; that works because the writer copies them in its
    // constructor. A positive AFix selects a fixed frame rate, which also turns audio off.
    std::unique_ptr<TKWAviWriter> Writer(int AFPS = 25, int AFix = 0) {
        auto o = SystemCodecOptions();
        return std::make_unique<TKWAviWriter>(Target, AFPS, AFix, &o,
                                              std::vector<TKWExportSubDeviceData>{AudioSource(kMic, "Door mic (Audio)")});
    }
    // Works on the finished file, so Close must have run. Packets without data are included, and
    // tests that count frames leave them out themselves.
    std::vector<TReadPacket> PacketsOf(int AStream) {
        std::vector<TReadPacket> v;
        for (auto& p : ReadFile(Target).Packets)
            if (p.Stream == AStream) v.push_back(p);
        return v;
    }
};

TEST_F(AviWriterTest, FfprobeReadsVideoAndMuLawStreams) {
    auto w = Writer(25);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(w->AddFrame(Record(kT0 + i * 40, i), 640, 480, i % 5 == 0), erOk);
    TKWExportAudioFrames batch;
    // Frames of 40 ms at steps of 40 ms with consecutive IDs leave no gap, so no filler may appear
    // in the comparison at the end.
    for (int i = 0; i < 10; ++i) batch.push_back(MuLaw(kT0 + i * 40, TKWAudioFrameID(i + 1)));
    ASSERT_EQ(w->AddAudioFrame(kMic, batch, kT0, kT0 + 10000), erOk);
    // The payloads alone are more than 4200 bytes, as the records grow from 100 to 109 bytes each.
    // The rest is framing.
    EXPECT_GT(w->GetFileSize(), 10 * 100 + 10 * 320);
    ASSERT_EQ(w->Close(), erOk);
    ASSERT_TRUE(std::filesystem::exists(Target));
    EXPECT_FALSE(std::filesystem::exists(Target + ".part"));

    auto s = ProbeStreams(Target);
    ASSERT_FALSE(s.empty()) << "ffprobe refused the file";
    EXPECT_EQ(s["0.codec_type"], "video");
    EXPECT_EQ(s["0.codec_tag_string"], "QZV1");
    EXPECT_EQ(s["0.r_frame_rate"], "25/1");
    EXPECT_EQ(s["0.width"], "640");
    EXPECT_EQ(s["0.height"], "480");
    EXPECT_EQ(s["1.codec_type"], "audio");
    EXPECT_EQ(s["1.codec_name"], "pcm_mulaw");
    EXPECT_EQ(s["1.codec_tag"], "0x0007");
    EXPECT_EQ(s["1.sample_rate"], "8000");
    EXPECT_EQ(s["1.bits_per_sample"], "8");
    EXPECT_EQ(s["1.bit_rate"], "64000");  // nAvgBytesPerSec 8000
    EXPECT_EQ(s["1.channels"], "1");
    EXPECT_EQ(s["1.tags.title"], "Door mic");
    EXPECT_EQ(DecodeErrors(Target, "-map 0:1"), "");

    // Block align 1: every audio sample is one byte; the audio is the input unchanged.
    std::vector<uint8_t> audio;
    // Packets are joined before comparing, so the test depends on the sound and not on how it was
    // cut into chunks. Ten frames of 320 bytes make 3200.
    for (auto& p : PacketsOf(1)) audio.insert(audio.end(), p.Data.begin(), p.Data.end());
    EXPECT_EQ(audio, std::vector<uint8_t>(3200, 0x55));
}

TEST_F(AviWriterTest, SamplesAreFramedRecordsThatParseBack) {
    auto w = Writer(25);
    IKWDataPtr rec = Record(kT0, 7);
    ASSERT_EQ(w->AddFrame(rec, 320, 240, true), erOk);
    ASSERT_EQ(w->AddFrame(Record(kT0 + 40, 8), 320, 240, false), erOk);
    ASSERT_EQ(w->Close(), erOk);
    auto v = PacketsOf(0);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_TRUE(v[0].Key);
    EXPECT_FALSE(v[1].Key);
    const auto& b = v[0].Data;
    ASSERT_GT(b.size(), 8u);
    uint32_t size, flags;
    // The first eight bytes of a sample are its size and its flags; the record itself starts at
    // offset 8, where parsing begins below.
    std::memcpy(&size, b.data(), 4);
    std::memcpy(&flags, b.data() + 4, 4);
    EXPECT_EQ(size, uint32_t(rec->GetSize()));
    EXPECT_EQ(flags, 16u);
    IKWDataPtr back = CreateKWDataFromBytes(std::vector<uint8_t>(b.begin() + 8, b.end()));
    EXPECT_EQ(back->ReadUTCTime("ImageTime"), kT0);
    EXPECT_EQ(back->ReadRawData("Frame"), std::vector<uint8_t>(107, 7));
    // The key state is held twice, in the AVI index and in the flags of the sample, and both have
    // to agree.
    std::memcpy(&flags, v[1].Data.data() + 4, 4);
    EXPECT_EQ(flags, 0u);
}

TEST_F(AviWriterTest, WholeSecondsWithoutFramesGetTimeSamples) {
    auto w = Writer(25);
    ASSERT_EQ(w->AddFrame(Record(kT0, 0), 320, 240, true), erOk);
    // The gap of 3500 ms holds three whole seconds, so three time samples are expected between the
    // two records, five samples in all.
    ASSERT_EQ(w->AddFrame(Record(kT0 + 3500, 1), 320, 240, false), erOk);
    ASSERT_EQ(w->Close(), erOk);
    std::vector<TReadPacket> nonEmpty;
    for (auto& p : PacketsOf(0))
        if (!p.Data.empty()) nonEmpty.push_back(p);
    ASSERT_EQ(nonEmpty.size(), 5u);
    for (int i = 1; i <= 3; ++i) {
        IKWDataPtr ts = CreateKWDataFromBytes(std::vector<uint8_t>(nonEmpty[i].Data.begin() + 8, nonEmpty[i].Data.end()));
        // A time sample has a single value, its time, and so differs from a frame record, which
        // has several.
        ASSERT_EQ(ts->GetCount(), 1);
        EXPECT_EQ(ts->ReadUTCTime(0), kT0 + i * 1000);
        EXPECT_FALSE(nonEmpty[i].Key);
        EXPECT_EQ(nonEmpty[i].Pts, 25 * i);  // at the position of its own time
    }
    EXPECT_EQ(nonEmpty[4].Pts, 88);  // 3.5 s at 25 fps (87.5 rounds to even)
}

// One row of the position table: when records arrive and at which frame position each must be
// found.
struct TPositionCase {
    const char* Name;
    int FPS, Fix;
    std::vector<int64_t> Offsets;  // ms after the first record
    std::vector<int64_t> Positions;
};

// Positions come from the time, but each must lie after the one before. At 25 fps, 200 ms would be
// 5, yet after a record at position 10 it becomes 11. With a fixed rate the times don't count: 25
// frames a second in a 60 fps stream are 2.4 positions apart, so 0, 2.4, 4.8, 7.2 and 9.6 round to
// 0, 2, 5, 7 and 10.
TEST_F(AviWriterTest, VideoPositions) {
    const TPositionCase cases[] = {
        {"time stamps 25 fps", 25, 0, {0, 40, 80, 100, 200}, {0, 1, 2, 3, 5}},
        {"1 ms later at 60 fps is the next position", 60, 0, {0, 1, 2, 50}, {0, 1, 2, 3}},
        {"a record older than the last goes after it", 25, 0, {0, 400, 200}, {0, 10, 11}},
        {"fixed rate 25 at 60 fps", 60, 25, {0, 5, 999, 1, 2}, {0, 2, 5, 7, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        {
            // The writer lives in a block of its own, so it is gone before the file is read and
            // before the next case writes to the same target.
            auto w = Writer(c.FPS, c.Fix);
            for (size_t i = 0; i < c.Offsets.size(); ++i)
                ASSERT_EQ(w->AddFrame(Record(kT0 + c.Offsets[i], int(i)), 320, 240, i == 0), erOk);
            ASSERT_EQ(w->Close(), erOk);
        }
        std::vector<int64_t> got;
        for (auto& p : PacketsOf(0))
            if (!p.Data.empty()) got.push_back(p.Pts);
        EXPECT_EQ(got, c.Positions);
        EXPECT_EQ(ProbeStreams(Target)["0.r_frame_rate"], std::to_string(c.FPS) + "/1");
    }
}

// Audio at 8000 Hz, one byte per sample: the stream's bytes show what was filled where.
TEST_F(AviWriterTest, AudioGapsRepeatsAndLateFrames) {
    // Collects the debug output, the only sign of a dropped frame, since AddAudioFrame still
    // returns erOk for it.
    TKWTestDebugLines debug;
    auto w = Writer(25);
    // Sets the video stream up first, so the audio is found as stream 1.
    ASSERT_EQ(w->AddFrame(Record(kT0, 0), 320, 240, true), erOk);
    TKWExportAudioFrames b1 = {MuLaw(kT0, 1, 0x11), MuLaw(kT0 + 40, 2, 0x12)};
    ASSERT_EQ(w->AddAudioFrame(kMic, b1, kT0, kT0 + 100000), erOk);
    // The same batch again (same first-frame time) is not written twice.
    ASSERT_EQ(w->AddAudioFrame(kMic, b1, kT0, kT0 + 100000), erOk);
    // 30 ms late, nothing lost: written at the position without filler.
    ASSERT_EQ(w->AddAudioFrame(kMic, {MuLaw(kT0 + 110, 3, 0x13)}, kT0, kT0 + 100000), erOk);
    // 80 ms late with one frame lost: the last frame is repeated.
    ASSERT_EQ(w->AddAudioFrame(kMic, {MuLaw(kT0 + 200, 5, 0x14)}, kT0, kT0 + 100000), erOk);
    // 500 ms late: silence first.
    ASSERT_EQ(w->AddAudioFrame(kMic, {MuLaw(kT0 + 740, 20, 0x15)}, kT0, kT0 + 100000), erOk);
    // 300 ms behind the position: the batch ends there, the next frames are not written.
    ASSERT_EQ(w->AddAudioFrame(kMic, {MuLaw(kT0 + 480, 21, 0x16), MuLaw(kT0 + 800, 22, 0x17)}, kT0, kT0 + 100000),
              erOk);
    // Counted once although two frames were given: the first one ends the batch, so the second is
    // never looked at.
    EXPECT_EQ(debug.Count("AVI Audio Write Error. Invalid timestamps."), 1);
    ASSERT_EQ(w->Close(), erOk);

    std::vector<uint8_t> audio;
    for (auto& p : PacketsOf(1)) audio.insert(audio.end(), p.Data.begin(), p.Data.end());
    std::vector<uint8_t> want;
    // Builds the expected sound piece by piece. At one byte per sample, 320 bytes are 40 ms, and
    // each value names the frame it came from.
    auto add = [&](size_t n, uint8_t v) { want.insert(want.end(), n, v); };
    add(320, 0x11);
    add(320, 0x12);
    add(320, 0x13);  // 80..120 ms
    add(320, 0x13);  // 120..160 repeated
    add(320, 0x13);  // 160..200 repeated
    add(320, 0x14);  // 200..240
    // From 240 ms: silence (the encoder's mu-law silence is 0xFF), then the frame at the position.
    add(4160, 0xFF);  // 13 blocks of 40 ms: the fill ends at the first position past the frame
    // The fill runs from 240 to 760 ms, so the frame of 740 ms starts 20 ms late and ends at 800.
    // Against that position the next frame, at 480, is more than 100 ms behind.
    add(320, 0x15);
    ASSERT_EQ(audio.size(), want.size());
    EXPECT_EQ(audio, want);
}

// With a fixed rate AddAudioFrame returns before it creates a stream, so the call succeeds and
// ffprobe finds video only.
TEST_F(AviWriterTest, FixedRateExportsWriteNoAudio) {
    auto w = Writer(60, 25);
    ASSERT_EQ(w->AddFrame(Record(kT0, 0), 320, 240, true), erOk);
    ASSERT_EQ(w->AddAudioFrame(kMic, {MuLaw(kT0, 1)}, kT0, kT0 + 1000), erOk);
    ASSERT_EQ(w->Close(), erOk);
    EXPECT_EQ(ProbeStreams(Target).count("1.codec_type"), 0u);
}

TEST_F(AviWriterTest, AudioOfAnotherCodecIsAFormatChange) {
    auto w = Writer(25);
    ASSERT_EQ(w->AddAudioFrame(kMic, {MuLaw(kT0, 1)}, kT0, kT0 + 1000), erOk);
    // The second frame starts at another time; with the same one the batch would pass as a repeat
    // and never reach the format check.
    auto other = MuLaw(kT0 + 40, 2, 0x55, {acG711_PCMA, 8000, 64000, {}});
    EXPECT_EQ(w->AddAudioFrame(kMic, {other}, kT0, kT0 + 1000), erFormatChanged);
}

TEST_F(AviWriterTest, AudioAtImpossibleRatesGetsNoStream) {
    auto w = Writer(25);
    // Zero, negative and far too high. No stream is registered after a failure, so the same frame
    // time can be used for each rate without counting as a repeat.
    for (int32_t rate : {0, -8000, 5'000'000}) {
        auto f = MuLaw(kT0, 1, 0x55, {acG711_PCMU, rate, 64000, {}});
        EXPECT_EQ(w->AddAudioFrame(kMic, {f}, kT0, kT0 + 1000), erCreateStreamError) << rate;
    }
    // The temporary file was already open when the stream was refused. Close finds no data in it,
    // removes it and reports no error.
    EXPECT_EQ(w->Close(), erOk);
    EXPECT_FALSE(std::filesystem::exists(Target));
    EXPECT_FALSE(std::filesystem::exists(Target + ".part"));
}

TEST_F(AviWriterTest, BitmapFramesAreStretchedToTheStreamSize) {
    auto w = Writer(25);
    std::vector<uint8_t> small(2 * 2 * 4), big(4 * 4 * 4, 0x7F);
    // Every byte is different, so swapped rows or pixels show up in the comparison.
    for (size_t i = 0; i < small.size(); ++i) small[i] = uint8_t(i);
    ASSERT_EQ(w->AddFrame(small, 2, 2, kT0), erOk);
    // The writer reports the other size but still accepts the picture in the next step, where it
    // is reduced to 2 x 2.
    EXPECT_FALSE(w->CompareVideoResolution(4, 4));
    ASSERT_EQ(w->AddFrame(big, 4, 4, kT0 + 40), erOk);
    ASSERT_EQ(w->Close(), erOk);
    auto v = PacketsOf(0);
    ASSERT_EQ(v.size(), 2u);
    // Bottom-up rows: the first row of the file is the picture's last.
    EXPECT_EQ(std::vector<uint8_t>(v[0].Data.begin(), v[0].Data.begin() + 8),
              std::vector<uint8_t>(small.begin() + 8, small.end()));
    // 2 x 2 pixels of four bytes, the size of the stream, not the 64 bytes handed in.
    EXPECT_EQ(v[1].Data, std::vector<uint8_t>(16, 0x7F));
}

TEST_F(AviWriterTest, NoFileIsLeftWithoutDataOrAfterFailure) {
    {
        auto w = Writer(25);
        EXPECT_TRUE(w->CompareVideoResolution(1920, 1080));
        EXPECT_EQ(w->GetFileSize(), 0);
        // A batch outside the range is turned away before the file is opened, so not even the
        // folders for the target are made.
        ASSERT_EQ(w->AddAudioFrame(kMic, {MuLaw(kT0, 1)}, kT0 + 5000, kT0 + 6000), erOk);  // out of range
    }
    EXPECT_TRUE(Dir.Names().empty());
    {
        auto w = Writer(25);
        ASSERT_EQ(w->AddFrame(Record(kT0, 0), 320, 240, true), erOk);
        // Shows that the first frame does create the temporary file, so its absence below is the
        // work of Discard. The destructor then has nothing left to commit.
        EXPECT_TRUE(std::filesystem::exists(Target + ".part"));
        w->Discard();  // a cancelled export
    }
    EXPECT_FALSE(std::filesystem::exists(Target));
    EXPECT_FALSE(std::filesystem::exists(Target + ".part"));

    // A folder that cannot be made: the target's parent is a file.
    std::filesystem::create_directories(Dir.File("x"));
    { std::FILE* f = std::fopen(Dir.File("x/file").c_str(), "w"); std::fclose(f); }
    auto o = SystemCodecOptions();
    TKWAviWriter bad(Dir.File("x/file/clip.avi"), 25, 0, &o, {});
    // Each call tries to open the file again and reports the failure itself, for video and audio
    // alike. Close has nothing open and returns erOk.
    EXPECT_EQ(bad.AddFrame(Record(kT0, 0), 320, 240, true), erCannotCreateFile);
    EXPECT_EQ(bad.AddAudioFrame(kMic, {MuLaw(kT0, 1)}, kT0, kT0 + 1000), erCannotCreateFile);
    EXPECT_EQ(bad.Close(), erOk);
    EXPECT_FALSE(std::filesystem::exists(Dir.File("x/file/clip.avi")));
}

TEST_F(AviWriterTest, AnEarlierFileStaysUntilTheNewOneIsComplete) {
    std::filesystem::create_directories(std::filesystem::path(Target).parent_path());
    { std::FILE* f = std::fopen(Target.c_str(), "w"); std::fputs("old", f); std::fclose(f); }
    auto w = Writer(25);
    ASSERT_EQ(w->AddFrame(Record(kT0, 0), 320, 240, true), erOk);
    // Three bytes are the old text: while the export runs, its data goes to the temporary file and
    // the target is untouched until Close.
    EXPECT_EQ(std::filesystem::file_size(Target), 3u);
    ASSERT_EQ(w->Close(), erOk);
    EXPECT_FALSE(ProbeStreams(Target).empty());
}

// This overload comes from the base class through the using declaration in the writer. Without
// that line the writer's own AddFrame forms would hide it and the call would not compile.
TEST_F(AviWriterTest, UnsupportedFormRaisesNotImplemented) {
    auto w = Writer(25);
    TKWExportVideoFrame f;
    try {
        w->AddFrame(f, nullptr);
        FAIL() << "no exception";
    } catch (const EAVWriterException& e) {
        EXPECT_STREQ(e.what(), "Not implemented");
    }
}

TEST_F(AviWriterTest, FrameObjectsArePackedIntoRecords) {
    auto w = Writer(25);
    TKWExportVideoFrame f{3, true, kT0, std::vector<uint8_t>(200, 9)};
    ASSERT_EQ(w->AddFrame(f, 320, 240, "Site", "Cam 1"), erOk);
    ASSERT_EQ(w->Close(), erOk);
    auto v = PacketsOf(0);
    ASSERT_EQ(v.size(), 1u);
    IKWDataPtr r = CreateKWDataFromBytes(std::vector<uint8_t>(v[0].Data.begin() + 8, v[0].Data.end()));
    // The names are compared in order, so this also fixes the sequence in which AddFrame writes
    // the values.
    EXPECT_EQ(r->GetNames(), (std::vector<std::string>{"FrameIndex", "FrameType", "KeyFrame", "ImageTime", "Frame",
                                                        "SiteName", "CameraName"}));
    EXPECT_EQ(r->ReadString("CameraName"), "Cam 1");
    EXPECT_EQ(r->ReadRawData("Frame"), f.Data);
}

}  // namespace
