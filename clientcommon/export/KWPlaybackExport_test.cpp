#include "clientcommon/export/KWPlaybackExport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <thread>

#include "clientcommon/audio/KWAudioTestMedia.h"
#include "clientcommon/export/KWExportTestMedia.h"
#include "clientcommon/export/KWExportTestPlayback.h"
#include "clientcommon/media/KWMediaTestClips.h"
#include "platform/MainThread.h"

using namespace kw;
using namespace kw::exporttest;
using TFakePlayback = TKWExportTestPlayback;

namespace {

// In milliseconds, like all times here: a picture or audio frame lasts 40, so 25 of them fill a
// second. Expected times are written as offsets from it.
constexpr TUTCTime kT0 = 13'400'000'000'000;
const TGUID kSite = KW_GUID("{5A5A5A5A-0000-4000-8000-000000000001}");

// The index goes into the last GUID byte, so 0 to 255 give distinct cameras and 256 would be
// camera 0 again. MicID differs in the first field, which keeps camera 1 and microphone 1 apart.
TGUID CameraID(int AIndex) {
    TGUID g = KW_GUID("{CA000000-0000-4000-8000-000000000000}");
    g.D4[7] = uint8_t(AIndex);
    return g;
}
TGUID MicID(int AIndex) {
    TGUID g = KW_GUID("{A0D10000-0000-4000-8000-000000000000}");
    g.D4[7] = uint8_t(AIndex);
    return g;
}

// A recorded picture of APad extra bytes; a key frame when APrevious is nil.
// AKey false without APrevious: a frame whose group is not there.
IKWVideoFramePtr Picture(TUTCTime ATime, const IKWVideoFramePtr& APrevious, size_t APad = 0, bool AKey = true) {
    // The frame is not constructed directly: a data item is filled and LoadPlaybackVideoFrame
    // reads it, linking it to APrevious.
    IKWDataPtr item = CreateKWData();
    item->WriteUTCTime("TimeStamp", ATime);
    item->WriteString("FrameType", "Image");
    item->WriteBoolean("KeyFrame", APrevious == nullptr && AKey);
    // An H.264 start code and one header byte, the same for key and other frames, so only the
    // KeyFrame flag and the previous frame tell them apart.
    std::vector<uint8_t> payload{0, 0, 0, 1, 0x65};
    // Padding sets the record size for the size limit test: APad 40'000 gives a payload of 40'005
    // bytes. The fill byte follows the time, so neighbouring frames differ.
    payload.resize(payload.size() + APad, uint8_t(ATime));
    item->WriteKWMem("Frame", test::MemOf(test::Wrap(vfCustomVideoH264, 320, 240, payload)));
    IKWVideoFramePtr frame;
    LoadPlaybackVideoFrame(item, APrevious, frame);
    return frame;
}

// Frames of 40 ms at 8000 Hz with one byte a sample, hence 320 bytes each. The tone's position
// comes from the frame ID, so consecutive batches continue one tone: ID 11 starts at sample 3520.
// A count of 0 returns nil.
IKWAudioFramesPtr MuLawBatch(TUTCTime AStart, int ACount, int AFirstID) {
    IKWAudioFrameListPtr list;
    for (int i = 0; i < ACount; ++i) {
        auto f = Create<TKWAudioFrame, IKWAudioFrame>(AStart + i * 40, TKWAudioFrameID(AFirstID + i),
                                                      TKWAudioFormat{acG711_PCMU, 8000, 64000, {}},
                                                      audiotest::MuLawTone((AFirstID + i) * 320, 320));
        // The list is created from its first frame; only later frames are added.
        if (!list) list = Create<TKWAudioFrameList, IKWAudioFrameList>(f);
        else list->AddFrame(f);
    }
    return IKWAudioFramesPtr(list);
}

struct TStateCall {
    int32_t State;
    TKWExportResult Result;
    int32_t A, B;
    bool operator==(const TStateCall&) const = default;
};
// Lets gtest print a mismatching state sequence as readable numbers.
std::ostream& operator<<(std::ostream& S, const TStateCall& C) {
    return S << "{" << C.State << "," << int(C.Result) << "," << C.A << "," << C.B << "}";
}

// Records the calls in order. It has no lock, so the tests read it only after Export has returned.
class TController : public TKWInterfacedObject, public IKWClientExportGUIController {
    KW_INTERFACES(TKWInterfacedObject, IKWClientExportGUIController)
public:
    std::vector<TStateCall> States;
    std::vector<float> Percents;
    int Finished = 0;
    std::string ResultFile;
    bool FinishedCancelled = false;

