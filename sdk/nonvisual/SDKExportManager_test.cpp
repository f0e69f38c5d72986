// The export manager through the object model against the simulated site: the file names it
// writes, the checks an export starts with and their result codes, and the background export.
#include "sdk/nonvisual/SDKExportManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <optional>

#include "clientcommon/export/KWExportTestMedia.h"
#include "clientcommon/media/KWVideoCodec.h"
#include "common/KWTestFileLimit.h"
#include "platform/DateUtils.h"
#include "tools/test-site/KWTestSitePlayback.h"
#include "tools/test-site/fixtures/SDKTestSupport.h"

namespace kw::sdk {
namespace {

using namespace kw::sdk::testing;
using kw::testing::Eventually;
using kw::testing::TestDevice;
namespace fs = std::filesystem;

const DATE cStart = EncodeDateTime(2024, 3, 5, 14, 7, 9, 0);
const DATE cEnd = EncodeDateTime(2024, 3, 5, 14, 7, 39, 0);

TEST(SDKExportNames, CameraFilesProbeAndCleanedNames) {
    const struct {
        const char* Target;
        const char* Name;
        const char* Expected;
    } multi[] = {
        {"/out/clip.avi", "Gate", "/out/Gate_240305_140709.avi"},
        {"/out/clip.avi", "a\\b/c:d*e?f<g>h|i\"j", "/out/a-b-c-d-e-f-g-h-i-j_240305_140709.avi"},
        {"clip.avi", "Dock 2", "Dock 2_240305_140709.avi"},
    };
    for (const auto& c : multi) EXPECT_EQ(MultiCameraExportFileName(c.Target, c.Name, cStart), c.Expected) << c.Name;

    EXPECT_EQ(SingleCameraExportFileName("/out/cl:ip*.mp4"), "/out/cl-ip-.avi");
    EXPECT_EQ(SingleCameraExportFileName("/out.d/clip"), "/out.d/clip.avi");
    EXPECT_EQ(ExportProbeFileName("/out/clip.avi", 1), "/out/clip.avi");
    EXPECT_EQ(ExportProbeFileName("/out/clip.avi", 3), "/out/clip.kwv");
}

TEST(SDKExportNames, CreateTestMakesTheFolderAndLeavesNothing) {
    const fs::path root = fs::temp_directory_path() / ("sdkexport-" + TGUID::NewGuid().ToString());
    const std::string nested = (root / "a" / "b" / "clip.avi").string();
    EXPECT_TRUE(ExportFileCreatable(nested));
    EXPECT_TRUE(fs::is_directory(root / "a" / "b"));
    EXPECT_FALSE(fs::exists(nested));

    // A file there already passes untouched.
    { std::ofstream(root / "kept.avi") << "data"; }
    EXPECT_TRUE(ExportFileCreatable((root / "kept.avi").string()));
    EXPECT_EQ(fs::file_size(root / "kept.avi"), 4u);
    // A folder in the file's place, and a file in the folder's place (root cannot write there either).
    EXPECT_FALSE(ExportFileCreatable((root / "a").string()));
    EXPECT_FALSE(ExportFileCreatable((root / "kept.avi" / "clip.avi").string()));
    fs::remove_all(root);
}

TKWTestSiteDescription FiveCameraSite() {
    TKWTestSiteDescription d = kw::testing::TestDeviceSiteDescription();
    d.Devices = {TestDevice("Box", 5, 0, 0, 1)};
    return d;
}

// What the callback saw; a state can be held inside the call until released.
class TExportLog final : public TComObject, public IExportManagerCallback {
    KW_COM_INTERFACES(TComObject, IExportManagerCallback)
public:
    HRESULT OnStateChanged(ExportManagerStateEnum State, ExportManagerResultEnum ErrorCode) override {
        std::unique_lock lock(Lock);
        States.push_back({State, ErrorCode});
        Changed.notify_all();
        Changed.wait(lock, [&] { return !Hold; });
        return S_OK;
    }
    HRESULT OnProgressChanged(GUID SourceID, DATE CurrentTime, FLOAT ProgressPercent) override {
        std::lock_guard lock(Lock);
        Progress.push_back({SourceID, CurrentTime, ProgressPercent});
        return S_OK;
    }
    void Let(bool AHold = false) {
        std::lock_guard lock(Lock);
        Hold = AHold;
        Changed.notify_all();
    }
    size_t StateCount() {
        std::lock_guard lock(Lock);
        return States.size();
    }

