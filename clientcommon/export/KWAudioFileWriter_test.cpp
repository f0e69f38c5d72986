/*
 * Drives the WAV and MPA writers with synthetic frames and checks the files they leave behind.
 * Builders make mu-law batches or tones encoded by libavcodec, stamped in milliseconds from one
 * shared start time. A typical test constructs a writer with the sources and their init frames,
 * feeds batches through AddAudioFrame with an export range, closes it, then reads the target back
 * as packets, stream properties or decoded samples. The writer usually lives in an inner scope, so
 * it is destroyed before the result is examined.
 */
#include "clientcommon/export/KWAudioFileWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "clientcommon/audio/KWAudioTestMedia.h"
#include "clientcommon/export/KWExportTestMedia.h"

using namespace kw;
using namespace kw::exporttest;

namespace {

constexpr TUTCTime kT0 = 13'400'000'000'000;
const TGUID kMic = KW_GUID("{0B0E0A0D-1111-2222-3333-444455556666}");
const TGUID kOther = KW_GUID("{0B0E0A0D-1111-2222-3333-444455557777}");

IKWAudioFramePtr MuLaw(TUTCTime ATime, const std::vector<uint8_t>& AData, TKWAudioFrameID AID = 0) {
    return Create<TKWAudioFrame, IKWAudioFrame>(ATime, AID, TKWAudioFormat{acG711_PCMU, 8000, 64000, {}}, AData);
}
// Mu-law has one byte per sample, so 320 bytes at 8000 Hz last exactly 40 ms. The batch builders
// and the expected byte counts below depend on that length.
IKWAudioFramePtr MuLaw(TUTCTime ATime, uint8_t AFill, TKWAudioFrameID AID = 0) {
    return MuLaw(ATime, std::vector<uint8_t>(320, AFill), AID);
}

// Frames follow each other without a gap: five of them cover 200 ms, so a batch starting 200 ms
// later continues the sound and calls for no filler.
TKWExportAudioFrames MuLawBatch(TUTCTime AStart, int ACount, uint8_t AFill) {
    TKWExportAudioFrames b;
    for (int i = 0; i < ACount; ++i) b.push_back(MuLaw(AStart + i * 40, AFill));
    return b;
}

// Frames of a tone encoded by libavcodec ("aac" with ADTS headers as cameras send it, or "g726").
struct TCodedTone {
    int SamplesPerFrame = 0;
    TKWExportAudioFrames Frames;
    std::vector<std::vector<uint8_t>> Raw;  // the encoder's packets as they came out
};

// Runs a 440 Hz mono tone through the named encoder and keeps each packet twice: wrapped as a
// camera would send it, and raw for comparison with what the writer stores.
TCodedTone EncodeTone(const char* AEncoder, TKWAudioCodec ACodec, int ARate, int ABitRate, int AFrames) {
    const AVCodec* codec = avcodec_find_encoder_by_name(AEncoder);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    av_channel_layout_default(&c->ch_layout, 1);
    c->sample_rate = ARate;
    c->bit_rate = ABitRate;
    c->sample_fmt = codec->sample_fmts[0];
    c->time_base = {1, ARate};
    EXPECT_EQ(avcodec_open2(c, codec, nullptr), 0);
    // An encoder that accepts any number of samples reports a frame size of 0; it then gets 40 ms
    // at a time, which is 320 samples at 8000 Hz.
    const int n = c->frame_size > 0 ? c->frame_size : ARate / 25;
    AVFrame* f = av_frame_alloc();
    f->nb_samples = n;
    f->format = c->sample_fmt;
    f->sample_rate = ARate;
    av_channel_layout_copy(&f->ch_layout, &c->ch_layout);
    av_frame_get_buffer(f, 0);
    TCodedTone out;
    out.SamplesPerFrame = n;
    const double msPerFrame = 1000.0 * n / ARate;
    RunEncoder(c, f, AFrames, [&](AVFrame* F, int I) {
        for (int s = 0; s < n; ++s) {
            // The phase comes from the sample's position in the whole tone, not in its frame, so
            // the wave has no jumps at frame borders.
            double v = 0.3 * std::sin(2 * M_PI * 440 * double(I * n + s) / ARate);
            if (c->sample_fmt == AV_SAMPLE_FMT_FLTP) reinterpret_cast<float*>(F->data[0])[s] = float(v);
            else reinterpret_cast<int16_t*>(F->data[0])[s] = int16_t(v * 32767);
        }
        F->pts = int64_t(I) * n;
    }, [&](const AVPacket* P) {
        std::vector<uint8_t> raw(P->data, P->data + P->size), data = raw;
        if (ACodec == acAAC) {
            // The seven-byte ADTS header: AAC LC, the rate's index, one channel.
            const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
            // The header stores the rate as its position in this table: 16000 Hz becomes 8.
            int sfi = int(std::find(std::begin(rates), std::end(rates), ARate) - std::begin(rates));
            // The length field counts the header too and its 13 bits are spread over three bytes.
            // A 198-byte packet gives 205: the top bits are 0, the middle byte is 205 >> 3 = 25,
            // and the low three bits, 5, land in the upper end of the next byte as 0xA0.
            size_t len = raw.size() + 7;
            uint8_t h[7] = {0xFF, 0xF1, uint8_t((1 << 6) | (sfi << 2)), uint8_t((1 << 6) | (len >> 11)),
                            uint8_t(len >> 3), uint8_t(((len & 7) << 5) | 0x1F), 0xFC};
            data.insert(data.begin(), h, h + 7);
        }
        // The number of frames already stored gives the time, so the first packet falls on kT0.
        // Rounding the whole product, not each step, keeps a fractional frame length from
        // drifting.
        out.Frames.push_back(Create<TKWAudioFrame, IKWAudioFrame>(
            kT0 + TUTCTime(std::llround(out.Frames.size() * msPerFrame)), TKWAudioFrameID(0),
            TKWAudioFormat{ACodec, ARate, ABitRate, {}}, std::move(data)));
        out.Raw.push_back(std::move(raw));
    });
    return out;
}

// Joins the packets' payloads, so a comparison does not depend on how the reader splits the sound
// into packets.
std::vector<uint8_t> AudioBytes(const std::string& AFile) {
    std::vector<uint8_t> all;
    for (auto& p : ReadFile(AFile).Packets) all.insert(all.end(), p.Data.begin(), p.Data.end());
    return all;
}

// Two sources are offered to each writer, but a track also needs an init frame. Most tests give
// one to kMic alone, which makes kOther the source without a track.
struct AudioFileWriterTest : ::testing::Test {
    TScratchDir Dir;
    std::vector<TKWExportSubDeviceData> Sources{AudioSource(kMic, "Door mic (Audio)"), AudioSource(kOther, "Yard")};
};

TEST_F(AudioFileWriterTest, WavOfMuLawCarriesTheBytesUnchanged) {
    const std::string target = Dir.File("a/door.wav");
    std::vector<uint8_t> sent;
    {
        TKWWAVAudioFileCreator w(target, Sources, {{kMic, {MuLaw(kT0, 0)}}});
        for (int b = 0; b < 4; ++b) {
            TKWExportAudioFrames batch;
            for (int i = 0; i < 5; ++i) {
                std::vector<uint8_t> data(320);
                // The pattern moves with the position in the frame and with the frame's number, 0
                // to 19, so no two frames are equal and a lost, repeated or swapped one shows up
                // in the comparison.
                for (size_t k = 0; k < data.size(); ++k) data[k] = uint8_t(k * 7 + b * 5 + i);
                sent.insert(sent.end(), data.begin(), data.end());
                batch.push_back(MuLaw(kT0 + (b * 5 + i) * 40, data));
            }
            ASSERT_EQ(w.AddAudioFrame(kMic, batch, kT0, kT0 + 60000), erOk);
        }
        // Asked before Close, the size is that of the audio alone: 4 batches of 5 frames of 320
        // bytes, 6400 in all, without any header.
        EXPECT_EQ(w.GetFileSize(), int64_t(sent.size()));
        ASSERT_EQ(w.Close(), erOk);
    }
    auto s = ProbeStreams(target);
    EXPECT_EQ(s["0.codec_name"], "pcm_mulaw");
    EXPECT_EQ(s["0.sample_rate"], "8000");
    EXPECT_EQ(s.count("1.codec_name"), 0u);  // the source without init frames has no track
    EXPECT_EQ(AudioBytes(target), sent);
    EXPECT_EQ(DecodeErrors(target), "");
    // The file's own "data" chunk holds exactly those bytes.
    std::vector<uint8_t> file(std::filesystem::file_size(target));
    std::FILE* in = std::fopen(target.c_str(), "rb");
    ASSERT_EQ(std::fread(file.data(), 1, file.size(), in), file.size());
    std::fclose(in);
    ASSERT_EQ(std::memcmp(file.data(), "RIFF", 4), 0);
    // The first chunk follows the 12 bytes of "RIFF", size and "WAVE".
    size_t at = 12;
    while (at + 8 <= file.size() && std::memcmp(file.data() + at, "data", 4) != 0) {
        uint32_t n;
        std::memcpy(&n, file.data() + at + 4, 4);
        // A chunk of odd size is followed by a pad byte that its size does not count: 5 bytes of
        // data move the position by 8 + 5 + 1 = 14.
        at += 8 + n + (n & 1);
    }
    // The walk also ends when no "data" chunk was found; this stops the test before it reads past
    // the buffer.
    ASSERT_LE(at + 8, file.size());
    uint32_t dataSize;
    std::memcpy(&dataSize, file.data() + at + 4, 4);
    ASSERT_EQ(dataSize, sent.size());
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), file.begin() + long(at) + 8));
}