    void ExportStateChanged(int32_t AState, TKWExportResult AResult, int32_t A, int32_t B) override {
        States.push_back({AState, AResult, A, B});
    }
    void ExportProgressChanged(const TGUID&, const void*, TUTCTime, float APercent) override {
        Percents.push_back(APercent);
    }
    void ExportFinished(bool ACancelled, bool, const std::string& AFileName) override {
        ++Finished;
        FinishedCancelled = ACancelled;
        ResultFile = AFileName;
    }
};

// gtest builds a new fixture per test, so each starts with a token that is not cancelled. Members
// are destroyed in reverse order: the exporters go before the host and the scratch directory that
// holds their files.
struct PlaybackExportTest : ::testing::Test {
    TScratchDir Dir;
    TFakePlayback Host;
    IPtr<TController> GUI = Create<TController>();
    IKWClientExportCancellationPtr Token = Create<TKWClientExportCancellation, IKWClientExportCancellation>();
    std::vector<std::unique_ptr<TKWVideoExporterBase>> Exporters;
    // Read when an exporter is created and again by Export, so a test that needs another range
    // sets it before adding exporters.
    TUTCTime End = kT0 + 2000;

    void SetUp() override {
        EnsureMessageQueue();
        Host.Site = kSite;
    }

    // A camera recorded from kT0 at 25 fps with a key frame a second.
    void Record(int ACamera, int AFrames, size_t APad = 0, bool AFromKeyFrame = true) {
        // Recording a camera again replaces its earlier frames.
        auto& v = Host.Video[CameraID(ACamera)];
        v.clear();
        IKWVideoFramePtr previous;
        for (int i = 0; i < AFrames; ++i) {
            // With AFromKeyFrame, frames 0, 25, 50 and so on get no predecessor and become key
            // frames; frame 25 lies at kT0 + 1000. Without it, frame 0 has neither predecessor nor
            // key flag and the rest chain to it, so the recording holds no key frame at all.
            v.push_back(Picture(kT0 + i * 40, i % 25 == 0 && AFromKeyFrame ? nullptr : previous, APad, AFromKeyFrame));
            previous = v.back();
        }
    }
    // The returned pointer is borrowed: Exporters owns the object, and clearing it ends the
    // pointer's life.
    TKWVideoExporterBase* CameraExporter(int ACamera, const std::string& AFile, uint32_t ALimitMB = 0) {
        TKWExportSource source = CameraSource(kSite, "Site", CameraID(ACamera), "Camera " + std::to_string(ACamera));
        TKWExportVideoOptions o = ExportOptions(etVideo, kT0, End, Dir.File(AFile));
        o.FileSizeLimit = ALimitMB;
        TKWAviCompressOptions codec;
        codec.fccHandler = KWSystemCodecFourCC;
        Exporters.push_back(std::make_unique<TKWVideoExporterBase>(source, std::vector<TKWExportSubDeviceData>{}, o,
                                                                   &codec, true));
        return Exporters.back().get();
    }
    // The source carries only the site; the microphone travels in the sub-device list and needs
    // the site ID set on its own entry.
    TKWVideoExporterBase* AudioExporter(int AMic, const std::string& AFile) {
        TKWExportSource source;
        source.SiteID = kSite;
        auto entry = AudioSource(MicID(AMic), "Mic " + std::to_string(AMic));
        entry.SiteID = kSite;
        TKWExportVideoOptions o = ExportOptions(etWAV, kT0, End, Dir.File(AFile));
        Exporters.push_back(std::make_unique<TKWVideoExporterBase>(source, std::vector<TKWExportSubDeviceData>{entry},
                                                                   o, nullptr, false));
        return Exporters.back().get();
    }
    TKWExportResult Export(const std::string& AIndexFile = "") {
        std::vector<TKWVideoExporterBase*> list;
        for (auto& e : Exporters) list.push_back(e.get());
        // An empty name is passed on as empty, since joining it to the directory would yield a
        // path that is not empty.
        return KWExportVideo(Host, list, {}, kT0, End, 0, AIndexFile.empty() ? "" : Dir.File(AIndexFile),
                             GUI.Query<IKWClientExportGUIController>(), nullptr, false, Token, true);
    }
    // The image times of the records of an AVI file, in file order.
    static std::vector<TUTCTime> RecordTimes(const std::string& AFile) {
        std::vector<TUTCTime> times;
        for (auto& p : ReadFile(AFile).Packets) {
            // The data tree starts after the first 8 bytes of a packet, so a packet of 8 bytes or
            // fewer holds none.
            if (p.Stream != 0 || p.Data.size() <= 8) continue;
            IKWDataPtr r = CreateKWDataFromBytes(std::vector<uint8_t>(p.Data.begin() + 8, p.Data.end()));
            if (r->Exists("ImageTime")) times.push_back(r->ReadUTCTime("ImageTime"));
        }
        return times;
    }
};

// ---- Whole exports --------------------------------------------------------------------------

TEST_F(PlaybackExportTest, SeveralCamerasWriteAnIndexFileAndOneDoesNot) {
    for (int cameras : {1, 3}) {
        SCOPED_TRACE(cameras);
        Exporters.clear();
        GUI = Create<TController>();
        std::vector<std::string> files;
        for (int c = 1; c <= cameras; ++c) {
            Record(c, 50);
            files.push_back("cam" + std::to_string(cameras) + "_" + std::to_string(c) + ".avi");
            CameraExporter(c, files.back());
        }
        const std::string index = "clip" + std::to_string(cameras) + ".kwv";
        ASSERT_EQ(Export(index), erOk);

        // One start, six states per source and one end: 8 entries for one camera, 20 for three.
        // Comparing the whole list also catches states that are repeated or out of order.
        std::vector<TStateCall> want{{0, erOk, 0, 0}};
        for (int c = 1; c <= cameras; ++c)
            for (TStateCall s : std::vector<TStateCall>{
                     {3, erOk, c, cameras}, {5, erOk, 0, 0}, {6, erOk, 0, 0}, {7, erOk, 0, 0}, {8, erOk, 0, 0}, {4, erOk, 0, 0}})
                want.push_back(s);
        want.push_back({1, erOk, 0, 0});
        EXPECT_EQ(GUI->States, want);
        EXPECT_EQ(GUI->Finished, 1);
        for (auto& f : files) {
            EXPECT_EQ(ProbeStreams(Dir.File(f))["0.codec_tag_string"], "QZV1");
            EXPECT_EQ(RecordTimes(Dir.File(f)).size(), 50u) << f;
        }
        if (cameras == 1) {
            // An index name was passed here too, but a single source gets no index and the
            // controller is told the video file instead.
            EXPECT_FALSE(std::filesystem::exists(Dir.File(index)));
            EXPECT_EQ(GUI->ResultFile, Dir.File(files[0]));
        } else {
            ASSERT_TRUE(std::filesystem::exists(Dir.File(index)));
            EXPECT_EQ(GUI->ResultFile, Dir.File(index));
            IKWDataPtr tree = CreateKWDataFromFile(Dir.File(index));
            EXPECT_EQ(tree->ReadKWData("Interval")->ReadUTCTime("Start"), kT0);
            EXPECT_EQ(tree->ReadKWData("Interval")->ReadUTCTime("End"), End);
            std::vector<std::string> listed;
            for (auto& f : tree->ReadKWData("Files")->ReadKWDatas()) listed.push_back(f->ReadText("FileName"));
            EXPECT_EQ(listed, files);
        }
    }
    // Every subscription was taken back, and the export is no longer in progress.
    EXPECT_EQ(std::count(Host.Log.begin(), Host.Log.end(), "subscribe camera"),
              std::count(Host.Log.begin(), Host.Log.end(), "unsubscribe camera"));
    EXPECT_EQ(Host.Export, nullptr);
}

TEST_F(PlaybackExportTest, AudioOnlyExportNamesItsFirstAudioFile) {
    // Five batches of ten 40 ms frames cover 2000 ms without a gap, which is the duration checked
    // below.
    for (int mic = 1; mic <= 2; ++mic)
        for (int b = 0; b < 5; ++b) Host.Audio[MicID(mic)].push_back(MuLawBatch(kT0 + b * 400, 10, b * 10 + 1));
    AudioExporter(1, "mic1.wav");
    AudioExporter(2, "mic2.wav");
    ASSERT_EQ(Export("audio.kwv"), erOk);
    // Two sources would call for an index if they were video; for audio alone the first file
    // stands as the result.
    EXPECT_FALSE(std::filesystem::exists(Dir.File("audio.kwv")));
    EXPECT_EQ(GUI->ResultFile, Dir.File("mic1.wav"));
    for (const char* f : {"mic1.wav", "mic2.wav"}) {
        auto s = ProbeStreams(Dir.File(f));
        EXPECT_EQ(s["0.codec_name"], "pcm_mulaw") << f;
        EXPECT_EQ(s["0.duration"], "2.000000") << f;
    }
}

TEST_F(PlaybackExportTest, SizeLimitContinuesInTheNextFileAfterTheLastFrame) {
    End = kT0 + 4000;
    // 100 frames of 40'005 bytes against a limit of 1 MB, so at least three files must come out.
    Record(1, 100, 40'000);  // about 4 MB
    CameraExporter(1, "big.avi", 1);
    ASSERT_EQ(Export(), erOk);
    std::vector<TUTCTime> all;
    std::vector<std::string> names;
    for (auto& n : Dir.Names()) names.push_back(n);
    // Sorting gives the writing order, because '.' sorts before '_' and the numbers have leading
    // zeros.
    std::sort(names.begin(), names.end());
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[0], "big.avi");
    EXPECT_EQ(names[1], "big_001.avi");
    EXPECT_EQ(names[2], "big_002.avi");
    for (auto& n : names) {
        auto t = RecordTimes(Dir.File(n));
        EXPECT_FALSE(t.empty()) << n;
        all.insert(all.end(), t.begin(), t.end());
    }
    // Every frame is in exactly one file, in order.
    ASSERT_EQ(all.size(), 100u);
    // With the files' times joined in name order, a frame lost, doubled or moved at a file change
    // shows up as a wrong time here.
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], kT0 + TUTCTime(i) * 40);
}