    struct TProgress {
        TGUID SourceID;
        DATE Time;
        float Percent;
    };
    std::mutex Lock;
    std::condition_variable Changed;
    bool Hold = false;
    std::vector<std::pair<ExportManagerStateEnum, ExportManagerResultEnum>> States;
    std::vector<TProgress> Progress;
};

class SDKExportManager : public ::testing::Test {
protected:
    void SetUp() override {
        Connection = Site.Connect();
        ASSERT_TRUE(Connection);
        Manager = Get<IExportManager2>([&](auto** v) { return Connection->get_ExportManager(v); });
        ASSERT_TRUE(Manager);
        auto videoManager = Get<IVideoSourceManager>([&](auto** v) { return Connection->get_VideoSourceManager(v); });
        Sources = Get<IVideoSources>([&](auto** v) { return videoManager->get_VideoSources(v); });
        ASSERT_TRUE(Sources);
        Folder = fs::temp_directory_path() / ("sdkexport-" + TGUID::NewGuid().ToString());
    }
    void TearDown() override {
        if (Connection) Connection->Disconnect();
        std::error_code ignored;
        fs::remove_all(Folder, ignored);
    }
    void AddCameras(LONG ACount) {
        for (LONG i = 0; i < ACount; ++i) {
            ComPtr<IVideoSource> source = Get<IVideoSource>([&](auto** v) { return Sources->get_VideoSource(i, v); });
            ASSERT_EQ(Manager->AddVideoSource(source.Get()), S_OK);
        }
    }
    ExportManagerResultEnum Export(DATE AStart, DATE AEnd, const std::string& AName = "clip.avi") {
        ExportManagerResultEnum result = ExportManagerResultEnum::emrSuccess;
        const TBStr target((Folder / AName).string());
        EXPECT_EQ(Manager->ExportToAviFile(AStart, AEnd, target.Get(), &result), S_OK);
        return result;
    }