TEST_F(AudioFileWriterTest, WavOfG726IsTranscodedToPCM) {
    const std::string target = Dir.File("g726.wav");
    TCodedTone tone = EncodeTone("g726", acG726_32_ADPCM, 8000, 32000, 50);
    ASSERT_FALSE(tone.Frames.empty());
    {
        TKWWAVAudioFileCreator w(target, Sources, {{kMic, {tone.Frames[0]}}});
        ASSERT_EQ(w.AddAudioFrame(kMic, tone.Frames, kT0, kT0 + 60000), erOk);
        ASSERT_EQ(w.Close(), erOk);
    }
    auto s = ProbeStreams(target);
    EXPECT_EQ(s["0.codec_name"], "pcm_s16le");
    EXPECT_EQ(s["0.sample_rate"], "8000");
    EXPECT_EQ(DecodeErrors(target), "");
    // Every sample as 16 bits, give or take the codec's delay.
    const size_t bytes = AudioBytes(target).size(), sent = tone.Frames.size() * tone.SamplesPerFrame * 2;
    EXPECT_GT(bytes, sent * 95 / 100);
    EXPECT_LE(bytes, sent);
}

TEST_F(AudioFileWriterTest, MpaIsAnMp4WithOneAACTrackPerSource) {
    const std::string target = Dir.File("door.mpa");
    {
        // An empty list of init frames counts like none at all: kOther gets no track. The expected
        // track name also shows that the "(Audio)" suffix of the source's name is dropped.
        TKWMPAAudioFileCreator w(target, Sources, {{kMic, {MuLaw(kT0, 0x55)}}, {kOther, {}}}, false);
        for (int b = 0; b < 10; ++b) ASSERT_EQ(w.AddAudioFrame(kMic, MuLawBatch(kT0 + b * 200, 5, 0x55), kT0, kT0 + 60000), erOk);
        ASSERT_EQ(w.Close(), erOk);
    }
    auto s = ProbeStreams(target);
    EXPECT_EQ(s["0.codec_name"], "aac");
    EXPECT_EQ(s["0.sample_rate"], "8000");
    EXPECT_EQ(s["0.tags.handler_name"], "Door mic");
    EXPECT_EQ(s.count("1.codec_name"), 0u);
    // The extension does not name the container, so it is probed from the content. FFmpeg reports
    // a list of related format names, hence a search and not an equality.
    EXPECT_NE(RunCommand("ffprobe -v error -show_entries format=format_name -of csv=p=0 " + Quote(target)).Output.find("mp4"),
              std::string::npos);
    EXPECT_EQ(DecodeErrors(target), "");
}

