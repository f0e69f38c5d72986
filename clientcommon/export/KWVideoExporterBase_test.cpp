/*
 * Exercises the exporter's grouping of frames, its splitting into several files, the layout of its
 * frame records and the files it really writes. Frames are built through the playback loader, then
 * go to Initalize once per file and to AddFrame after that, and FlushExportingGroup hands the
 * collected group to the writer. The VideoExporter tests replace the writer with a fake that logs
 * into the exporter, so what reached the writer can be checked without a disk. The TRealExport
 * tests use the real writers in a scratch folder and read the results back with FFmpeg.
 */
#include "clientcommon/export/KWVideoExporterBase.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "clientcommon/audio/KWAudioTestMedia.h"
#include "clientcommon/export/KWExportTestMedia.h"
#include "clientcommon/media/KWMediaTestClips.h"
#include "common/KWTestDebugLines.h"

using namespace kw;
using namespace kw::exporttest;

namespace {

// Base of all frame times. Frame i sits at kT0 + i * 40, which at 25 fps means milliseconds, so
// frame 25 is one second in. It is a multiple of 256, so its lowest byte is 0.
constexpr TUTCTime kT0 = 13'400'000'000'000;
const TGUID kMic = KW_GUID("{0B0E0A0D-1111-2222-3333-444455556666}");
const TGUID kCustomDetector = KW_GUID("{6E0B1C2D-0000-4000-8000-00000000AAAA}");

// ---- Frames as playback builds them ---------------------------------------------------------

// A recorded frame: a key frame when APrevious is nil, else one that refers to APrevious.
IKWVideoFramePtr Frame(TUTCTime ATime, const IKWVideoFramePtr& APrevious, std::vector<uint8_t> ABlock,
                       const IKWDataPtr& AMotionInfos = nullptr) {
    // The item stands in for a stored playback record. Whether it is a key frame follows from
    // APrevious alone, so a caller cannot build a key frame that refers to another frame.
    IKWDataPtr item = CreateKWData();
    item->WriteUTCTime("TimeStamp", ATime);
    item->WriteString("FrameType", "Image");
    item->WriteBoolean("KeyFrame", APrevious == nullptr);
    item->WriteBoolean("ReferenceFrame", true);
    item->WriteKWMem("Frame", test::MemOf(ABlock));
    if (AMotionInfos) item->WriteKWData("MotionInfos", AMotionInfos);
    IKWVideoFramePtr frame;
    LoadPlaybackVideoFrame(item, APrevious, frame);
    return frame;
}

// A wrapped H.264 picture whose size is known without decoding.
IKWVideoFramePtr Picture(TUTCTime ATime, const IKWVideoFramePtr& APrevious, int AWidth = 320, int AHeight = 240,
                         const IKWDataPtr& AMotionInfos = nullptr) {
    // The last byte is the time cut to eight bits, which gives neighbouring pictures different
    // content: frames 0, 1 and 2 end in 0, 40 and 80, and the values repeat only after 32 frames.
    return Frame(ATime, APrevious, test::Wrap(vfCustomVideoH264, AWidth, AHeight, {0, 0, 0, 1, 0x65, uint8_t(ATime)}),
                 AMotionInfos);
}

// A stream of pictures: every AGop-th a key frame, the others each referring to the one before.
std::vector<IKWVideoFramePtr> Pictures(int ACount, int AGop, int AWidth = 320, int AHeight = 240) {
    // Index 0 is a key frame for every AGop, so v.back() is not reached while the vector is empty.
    // With ACount 12 and AGop 6, frames 0 and 6 are key frames and frame 8 refers to 7, which
    // refers to 6.
    std::vector<IKWVideoFramePtr> v;
    for (int i = 0; i < ACount; ++i)
        v.push_back(Picture(kT0 + i * 40, i % AGop == 0 ? nullptr : v.back(), AWidth, AHeight));
    return v;
}

// ---- A writer that keeps what it is given ---------------------------------------------------

struct TWritten {
    TUTCTime Time = 0;
    std::vector<TUTCTime> DecodeList;  // MP4: the frames written first
    IKWDataPtr Record;                 // AVI: the record
    // Taken as the writer receives it: the separate argument for a record, the frame's own flag
    // for MP4. For a record it can therefore be true although the picture itself is not a key
    // frame.
    bool Key = false;
};

// Keeps references to the log and size held by the exporter, not copies. The log therefore runs on
// across the files of a split, and a test can change the size after the writer was made.
class TFakeWriter : public TKWBaseVideoWriter {
public:
    TFakeWriter(const std::string& AFileName, std::vector<TWritten>& ALog, int64_t& ASize)
        : TKWBaseVideoWriter(AFileName, 25, 0), FLog(ALog), FSize(ASize) {}
    using TKWBaseVideoWriter::AddFrame;
    // The path for own-codec records. The record pointer is kept as it comes, so tests look at the
    // very object the exporter built.
    TKWExportResult AddFrame(const IKWDataPtr& AData, int32_t AWidth, int32_t AHeight, bool AIsKeyFrame) override {
        Size(AWidth, AHeight);
        FLog.push_back({AData->ReadUTCTime("ImageTime"), {}, AData, AIsKeyFrame});
        ++FFrameCount;
        return erOk;
    }
    // The path for MP4. AList may be null, which leaves DecodeList empty. One call makes one log
    // entry however many frames the list brings, so the log's size counts calls, not pictures.
    TKWExportResult AddFrame(const TKWExportVideoFrame& AFrame, const std::vector<TKWExportVideoFrame>* AList) override {
        TWritten w{AFrame.ImageTime, {}, nullptr, AFrame.KeyFrame};
        if (AList)
            for (auto& f : *AList) w.DecodeList.push_back(f.ImageTime);
        FLog.push_back(w);
        ++FFrameCount;
        return erOk;
    }
    TKWExportResult AddAudioFrame(const TGUID&, const TKWExportAudioFrames&, TUTCTime, TUTCTime) override { return erOk; }
    // While no size is set any picture matches. After that both sides must be equal, and a
    // mismatch is what lets the exporter ask for a new file.
    bool CompareVideoResolution(int32_t AWidth, int32_t AHeight) override {
        return FWidth < 0 || (AWidth == FWidth && AHeight == FHeight);
    }
    int64_t GetFileSize() override { return FSize; }
    // Close and Discard leave the log and size alone. Those belong to the derived exporter and are
    // already destroyed when the base class destructor runs, so touching them from here could
    // reach dead members.
    TKWExportResult Close() override { return erOk; }
    void Discard() override {}

private:
    // Only the first record sets the size. Later ones are measured against it, and a new writer
    // starts afresh.
    void Size(int32_t W, int32_t H) {
        if (FWidth < 0) FWidth = W, FHeight = H;
    }
    std::vector<TWritten>& FLog;
    int64_t& FSize;
};

// An exporter whose writers are fakes: the files it would open and what each got.
class TTestExporter : public TKWVideoExporterBase {
public:
    using TKWVideoExporterBase::TKWVideoExporterBase;
    // Grows by one per writer created, so an empty list proves that no file would have been
    // opened.
    std::vector<std::string> Files;
    std::vector<TWritten> Log;
    // What the current writer reports as its file size; tests set it directly instead of writing
    // gigabytes.
    int64_t Size = 0;

protected:
    // The target is read at the moment of creation. A test that moves on to another file must set
    // SaveTarget before the Initalize that opens it.
    std::unique_ptr<TKWBaseAVWriter> CreateVideoFileWriter() override {
        Files.push_back(Options().SaveTarget);
        return std::make_unique<TFakeWriter>(Options().SaveTarget, Log, Size);
    }
};

// The export window is one hour, far longer than the streams used here, so no frame falls outside
// it. The target is set twice because counted names are formed from the stored first target: the
// second split gives clip_002, not clip_001_002.
TKWExportVideoOptions Options(TKWExportType AType, const std::string& ATarget) {
    TKWExportVideoOptions o;
    o.Fps = 25;
    o.ExportType = AType;
    o.ScaleDown = 1;
    o.ExportStart = kT0;
    o.ExportEnd = kT0 + 3'600'000;
    o.SaveTarget = ATarget;
    o.SetOriginalSaveTarget(ATarget);
    return o;
}

// AOwnCodec selects records instead of plain frames. The fake opens nothing, so the .avi default
// name also does for the MP4 cases.
std::unique_ptr<TTestExporter> FakeExporter(TKWExportType AType, bool AOwnCodec = false,
                                            const std::string& ATarget = "/x/clip.avi") {
    TKWExportSource source;
    source.SiteName = "Site A";
    return std::make_unique<TTestExporter>(source, std::vector<TKWExportSubDeviceData>{}, Options(AType, ATarget),
                                           nullptr, AOwnCodec);
}

// Turns frame indexes into times with the same 40 ms step as Pictures: Times({6}) holds kT0 + 240.
std::vector<TUTCTime> Times(std::initializer_list<int> AIndexes) {
    std::vector<TUTCTime> v;
    for (int i : AIndexes) v.push_back(kT0 + i * 40);
    return v;
}

// ---- Names ----------------------------------------------------------------------------------

TEST(ExportOptions, CountedAndSplitNames) {
    // The width is one more than Length: 2 gives three digits and 11 gives twelve. It is a
    // minimum, so 1234 with Length 2 keeps its four digits.
    const struct {
        int64_t Counter;
        int32_t Length;
        const char* Want;
    } cases[] = {{1, 2, "001"}, {12, 2, "012"}, {999, 2, "999"}, {1234, 2, "1234"}, {7, 11, "000000000007"}};
    for (auto& c : cases) EXPECT_EQ(CreateCountedFileName(c.Counter, c.Length), c.Want) << c.Counter;

    // Each GetNextFileName call uses up a number, and the number goes in front of the extension.
    TKWExportVideoOptions o = Options(etVideo, "/x/clip.avi");
    EXPECT_EQ(o.GetNextFileName(), "/x/clip_001.avi");
    EXPECT_EQ(o.GetNextFileName(), "/x/clip_002.avi");
    // Setting a new target starts the count at 001 again. The dot in the folder y.z must not be
    // taken for an extension, so the number goes at the very end.
    o.SetOriginalSaveTarget("/x/y.z/clip");
    EXPECT_EQ(o.GetNextFileName(), "/x/y.z/clip_001");

    // For single frames SaveTarget is a folder, and the name is the counter padded to twelve
    // digits plus the format's extension.
    o.ExportType = etFrames;
    o.SaveTarget = "/x/frames";
    o.CounterStart = 42;
    o.ExportFormat = ".jpg";
    EXPECT_EQ(o.GetFileName(), "/x/frames/000000000042.jpg");
}

// ---- Grouping -------------------------------------------------------------------------------

TEST(VideoExporter, GroupsSoThatEveryWrittenFrameDecodes) {
    auto e = FakeExporter(etMP4);
    auto f = Pictures(12, 6);  // key frames 0 and 6
    // The init key frame is not written at once: it opens the first group.
    ASSERT_EQ(e->Initalize(f[0], f[0]), erOk);
    EXPECT_TRUE(e->Log.empty());
    ASSERT_EQ(e->FlushExportingGroup(), erOk);
    ASSERT_EQ(e->Log.size(), 1u);
    EXPECT_EQ(e->Log[0].Time, kT0);
    EXPECT_TRUE(e->Log[0].DecodeList.empty());

    // Frames of the current group go alone.
    for (int i = 1; i < 3; ++i) {
        // Each frame is flushed by itself, so the log grows by one per frame.
        ASSERT_EQ(e->AddFrame(f[i], f[0], kT0, false), erOk);
        ASSERT_EQ(e->FlushExportingGroup(), erOk);
    }
    ASSERT_EQ(e->Log.size(), 3u);
    EXPECT_TRUE(e->Log[2].DecodeList.empty());

    // A frame of a group whose key frame was skipped brings that key frame first.
    ASSERT_EQ(e->AddFrame(f[8], f[6], kT0, false), erOk);
    ASSERT_EQ(e->FlushExportingGroup(), erOk);
    // Frames 3 to 7 were not handed over. The key frame travels in the list of the same writer
    // call, so two pictures still add just one entry.
    ASSERT_EQ(e->Log.size(), 4u);
    EXPECT_EQ(e->Log[3].Time, f[8]->GetImageTime());
    EXPECT_EQ(e->Log[3].DecodeList, Times({6}));
    // ... once: the next frame of that group goes alone.
    ASSERT_EQ(e->AddFrame(f[9], f[6], kT0, false), erOk);
    ASSERT_EQ(e->FlushExportingGroup(), erOk);
    EXPECT_TRUE(e->Log[4].DecodeList.empty());
    // An empty group writes nothing.
    ASSERT_EQ(e->FlushExportingGroup(), erOk);
    EXPECT_EQ(e->Log.size(), 5u);
}

TEST(VideoExporter, InitFrameInsideAGroupCarriesItsDecodeChain) {
    // Only frame 0 is a key frame, so starting at frame 3 needs 0, 1 and 2 first.
    auto f = Pictures(6, 6);
    {
        auto e = FakeExporter(etMP4);
        ASSERT_EQ(e->Initalize(f[3], f[0]), erOk);
        // No flush was called: an init frame that needs a chain is written within Initalize,
        // unlike a key frame, which waits in its group.
        ASSERT_EQ(e->Log.size(), 1u);
        EXPECT_EQ(e->Log[0].Time, f[3]->GetImageTime());
        EXPECT_EQ(e->Log[0].DecodeList, Times({0, 1, 2}));
    }
    {
        // An own-codec record holds the chain and stands as a key frame.
        auto e = FakeExporter(etVideo, true);
        ASSERT_EQ(e->Initalize(f[3], f[0]), erOk);
        ASSERT_EQ(e->Log.size(), 1u);
        // Frame 3 is not a key frame itself. Its record counts as one because everything needed to
        // decode it lies inside.
        EXPECT_TRUE(e->Log[0].Key);
        IKWDataPtr list = e->Log[0].Record->ReadKWData("FramesForDecode");
        ASSERT_TRUE(list);
        std::vector<TUTCTime> times;
        // The comparison depends on order: the chain must run from the key frame forward, since
        // each picture refers to the one before.
        for (auto& r : list->ReadKWDatas()) times.push_back(r->ReadUTCTime("ImageTime"));
        EXPECT_EQ(times, Times({0, 1, 2}));
    }
    // Without the key frame the init frame is refused.
    auto e = FakeExporter(etMP4);
    // The refusal has to come before the writer is created, otherwise an empty file would be left
    // behind.
    EXPECT_EQ(e->Initalize(f[3], nullptr), erFail);
    EXPECT_TRUE(e->Files.empty());
}

// ---- New files ------------------------------------------------------------------------------

TEST(VideoExporter, ResolutionChangeStartsTheNextFile) {
    TKWTestDebugLines lines;
    auto e = FakeExporter(etVideo, true);
    auto small = Pictures(3, 3, 320, 240);
    ASSERT_EQ(e->Initalize(small[0], small[0]), erOk);
    ASSERT_EQ(e->FlushExportingGroup(), erOk);
    ASSERT_EQ(e->AddFrame(small[1], small[0], kT0, false), erOk);
    ASSERT_EQ(e->FlushExportingGroup(), erOk);
    EXPECT_FALSE(e->ExceedFileLimit());

    // The first pass goes from 320x240 to 640x480 and the second goes back. The second shows that
    // the size is compared with the current file and not with the first one.
    for (int file = 1; file <= 2; ++file) {
        SCOPED_TRACE(file);
        const size_t written = e->Log.size();
        // A picture of another size is not written: the file must be split first.
        IKWVideoFramePtr big = Picture(kT0 + 10'000 * file, nullptr, file == 1 ? 640 : 320, file == 1 ? 480 : 240);
        // Both calls return erOk although the picture is held back. The caller learns of it only
        // from ExceedFileLimit, so it must ask after flushing.
        EXPECT_EQ(e->AddFrame(big, big, kT0, false), erOk);
        EXPECT_EQ(e->FlushExportingGroup(), erOk);
        EXPECT_EQ(e->Log.size(), written);
        EXPECT_TRUE(e->ExceedFileLimit());
        // The count adds up over the passes, so one line per split is expected and no repeats.
        EXPECT_EQ(lines.Count("Resolution change during export. Start new file."), file);

        // The order matters: the new name first, then Clear to end the old file and drop the split
        // request, then Initalize with the same picture. Without handing it over again that
        // picture would be in neither file.
        e->Options().SaveTarget = e->Options().GetNextFileName();
        e->Clear();
        EXPECT_FALSE(e->ExceedFileLimit());
        ASSERT_EQ(e->Initalize(big, big), erOk);
        ASSERT_EQ(e->FlushExportingGroup(), erOk);
        EXPECT_EQ(e->Log.size(), written + 1);
    }
    // The first file keeps its plain name; numbering starts with the second.
    EXPECT_EQ(e->Files, (std::vector<std::string>{"/x/clip.avi", "/x/clip_001.avi", "/x/clip_002.avi"}));
}

TEST(VideoExporter, SizeLimitSplitsAtTheLimitInMebibytes) {
    const struct {
        // Zero means no limit, even at ten billion bytes.
        uint32_t LimitMB;
        // 2032 * 1,048,576 is 2,130,706,432, and reaching exactly that size already splits. 5000
        // MB is 5,242,880,000 bytes, more than 32 bits hold: a product cut to 32 bits would be
        // 947,912,704 and would split far too early.
        int64_t Size;
        bool Split;
    } cases[] = {
        {0, 10'000'000'000, false},        {2032, 2'130'706'431, false}, {2032, 2'130'706'432, true},
        {2032, 2'200'000'000, true},       {5000, 5'242'879'999, false}, {5000, 5'242'880'000, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.LimitMB) + " MB at " + std::to_string(c.Size));
        auto e = FakeExporter(etMP4);
        e->Options().FileSizeLimit = c.LimitMB;
        auto f = Pictures(1, 1);
        ASSERT_EQ(e->Initalize(f[0], f[0]), erOk);
        // Set after Initalize on purpose: the writer reads the value through its reference when it
        // is asked.
        e->Size = c.Size;
        EXPECT_EQ(e->ExceedFileLimit(), c.Split);
    }
}

// ---- Frame records --------------------------------------------------------------------------

TEST(VideoExporter, FrameRecordsCarryTheirKeysInOrder) {
    auto e = FakeExporter(etVideo, true);
    IKWDataPtr infos = CreateKWData();
    // One detector the exporter has a name for and one it does not, to cover both ways of naming.
    infos->WriteKWData(KWTrackingDetectorID.ToString())->WriteInteger("Objects", 3);
    infos->WriteKWData(kCustomDetector.ToString())->WriteInteger("Objects", 1);
    IKWVideoFramePtr k = Picture(kT0, nullptr, 320, 240, infos);
    IKWVideoFramePtr p1 = Picture(kT0 + 40, k, 320, 240, infos);
    IKWVideoFramePtr p2 = Picture(kT0 + 80, p1, 320, 240, infos);
    // The first record holds its chain; the first frame of the chain brings the whole context.
    ASSERT_EQ(e->Initalize(p2, k), erOk);
    // Continues the group that the first record opened, so this one needs no chain of its own.
    ASSERT_EQ(e->AddFrame(Picture(kT0 + 120, p2, 320, 240, infos), k, kT0, false), erOk);
    ASSERT_EQ(e->FlushExportingGroup(), erOk);
    ASSERT_EQ(e->Log.size(), 2u);

    // GetNames is compared as an ordered list. A key that is added, dropped or moved in the record
    // therefore fails here, not only a wrong value.
    const std::vector<std::string> common = {"Frame",          "SiteName",          "CameraName",
                                             "FrameType",      "KeyFrame",          "ImageTime",
                                             "ReferenceFrame", "ReferenceFrameTime", "DisplaySettings"};
    auto with = [&](std::vector<std::string> AExtra) {
        auto v = common;
        v.insert(v.end(), AExtra.begin(), AExtra.end());
        return v;
    };
    IKWDataPtr first = e->Log[0].Record;
    EXPECT_EQ(first->GetNames(), with({"FramesForDecode", "MotionInfos"}));
    EXPECT_EQ(first->ReadText("SiteName"), "Site A");
    EXPECT_EQ(first->ReadString("FrameType"), "Image");
    // The picture at kT0 + 80 refers to the one at kT0 + 40, not to the key frame.
    EXPECT_EQ(first->ReadUTCTime("ReferenceFrameTime"), kT0 + 40);
    EXPECT_EQ(first->ReadRawData("Frame"), test::Wrap(vfCustomVideoH264, 320, 240, {0, 0, 0, 1, 0x65, uint8_t(kT0 + 80)}));
    auto chain = first->ReadKWData("FramesForDecode")->ReadKWDatas();
    ASSERT_EQ(chain.size(), 2u);
    // Configs appears only in the first frame of the chain; the frames after it rely on that one.
    EXPECT_EQ(chain[0]->GetNames(), with({"MotionInfos", "Configs"}));
    EXPECT_EQ(chain[0]->ReadKWData("Configs")->GetNames(), std::vector<std::string>{"Detectors"});
    EXPECT_EQ(chain[1]->GetNames(), with({"MotionInfos"}));

    // Later records name each detector of the frame.
    IKWDataPtr second = e->Log[1].Record;
    EXPECT_EQ(second->GetNames(), with({"MotionInfos"}));
    auto names = [](const IKWDataPtr& ARecord) {
        std::vector<std::string> v;
        IKWDataPtr m = ARecord->ReadKWData("MotionInfos");
        // A record without analytics gives an empty list instead of a null access.
        for (int i = 0; m && i < m->GetCount(); ++i) v.push_back(m->ReadKWData(i)->ReadText("DisplayName"));
        return v;
    };
    // The custom detector is unknown to the exporter and gets the fallback text, which must match
    // to the letter.
    EXPECT_EQ(names(first), (std::vector<std::string>{"Tracking", "Unknow detector"}));
    EXPECT_EQ(names(second), names(first));
    EXPECT_EQ(first->ReadKWData("MotionInfos")->ReadKWData(KWTrackingDetectorID)->ReadInteger("Objects"), 3);
    // The frame's own analytics tree is not changed by the naming.
    EXPECT_FALSE(k->GetMotionInfos().GetMotionInfoData(KWTrackingDetectorID)->Exists("DisplayName"));
}

// ---- Real writers ---------------------------------------------------------------------------

struct TRealExport : ::testing::Test {
    // Google Test builds a new fixture for each test, so every test starts with its own folder.
    TScratchDir Dir;

    // Camera frames of libx264 as playback loads them, 25 fps.
    std::vector<IKWVideoFramePtr> CameraFrames(int ACount, int AGop) {
        std::vector<IKWVideoFramePtr> v;
        for (auto& p : EncodeVideo("libx264", 320, 240, ACount, 0, AGop)) {
            // A packet that is not a key frame refers to the one before it. The encoder's first
            // packet has to be a key frame, or v.back() would be called on an empty vector.
            IKWVideoFramePtr previous = p.Key ? nullptr : v.back();
            v.push_back(Frame(kT0 + p.Pts * 40, previous, WrapFRM(0x8002, 320, 240, p.Bytes)));
        }
        return v;
    }
    // Feeds the frames as an export run does: the first initialises, every one is flushed.
    static void Run(TKWVideoExporterBase& AExporter, const std::vector<IKWVideoFramePtr>& AFrames) {
        // The function returns void because ASSERT macros need that. A failed one leaves only this
        // function, and the calling test goes on.
        for (size_t i = 0; i < AFrames.size(); ++i) {
            // A key frame is its own group's key; for other frames the link made at loading leads
            // back to it.
            IKWVideoFramePtr key = AFrames[i]->GetIsKeyFrame() ? AFrames[i] : AFrames[i]->GetKeyFrame();
            ASSERT_EQ(i == 0 ? AExporter.Initalize(AFrames[i], key) : AExporter.AddFrame(AFrames[i], key, kT0, false),
                      erOk);
            ASSERT_EQ(AExporter.FlushExportingGroup(), erOk);
        }
    }
};

TEST_F(TRealExport, Mp4AndAviFilesAreReadByFFmpeg) {
    // Key frames are 0, 10, 20, 30 and 40. Frames 0 to 11 and 25 to 49 are delivered, 37 in all,
    // so the MP4 file must hold 38 packets with frame 20 added.
    auto frames = CameraFrames(50, 10);
    // A skipped stretch: the frames after it belong to a group whose key frame was not delivered.
    std::vector<IKWVideoFramePtr> delivered(frames.begin(), frames.begin() + 12);
    delivered.insert(delivered.end(), frames.begin() + 25, frames.end());
    const struct {
        TKWExportType Type;
        const char* Name;
        const char* Codec;
    } cases[] = {{etMP4, "clip.mp4", "h264"}, {etVideo, "clip.avi", ""}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string target = Dir.File(c.Name);
        {
            TKWAviCompressOptions codec;
            codec.fccType = MakeFourCC('v', 'i', 'd', 'c');
            codec.fccHandler = KWSystemCodecFourCC;
            // The exporter lives only in this inner block. Its destructor finishes the file, which
            // must have happened before the file is probed below.
            TKWVideoExporterBase e(TKWExportSource{}, {}, Options(c.Type, target), &codec, c.Type == etVideo);
            Run(e, delivered);
            EXPECT_TRUE(e.DataReceived());
        }
        auto s = ProbeStreams(target);
        ASSERT_FALSE(s.empty());
        TReadFile r = ReadFile(target);
        if (c.Type == etMP4) {
            EXPECT_EQ(s["0.codec_name"], c.Codec);
            EXPECT_EQ(DecodeErrors(target), "");
            // Frame 20 (the skipped group's key frame) is written before frame 25.
            ASSERT_EQ(r.Packets.size(), delivered.size() + 1);
        } else {
            EXPECT_EQ(s["0.codec_tag_string"], "QZV1");
            // Each sample is a framed record; the one after the gap holds its key frame.
            std::vector<TReadPacket> video;
            // Eight bytes of framing precede each record, so a shorter sample cannot hold one.
            for (auto& p : r.Packets)
                if (p.Stream == 0 && p.Data.size() > 8) video.push_back(p);
            ASSERT_GE(video.size(), delivered.size());
            bool found = false;
            for (auto& p : video) {
                IKWDataPtr rec = CreateKWDataFromBytes(std::vector<uint8_t>(p.Data.begin() + 8, p.Data.end()));
                // Only the record of frame 25 is examined, the first after the gap.
                if (rec->ReadUTCTime("ImageTime") != frames[25]->GetImageTime()) continue;
                found = true;
                auto list = rec->ReadKWData("FramesForDecode")->ReadKWDatas();
                ASSERT_EQ(list.size(), 1u);
                EXPECT_EQ(list[0]->ReadUTCTime("ImageTime"), frames[20]->GetImageTime());
            }
            // Without this check the test would pass if frame 25 were missing altogether.
            EXPECT_TRUE(found);
        }
    }
}

TEST_F(TRealExport, DiscardedExportLeavesNoFile) {
    for (TKWExportType type : {etMP4, etVideo}) {
        SCOPED_TRACE(int(type));
        const std::string target = Dir.File(type == etMP4 ? "cut.mp4" : "cut.avi");
        TKWVideoExporterBase e(TKWExportSource{}, {}, Options(type, target), nullptr, type == etVideo);
        // Two whole groups are written first, so there is real output for Discard to remove.
        Run(e, CameraFrames(20, 10));
        e.Discard();
        EXPECT_FALSE(std::filesystem::exists(target));
    }
    // Goes further than the target's own name: no helper file may stay in the folder either.
    EXPECT_TRUE(Dir.Names().empty());
}

TEST_F(TRealExport, AudioExportWaitsForItsInitSegments) {
    const std::string target = Dir.File("mic.wav");
    TKWVideoExporterBase e(TKWExportSource{}, {AudioSource(kMic, "Mic (Audio)")}, Options(etWAV, target), nullptr,
                           false);
    auto batch = [](int AFrom, int ACount) {
        IKWAudioFrameListPtr list;
        for (int i = AFrom; i < AFrom + ACount; ++i) {
            // 320 samples at 8000 Hz last 40 ms, which matches the step of the frame times. The
            // tone starts at sample i * 320, so batches join without a jump.
            auto f = Create<TKWAudioFrame, IKWAudioFrame>(kT0 + i * 40, TKWAudioFrameID(i + 1),
                                                          TKWAudioFormat{acG711_PCMU, 8000, 64000, {}},
                                                          audiotest::MuLawTone(i * 320, 320));
            if (!list) list = Create<TKWAudioFrameList, IKWAudioFrameList>(f);
            else list->AddFrame(f);
        }
        return IKWAudioFramesPtr(list);
    };
    // Before the writer exists only the first batch per source is kept.
    ASSERT_EQ(e.AddAudioFrame(kMic, batch(0, 25)), erOk);
    // This batch starts four seconds in and is dropped, though the call still reports erOk. If it
    // were kept, it would be written ahead of its turn.
    ASSERT_EQ(e.AddAudioFrame(kMic, batch(100, 25)), erOk);
    EXPECT_FALSE(e.DataReceived());
    EXPECT_TRUE(Dir.Names().empty());
    e.AudioInitSegmentsFilled();
    // Ten batches of 25 frames of 40 ms make 10 seconds. The first repeats the batch kept above,
    // so the exact duration below also shows that it is not written twice.
    for (int b = 0; b < 10; ++b) ASSERT_EQ(e.AddAudioFrame(kMic, batch(b * 25, 25)), erOk);
    EXPECT_TRUE(e.DataReceived());
    // Ends the file while the exporter still exists, so that it can be probed here.
    e.Clear();
    auto s = ProbeStreams(target);
    EXPECT_EQ(s["0.codec_name"], "pcm_mulaw");
    EXPECT_EQ(s["0.duration"], "10.000000");
}

}  // namespace