    TSDKTestSite Site{FiveCameraSite()};
    ComPtr<ISiteConnection2> Connection;
    ComPtr<IExportManager2> Manager;
    ComPtr<IVideoSources> Sources;
    fs::path Folder;
};

TEST_F(SDKExportManager, ChecksAnswerTheirResultCodesInOrder) {
    EXPECT_EQ(Export(cStart, cEnd), ExportManagerResultEnum::emrNoValidCamera);
    AddCameras(5);
    // Too many cameras is found before a bad interval.
    EXPECT_EQ(Export(cEnd, cStart), ExportManagerResultEnum::emrTooManyCameras);
    ASSERT_EQ(Manager->ClearSources(), S_OK);
    AddCameras(2);
    for (auto [start, end] : {std::pair{cStart, cStart}, {cEnd, cStart}, {std::nan(""), cEnd}, {cStart, std::nan("")}})
        EXPECT_EQ(Export(start, end), ExportManagerResultEnum::emrInvalidInterval) << start << " " << end;

    // A folder that cannot be made: a file stands where it would be.
    fs::create_directories(Folder);
    { std::ofstream(Folder / "taken") << "x"; }
    EXPECT_EQ(Export(cStart, cEnd, "taken/clip.avi"), ExportManagerResultEnum::emrCreateFileFailed);
    // The failed checks keep the sources.
    EXPECT_EQ(dynamic_cast<TExportManager*>(Manager.Get())->SubDevices().CameraCount(), 2);

    // A user without the export right (alone on the site, so the check asks its connection).
    ComPtr<IVideoSource> camera = Get<IVideoSource>([&](auto** v) { return Sources->get_VideoSource(0, v); });
    Connection->Disconnect();
    Site.Site.SetOwnRoleRights({"AllAccess/CameraMgr/Playback"});
    ComPtr<ISiteConnection2> limited = Site.Connect();
    ASSERT_TRUE(limited);
    ComPtr<IExportManager2> denied = Get<IExportManager2>([&](auto** v) { return limited->get_ExportManager(v); });
    ASSERT_EQ(denied->AddVideoSource(camera.Get()), S_OK);
    ExportManagerResultEnum result = ExportManagerResultEnum::emrSuccess;
    const TBStr target((Folder / "clip.avi").string());
    ASSERT_EQ(denied->ExportToAviFile(cStart, cEnd, target.Get(), &result), S_OK);
    EXPECT_EQ(result, ExportManagerResultEnum::emrNoPermission);
    // The refusal's reason as the site words it, naming the right.
    EXPECT_EQ(kw::testing::TakeErrorDescription(), "No right for this action. Right needed: AllAccess/CameraMgr/Export/Playback");
    limited->Disconnect();

    // Nil arguments.
    EXPECT_EQ(Manager->AddVideoSource(nullptr), E_POINTER);
    ASSERT_EQ(Manager->ExportAudio(nullptr, cStart, cEnd, target.Get(), AudioFileFormat::affWAV, &result), S_OK);
    EXPECT_EQ(result, ExportManagerResultEnum::emrFail);
}

// A background export whose checks fail ends in the error state with the check's code; while its
// thread runs (here held inside that callback) a second one is refused.
TEST_F(SDKExportManager, BackgroundExportReportsItsFailureAndRefusesASecond) {
    ComPtr<TExportLog> log = ComNew<TExportLog>();
    log->Hold = true;
    ASSERT_EQ(Manager->SetCallback(log.Get()), S_OK);
    const TBStr target((Folder / "clip.avi").string());
    ExportManagerResultEnum result = ExportManagerResultEnum::emrFail;
    ASSERT_EQ(Manager->ExportToAviFileAsync(cStart, cEnd, target.Get(), &result), S_OK);
    EXPECT_EQ(result, ExportManagerResultEnum::emrSuccess);
    ASSERT_TRUE(Eventually([&] { return log->StateCount() == 1; }));
    ASSERT_EQ(Manager->ExportToAviFileAsync(cStart, cEnd, target.Get(), &result), S_OK);
    EXPECT_EQ(result, ExportManagerResultEnum::emrExportInProgress);
    log->Let();

    // The thread has ended: the next one runs.
    AddCameras(1);
    ASSERT_TRUE(Eventually([&] {
        Manager->ExportToAviFileAsync(cEnd, cStart, target.Get(), &result);
        return result == ExportManagerResultEnum::emrSuccess;
    }));
    ASSERT_TRUE(Eventually([&] { return log->StateCount() == 2; }));
    std::lock_guard lock(log->Lock);
    EXPECT_EQ(log->States, (std::vector<std::pair<ExportManagerStateEnum, ExportManagerResultEnum>>{
                               {ExportManagerStateEnum::emsError, ExportManagerResultEnum::emrNoValidCamera},
                               {ExportManagerStateEnum::emsError, ExportManagerResultEnum::emrInvalidInterval}}));
}

// ---------------------------------------------------------------- runs against the recording site

class SDKExportRun : public ::testing::Test {
protected:
    explicit SDKExportRun(const std::string& ACodec = "MJPEG") : Site(ACodec) {}
    void SetUp() override {
        Connection = Site.Connect();
        ASSERT_TRUE(Connection);
        Manager = Get<IExportManager2>([&](auto** v) { return Connection->get_ExportManager(v); });
        auto videoManager = Get<IVideoSourceManager>([&](auto** v) { return Connection->get_VideoSourceManager(v); });
        auto sources = Get<IVideoSources>([&](auto** v) { return videoManager->get_VideoSources(v); });
        const GUID id = Site.Description.Devices[0].Cameras[0].ID;
        Camera = Get<IVideoSource>([&](auto** v) { return sources->get_VideoSourceByID(&id, v); });
        ASSERT_TRUE(Manager && Camera);
        Folder = fs::temp_directory_path() / ("sdkexport-" + TGUID::NewGuid().ToString());
        fs::create_directories(Folder);
        Log->Hold = false;
        ASSERT_EQ(Manager->SetCallback(Log.Get()), S_OK);
    }
    void TearDown() override {
        Log->Let();
        // A background run still going ends with the manager's last reference on its thread.
        Eventually([&] {
            VARIANT_BOOL busy = VARIANT_FALSE;
            Manager->get_ExportInProgress(&busy);
            return busy == VARIANT_FALSE;
        });
        if (Connection) Connection->Disconnect();
        std::error_code ignored;
        fs::remove_all(Folder, ignored);
    }
    ExportManagerResultEnum Export(DATE AStart, DATE AEnd, const std::string& AName) {
        EXPECT_EQ(Manager->AddVideoSource(Camera.Get()), S_OK);
        ExportManagerResultEnum result = ExportManagerResultEnum::emrSuccess;
        const TBStr target((Folder / AName).string());
        EXPECT_EQ(Manager->ExportToAviFile(AStart, AEnd, target.Get(), &result), S_OK) << kw::testing::TakeErrorDescription();
        return result;
    }
    // ffprobe reads the file as ASeconds of the system codec at the cameras' width.
    static void ExpectSystemCodecFile(const std::string& AFile, double ASeconds, double ATolerance) {
        auto streams = kw::exporttest::ProbeStreams(AFile);
        ASSERT_FALSE(streams.empty()) << "ffprobe refused the file";
        EXPECT_EQ(streams["0.codec_type"], "video");
        EXPECT_EQ(streams["0.codec_tag_string"], "QZV1");
        EXPECT_EQ(streams["0.width"], "160");
        const kw::exporttest::TRunResult duration = kw::exporttest::RunCommand(
            "ffprobe -v error -show_entries format=duration -of csv=p=0 " + kw::exporttest::Quote(AFile));
        ASSERT_EQ(duration.Status, 0);
        EXPECT_NEAR(std::stod(duration.Output), ASeconds, ATolerance);
    }
    bool Ended() {
        std::lock_guard lock(Log->Lock);
        for (const auto& [state, code] : Log->States)
            if (state == ExportManagerStateEnum::emsExportEnded || state == ExportManagerStateEnum::emsError ||
                state == ExportManagerStateEnum::emsExportCancelled)
                return true;
        return false;
    }