TEST_F(AudioFileWriterTest, AACAtTheTracksRatePassesThroughWithoutADTS) {
    const std::string target = Dir.File("aac.mpa");
    TCodedTone tone = EncodeTone("aac", acAAC, 16000, 32000, 30);
    ASSERT_GT(tone.Frames.size(), 20u);
    {
        TKWMPAAudioFileCreator w(target, Sources, {{kMic, {tone.Frames[0]}}}, false);
        ASSERT_EQ(w.AddAudioFrame(kMic, tone.Frames, kT0, kT0 + 60000), erOk);
        ASSERT_EQ(w.Close(), erOk);
    }
    TReadFile r = ReadFile(target);
    ASSERT_EQ(r.Packets.size(), tone.Raw.size());
    // Equal packets prove that the sound was not encoded again and that the seven header bytes are
    // gone. Each AAC frame holds 1024 samples, so at one tick per sample packet 3 must start 3072
    // ticks after the first.
    for (size_t i = 0; i < r.Packets.size(); ++i) {
        EXPECT_EQ(r.Packets[i].Data, tone.Raw[i]) << i;
        EXPECT_EQ(r.Packets[i].Pts - r.Packets[0].Pts, int64_t(i) * 1024);  // time base 1/16000
    }
    EXPECT_EQ(DecodeErrors(target), "");
}