// ---- Ending early ---------------------------------------------------------------------------

TEST_F(PlaybackExportTest, CancellingHalfWayLeavesNoPartialFile) {
    End = kT0 + 8000;
    Record(1, 200);
    Record(2, 200);
    CameraExporter(1, "a.avi");
    CameraExporter(2, "b.avi");
    // Cancelled from another thread once the first camera is half way.
    std::thread canceller;
    // Frame 100 is shown at kT0 + 4000 and starts the thread. The next show joins it, so the token
    // is surely cancelled by frame 101 and the run cannot finish first.
    Host.OnShow = [&](TUTCTime ATime) {
        if (ATime == kT0 + 4000) canceller = std::thread([&] { Token->Cancel(); });
        if (canceller.joinable() && ATime > kT0 + 4000) canceller.join();
    };
    // A cancelled run still returns erOk; only the state code and the ExportFinished flag tell it
    // from a completed one.
    ASSERT_EQ(Export("clip.kwv"), erOk);
    // Covers a run that ended before another frame was shown: destroying a thread that is still
    // joinable would terminate the program.
    if (canceller.joinable()) canceller.join();
    EXPECT_EQ(GUI->States.back(), (TStateCall{2, erOk, 0, 0}));
    // The second camera never started.
    EXPECT_EQ(std::count_if(GUI->States.begin(), GUI->States.end(), [](auto& s) { return s.State == 3; }), 1);
    EXPECT_TRUE(GUI->FinishedCancelled);
    EXPECT_TRUE(Dir.Names().empty());
    EXPECT_NE(std::find(Host.Log.begin(), Host.Log.end(), "log cancelled"), Host.Log.end());
}