    TSDKRecordingSite Site;
    const DATE RecordStart = Site.RecordStart;
    kw::testing::TKWTestSitePlayback& Recorder = Site.Recorder;
    ComPtr<ISiteConnection2> Connection;
    ComPtr<IExportManager2> Manager;
    ComPtr<IVideoSource> Camera;
    ComPtr<TExportLog> Log = ComNew<TExportLog>();
    fs::path Folder;
};

// Thirty seconds of one camera in the background through its video source: the states and the
// progress arrive, and ffprobe reads the file as thirty seconds of the system codec.
TEST_F(SDKExportRun, ThirtySecondsOfACameraInTheBackground) {
    const std::string target = (Folder / "gate.avi").string();
    ExportManagerResultEnum result = ExportManagerResultEnum::emrFail;
    const TBStr name(target);
    ASSERT_EQ(Camera->ExportToAviFileAsync(RecordStart + 10 * cSecond, RecordStart + 40 * cSecond, name.Get(), Log.Get(),
                                           &result),
              S_OK)
        << kw::testing::TakeErrorDescription();
    ASSERT_EQ(result, ExportManagerResultEnum::emrSuccess);
    ASSERT_TRUE(Eventually([&] { return Ended(); }, 60));
    {
        std::lock_guard lock(Log->Lock);
        ASSERT_FALSE(Log->States.empty());
        EXPECT_EQ(Log->States.front().first, ExportManagerStateEnum::emsExportStarted);
        EXPECT_EQ(Log->States.back(), (std::pair{ExportManagerStateEnum::emsExportEnded, ExportManagerResultEnum::emrSuccess}));
        EXPECT_NE(std::find(Log->States.begin(), Log->States.end(),
                            std::pair{ExportManagerStateEnum::emsCameraExportStarted, ExportManagerResultEnum::emrSuccess}),
                  Log->States.end());
        ASSERT_FALSE(Log->Progress.empty());
        for (size_t i = 0; i < Log->Progress.size(); ++i) {
            EXPECT_EQ(Log->Progress[i].SourceID, TGUID(Site.Description.Devices[0].Cameras[0].ID));
            if (i) {
                EXPECT_GE(Log->Progress[i].Percent, Log->Progress[i - 1].Percent);
            }
        }
        EXPECT_GT(Log->Progress.back().Percent, 90.0f);
        EXPECT_GE(Log->Progress.back().Time, RecordStart + 35 * cSecond);
    }
    ExpectSystemCodecFile(target, 30.0, 1.5);
}

class SDKExportRunH264 : public SDKExportRun {
protected:
    SDKExportRunH264() : SDKExportRun("H264") {}
};

// An H.264 range that starts between two frames of a key frame group (the frame the locate shows
// lies before the range): the frames before the range's first key frame decode from the key frame
// the recording server sends first, so the whole range lands in the file.
TEST_F(SDKExportRunH264, RangeFromInsideAKeyFrameGroup) {
    const std::string target = (Folder / "h264.avi").string();
    ASSERT_EQ(Export(RecordStart + 10.55 * cSecond, RecordStart + 20.55 * cSecond, "h264.avi"),
              ExportManagerResultEnum::emrSuccess);
    ExpectSystemCodecFile(target, 10.0, 1.0);
}

TEST_F(SDKExportRun, NoDataBusyAndAFileThatCannotBeWrittenAreFailures) {
    // Nothing recorded there; the run empties the sources.
    EXPECT_EQ(Export(RecordStart - 600 * cSecond, RecordStart - 500 * cSecond, "early.avi"), ExportManagerResultEnum::emrNoData);
    EXPECT_EQ(dynamic_cast<TExportManager*>(Manager.Get())->SubDevices().CameraCount(), 0);

    // The probe of clip.mp4 passes, but a folder stands where clip.avi would be written.
    fs::create_directories(Folder / "clip.avi");
    const ExportManagerResultEnum failed = Export(RecordStart + 10 * cSecond, RecordStart + 20 * cSecond, "clip.mp4");
    EXPECT_NE(failed, ExportManagerResultEnum::emrSuccess);
    EXPECT_EQ(failed, ExportManagerResultEnum::emrCreateFileFailed);

    // The same in the background ends in the error state with that result (the states of the run
    // before let go first: its own error state must not stand for this one's).
    {
        std::lock_guard lock(Log->Lock);
        Log->States.clear();
    }
    ASSERT_EQ(Manager->AddVideoSource(Camera.Get()), S_OK);
    const TBStr clip((Folder / "clip.mp4").string());
    ExportManagerResultEnum result = ExportManagerResultEnum::emrFail;
    ASSERT_EQ(Manager->ExportToAviFileAsync(RecordStart + 10 * cSecond, RecordStart + 20 * cSecond, clip.Get(), &result), S_OK);
    ASSERT_EQ(result, ExportManagerResultEnum::emrSuccess);
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(Log->Lock);
        return !Log->States.empty() && Log->States.back().first == ExportManagerStateEnum::emsError;
    }, 60));
    {
        std::lock_guard lock(Log->Lock);
        EXPECT_EQ(Log->States.back().second, ExportManagerResultEnum::emrCreateFileFailed);
        Log->States.clear();
    }

    // While a background run is held in its first report, everything else is refused.
    ASSERT_TRUE(Eventually([&] {
        VARIANT_BOOL busy = VARIANT_TRUE;
        Manager->get_ExportInProgress(&busy);
        return busy == VARIANT_FALSE;
    }));
    Log->Let(true);
    ASSERT_EQ(Manager->AddVideoSource(Camera.Get()), S_OK);
    const TBStr held((Folder / "held.avi").string());
    // The run before may still be ending on its thread, which refuses a start until it is gone.
    ASSERT_TRUE(Eventually([&] {
        Manager->ExportToAviFileAsync(RecordStart + 10 * cSecond, RecordStart + 20 * cSecond, held.Get(), &result);
        return result == ExportManagerResultEnum::emrSuccess;
    }, 60));
    ASSERT_TRUE(Eventually([&] { return Log->StateCount() >= 1; }));
    VARIANT_BOOL busy = VARIANT_FALSE;
    ASSERT_EQ(Manager->get_ExportInProgress(&busy), S_OK);
    // Fatal: an export not refused here would block in the held report on this very thread.
    ASSERT_EQ(busy, VARIANT_TRUE);
    EXPECT_EQ(Export(RecordStart + 10 * cSecond, RecordStart + 20 * cSecond, "other.avi"), ExportManagerResultEnum::emrExportInProgress);
    // Cancelled while held: the run ends cancelled, which is no error. Once its thread is gone a
    // next export (without camera) is taken and fails.
    ASSERT_EQ(Manager->Cancel(), S_OK);
    Log->Let();
    ASSERT_TRUE(Eventually([&] {
        Manager->ExportToAviFileAsync(RecordStart + 10 * cSecond, RecordStart + 20 * cSecond, held.Get(), &result);
        return result == ExportManagerResultEnum::emrSuccess;
    }, 60));
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(Log->Lock);
        return Log->States.back() == std::pair{ExportManagerStateEnum::emsError, ExportManagerResultEnum::emrNoValidCamera};
    }));
    std::lock_guard lock(Log->Lock);
    EXPECT_NE(std::find(Log->States.begin(), Log->States.end(),
                        std::pair{ExportManagerStateEnum::emsExportCancelled, ExportManagerResultEnum::emrSuccess}),
              Log->States.end());
    EXPECT_EQ(std::count_if(Log->States.begin(), Log->States.end(),
                            [](const auto& AState) { return AState.first == ExportManagerStateEnum::emsError; }),
              1);
}