struct TGapCase {
    const char* Name;
    int64_t Gap;  // ms between the end of the first batch and the start of the second
    size_t FillerBytes;
    uint8_t Filler;
};

// The gap's length decides what fills it. For 500 ms, 12 silent frames reach only 480 ms, so a
// 13th is written and the filler ends at 520 ms. A gap of 80 ms takes two copies of the last
// frame, and one of 50 ms is closed up.
TEST_F(AudioFileWriterTest, GapsBetweenBatches) {
    const TGapCase cases[] = {
        {"500 ms: silence (13 frames of 40 ms, until the clock passes the batch)", 500, 13 * 320, 0xFF},
        {"80 ms: the last frame again", 80, 2 * 320, 0x11},
        {"50 ms: nothing", 50, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string target = Dir.File("gap.wav");
        {
            TKWWAVAudioFileCreator w(target, Sources, {{kMic, {MuLaw(kT0, 0)}}});
            auto first = MuLawBatch(kT0, 5, 0x11);
            ASSERT_EQ(w.AddAudioFrame(kMic, first, kT0, kT0 + 60000), erOk);
            ASSERT_EQ(w.AddAudioFrame(kMic, first, kT0, kT0 + 60000), erOk);  // a repeated batch is written once
            // The first batch ends 200 ms after kT0, so the gap is counted from there.
            ASSERT_EQ(w.AddAudioFrame(kMic, MuLawBatch(kT0 + 200 + c.Gap, 1, 0x22), kT0, kT0 + 60000), erOk);
            ASSERT_EQ(w.Close(), erOk);
        }
        // Five frames of 320 bytes make 1600; the repeated batch would have made it 3200.
        std::vector<uint8_t> want(1600, 0x11);
        want.insert(want.end(), c.FillerBytes, c.Filler);
        want.insert(want.end(), 320, 0x22);
        auto got = AudioBytes(target);
        ASSERT_EQ(got.size(), want.size());
        EXPECT_EQ(got, want);
    }
}

TEST_F(AudioFileWriterTest, ExportRangeAndTimeOrigin) {
    const std::string target = Dir.File("range.wav");
    {
        TKWWAVAudioFileCreator w(target, Sources, {{kMic, {MuLaw(kT0, 0)}}});
        // Entirely outside the range: nothing.
        ASSERT_EQ(w.AddAudioFrame(kMic, MuLawBatch(kT0 - 1000, 5, 0x01), kT0, kT0 + 400), erOk);
        // Only the frames inside the range.
        TKWExportAudioFrames b = MuLawBatch(kT0 - 80, 2, 0x02);
        auto inside = MuLawBatch(kT0, 3, 0x03);
        auto after = MuLawBatch(kT0 + 480, 2, 0x04);
        b.insert(b.end(), inside.begin(), inside.end());
        b.insert(b.end(), after.begin(), after.end());
        // One batch holds frames before, inside and after the range of 400 ms. Only the three at
        // 0, 40 and 80 ms may remain, 960 bytes, and the dropped ones must leave no silence in
        // their place.
        ASSERT_EQ(w.AddAudioFrame(kMic, b, kT0, kT0 + 400), erOk);
        ASSERT_EQ(w.Close(), erOk);
    }
    EXPECT_EQ(AudioBytes(target), std::vector<uint8_t>(960, 0x03));
}

// Three ways to end without a result: frames only for a source that has no track, no track at all,
// and a discard after sound was written. None may leave the target or its temporary file.
TEST_F(AudioFileWriterTest, AnExportWithoutDataLeavesNoFile) {
    {
        TKWWAVAudioFileCreator w(Dir.File("empty.wav"), Sources, {{kMic, {MuLaw(kT0, 0)}}});
        // The constructor already creates the file, under a temporary name.
        EXPECT_TRUE(std::filesystem::exists(Dir.File("empty.wav.part")));
        EXPECT_EQ(w.AddAudioFrame(kOther, MuLawBatch(kT0, 2, 1), kT0, kT0 + 1000), erOk);  // no track
        EXPECT_EQ(w.Close(), erOk);
    }
    {
        TKWMPAAudioFileCreator w(Dir.File("none.mpa"), Sources, {}, false);  // no source has init frames
        // Having no track makes the set-up fail, yet adding and closing still report success:
        // there is nothing to export, which is not an error.
        EXPECT_TRUE(w.InitFileFailed());
        EXPECT_EQ(w.AddAudioFrame(kMic, MuLawBatch(kT0, 2, 1), kT0, kT0 + 1000), erOk);
        EXPECT_EQ(w.Close(), erOk);
    }
    {
        TKWWAVAudioFileCreator w(Dir.File("cancelled.wav"), Sources, {{kMic, {MuLaw(kT0, 0)}}});
        ASSERT_EQ(w.AddAudioFrame(kMic, MuLawBatch(kT0, 2, 1), kT0, kT0 + 1000), erOk);
        w.Discard();
    }
    EXPECT_TRUE(Dir.Names().empty());
}

TEST_F(AudioFileWriterTest, AFileThatCannotBeWrittenIsAFailureAndLeavesNothing) {
    std::filesystem::create_directories(Dir.File("x"));
    // A plain file stands where the target needs a folder, so creating that folder fails whatever
    // rights the test runs with.
    std::fclose(std::fopen(Dir.File("x/file").c_str(), "w"));
    struct TCase {
        const char* Name;
        std::string Target;
        bool Planted;  // a link to the kernel's always-full device waits at the temporary name
    } cases[] = {
        {"wav in a folder that cannot be made", Dir.File("x/file/out.wav"), false},
        {"mpa in a folder that cannot be made", Dir.File("x/file/out.mpa"), false},
        {"wav over a planted link", Dir.File("out.wav"), true},
        {"mpa over a planted link", Dir.File("out.mpa"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Planted) std::filesystem::create_symlink("/dev/full", c.Target + ".part");
        const bool mpa = c.Target.ends_with(".mpa");
        std::unique_ptr<TKWBaseAudioFileCreator> w;
        if (mpa) w = std::make_unique<TKWMPAAudioFileCreator>(c.Target, Sources, TKWAudioInitFrames{{kMic, {MuLaw(kT0, 0)}}}, false);
        else w = std::make_unique<TKWWAVAudioFileCreator>(c.Target, Sources, TKWAudioInitFrames{{kMic, {MuLaw(kT0, 0)}}});
        TKWExportResult added = erOk;
        // Stops at the first error, which need not come with the first batch. Each batch is 50
        // frames of 40 ms, so steps of 2000 ms leave no gaps.
        for (int b = 0; b < 5 && added == erOk; ++b)
            added = w->AddAudioFrame(kMic, MuLawBatch(kT0 + b * 2000, 50, 0x11), kT0, kT0 + 60000);
        const TKWExportResult closed = w->Close();
        EXPECT_EQ(added, erCannotCreateFile);
        EXPECT_EQ(closed, erCannotCreateFile);
        // The checks below must also cover what the destructor does.
        w.reset();
        // A link at the temporary name is neither written through nor removed: it is not the writer's.
        std::error_code ec;
        // Looks at the link itself; a check that follows links would report on the device behind
        // it. For the folder cases nothing exists at this path, which matches Planted being false.
        EXPECT_EQ(std::filesystem::is_symlink(std::filesystem::symlink_status(c.Target + ".part", ec)), c.Planted);
        std::filesystem::remove(c.Target + ".part", ec);
        EXPECT_FALSE(std::filesystem::exists(c.Target));
    }
    auto names = Dir.Names();
    std::sort(names.begin(), names.end());
    // Only what the test itself set up is left.
    EXPECT_EQ(names, (std::vector<std::string>{"file", "x"}));
}

// 40-ms frames from AStart: silence, and a tone from ATone on.
TKWExportAudioFrames SilenceThenTone(TUTCTime AStart, int ACount, TUTCTime ATone) {
    TKWExportAudioFrames b;
    for (int i = 0; i < ACount; ++i) {
        const TUTCTime t = AStart + i * 40;
        b.push_back(MuLaw(t, t >= ATone ? audiotest::MuLawTone(i * 320, 320, 440, 0.5) : std::vector<uint8_t>(320, 0xFF),
                          TKWAudioFrameID(i + 1)));
    }
    return b;
}

TEST_F(AudioFileWriterTest, MpaStartsAtItsFirstSampleInTheRangeAndKeepsItsTail) {
    // The server's batch began 520 ms before the range; the tone starts a second into it.
    const std::string target = Dir.File("range.mpa");
    {
        TKWMPAAudioFileCreator w(target, Sources, {{kMic, {MuLaw(kT0, 0)}}}, false);
        // Of the 50 frames, the first 13 (520 ms) lie before the range. The other 37 make 1480 ms.
        ASSERT_EQ(w.AddAudioFrame(kMic, SilenceThenTone(kT0 - 520, 50, kT0 + 1000), kT0, kT0 + 60000), erOk);
        ASSERT_EQ(w.Close(), erOk);
    }
    auto s = ProbeStreams(target);
    EXPECT_NEAR(std::atof(s["0.start_time"].c_str()), 0.0, 0.010);
    const std::vector<int16_t> pcm = DecodedAudio(target);
    // 1480 ms were recorded inside the range (37 frames), the tone from 1000 ms on. The file
    // says so; FFmpeg's decoder gives its last AAC frame whole (at most 128 ms more).
    EXPECT_NEAR(std::atof(s["0.duration"].c_str()), 1.480, 0.010);
    // At 8000 Hz, 8 samples are one millisecond, and an AAC frame of 1024 samples lasts 128 ms.
    EXPECT_GE(double(pcm.size()) / 8.0, 1480.0 - 10.0);
    EXPECT_LE(double(pcm.size()) / 8.0, 1480.0 + 128.0);
    // Would be near 1520 ms if the sound before the range had been kept.
    EXPECT_NEAR(double(FirstLoudSample(pcm)) / 8.0, 1000.0, 10.0);
}

// In this mode the tracks go into a context that the host owns. The first call succeeds, a second
// one must throw, and no file appears under the target's name or the temporary one.
TEST_F(AudioFileWriterTest, StreamOnlyCreatorTakesOneHostContext) {
    TKWMPAAudioFileCreator w(Dir.File("host.mp4"), Sources, {{kMic, {MuLaw(kT0, 0)}}}, true);
    AVFormatContext* a = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&a, nullptr, "mp4", nullptr), 0);
    EXPECT_TRUE(w.CreateAudioStreams(a, 0));
    try {
        w.CreateAudioStreams(a, 0);
        ADD_FAILURE() << "no exception";
    } catch (const EAVWriterException& e) {
        EXPECT_STREQ(e.what(), "TKWBaseAudioFileCreator.CreateAudioStreams() cannot call in stream only mode.");
    }
    // The writer is finished with before the test frees the context it was given.
    w.Discard();
    avformat_free_context(a);
    EXPECT_TRUE(Dir.Names().empty());
}

}  // namespace