TEST_F(PlaybackExportTest, CancellingEndsTheWaitForThePreload) {
    Record(1, 50);
    CameraExporter(1, "held.avi");
    Host.HoldPreload = true;
    std::thread canceller([&] {
        // Gives Export time to get into the wait before the token is cancelled.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Token->Cancel();
    });
    ASSERT_EQ(Export(), erOk);
    canceller.join();
    // The wait began and ended; nothing was written.
    ASSERT_GE(GUI->States.size(), 2u);
    EXPECT_EQ(GUI->States.back().State, 2);
    EXPECT_NE(std::find(GUI->States.begin(), GUI->States.end(), TStateCall{8, erOk, 0, 0}), GUI->States.end());
    EXPECT_TRUE(Dir.Names().empty());
}

TEST_F(PlaybackExportTest, FailuresAreReportedAsFailures) {
    {
        // A recording that starts inside a group without its key frame: the exporter refuses the first frame.
        Record(1, 20, 0, false);
        CameraExporter(1, "refused.avi");
        EXPECT_EQ(Export(), erCreateStreamError);
        EXPECT_EQ(GUI->States.back(), (TStateCall{1, erCreateStreamError, 0, 0}));
        // A failed run reports its result with the end state but does not call ExportFinished.
        EXPECT_EQ(GUI->Finished, 0);
        EXPECT_TRUE(Dir.Names().empty());

        // Drives the class alone, without controller, callback or token. ProcessFrame does not
        // throw on the refused frame; the failure surfaces in TestValid. The exporter is borrowed,
        // so this block must end before Exporters is cleared.
        TKWPlaybackExport e(Exporters.back().get(), false, End, nullptr, nullptr, nullptr);
        auto& frames = Host.Video[CameraID(1)];
        e.ProcessFrame(frames[0], nullptr, kT0, true);
        try {
            e.TestValid();
            ADD_FAILURE() << "no exception";
        } catch (const std::exception& ex) {
            EXPECT_STREQ(ex.what(), "Fail to export the video.");
        }
    }
    {
        // Every site disconnected: the run ends, and the next exporter does not start.
        Exporters.clear();
        GUI = Create<TController>();
        Record(2, 50);
        Record(3, 50);
        CameraExporter(2, "c2.avi");
        CameraExporter(3, "c3.avi");
        Host.Disconnected = true;
        EXPECT_EQ(Export(), erDisconnected);
        // Only camera 2 reports a source start; camera 3 would add a second one.
        EXPECT_EQ(std::count_if(GUI->States.begin(), GUI->States.end(), [](auto& s) { return s.State == 3; }), 1);
        EXPECT_EQ(GUI->States.back(), (TStateCall{1, erDisconnected, 0, 0}));
    }
}