// A file the system refuses fails the export with its reason as the error description, and no
// part of the file stays: the process's file-size limit, and a link planted at the name of the
// partial file (to /dev/full here), which is neither written through nor removed.
TEST_F(SDKExportRun, AWriteTheDiskRefusesFailsWithItsReasonAndLeavesNoFile) {
    struct TCase {
        const char* Name;
        bool Planted;
        const char* Reason;
    };
    for (const TCase& c : {TCase{"planted", true, "the file could not be written (File exists)"},
                           TCase{"limited", false, "the file is too large for the file-size limit"}}) {
        SCOPED_TRACE(c.Name);
        const fs::path target = Folder / (std::string(c.Name) + ".avi");
        if (c.Planted) fs::create_symlink("/dev/full", target.string() + ".part");
        std::optional<kw::TKWTestFileSizeLimit> limit;
        if (!c.Planted) limit.emplace(200000);
        EXPECT_NE(Export(RecordStart + 10 * cSecond, RecordStart + 40 * cSecond, target.filename().string()),
                  ExportManagerResultEnum::emrSuccess);
        limit.reset();
        const std::string reason = kw::testing::TakeErrorDescription();
        EXPECT_NE(reason.find("writing " + target.string() + " failed: " + c.Reason), std::string::npos) << reason;
        EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
        EXPECT_EQ(fs::is_symlink(fs::symlink_status(target.string() + ".part")), c.Planted);
    }
}

// Two cameras: a file each, and the index listing them under the ".kwv" name the target probe
// made sure of (the target's own name is no video file a player opens).
TEST_F(SDKExportRun, SeveralCamerasWriteTheirIndexAtTheKwvName) {
    auto videoManager = Get<IVideoSourceManager>([&](auto** v) { return Connection->get_VideoSourceManager(v); });
    auto sources = Get<IVideoSources>([&](auto** v) { return videoManager->get_VideoSources(v); });
    ASSERT_GE(Site.Description.Devices[0].Cameras.size(), 2u);
    const GUID second = Site.Description.Devices[0].Cameras[1].ID;
    ComPtr<IVideoSource> other = Get<IVideoSource>([&](auto** v) { return sources->get_VideoSourceByID(&second, v); });
    ASSERT_TRUE(other);
    ASSERT_EQ(Manager->AddVideoSource(other.Get()), S_OK);
    ASSERT_EQ(Export(RecordStart + 10 * cSecond, RecordStart + 15 * cSecond, "clip.avi"), ExportManagerResultEnum::emrSuccess);
    EXPECT_FALSE(fs::exists(Folder / "clip.avi"));
    ASSERT_TRUE(fs::exists(Folder / "clip.kwv"));
    IKWDataPtr index = CreateKWData();
    index->LoadFromFile((Folder / "clip.kwv").string());
    std::vector<std::string> listed;
    for (const auto& f : index->ReadKWData("Files")->ReadKWDatas()) listed.push_back(f->ReadText("FileName"));
    ASSERT_EQ(listed.size(), 2u);
    for (const auto& name : listed) ExpectSystemCodecFile((Folder / name).string(), 5.0, 1.0);
}