TEST_F(PlaybackExportTest, ASiteLostMidwayLeavesNoFileAtTheTargetName) {
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        Exporters.clear();
        GUI = Create<TController>();
        // The hook of the previous round left this set, which would end the second round at once.
        Host.Disconnected = false;
        End = kT0 + 8000;
        Record(1, 200);
        CameraExporter(1, "lost.avi")->Options().KeepPartialFile = keep;
        Host.OnShow = [&](TUTCTime ATime) {
            // Half of the 200 frames are shown before the site goes, so there is written data to
            // keep or drop.
            if (ATime >= kT0 + 4000) Host.Disconnected = true;
        };
        EXPECT_EQ(Export(), erDisconnected);
        EXPECT_EQ(GUI->States.back(), (TStateCall{1, erDisconnected, 0, 0}));
        EXPECT_FALSE(std::filesystem::exists(Dir.File("lost.avi")));
        if (keep) {
            // What was written stays, complete, under the temporary name only.
            EXPECT_EQ(Dir.Names(), std::vector<std::string>{"lost.avi.part"});
            auto s = ProbeStreams(Dir.File("lost.avi.part"));
            EXPECT_EQ(s["0.codec_tag_string"], "QZV1");
            // Leaves the scratch directory empty again after the round that keeps the file.
            std::filesystem::remove(Dir.File("lost.avi.part"));
        } else {
            EXPECT_TRUE(Dir.Names().empty());
        }
    }
}

}  // namespace