// A background export of a range with nothing recorded ends once, as ended with no data.
TEST_F(SDKExportRun, BackgroundRunWithoutRecordingsEndsOnceWithoutError) {
    ASSERT_EQ(Manager->AddVideoSource(Camera.Get()), S_OK);
    const TBStr target((Folder / "early.avi").string());
    ExportManagerResultEnum result = ExportManagerResultEnum::emrFail;
    ASSERT_EQ(Manager->ExportToAviFileAsync(RecordStart - 600 * cSecond, RecordStart - 500 * cSecond, target.Get(), &result),
              S_OK);
    ASSERT_EQ(result, ExportManagerResultEnum::emrSuccess);
    ASSERT_TRUE(Eventually([&] { return Ended(); }, 60));
    ASSERT_TRUE(Eventually([&] {
        VARIANT_BOOL busy = VARIANT_TRUE;
        Manager->get_ExportInProgress(&busy);
        return busy == VARIANT_FALSE;
    }));
    std::lock_guard lock(Log->Lock);
    const auto terminal = std::count_if(Log->States.begin(), Log->States.end(), [](const auto& AState) {
        return AState.first == ExportManagerStateEnum::emsExportEnded || AState.first == ExportManagerStateEnum::emsError ||
               AState.first == ExportManagerStateEnum::emsExportCancelled;
    });
    EXPECT_EQ(terminal, 1);
    EXPECT_EQ(Log->States.back(), (std::pair{ExportManagerStateEnum::emsExportEnded, ExportManagerResultEnum::emrNoData}));
}

// Ten seconds of the box's microphone to WAV, named after the target; the run clears the sources.
TEST_F(SDKExportRun, AudioSourceToWAV) {
    ComPtr<IAudioSourceManager> audioManager =
        Get<IAudioSourceManager>([&](auto** v) { return Connection->get_AudioSourceManager(v); });
    ComPtr<IAudioSources> sources = Get<IAudioSources>([&](auto** v) { return audioManager->get_AudioSources(v); });
    ASSERT_TRUE(sources);
    ComPtr<IAudioSource> microphone = Get<IAudioSource>([&](auto** v) { return sources->get_AudioSource(0, v); });
    ASSERT_TRUE(microphone);
    const std::string target = (Folder / "gate sound.wav").string();
    const TBStr name(target);
    ExportManagerResultEnum result = ExportManagerResultEnum::emrFail;
    ASSERT_EQ(Manager->ExportAudio(microphone.Get(), RecordStart + 10 * cSecond, RecordStart + 20 * cSecond, name.Get(),
                                   AudioFileFormat::affWAV, &result),
              S_OK)
        << kw::testing::TakeErrorDescription();
    EXPECT_EQ(result, ExportManagerResultEnum::emrSuccess);
    EXPECT_EQ(dynamic_cast<TExportManager*>(Manager.Get())->SubDevices().AudioCount(), 0);
    auto streams = kw::exporttest::ProbeStreams(target);
    ASSERT_FALSE(streams.empty()) << "ffprobe refused the file";
    EXPECT_EQ(streams["0.codec_type"], "audio");
    const kw::exporttest::TRunResult duration =
        kw::exporttest::RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 " + kw::exporttest::Quote(target));
    ASSERT_EQ(duration.Status, 0);
    EXPECT_NEAR(std::stod(duration.Output), 10.0, 1.0);
}

// ---------------------------------------------------------------- the demo site's masked camera

// "Gate" of the demo site (own MJPEG 640 x 480, its top left quarter a zone only "demo" sees
// through) exported to AVI through the object model: the guard's records hold pictures whose zone
// is black, the demo user's the recorded pictures.
class SDKExportMaskedCamera : public ::testing::Test {
protected:
    struct TDemoRecordingSite : TSDKTestSite {
        TDemoRecordingSite() : TSDKTestSite(TKWTestSiteDescription::Default()) {}
        kw::testing::TKWTestMediaStore Media{Description};
        const DATE RecordStart = EncodeDateTime(2024, 3, 5, 14, 0, 0, 0);
        kw::testing::TKWTestSitePlayback Recorder{Site, Media, LocalDateTimeToUTCTime(RecordStart),
                                                  LocalDateTimeToUTCTime(RecordStart + 120 * cSecond)};
    };
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(Folder, ignored);
    }
    // The luma of every record's picture, decoded by FFmpeg's MJPEG decoder.
    std::vector<std::vector<uint8_t>> ExportedLuma(const std::string& ALogin) {
        std::vector<std::vector<uint8_t>> out;
        ComPtr<ISiteConnection2> connection = Site.Connect(ALogin, ALogin + "-password");
        if (!connection) return out;
        auto manager = Get<IExportManager2>([&](auto** v) { return connection->get_ExportManager(v); });
        auto videoManager = Get<IVideoSourceManager>([&](auto** v) { return connection->get_VideoSourceManager(v); });
        auto sources = Get<IVideoSources>([&](auto** v) { return videoManager->get_VideoSources(v); });
        const GUID id = Site.Description.Devices[1].Cameras[1].ID;
        ComPtr<IVideoSource> gate = Get<IVideoSource>([&](auto** v) { return sources->get_VideoSourceByID(&id, v); });
        EXPECT_EQ(manager->AddVideoSource(gate.Get()), S_OK);
        const std::string target = (Folder / (ALogin + ".avi")).string();
        const TBStr name(target);
        ExportManagerResultEnum result = ExportManagerResultEnum::emrFail;
        EXPECT_EQ(manager->ExportToAviFile(Site.RecordStart + 10 * cSecond, Site.RecordStart + 13 * cSecond, name.Get(),
                                           &result),
                  S_OK);
        EXPECT_EQ(result, ExportManagerResultEnum::emrSuccess);
        connection->Disconnect();
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
        AVPacket* packet = av_packet_alloc();
        AVFrame* picture = av_frame_alloc();
        for (auto& p : kw::exporttest::ReadFile(target).Packets) {
            if (p.Stream != 0 || p.Data.size() <= 8) continue;
            IKWDataPtr r = CreateKWDataFromBytes(std::vector<uint8_t>(p.Data.begin() + 8, p.Data.end()));
            if (!r->Exists("Frame")) continue;  // a time sample
            const IKWMemPtr block = r->ReadKWMem("Frame");
            int32_t w = 0, h = 0, kind = 0, size = 0;
            TKWVideoFormat format = vfNone;
            bool key = false;
            const void* payload = nullptr;
            GetFrameInfo(block->GetBytePtr(), int32_t(block->GetSize()), w, h, format, kind, key, payload, size);
            AVCodecContext* ctx = avcodec_alloc_context3(codec);
            if (payload && avcodec_open2(ctx, codec, nullptr) == 0 && av_new_packet(packet, size) == 0) {
                std::memcpy(packet->data, payload, size_t(size));
                if (avcodec_send_packet(ctx, packet) == 0 && avcodec_receive_frame(ctx, picture) == 0) {
                    std::vector<uint8_t> luma(size_t(picture->width) * picture->height);
                    for (int y = 0; y < picture->height; ++y)
                        std::memcpy(luma.data() + size_t(y) * picture->width, picture->data[0] + y * picture->linesize[0],
                                    size_t(picture->width));
                    if (picture->width == 640) out.push_back(std::move(luma));
                    av_frame_unref(picture);
                }
                av_packet_unref(packet);
            }
            avcodec_free_context(&ctx);
        }
        av_frame_free(&picture);
        av_packet_free(&packet);
        return out;
    }
    // Pixels inside the zone (less a margin for the JPEG blocks at its edge) that are not black.
    static int LitInsideZone(const std::vector<uint8_t>& ALuma) {
        int lit = 0;
        for (int y = 0; y < 240 - 8; ++y)
            for (int x = 0; x < 320 - 8; ++x) lit += ALuma[size_t(y) * 640 + x] > 20;
        return lit;
    }

    TDemoRecordingSite Site;
    fs::path Folder = fs::temp_directory_path() / ("sdkexport-" + TGUID::NewGuid().ToString());
};

TEST_F(SDKExportMaskedCamera, AGuardsAviHoldsTheZoneBlackTheDemoUsersTheRecording) {
    const auto guard = ExportedLuma("guard"), demo = ExportedLuma("demo");
    ASSERT_EQ(guard.size(), demo.size());
    ASSERT_GE(guard.size(), 25u);  // three seconds at 10 frames a second
    for (size_t i = 0; i < guard.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(LitInsideZone(guard[i]), 0);
        EXPECT_GT(LitInsideZone(demo[i]), 1000);
        // Outside the zone both show the recording (one JPEG generation apart).
        int64_t diff = 0;
        for (int y = 248; y < 480; ++y)
            for (int x = 0; x < 640; ++x) diff += std::abs(int(guard[i][size_t(y) * 640 + x]) - int(demo[i][size_t(y) * 640 + x]));
        EXPECT_LT(double(diff) / (232.0 * 640), 2.0);
    }
}

}  // namespace
}  // namespace kw::sdk
