// The viewer program against the simulated site program, both as separate processes, as a user
// runs them: every camera delivers frames, every picture decodes (with libavcodec's PNG
// decoder) into the camera's size and shows the burnt-in frame number and loop time of one and
// the same frame, and a site that goes away is reported and ends the viewer, or is reconnected
// when it comes back.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ViewerColors.h"
#include "tools/test-site/KWTestMediaLoop.h"
#include "tools/test-site/KWTestSceneObjects.h"
#include "tools/test-site/KWTestServiceLifetime.h"
#include "tools/test-site/KWTestSite.h"
#include "tools/test-site/KWTestSiteAlarms.h"
#include "tools/test-site/KWTestSiteAnalytics.h"
#include "tools/test-site/KWTestSiteDescription.h"
#include "tools/test-site/KWTestSiteEventHistory.h"
#include "tools/test-site/KWTestSiteJson.h"
#include "tools/test-site/KWTestStreamSource.h"

extern "C" {
#include <libavcodec/avcodec.h>
}
#include <zlib.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kw::testing::TKWTestBurnIn;
using kw::testing::TKWTestSiteDescription;

// A child process whose standard output and error come through one pipe.
class TChild {
public:
    TChild(const std::vector<std::string>& AArgs, const std::vector<std::string>& AEnvironment = {}) {
        int ends[2];
        if (pipe(ends) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, ends[0]);
        posix_spawn_file_actions_addclose(&actions, ends[1]);
        // Never a terminal: a program that would ask for a password says it has none instead.
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        // AEnvironment's entries replace the inherited ones of their names; a bare name unsets it.
        std::vector<std::string> environment, names;
        for (const std::string& e : AEnvironment) {
            names.push_back(e.substr(0, e.find('=')) + "=");
            if (e.find('=') != std::string::npos) environment.push_back(e);
        }
        environment.push_back("LSAN_OPTIONS=suppressions=" KW_VIEWER_LSAN_SUPPRESSIONS);
        for (char** e = environ; *e; ++e)
            if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return std::strncmp(*e, n.c_str(), n.size()) == 0; }))
                environment.emplace_back(*e);  // else the first of a name counts
        std::vector<std::string> args = AArgs;
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        const int r = posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(ends[1]);
        FOut = ends[0];
        if (r != 0) throw std::runtime_error("cannot start " + AArgs[0]);
    }
    ~TChild() {
        if (FPid > 0) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
        close(FOut);
    }

    // Reads until the output satisfies ADone, the output ends or the time-out passes; true when
    // it is satisfied.
    bool WaitUntil(const std::function<bool(const std::string&)>& ADone, std::chrono::seconds ATimeout) {
        const auto deadline = std::chrono::steady_clock::now() + ATimeout;
        while (!ADone(FOutput)) {
            if (std::chrono::steady_clock::now() > deadline || !ReadSome(200)) return false;
        }
        return true;
    }
    // Reads until the output holds AText (see WaitUntil).
    bool WaitFor(const std::string& AText, std::chrono::seconds ATimeout = 60s) {
        return WaitUntil([&](const std::string& AOutput) { return AOutput.find(AText) != std::string::npos; }, ATimeout);
    }
    // The exit code, or -1 when the process has not ended within the time-out.
    int Wait(std::chrono::seconds ATimeout) {
        const auto deadline = std::chrono::steady_clock::now() + ATimeout;
        while (ReadSome(200) && std::chrono::steady_clock::now() < deadline) {
        }
        int status = 0;
        while (waitpid(FPid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) return -1;
            std::this_thread::sleep_for(50ms);
        }
        FPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Sends ASignal (SIGSTOP freezes the process with its sockets open, SIGCONT thaws it).
    void Signal(int ASignal) { kill(FPid, ASignal); }
    void Kill() {
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
        FPid = -1;
    }
    const std::string& Output() const { return FOutput; }
    pid_t Pid() const { return FPid; }

private:
    // False at the end of the output.
    bool ReadSome(int AMilliseconds) {
        pollfd p{FOut, POLLIN, 0};
        if (poll(&p, 1, AMilliseconds) <= 0) return true;
        char buffer[4096];
        const ssize_t n = read(FOut, buffer, sizeof buffer);
        if (n <= 0) return false;
        FOutput.append(buffer, size_t(n));
        return true;
    }

    pid_t FPid = -1;
    int FOut = -1;
    std::string FOutput;
};

const std::string cViewer = KW_VIEWER_PATH;
const std::string cSiteExample = KW_EXAMPLE_SITE_PATH;
const std::string cDataTreeExample = KW_EXAMPLE_DATATREE_PATH;
const std::string cSite = KW_TEST_SITE_PATH;

// A small site for the tests that start kw-test-site themselves: the demo site's shape (two
// servers, four cameras of the four kinds, one of them pan-tilt-zoom) with small pictures and
// short loops, which a debug build makes quickly also under load; the user "guard" may watch
// live video but neither play back nor export recordings; the user "steerer" may watch, play
// back and export, receive the events, and steer the pan-tilt-zoom camera, but not set its presets; "blind" may do
// all but watch live video, "deaf" all but receive the alarm events. %PORT0% and
// %PORT1% are the servers' ports (0: a free one).
const char* const cSmallSite = R"({
  "SiteName": "Small site",
  "Servers": [{"Name": "Server 1", "Port": %PORT0%}, {"Name": "Server 2", "Port": %PORT1%}],
  "Roles": [
    {"Name": "Operators", "Rights": ["AllAccess"]},
    {"Name": "Guards", "Rights": ["AllAccess/CameraMgr/Access", "AllAccess/CameraMgr/View/Monitoring",
      "AllAccess/CameraMgr/View/Detectors", "AllAccess/CameraMgr/PTZ", "AllAccess/CameraMgr/Views",
      "AllAccess/DeviceMgr", "AllAccess/AudioMgr", "AllAccess/Alarm", "AllAccess/LPR", "AllAccess/SiteMgr",
      "AllAccess/Domain", "AllAccess/Security", "AllAccess/EventLog"]},
    {"Name": "Steerers", "Rights": ["AllAccess/CameraMgr/Access", "AllAccess/CameraMgr/View", "AllAccess/CameraMgr/Export",
      "AllAccess/CameraMgr/PTZ/Use/Manual", "AllAccess/Alarm/Detectors/View"]},
    {"Name": "Blind", "Rights": ["AllAccess/CameraMgr/Access", "AllAccess/CameraMgr/View/Playback",
      "AllAccess/CameraMgr/View/Detectors", "AllAccess/CameraMgr/Export", "AllAccess/CameraMgr/PTZ", "AllAccess/Alarm"]},
    {"Name": "Deaf", "Rights": ["AllAccess/CameraMgr", "AllAccess/Alarm/Partitions", "AllAccess/Alarm/Actions"]}
  ],
  "Users": [
    {"LoginName": "demo", "Password": "demo-password", "Role": "Operators"},
    {"LoginName": "guard", "Password": "guard-password", "Role": "Guards"},
    {"LoginName": "steerer", "Password": "steerer-password", "Role": "Steerers"},
    {"LoginName": "blind", "Password": "blind-password", "Role": "Blind"},
    {"LoginName": "deaf", "Password": "deaf-password", "Role": "Deaf"}
  ],
  "Devices": [
    {"Name": "Entrance encoder", "Server": 0,
     "Cameras": [
       {"Name": "Entrance", "Video": {"Width": 320, "Height": 240, "FrameRate": 25, "Codec": "H264", "GOP": 25, "LoopSeconds": 4}},
       {"Name": "Lobby", "PTZ": true, "Video": {"Width": 320, "Height": 240, "FrameRate": 25, "Codec": "H264", "GOP": 25, "LoopSeconds": 4}}
     ]},
    {"Name": "Yard encoder", "Server": 1,
     "Cameras": [
       {"Name": "Yard", "Video": {"Width": 320, "Height": 240, "FrameRate": 25, "Codec": "HEVC", "GOP": 25, "LoopSeconds": 4}},
       {"Name": "Gate", "Video": {"Width": 160, "Height": 128, "FrameRate": 10, "Codec": "KWMJPEG", "LoopSeconds": 4}}
     ]}
  ],
  "AlarmObjects": [{"Name": "Door forced", "Class": "Input"}]
})";

// A started kw-test-site serving the small site (or, with ADefaultSite, the site it serves
// without a description), and its servers' ports.
struct TSiteProcess {
    // Free ports (the site binds port 0 and says which it got), or the given ones: the ports of
    // a site that was stopped, to start it again where its clients look for it.
    explicit TSiteProcess(const fs::path& ADirectory, const std::vector<int>& APorts = {0, 0}, bool ADefaultSite = false)
        : Child(ADefaultSite ? TChild({cSite, "--port", "0"}, {"KW_DEBUG_OUTPUT=off"}) : Start(ADirectory, APorts)) {
        // Ready once every server listens: then it prints one "PORT" line for each. The bound
        // only keeps a site that hangs from holding the test; a slow one is waited for.
        const std::regex portLine(R"(PORT (\d+)\n)");
        const auto ports = [&](const std::string& AOutput) {
            Ports.clear();
            for (auto it = std::sregex_iterator(AOutput.begin(), AOutput.end(), portLine); it != std::sregex_iterator(); ++it)
                Ports.push_back(std::stoi((*it)[1]));
            return Ports.size() >= APorts.size();
        };
        Child.WaitUntil(ports, 240s);
        Port = Ports.empty() ? 0 : Ports[0];
    }
    bool Ready() const { return Ports.size() == 2; }
    static TChild Start(const fs::path& ADirectory, const std::vector<int>& APorts) {
        std::string json = cSmallSite;
        for (size_t i = 0; i < APorts.size(); ++i)
            json = std::regex_replace(json, std::regex("%PORT" + std::to_string(i) + "%"), std::to_string(APorts[i]));
        const fs::path file = ADirectory / "site.json";
        std::ofstream(file) << json;
        return TChild({cSite, "--site", file.string()}, {"KW_DEBUG_OUTPUT=off"});
    }
    TChild Child;
    std::vector<int> Ports;
    int Port = 0;
};

// A site served from this process whose live frames are changed on their way out, as a faulty
// or hostile server would send them: ATamper gets each frame (the custom-format wrapper and its
// payload) of the camera it names. Live video and the site's lists only; one server.
class TTamperedSite {
public:
    using TTamper = std::function<void(const std::string& ACamera, std::vector<uint8_t>& AFrame)>;

    TTamperedSite(const char* AJson, TTamper ATamper)
        : FDescription(TKWTestSiteDescription::FromTree(kw::testing::JsonToKWData(AJson), "tampered site")),
          FSite(FDescription, kw::testing::TKWTestSite::TOptions{"127.0.0.1", 0}),
          FAlarms(FSite),
          FMedia(FDescription),
          FTamper(std::move(ATamper)) {
        using kw::testing::TKWTestServiceLifetime;
        TKWTestSiteServer& server = *FSite.Server(0);
        TKWTestServiceLifetime::Serve(server, FLifetime, "VideoMonitoringManager", "StartVideoMonitoringTCP",
                                      [this](const kw::IKWRequestPtr&, const kw::IKWDataPtr& AData) { return Start(AData); });
        TKWTestServiceLifetime::Serve(server, FLifetime, "VideoMonitoringManager", "StopVideoMonitoringTCP",
                                      [this](const kw::IKWRequestPtr&, const kw::IKWDataPtr& AData) {
                                          std::unique_ptr<kw::testing::TKWTestStreamSource> source;
                                          {
                                              std::lock_guard lock(FLock);
                                              source = std::move(FStreams[AData->ReadGUID("StreamID", kw::TGUID{})]);
                                          }
                                          return kw::CreateKWData();
                                      });
        for (const char* procedure : {"SetMotionInfo", "ReportCamerasResolutionAndBandwidth", "LogEvent"})
            TKWTestServiceLifetime::Serve(server, FLifetime, "VideoMonitoringManager", procedure,
                                          [](const kw::IKWRequestPtr&, const kw::IKWDataPtr&) { return kw::CreateKWData(); });
    }
    ~TTamperedSite() {
        FLifetime->End();
        std::map<kw::TGUID, std::unique_ptr<kw::testing::TKWTestStreamSource>> streams;
        std::lock_guard lock(FLock);
        streams.swap(FStreams);
    }
    int Port() { return FSite.Address(0).TCPPort; }

private:
    using TKWTestSiteServer = kw::testing::TKWTestSiteServer;

    kw::IKWDataPtr Start(const kw::IKWDataPtr& AData) {
        const kw::TGUID streamID = AData->ReadGUID("StreamID", kw::TGUID{}), cameraID = AData->ReadGUID("CameraID", kw::TGUID{});
        const kw::testing::TKWTestCamera* camera = FDescription.FindCamera(cameraID);
        std::shared_ptr<const kw::testing::TKWTestMediaLoop> loop = FMedia.Loop(cameraID);
        if (!camera || !loop) throw kw::Exception("unknown camera");
        auto fill = kw::testing::LiveFill(loop, FSite.SiteID(), cameraID);
        auto source = std::make_unique<kw::testing::TKWTestStreamSource>(
            *FSite.Server(0), "Video",
            [this, fill, name = camera->Name](const kw::TGUID& AStream, int32_t ASequence, const kw::IKWDataPtr& ARecord) {
                fill(AStream, ASequence, ARecord);
                std::vector<uint8_t> frame = ARecord->ReadRawData("Frame");
                FTamper(name, frame);
                ARecord->WriteRawData("Frame", frame);
            });
        source->SetQueued(true);
        source->Start({streamID}, loop->Source().FrameRate, -1);
        std::lock_guard lock(FLock);
        FStreams[streamID] = std::move(source);
        return kw::CreateKWData();
    }

    TKWTestSiteDescription FDescription;
    kw::testing::TKWTestSite FSite;
    kw::testing::TKWTestSiteAlarms FAlarms;
    kw::testing::TKWTestMediaStore FMedia;
    TTamper FTamper;
    std::shared_ptr<kw::testing::TKWTestServiceLifetime> FLifetime = std::make_shared<kw::testing::TKWTestServiceLifetime>();
    std::mutex FLock;
    std::map<kw::TGUID, std::unique_ptr<kw::testing::TKWTestStreamSource>> FStreams;
};

// A directory of its own for each test, removed afterwards.
struct TTempDir {
    TTempDir() {
        char name[] = "/tmp/kw-viewer-test-XXXXXX";
        Path = mkdtemp(name);
    }
    ~TTempDir() {
        std::error_code ignored;
        fs::remove_all(Path, ignored);
    }
    fs::path Path;
};

struct TPicture {
    int Width = 0, Height = 0;
    std::vector<uint8_t> Rgb;
};

// Decodes a PNG file with libavcodec.
TPicture DecodePng(const fs::path& AFile) {
    std::ifstream in(AFile, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    TPicture picture;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PNG);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    if (avcodec_open2(c, codec, nullptr) == 0 && !data.empty() && av_new_packet(packet, int(data.size())) == 0) {
        std::memcpy(packet->data, data.data(), data.size());
        if (avcodec_send_packet(c, packet) == 0 && avcodec_receive_frame(c, frame) == 0 &&
            frame->format == AV_PIX_FMT_RGB24) {
            picture.Width = frame->width;
            picture.Height = frame->height;
            for (int y = 0; y < frame->height; ++y)
                picture.Rgb.insert(picture.Rgb.end(), frame->data[0] + ptrdiff_t(y) * frame->linesize[0],
                                   frame->data[0] + ptrdiff_t(y) * frame->linesize[0] + frame->width * 3);
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&c);
    return picture;
}

// The burnt-in number of a row, read from the green samples at the centres of its cells.
int32_t ReadBurnIn(const TPicture& APicture, const TKWTestBurnIn& ABurn, int32_t ARow, int32_t ABits) {
    int32_t value = 0;
    for (int32_t i = 0; i < ABits; ++i) {
        const size_t at = (size_t(ABurn.Y(ARow)) * size_t(APicture.Width) + size_t(ABurn.X(i))) * 3 + 1;
        value = value << 1 | (APicture.Rgb[at] > 128 ? 1 : 0);
    }
    return value;
}

// The colours the viewer gives the displays (RGB; they are opaque): the objects' frames, the
// tripwire, and an alarmed object or a crossed tripwire. None of them is a colour of the site's
// bars, over which the displays' own colours were lost.
constexpr uint32_t cObjectRgb = viewer::cObjectColor & 0xFFFFFF, cLineRgb = viewer::cLineColor & 0xFFFFFF,
                   cAlarmRgb = viewer::cAlarmColor & 0xFFFFFF;

bool PixelIs(const TPicture& APicture, int32_t AX, int32_t AY, uint32_t ARgb) {
    if (AX < 0 || AY < 0 || AX >= APicture.Width || AY >= APicture.Height) return false;
    const uint8_t* p = &APicture.Rgb[(size_t(AY) * size_t(APicture.Width) + size_t(AX)) * 3];
    return p[0] == (ARgb >> 16 & 0xFF) && p[1] == (ARgb >> 8 & 0xFF) && p[2] == (ARgb & 0xFF);
}

// A pixel of the tripwire's line: drawn opaque in the viewer's line colour, or its alarm colour
// where an object crossed it.
bool WirePixel(const TPicture& APicture, int32_t AX, int32_t AY) {
    return PixelIs(APicture, AX, AY, cLineRgb) || PixelIs(APicture, AX, AY, cAlarmRgb);
}

// The rows of the tripwire away from its ends and how many of them show the line. The frames and
// labels of the objects the line judges are drawn after it and may cover it, so rows where a
// shape (in the frame the picture shows) lies on the line or just left of it are left out.
struct TLineRows {
    int32_t Rows = 0, OnLine = 0;
};
TLineRows FindLine(const TPicture& APicture, const kw::testing::TKWTestScene& AScene, int32_t AFrame) {
    TLineRows result;
    const int32_t x0 = AScene.LineFrom().X - 4, x1 = AScene.LineFrom().X + 4;
    const auto objects = AScene.Objects(AFrame);
    for (int32_t y = AScene.LineFrom().Y + 4; y < AScene.LineTo().Y - 4; ++y) {
        if (std::any_of(objects.begin(), objects.end(), [&](const kw::testing::TKWTestSceneObject& o) {
                return y >= o.Box.Y && y < o.Box.Y + o.Box.Height && x0 - 12 < o.Box.X + o.Box.Width && o.Box.X <= x1;
            }))
            continue;
        ++result.Rows;
        bool found = false;
        for (int32_t x = x0; x <= x1 && !found; ++x) found = WirePixel(APicture, x, y);
        result.OnLine += found;
    }
    return result;
}

// A box the picture shows, from its corner brackets; X1, Y1 exclusive.
struct TDrawnBox {
    int32_t X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
};

// A pixel of the figures' boxes as the line display, the top layer, frames the tracker's objects it
// judges (none alarmed): the viewer's object colour exactly, drawn opaque over the tracker's own
// frames (of the same colour). The pictures' own colours differ from it, which no bracket of
// coding noise makes.
bool BoxPixel(const TPicture& APicture, int32_t AX, int32_t AY) { return PixelIs(APicture, AX, AY, cObjectRgb); }

// The boxes drawn in the picture. Each corner bracket is a patch of BoxPixel pixels whose outer
// corner lies at a corner of the patch's extent and that leaves the opposite corner empty: a box is
// the top-left bracket with the nearest top-right one on its row and bottom-left one in its column.
// A box too small for four separate brackets is one patch.
std::vector<TDrawnBox> DrawnBoxes(const TPicture& APicture) {
    const int32_t w = APicture.Width, h = APicture.Height;
    std::vector<uint8_t> seen(size_t(w) * size_t(h), 0);
    struct TPatch {
        TDrawnBox Extent;
        bool TL, TR, BL, BR;
    };
    std::vector<TPatch> patches;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            if (seen[size_t(y) * size_t(w) + size_t(x)] || !BoxPixel(APicture, x, y)) continue;
            TDrawnBox e{x, y, x + 1, y + 1};
            int32_t count = 0;
            std::vector<std::pair<int32_t, int32_t>> stack{{x, y}};
            seen[size_t(y) * size_t(w) + size_t(x)] = 1;
            while (!stack.empty()) {
                const auto [px, py] = stack.back();
                stack.pop_back();
                ++count;
                e = {std::min(e.X0, px), std::min(e.Y0, py), std::max(e.X1, px + 1), std::max(e.Y1, py + 1)};
                for (int32_t dy = -1; dy <= 1; ++dy)
                    for (int32_t dx = -1; dx <= 1; ++dx) {
                        const int32_t nx = px + dx, ny = py + dy;
                        if (!BoxPixel(APicture, nx, ny) || seen[size_t(ny) * size_t(w) + size_t(nx)]) continue;
                        seen[size_t(ny) * size_t(w) + size_t(nx)] = 1;
                        stack.push_back({nx, ny});
                    }
            }
            if (count < 6) continue;
            // A bracket leaves the corner of its extent opposite its own corner empty (its own
            // may be rounded off).
            auto empty = [&](int32_t cx, int32_t cy, int32_t sx, int32_t sy) {
                for (int32_t dy = 0; dy < 2; ++dy)
                    for (int32_t dx = 0; dx < 2; ++dx)
                        if (BoxPixel(APicture, cx + sx * dx, cy + sy * dy)) return false;
                return true;
            };
            patches.push_back({e, empty(e.X1 - 1, e.Y1 - 1, -1, -1), empty(e.X0, e.Y1 - 1, 1, -1),
                               empty(e.X1 - 1, e.Y0, -1, 1), empty(e.X0, e.Y0, 1, 1)});
        }
    std::vector<TDrawnBox> boxes;
    for (const TPatch& p : patches) {
        if (!p.TL && !p.TR && !p.BL && !p.BR) {
            boxes.push_back(p.Extent);
            continue;
        }
        if (!p.TL || p.TR || p.BL) continue;
        const TPatch *right = nullptr, *below = nullptr;
        for (const TPatch& q : patches) {
            if (q.TR && !q.TL && std::abs(q.Extent.Y0 - p.Extent.Y0) <= 1 && q.Extent.X0 > p.Extent.X0 &&
                (!right || q.Extent.X0 < right->Extent.X0))
                right = &q;
            if (q.BL && !q.TL && std::abs(q.Extent.X0 - p.Extent.X0) <= 1 && q.Extent.Y0 > p.Extent.Y0 &&
                (!below || q.Extent.Y0 < below->Extent.Y0))
                below = &q;
        }
        if (right && below) boxes.push_back({p.Extent.X0, p.Extent.Y0, right->Extent.X1, below->Extent.Y1});
    }
    return boxes;
}

double IntersectionOverUnion(const TDrawnBox& A, const kw::testing::TKWTestBox& B) {
    const int64_t w = std::min(A.X1, B.X + B.Width) - std::max(A.X0, B.X),
                  h = std::min(A.Y1, B.Y + B.Height) - std::max(A.Y0, B.Y);
    if (w <= 0 || h <= 0) return 0;
    const int64_t both = w * h, a = int64_t(A.X1 - A.X0) * (A.Y1 - A.Y0), b = int64_t(B.Width) * B.Height;
    return double(both) / double(a + b - both);
}

// A figure of the tracker's record of a frame: its box in pixels of the picture (the record's
// coordinates are 16384 to the picture's width on both axes) and whether it is a confirmed object.
struct TRecordFigure {
    TDrawnBox Box;
    bool Tracked = false;
    int64_t Id = -1;
};

// What a loop of AVideo is made of (all the site's store tells its loops apart by), for the
// caches below; and a camera showing it, whose analytics are the site's for it.
std::string SourceKey(const kw::testing::TKWTestVideoSource& AVideo) {
    std::string key = std::to_string(AVideo.Width) + "x" + std::to_string(AVideo.Height) + "@" +
                      std::to_string(AVideo.FrameRate) + "/" + std::to_string(AVideo.LoopSeconds) + " GOP " +
                      std::to_string(AVideo.GOP) + " B " + std::to_string(AVideo.BFrames) + " " + AVideo.Codec + " " +
                      AVideo.Profile + " " + AVideo.Pattern;
    for (const std::string& plate : AVideo.Plates) key += "|" + plate;
    return key;
}
std::vector<kw::testing::TKWTestAnalyticsDetector> SourceDetectors(const kw::testing::TKWTestVideoSource& AVideo) {
    kw::testing::TKWTestCamera camera;
    camera.ID = kw::TGUID::NewGuid();
    camera.Video = AVideo;
    return kw::testing::TestAnalyticsDetectors(camera);
}

// The site's tracker run over the loop of AVideo in this process, as the site runs it on its own
// (the loop and its kept pass come out the same from the same source), once for each source.
const kw::testing::TKWTestMediaLoop& AnalysedLoop(const kw::testing::TKWTestVideoSource& AVideo) {
    static std::map<std::string, std::shared_ptr<const kw::testing::TKWTestMediaLoop>> loops;
    auto& loop = loops[SourceKey(AVideo)];
    if (!loop) loop = kw::testing::TKWTestMediaLoop::Generate(AVideo, SourceDetectors(AVideo));
    return *loop;
}

// The figures of a frame's motion infos, AWidth pixels across.
std::vector<TRecordFigure> FiguresOf(const kw::IKWDataPtr& AInfos, int32_t AWidth) {
    std::vector<TRecordFigure> result;
    const kw::IKWDataPtr figures =
        AInfos->ReadKWData("{9382B5E9-7672-4720-A4C9-27ECE8992E27}")->ReadKWData("Data")->ReadKWData("Figures");
    for (int32_t k = 0; k < figures->GetCount(); ++k) {
        const kw::IKWDataPtr f = figures->ReadKWData(k);
        const kw::IKWDataPtr box = f->ReadKWData("BoundingBox");
        const auto px = [&](const char* AName) { return box->ReadInteger(AName, 0) * AWidth / 16384; };
        result.push_back(
            {{px("X1"), px("Y1"), px("X2"), px("Y2")}, f->ReadBoolean("Tracked", false), f->ReadInt64("Id", -1)});
    }
    return result;
}

std::vector<TRecordFigure> RecordFigures(const kw::testing::TKWTestMediaLoop& ALoop, int32_t AFrame) {
    return FiguresOf(ALoop.Analytics()->MotionInfos(AFrame), ALoop.Source().Width);
}

// One pass of the site's analytics over a loop, as a live stream carries its records. The site's
// store makes a camera's loop with a first pass of its own, from the key frame the camera shows
// as the making starts to the end of the camera's next pass, and the kept pass after it; the
// tracker's history differs between the two, and so may a frame's record.
struct TAnalyticsPass {
    const kw::testing::TKWTestMediaLoop* Loop;  // of the caches below, which last as long as the process
    int64_t Number = -1;  // in a first pass: the camera's number of the frame checked; -1: the kept pass
    // The record of the frame AAfter frames after the one checked (frame AFrame of the loop).
    std::vector<TRecordFigure> Record(int32_t AFrame, int32_t AAfter) const {
        const int64_t n = Number + AAfter;
        const auto& analytics = Loop->Analytics();
        return FiguresOf(Number >= 0 && Loop->InFirstPass(n)
                             ? analytics->FirstPassMotionInfos(n - Loop->FirstPass().From)
                             : analytics->MotionInfos(AFrame + AAfter),
                         Loop->Source().Width);
    }
};

// The loops of AVideo with every first pass the site may have made (one from each key frame but
// the first, whose first pass is the kept pass), made side by side once for each source.
const std::vector<std::shared_ptr<const kw::testing::TKWTestMediaLoop>>& FirstPassLoops(
    const kw::testing::TKWTestVideoSource& AVideo) {
    static std::map<std::string, std::vector<std::shared_ptr<const kw::testing::TKWTestMediaLoop>>> loops;
    auto& made = loops[SourceKey(AVideo)];
    if (made.empty()) {
        const auto detectors = SourceDetectors(AVideo);
        const int32_t count = AVideo.FrameRate * AVideo.LoopSeconds, gop = std::max(1, AVideo.GOP);
        std::vector<std::future<std::shared_ptr<const kw::testing::TKWTestMediaLoop>>> making;
        for (int32_t shown = gop; shown < count; shown += gop)
            making.push_back(std::async(std::launch::async, [&, shown] {
                return kw::testing::TKWTestMediaLoop::Generate(AVideo, detectors, {}, shown);
            }));
        for (auto& m : making) made.push_back(m.get());
    }
    return made;
}

// Whether a box drawn is a figure's (the bracket lines lie on the box's edges, a pixel either side
// of the record's rounding); whether the boxes drawn are ARecord's figures, all of them.
bool DrawnAs(const TDrawnBox& ABox, const TRecordFigure& AFigure) {
    return std::abs(AFigure.Box.X0 - ABox.X0) <= 2 && std::abs(AFigure.Box.Y0 - ABox.Y0) <= 2 &&
           std::abs(AFigure.Box.X1 - ABox.X1) <= 2 && std::abs(AFigure.Box.Y1 - ABox.Y1) <= 2;
}
bool DrawnRecord(const std::vector<TDrawnBox>& ABoxes, const std::vector<TRecordFigure>& ARecord) {
    return std::all_of(ABoxes.begin(), ABoxes.end(),
                       [&](const TDrawnBox& b) {
                           return std::any_of(ARecord.begin(), ARecord.end(),
                                              [&](const TRecordFigure& r) { return DrawnAs(b, r); });
                       }) &&
           std::all_of(ARecord.begin(), ARecord.end(), [&](const TRecordFigure& r) {
               return std::any_of(ABoxes.begin(), ABoxes.end(), [&](const TDrawnBox& b) { return DrawnAs(b, r); });
           });
}

// The pass whose record of frame AFrame the boxes show: the kept pass's, or else a first pass's
// (a live picture from early in a camera's stream); the kept pass when none is, for the failures.
TAnalyticsPass PassDrawn(const std::vector<TDrawnBox>& ABoxes, const kw::testing::TKWTestVideoSource& AVideo,
                         int32_t AFrame, bool AFirstPasses) {
    const kw::testing::TKWTestMediaLoop& kept = AnalysedLoop(AVideo);
    const TAnalyticsPass keptPass{&kept, -1};
    if (!AFirstPasses || DrawnRecord(ABoxes, keptPass.Record(AFrame, 0))) return keptPass;
    const int32_t count = kept.FrameCount();
    for (const auto& loop : FirstPassLoops(AVideo))
        // The frame in the pass's first loop, or in the camera's next one.
        for (const int64_t n : {int64_t{AFrame}, int64_t{count} + AFrame})
            if (loop->InFirstPass(n) && DrawnRecord(ABoxes, TAnalyticsPass{loop.get(), n}.Record(AFrame, 0)))
                return {loop.get(), n};
    return keptPass;
}

// The boxes drawn on frame AFrame of AVideo's loop against the frame's record and shapes (see
// CheckAnalyticsPicture). AFirstPasses: the picture is live, and the record may be a first pass's.
void CheckDrawnBoxes(const std::vector<TDrawnBox>& ABoxes, const kw::testing::TKWTestVideoSource& AVideo,
                     int32_t AFrame, bool AFirstPasses) {
    const kw::testing::TKWTestScene scene = kw::testing::TKWTestScene::ForSource(AVideo);
    ASSERT_TRUE(AnalysedLoop(AVideo).Analytics());
    const TAnalyticsPass pass = PassDrawn(ABoxes, AVideo, AFrame, AFirstPasses);
    const std::vector<TRecordFigure> record = pass.Record(AFrame, 0);
    const int32_t recordAge = (AVideo.FrameRate + 6) / 7 - 1;
    const auto objects = scene.Objects(AFrame);
    const auto text = [](const TDrawnBox& b) {
        return std::to_string(b.X0) + "," + std::to_string(b.Y0) + " " + std::to_string(b.X1 - b.X0) + "x" +
               std::to_string(b.Y1 - b.Y0);
    };
    std::string recordText;
    for (const TRecordFigure& r : record) recordText += " " + text(r.Box) + (r.Tracked ? "" : " (candidate)");
    std::vector<bool> boxed(objects.size(), false), drawn(record.size(), false);
    for (const TDrawnBox& b : ABoxes) {
        const auto figure =
            std::find_if(record.begin(), record.end(), [&](const TRecordFigure& r) { return DrawnAs(b, r); });
        if (figure == record.end()) {
            ADD_FAILURE() << "frame " << AFrame << ": box " << text(b) << " is no figure of the record:" << recordText;
            continue;
        }
        drawn[size_t(figure - record.begin())] = true;
        double best = 0;
        size_t shape = 0;
        int32_t at = AFrame;
        for (int32_t f = AFrame; f >= AFrame - recordAge; --f) {
            const auto then = scene.Objects(f);
            for (size_t k = 0; k < then.size(); ++k)
                if (const double v = IntersectionOverUnion(b, then[k].Box); v > best) best = v, shape = k, at = f;
        }
        const kw::testing::TKWTestBox s = scene.Objects(at)[shape].Box;
        const std::string against = "frame " + std::to_string(AFrame) + ": box " + text(b) + " against shape " +
                                    std::to_string(shape) + " at " + std::to_string(s.X) + "," + std::to_string(s.Y) +
                                    " " + std::to_string(s.Width) + "x" + std::to_string(s.Height) + " (frame " +
                                    std::to_string(at) + ")";
        // A candidate the tracker has not confirmed (the displays draw those too) covers part of
        // a moving shape.
        if (!figure->Tracked) {
            EXPECT_GT(best, 0) << against << ", a candidate";
            continue;
        }
        // A figure whose shape has come to rest loses the blocks that no longer move with it
        // when the tracker recalculates it, and ends once it has none: in its last steps its box
        // may shrink to part of the shape.
        const kw::testing::TKWTestSceneObject& o = objects[shape];
        const bool resting =
            o.Role == kw::testing::TKWTestSceneRole::Stops && scene.Objects(AFrame - 1)[shape].Box == o.Box;
        const std::vector<TRecordFigure> later = pass.Record(AFrame, recordAge + 1);
        const bool ends =
            std::none_of(later.begin(), later.end(), [&](const TRecordFigure& r) { return r.Id == figure->Id; });
        if (resting && ends) {
            const int32_t block = 16;
            EXPECT_TRUE(b.X0 >= o.Box.X - block && b.Y0 >= o.Box.Y - block && b.X1 <= o.Box.X + o.Box.Width + block &&
                        b.Y1 <= o.Box.Y + o.Box.Height + block && best > 0)
                << against << ", at rest in its figure's last step";
            continue;
        }
        EXPECT_GE(best, 0.5) << against;
        if (best >= 0.5) boxed[shape] = true;
    }
    // And every figure of the record is drawn.
    for (size_t k = 0; k < record.size(); ++k)
        EXPECT_TRUE(drawn[k]) << "frame " << AFrame << ": figure " << text(record[k].Box) << " is not drawn";
    for (size_t k = 0; k < objects.size(); ++k) {
        if (objects[k].Role == kw::testing::TKWTestSceneRole::Stops) continue;
        EXPECT_TRUE(boxed[k]) << "frame " << AFrame << ", shape " << k << " of " << ABoxes.size() << " boxes";
    }
    std::string drawnText;
    for (const TDrawnBox& b : ABoxes) drawnText += " " + text(b);
    const std::string of = pass.Number < 0 ? "the kept pass"
                                           : "the first pass from the camera's frame " +
                                                 std::to_string(pass.Loop->FirstPass().From) + ", at its frame " +
                                                 std::to_string(pass.Number);
    std::printf("%dx%d frame %d: boxes drawn%s; the record's (%s)%s\n", AVideo.Width, AVideo.Height, AFrame,
                drawnText.c_str(), of.c_str(), recordText.c_str());
}

// The analytics picture of an H.264 camera of the demo site against what its loop drew in the
// frame the picture shows (its burnt-in number): the tripwire where the scene's line is and
// nowhere else, the tracked boxes around the moving shapes and nowhere else. ALive: a live
// picture (a recording's frames carry the kept pass's records).
void CheckAnalyticsPicture(const TPicture& APicture, const kw::testing::TKWTestVideoSource& AVideo, bool ALive) {
    ASSERT_EQ(APicture.Width, AVideo.Width);
    ASSERT_EQ(APicture.Height, AVideo.Height);
    const TKWTestBurnIn burn = TKWTestBurnIn::ForSize(AVideo.Width, AVideo.Height);
    const int32_t frame = ReadBurnIn(APicture, burn, 0, TKWTestBurnIn::FrameBits);
    // the overlays leave the frame's own numbers readable: the picture is that frame's
    ASSERT_LT(frame, AVideo.FrameRate * AVideo.LoopSeconds);
    EXPECT_EQ(ReadBurnIn(APicture, burn, 1, TKWTestBurnIn::TimeBits), int64_t{frame} * 1000 / AVideo.FrameRate) << "frame " << frame;
    const kw::testing::TKWTestScene scene = kw::testing::TKWTestScene::ForSource(AVideo);
    // The line, away from its ends; and the rows below it down to the entering shape's row, which
    // no shape crosses.
    const TLineRows line = FindLine(APicture, scene, frame);
    int32_t offLine = 0, below = 0;
    std::string firstOffLine;  // where, and its colour, for a failure's message
    for (int32_t y = scene.LineTo().Y + 12; y < AVideo.Height * 47 / 100; ++y, ++below)
        for (int32_t x = scene.LineFrom().X - 4; x <= scene.LineFrom().X + 4; ++x)
            if (WirePixel(APicture, x, y) && offLine++ == 0) {
                const uint8_t* p = &APicture.Rgb[(size_t(y) * size_t(APicture.Width) + size_t(x)) * 3];
                firstOffLine = std::to_string(x) + "," + std::to_string(y) + " rgb " + std::to_string(p[0]) + " " +
                               std::to_string(p[1]) + " " + std::to_string(p[2]);
            }
    EXPECT_GE(line.OnLine, line.Rows * 9 / 10) << "frame " << frame;
    EXPECT_GT(below, 0);
    EXPECT_EQ(offLine, 0) << "frame " << frame << ", the first at " << firstOffLine;
    // After the tracker's first three seconds into the loop (it finds the shapes again after their
    // jump back to the starts, and drops the figures it followed before; the slow entering shape
    // is confirmed last, some two and a half seconds in), every drawn box is a figure of the
    // frame's record and covers a shape by at least half their union, and the two shapes that
    // move all through the loop have theirs. The tracker steps seven times a second, so the record
    // a frame carries is that of its own frame or of one of the three before it (at 25 frames a
    // second); the picture does not say which, so a box may match a shape at any of them.
    if (frame >= 3 * AVideo.FrameRate) CheckDrawnBoxes(DrawnBoxes(APicture), AVideo, frame, ALive);
}

// The seconds of the day of a printed clock time ("HH:MM:SS.mmm").
double SecondsOfDay(const std::string& AClock) {
    int h = 0, m = 0, sec = 0, ms = 0;
    if (std::sscanf(AClock.c_str(), "%d:%d:%d.%d", &h, &m, &sec, &ms) != 4) return -1;
    return h * 3600.0 + m * 60.0 + sec + ms / 1000.0;
}

// The tripwire crossings a run printed for a camera: the events' clock times.
std::vector<std::string> CrossingTimes(const std::string& AOutput, const std::string& ACamera) {
    std::vector<std::string> times;
    const std::regex crossing("\n  event (\\S+)  [^\n]*, from " + ACamera + ", \"[^\"\n]*: line crossed\"");
    for (auto it = std::sregex_iterator(AOutput.begin(), AOutput.end(), crossing); it != std::sregex_iterator(); ++it)
        times.push_back((*it)[1]);
    return times;
}

// Each printed crossing of the camera against the frame where the loop's crossing shape passes
// the line: the camera's clock (the live picture's frame AFrame, taken at the clock time
// AFrameClock) tells which frame the camera showed at the event's time, and that is within a
// second after the crossing. The frame's time is when the site sent it, up to a few frames after
// the camera's clock gave it, which makes an event seem that much earlier.
void CheckCrossingsAgainstTheClock(const std::string& AOutput, const std::string& ACamera, const kw::testing::TKWTestVideoSource& AVideo,
                                   int32_t AFrame, const std::string& AFrameClock) {
    const kw::testing::TKWTestScene scene = kw::testing::TKWTestScene::ForSource(AVideo);
    const int32_t loop = scene.Frames();
    int32_t crossing = -1;
    for (int32_t i = 0; i < loop && crossing < 0; ++i)
        for (const auto& o : scene.Objects(i))
            if (o.Role == kw::testing::TKWTestSceneRole::Crosses && o.Box.X + o.Box.Width / 2 >= scene.LineFrom().X) crossing = i;
    ASSERT_GT(crossing, 0);
    const std::vector<std::string> times = CrossingTimes(AOutput, ACamera);
    // The events are printed for longer than one pass of the loop.
    EXPECT_FALSE(times.empty()) << AOutput;
    for (const std::string& t : times) {
        double after = SecondsOfDay(t) - SecondsOfDay(AFrameClock);
        if (after < -43200) after += 86400;  // past midnight
        const int64_t shown = AFrame + std::llround(after * AVideo.FrameRate);
        int64_t lag = ((shown - crossing) % loop + loop) % loop;
        if (lag > loop / 2) lag -= loop;
        std::printf("%s: crossing printed at %s, %lld frames after the shape crossed\n", ACamera.c_str(), t.c_str(),
                    static_cast<long long>(lag));
        EXPECT_GE(lag, -AVideo.FrameRate / 4) << t;
        EXPECT_LE(lag, AVideo.FrameRate) << t;
    }
}

// Durations that keep a run short.
const std::vector<std::string> cShort = {"--live", "3", "--events", "3", "--playback", "2", "--export", "2"};

std::vector<std::string> ViewerArgs(const fs::path& AOut, std::vector<std::string> AMore = {}) {
    std::vector<std::string> args{cViewer, "--out", AOut.string()};
    args.insert(args.end(), cShort.begin(), cShort.end());
    args.insert(args.end(), AMore.begin(), AMore.end());
    return args;
}

// The viewer's runs wait for the site's cameras to start however long that takes (a debug site
// under load makes its videos slowly); this bound only keeps a hung run from holding the test.
constexpr auto cRunBound = 480s;

TEST(KWExampleViewerTest, EveryCameraDeliversAPictureThatShowsItsBurntInFrame) {
    TTempDir out;
    // The viewer starts the simulated site itself, found on PATH. The pictures go to a folder
    // named the long way round, which the viewer prints plainly.
    const char* inherited = std::getenv("PATH");
    const std::string path = "PATH=" + fs::path(cSite).parent_path().string() + ":" + (inherited ? inherited : "");
    const fs::path pictures = out.Path / "pictures";
    // Events for longer than a camera's loop, which has one tripwire crossing.
    TChild viewer(ViewerArgs(out.Path / "." / "pictures/", {"--events", "12"}), {path});
    const int status = viewer.Wait(cRunBound);
    const std::string& output = viewer.Output();
    ASSERT_EQ(status, 0) << output;
    EXPECT_EQ(output.find("/./"), std::string::npos) << output;
    EXPECT_EQ(output.find("//"), std::string::npos) << output;
    // The detectors are listed with the site, not inside the live block.
    const size_t live = output.find("\nlive: watching 5 camera(s), each for 3 s from its first frame\n");
    const size_t events = output.find("\nevents: printing");
    ASSERT_NE(live, std::string::npos) << output;
    ASSERT_NE(events, std::string::npos) << output;
    // The site's input detector and each camera's own motion detector, and the analytics'
    // detectors of the two H.264 cameras and the plate camera's plate reader, in the site's order.
    const size_t detectors = output.find("\ndetectors: 13\n");
    EXPECT_LT(detectors, live) << output;
    EXPECT_LT(output.find("\n  detector \"Door forced\" (Input)\n", detectors), live) << output;
    EXPECT_LT(output.find("\n  detector \"Lobby motion\" (AlarmDetectorMotion) on \"Entrance encoder\"\n", detectors), live)
        << output;
    EXPECT_LT(output.find("\n  detector \"Entrance line\" (AlarmDetectorTripwire) on \"Entrance encoder\"\n", detectors), live)
        << output;
    EXPECT_LT(output.find("\n  detector \"Barrier plates\" (AlarmDetectorANPR) on \"Barrier encoder\"\n", detectors), live)
        << output;
    EXPECT_EQ(output.substr(live, events - live).find("detector"), std::string::npos) << output;

    const TKWTestSiteDescription site = TKWTestSiteDescription::Default();
    int cameras = 0;
    bool pastTheFirstFrame = false;
    for (const auto& device : site.Devices)
        for (const auto& camera : device.Cameras) {
            SCOPED_TRACE(camera.Name);
            ++cameras;
            const auto& video = camera.Video;
            std::smatch m;
            const std::regex line("\n  " + camera.Name +
                                  R"( +([0-9.]+) fps +(\d+)x(\d+) +(\S+) +latency +(-?\d+) ms.*? (\d+) frames in +([0-9.]+) s )"
                                  R"(\(first after +([0-9.]+) s\) +picture (\S+) of (\S+)\n)");
            ASSERT_TRUE(std::regex_search(output, m, line)) << output;
            const double fps = std::stod(m[1]), seconds = std::stod(m[7]);
            const int frames = std::stoi(m[6]);
            EXPECT_EQ(std::stoi(m[2]), video.Width);
            EXPECT_EQ(std::stoi(m[3]), video.Height);
            EXPECT_EQ(m[4].str(), video.Codec);
            // What is printed is what was measured: the frames over the time they came in, which
            // is at least the asked time (every camera is watched that long from its first frame).
            EXPECT_GT(frames, 1);
            EXPECT_GE(seconds, 3.0 - 1.5 / video.FrameRate);
            // The camera's rate, from the times its frames were taken (the first ones come at
            // once to catch up with it, and a debug site under load sends some late).
            EXPECT_NEAR(fps, video.FrameRate, 0.04 * video.FrameRate) << frames << " frames in " << seconds << " s";
            const fs::path file = m[9].str();
            EXPECT_EQ(file.parent_path(), pictures);

            const TPicture picture = DecodePng(file);
            ASSERT_EQ(picture.Width, video.Width);
            ASSERT_EQ(picture.Height, video.Height);
            const TKWTestBurnIn burn = TKWTestBurnIn::ForSize(video.Width, video.Height);
            const int32_t frame = ReadBurnIn(picture, burn, 0, TKWTestBurnIn::FrameBits);
            const int32_t time = ReadBurnIn(picture, burn, 1, TKWTestBurnIn::TimeBits);
            // Both numbers belong to one frame of the loop.
            EXPECT_LT(frame, video.FrameRate * video.LoopSeconds);
            EXPECT_EQ(time, int64_t{frame} * 1000 / video.FrameRate) << "frame " << frame;
            pastTheFirstFrame |= frame > 0;
            // The frame of the cells is black.
            EXPECT_LT(picture.Rgb[(size_t(burn.Block / 2) * size_t(picture.Width) + size_t(burn.Block / 2)) * 3 + 1], 64);
            // The plain picture has no overlays.
            EXPECT_TRUE(DrawnBoxes(picture).empty());

            // Beside it, the control's picture with the analytics overlays; the H.264 cameras'
            // frames carry the tracker's and the tripwire's (the plate camera's, its plate reader's,
            // which reads nothing here: the site is not given a model).
            std::smatch a;
            ASSERT_TRUE(std::regex_search(output, a, std::regex("\n  " + camera.Name + R"( +analytics picture (\S+)\n)"))) << output;
            EXPECT_EQ(fs::path(a[1].str()), pictures / (camera.Name + "-analytics.png"));
            const TPicture analytics = DecodePng(a[1].str());
            if (video.Codec == "H264" && video.Plates.empty()) {
                CheckAnalyticsPicture(analytics, video, true);
                CheckCrossingsAgainstTheClock(output, camera.Name, video, frame, m[10]);
            } else {
                // The control's picture of the camera: its video, a frame of the loop.
                ASSERT_EQ(analytics.Width, video.Width);
                ASSERT_EQ(analytics.Height, video.Height);
                const int32_t shown = ReadBurnIn(analytics, burn, 0, TKWTestBurnIn::FrameBits);
                EXPECT_LT(shown, video.FrameRate * video.LoopSeconds);
                EXPECT_EQ(ReadBurnIn(analytics, burn, 1, TKWTestBurnIn::TimeBits), int64_t{shown} * 1000 / video.FrameRate);
            }
        }
    // The playback's last recorded frame with the analytics its record carries, read back as the
    // live pictures are; the camera played back is one with analytics.
    {
        SCOPED_TRACE("playback");
        std::smatch played, picture;
        ASSERT_TRUE(std::regex_search(output, played, std::regex("\nplayback: (\\w+) from "))) << output;
        ASSERT_TRUE(std::regex_search(output, picture, std::regex("\nplayback: analytics picture (\\S+) of "))) << output;
        EXPECT_EQ(fs::path(picture[1].str()), pictures / (played[1].str() + "-playback-analytics.png"));
        const kw::testing::TKWTestVideoSource* video = nullptr;
        for (const auto& device : site.Devices)
            for (const auto& camera : device.Cameras)
                if (camera.Name == played[1].str()) video = &camera.Video;
        ASSERT_TRUE(video) << played[1];
        EXPECT_EQ(video->Codec, "H264");
        CheckAnalyticsPicture(DecodePng(picture[1].str()), *video, false);
    }
    // The pictures come from the running streams, not from their first frames (whose numbers are 0).
    EXPECT_TRUE(pastTheFirstFrame);
    EXPECT_NE(output.find("summary: " + std::to_string(cameras) + " of " + std::to_string(cameras) +
                          " cameras delivered frames, " + std::to_string(cameras) + " pictures"),
              std::string::npos)
        << output;
    // The simulated site raises an input event every second.
    EXPECT_NE(output.find("\n  event "), std::string::npos) << output;
    EXPECT_NE(output.find(", \"Door forced active\""), std::string::npos) << output;
    EXPECT_EQ(output.find("[Unknown message"), std::string::npos) << output;
    // Every event printed has its text.
    const std::regex eventLine("\n  event [^\n]*");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), eventLine); it != std::sregex_iterator(); ++it)
        EXPECT_TRUE(std::regex_search(it->str(), std::regex(R"(, "[^"]+"$)"))) << it->str();
    EXPECT_NE(output.find("\ndisconnected: yes\n"), std::string::npos) << output;
    // Steps whose SDK members are still missing say so in one line; the others tell what they did
    // (the simulated site records up to the start of the current hour, so the last seconds may
    // hold no recording).
    for (const char* step : {"ptz", "playback", "export"})
        EXPECT_TRUE(std::regex_search(output, std::regex(std::string("\n") + step +
                                                         ": (not available in this SDK build|no camera of the site offers|"
                                                         "nothing recorded in the last|.*(moved|played [1-9]|written \\())")))
            << output;
    // The export is written, and an outside reader finds a file of the asked length (an MP4 when
    // it says so).
    std::smatch written;
    ASSERT_TRUE(std::regex_search(output, written, std::regex("\nexport: (\\S+) written \\("))) << output;
    {
        const std::string file = written[1];
        TChild probe({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "format=duration,format_name", "-of",
                      "default=noprint_wrappers=1", file});
        ASSERT_EQ(probe.Wait(60s), 0) << probe.Output();
        std::smatch d;
        ASSERT_TRUE(std::regex_search(probe.Output(), d, std::regex(R"(duration=([0-9.]+))"))) << probe.Output();
        EXPECT_NEAR(std::stod(d[1]), 2.0, 0.5);
        if (fs::path(file).extension() == ".mp4") {
            EXPECT_NE(probe.Output().find("mp4"), std::string::npos) << probe.Output();
        }
    }
}

// Each case is refused with one line (beside the support library's own) and exit code 2.
struct TRefusedArguments {
    std::vector<std::string> Args;
    const char* Message;
};
void ExpectRefused(const std::string& AProgram, const std::vector<TRefusedArguments>& ACases) {
    for (const auto& c : ACases) {
        std::vector<std::string> args{AProgram};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        // No password from the environment: the one case that needs it says so.
        TChild program(args, {"KW_SITE_PASSWORD"});
        EXPECT_EQ(program.Wait(30s), 2) << c.Message;
        // The support library says on standard output that it unloads; the rest is the program's.
        const std::string output =
            std::regex_replace(program.Output(), std::regex("\\[ComponentRepository\\][^\n]*\n?"), "");
        EXPECT_NE(output.find(c.Message), std::string::npos) << output;
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    }
}

TEST(KWExampleViewerTest, ArgumentsItCannotUseGiveOneLineAndExitCodeTwo) {
    ExpectRefused(cViewer, {
                               {{"--live", "x"}, "--live takes a whole number"},
                               {{"--out"}, "--out needs a value"},
                               {{"--frobnicate", "1"}, "unknown option --frobnicate"},
                               {{"127.0.0.1", "80"}, "give HOST PORT USER [PASSWORD]"},
                               {{"127.0.0.1", "0", "demo", "x"}, "PORT takes a whole number from 1 to 65535"},
                               {{"127.0.0.1", "80", "demo"}, "no password: give PASSWORD, set KW_SITE_PASSWORD"},
                           });
    TChild help({cViewer, "--help"});
    EXPECT_EQ(help.Wait(30s), 0);
    for (const char* option : {"--out", "--live", "--events", "--playback", "--export", "--reconnect-timeout", "KW_SITE_PASSWORD"})
        EXPECT_NE(help.Output().find(option), std::string::npos) << option;
}

TEST(KWExampleViewerTest, RefusedLoginEndsWithTheSitesReasonAndNeverShowsThePassword) {
    TTempDir dir;
    TSiteProcess site(dir.Path);
    ASSERT_TRUE(site.Ready()) << site.Child.Output();
    TChild viewer({cViewer, "127.0.0.1", std::to_string(site.Port), "demo", "not-the-password"});
    EXPECT_EQ(viewer.Wait(120s), 1) << viewer.Output();
    EXPECT_NE(viewer.Output().find("connecting to 127.0.0.1:" + std::to_string(site.Port) + " failed: "), std::string::npos)
        << viewer.Output();
    EXPECT_NE(viewer.Output().find("demo"), std::string::npos) << viewer.Output();
    EXPECT_EQ(viewer.Output().find("not-the-password"), std::string::npos) << viewer.Output();
}

// A user who may watch live video but not recordings is told why playback and export show
// nothing, and the run is no failure.
TEST(KWExampleViewerTest, AUserWithoutThePlaybackRightIsToldSo) {
    TTempDir dir;
    TSiteProcess site(dir.Path);
    ASSERT_TRUE(site.Ready()) << site.Child.Output();
    TChild viewer(ViewerArgs(dir.Path / "out", {"127.0.0.1", std::to_string(site.Port), "guard"}),
                  {"KW_SITE_PASSWORD=guard-password"});
    EXPECT_EQ(viewer.Wait(cRunBound), 0) << viewer.Output();
    const std::string& output = viewer.Output();
    EXPECT_NE(output.find("summary: 4 of 4 cameras delivered frames"), std::string::npos) << output;
    EXPECT_TRUE(std::regex_search(
        output, std::regex("\nplayback: \\w+ could not be played back: no permission \\([^)]*[Pp]layback")))
        << output;
    EXPECT_EQ(output.find("playback: nothing recorded"), std::string::npos) << output;
    // The refusal as the site words it, naming the right the export needs.
    EXPECT_TRUE(std::regex_search(output, std::regex("\nexport: \\w+ could not be exported: no permission \\(No right for this "
                                                     "action\\. Right needed: AllAccess/CameraMgr/Export/Playback\\)\n")))
        << output;
    EXPECT_EQ(output.find("guard-password"), std::string::npos) << output;
}

// A user whose role lacks the live right, or the right to the events, is told so with the site's
// text within 10 s of the step's start, for every camera, and the run ends 1.
TEST(KWExampleViewerTest, ARefusedLiveOrEventStreamIsToldWithTheSitesText) {
    struct TCase {
        const char* User;
        const char* StepStart;
        std::vector<std::string> Lines;
        std::vector<std::string> Args;  // the refused step is long: it must not wait its time
    };
    const std::string live =
        " refused by the site: No right for this action. Right needed: AllAccess/CameraMgr/View/Monitoring\n";
    const TCase cases[] = {
        {"blind",
         "\nlive: watching",
         {"  Entrance    " + live, "  Lobby       " + live, "  Yard        " + live, "  Gate        " + live},
         {"--live", "60"}},
        {"deaf",
         "\nevents: printing",
         {"\nevents: refused by the site: No right for this action. Right needed: AllAccess/Alarm/Detectors/View\n"},
         {"--events", "60"}},
    };
    TTempDir dir;
    TSiteProcess site(dir.Path);
    ASSERT_TRUE(site.Ready()) << site.Child.Output();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.User);
        std::vector<std::string> args = c.Args;
        args.insert(args.end(), {"127.0.0.1", std::to_string(site.Port), c.User});
        TChild viewer(ViewerArgs(dir.Path / c.User, args), {"KW_SITE_PASSWORD=" + std::string(c.User) + "-password"});
        ASSERT_TRUE(viewer.WaitFor(c.StepStart, cRunBound)) << viewer.Output();
        const auto told = [&](const std::string& AOutput) {
            return std::all_of(c.Lines.begin(), c.Lines.end(),
                               [&](const std::string& l) { return AOutput.find(l) != std::string::npos; });
        };
        EXPECT_TRUE(viewer.WaitUntil(told, 10s)) << viewer.Output();
        EXPECT_EQ(viewer.Wait(cRunBound), 1) << viewer.Output();
    }
}

// An export the system refuses says why: a link planted at the name of the partial file (to
// /dev/full here: it is neither written through nor removed) or a file larger than the process's
// file-size limit (which would otherwise end the viewer with SIGXFSZ). The viewer lives on to its
// end, and no part of the file is left.
TEST(KWExampleViewerTest, AnExportTheDiskCannotTakeSaysWhyAndLeavesNoPartialFile) {
    struct TCase {
        const char* Name;
        bool Full;
        const char* Reason;
    };
    for (const TCase& c : {TCase{"planted link", true, "the file could not be written \\(File exists\\)"},
                           TCase{"file-size limit", false, "the file is too large for the file-size limit"}}) {
        SCOPED_TRACE(c.Name);
        TTempDir dir;
        TSiteProcess site(dir.Path);
        ASSERT_TRUE(site.Ready()) << site.Child.Output();
        const fs::path out = dir.Path / "out";
        fs::create_directories(out);
        if (c.Full) fs::create_symlink("/dev/full", out / "export.avi.part");
        std::vector<std::string> args{cViewer, "--out", out.string(), "--live", "2", "--events", "0", "--playback", "0",
                                      "--export", "20", "127.0.0.1", std::to_string(site.Port), "demo"};
        // Pictures of 320 x 240 fit below the limit; twenty seconds of video do not.
        if (!c.Full) args.insert(args.begin(), {"/usr/bin/prlimit", "--fsize=1500000"});
        TChild viewer(args, {"KW_SITE_PASSWORD=demo-password"});
        EXPECT_EQ(viewer.Wait(cRunBound), 1) << viewer.Output();
        const std::string& output = viewer.Output();
        EXPECT_TRUE(std::regex_search(output, std::regex("\nexport: exporting 20 s of \\w+ to \\S+ failed: (the export stopped "
                                                         "with an error|the file could not be created) \\(writing \\S+ failed: " +
                                                         std::string(c.Reason))))
            << output;
        EXPECT_NE(output.find("\nsummary: "), std::string::npos) << output;
        EXPECT_FALSE(fs::exists(fs::symlink_status(out / "export.avi"))) << output;
        EXPECT_EQ(fs::is_symlink(fs::symlink_status(out / "export.avi.part")), c.Full) << output;
    }
}

// A picture the file-size limit cuts short is not written at all: the viewer is not ended by
// SIGXFSZ, says why, and leaves no part of any picture under its name or another.
TEST(KWExampleViewerTest, APictureOverTheFileSizeLimitIsToldAndLeavesNoPartialFile) {
    TTempDir dir;
    TSiteProcess site(dir.Path);
    ASSERT_TRUE(site.Ready()) << site.Child.Output();
    const fs::path out = dir.Path / "out";
    fs::create_directories(out);
    // The colour bars of 320 x 240 code to more than 2000 bytes of PNG.
    TChild viewer({"/usr/bin/prlimit", "--fsize=2000", cViewer, "--out", out.string(), "--live", "2", "--events", "0",
                   "--playback", "0", "--export", "0", "127.0.0.1", std::to_string(site.Port), "demo"},
                  {"KW_SITE_PASSWORD=demo-password"});
    const int code = viewer.Wait(cRunBound);
    const std::string& output = viewer.Output();
    EXPECT_TRUE(code == 0 || code == 1) << code << "\n" << output;  // 153 would be SIGXFSZ
    EXPECT_NE(output.find(": File too large"), std::string::npos) << output;
    EXPECT_NE(output.find("\nsummary: "), std::string::npos) << output;
    for (const auto& e : fs::recursive_directory_iterator(out)) {
        const std::string name = e.path().filename().string();
        EXPECT_EQ(name.find(".png"), std::string::npos) << name << "\n" << output;
    }
}

// What the rights refuse of the pan-tilt-zoom step is told with the site's reason and skipped,
// and the run goes on to playback and export and ends 0: the default site's guard may not touch
// the camera; the small site's steerer may steer it, but the camera has no preset to go to and
// the steerer may not set one.
TEST(KWExampleViewerTest, APanTiltZoomStepTheRightsRefuseIsToldAndSkipped) {
    struct TCase {
        const char* User;
        bool DefaultSite;
    };
    for (const TCase& c : {TCase{"guard", true}, TCase{"steerer", false}}) {
        SCOPED_TRACE(c.User);
        TTempDir dir;
        TSiteProcess site(dir.Path, {0, 0}, c.DefaultSite);
        ASSERT_TRUE(site.Ready()) << site.Child.Output();
        TChild viewer(ViewerArgs(dir.Path / "out", {"127.0.0.1", std::to_string(site.Port), c.User}),
                      {"KW_SITE_PASSWORD=" + std::string(c.User) + "-password"});
        EXPECT_EQ(viewer.Wait(cRunBound), 0) << viewer.Output();
        const std::string& output = viewer.Output();
        EXPECT_NE(output.find("\nptz: Lobby has no preset and none could be set: no permission (No right for this "
                              "action. Right needed: AllAccess/CameraMgr/PTZ/Change/Presets)\n"),
                  std::string::npos)
            << output;
        EXPECT_TRUE(std::regex_search(output, std::regex("\nplayback: \\w+ played \\d+ recorded frames"))) << output;
        EXPECT_TRUE(std::regex_search(output, std::regex("\nexport: \\S+ written"))) << output;
        // The demo site has five cameras, the small one four.
        const std::string all = c.DefaultSite ? "5 of 5" : "4 of 4";
        EXPECT_NE(output.find("summary: " + all + " cameras delivered frames"), std::string::npos) << output;
    }
}

// The description of a site of one server, the user "demo" and one encoder with the cameras
// ACameras lists (JSON objects, comma-separated).
std::string OneEncoderSite(const std::string& AName, const std::string& ACameras) {
    return R"({"SiteName": ")" + AName + R"(", "Servers": [{"Name": "Server 1", "Port": 0}],
      "Users": [{"LoginName": "demo", "Password": "demo-password"}],
      "Devices": [{"Name": "Encoder", "Server": 0, "Cameras": [)" + ACameras + "]}]}";
}

// kw-test-site serving the site AJson describes (written to ADir/site.json), and the port of its
// first server (empty when it never told it).
struct TDescribedSite {
    TDescribedSite(const fs::path& ADir, const std::string& AJson) : Site(Args(ADir, AJson), {"KW_DEBUG_OUTPUT=off"}) {
        std::smatch port;
        if (Site.WaitUntil([&](const std::string& AOutput) { return std::regex_search(AOutput, port, std::regex(R"(PORT (\d+)\n)")); },
                           240s))
            Port = port[1].str();
    }
    static std::vector<std::string> Args(const fs::path& ADir, const std::string& AJson) {
        const fs::path file = ADir / "site.json";
        std::ofstream(file) << AJson;
        return {cSite, "--site", file.string()};
    }
    TChild Site;
    std::string Port;
};

// Cameras that send B-frames (H.264 of the main and the high profile, up to 8 in a row; HEVC
// with 4), served by the simulated site from a description: the viewer shows their pictures
// live, in its monitors and in playback, and prints their rates from the times the frames were
// taken.
TEST(KWExampleViewerTest, CamerasWithBFramesShowTheirPicturesLiveAndInPlayback) {
    TTempDir dir;
    TDescribedSite site(dir.Path, OneEncoderSite("B-frames", R"(
        {"Name": "Main", "Video": {"Width": 320, "Height": 240, "FrameRate": 25, "Codec": "H264", "GOP": 25,
                                    "LoopSeconds": 4, "Profile": "Main", "BFrames": 2}},
        {"Name": "High", "Video": {"Width": 320, "Height": 240, "FrameRate": 25, "Codec": "H264", "GOP": 25,
                                    "LoopSeconds": 4, "Profile": "High", "BFrames": 3}},
        {"Name": "High8", "Video": {"Width": 320, "Height": 240, "FrameRate": 25, "Codec": "H264", "GOP": 25,
                                    "LoopSeconds": 4, "Profile": "High", "BFrames": 8}},
        {"Name": "Hevc", "Video": {"Width": 320, "Height": 240, "FrameRate": 25, "Codec": "HEVC", "GOP": 25,
                                    "LoopSeconds": 4, "BFrames": 4}})"));
    ASSERT_FALSE(site.Port.empty()) << site.Site.Output();
    const fs::path out = dir.Path / "out";
    TChild viewer(ViewerArgs(out, {"--events", "0", "127.0.0.1", site.Port, "demo", "demo-password"}));
    ASSERT_EQ(viewer.Wait(cRunBound), 0) << viewer.Output();
    const std::string& output = viewer.Output();
    EXPECT_NE(output.find("summary: 4 of 4 cameras delivered frames, 4 pictures"), std::string::npos) << output;
    // A picture of the loop, its two burnt-in numbers of one frame.
    const auto checkPicture = [](const fs::path& APicture) {
        const TPicture picture = DecodePng(APicture);
        ASSERT_EQ(picture.Width, 320);
        ASSERT_EQ(picture.Height, 240);
        const TKWTestBurnIn burn = TKWTestBurnIn::ForSize(320, 240);
        const int32_t frame = ReadBurnIn(picture, burn, 0, TKWTestBurnIn::FrameBits);
        EXPECT_LT(frame, 100);
        EXPECT_EQ(ReadBurnIn(picture, burn, 1, TKWTestBurnIn::TimeBits), int64_t{frame} * 40);
    };
    for (const char* camera : {"Main", "High", "High8", "Hevc"}) {
        SCOPED_TRACE(camera);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(output, m, std::regex(std::string("\n  ") + camera +
                                                            R"( +([0-9.]+) fps +320x240 +\S+ +latency +(-?\d+) ms.* picture (\S+) of )")))
            << output;
        // 25 frames a second as taken, whatever the order they come in.
        EXPECT_NEAR(std::stod(m[1]), 25.0, 1.0);
        checkPicture(m[3].str());
        ASSERT_TRUE(std::regex_search(output, m, std::regex(std::string("\n  ") + camera + R"( +analytics picture (\S+)\n)")))
            << output;
        checkPicture(m[1].str());
    }
    std::smatch played;
    ASSERT_TRUE(std::regex_search(output, played, std::regex(R"(\nplayback: (\w+) played [1-9]\d* recorded frames)"))) << output;
    ASSERT_TRUE(std::regex_search(output, played, std::regex(R"(\nplayback: analytics picture (\S+) of )"))) << output;
    checkPicture(played[1].str());
    EXPECT_TRUE(std::regex_search(output, std::regex(R"(\nexport: \S+ written \()"))) << output;
}

// A camera whose only detector draws nothing the viewer shows (an HEVC camera's motion
// detector): its playback is told to have no analytics picture because no detector is shown,
// not because a frame was missing.
TEST(KWExampleViewerTest, APlaybackWithoutShownDetectorsSaysSo) {
    TTempDir dir;
    TDescribedSite site(dir.Path, OneEncoderSite("Motion only", R"(
        {"Name": "Hevc", "Video": {"Width": 320, "Height": 240, "FrameRate": 25, "Codec": "HEVC", "GOP": 25,
                                    "LoopSeconds": 4, "BFrames": 2}})"));
    ASSERT_FALSE(site.Port.empty()) << site.Site.Output();
    TChild viewer({cViewer, "--out", (dir.Path / "out").string(), "--live", "2", "--events", "0", "--playback", "2",
                   "--export", "0", "127.0.0.1", site.Port, "demo", "demo-password"});
    ASSERT_EQ(viewer.Wait(cRunBound), 0) << viewer.Output();
    const std::string& output = viewer.Output();
    EXPECT_TRUE(std::regex_search(output, std::regex(R"(\nplayback: Hevc played [1-9]\d* recorded frames)"))) << output;
    EXPECT_NE(output.find("\nplayback: no analytics picture: no detector of Hevc is shown\n"), std::string::npos) << output;
}

// Frames a server spoils: one camera's frames claim a size of 65535 x 65535 for a 320 x 240
// picture, the other's claim it too and never decode. The live line gives the size of the picture decoded, and
// the analytics step gives up on the camera that never shows a picture within the live time of
// its first frame, saying why, instead of holding the run for a minute.
TEST(KWExampleViewerTest, FramesThatLieAboutTheirSizeOrNeverDecodeAreToldAsTheyAre) {
    TTempDir dir;
    TTamperedSite site(R"({
      "SiteName": "Spoilt frames",
      "Servers": [{"Name": "Server 1"}],
      "Users": [{"LoginName": "demo", "Password": "demo-password"}],
      "Devices": [{"Name": "Encoder", "Server": 0, "Cameras": [
        {"Name": "Tall", "Video": {"Width": 320, "Height": 240, "FrameRate": 10, "Codec": "H264", "GOP": 10, "LoopSeconds": 2}},
        {"Name": "Broken", "Video": {"Width": 320, "Height": 240, "FrameRate": 10, "Codec": "H264", "GOP": 10, "LoopSeconds": 2}}
      ]}]})",
                       [](const std::string& ACamera, std::vector<uint8_t>& AFrame) {
                           // The wrapper: "FRM", version, format (4 bytes), width and height (2 bytes each)
                           // and 4 more bytes before the payload.
                           ASSERT_GT(AFrame.size(), 16u);
                           if (ACamera == "Tall") std::fill(AFrame.begin() + 8, AFrame.begin() + 12, uint8_t{0xFF});
                           // Broken's frames claim that size too, and hold nothing to decode.
                           if (ACamera == "Broken") {
                               std::fill(AFrame.begin() + 8, AFrame.begin() + 12, uint8_t{0xFF});
                               std::fill(AFrame.begin() + 16, AFrame.end(), uint8_t{0});
                           }
                       });
    TChild viewer({cViewer, "--out", (dir.Path / "out").string(), "--live", "3", "--events", "0", "--playback", "0",
                   "--export", "0", "127.0.0.1", std::to_string(site.Port()), "demo", "demo-password"});
    ASSERT_TRUE(viewer.WaitFor("\nanalytics: ", cRunBound)) << viewer.Output();
    const auto analytics = std::chrono::steady_clock::now();
    ASSERT_TRUE(viewer.WaitFor("\nptz: ", 120s)) << viewer.Output();
    // Within the live time of 3 s from the first frame, and what a debug build under load adds.
    EXPECT_LT(std::chrono::steady_clock::now() - analytics, 30s) << viewer.Output();
    EXPECT_EQ(viewer.Wait(120s), 0) << viewer.Output();
    const std::string& output = viewer.Output();
    EXPECT_TRUE(std::regex_search(output, std::regex("\n  Tall +[0-9.]+ fps +320x240 +H264 .*picture [^\n]*Tall\\.png")))
        << output;
    EXPECT_EQ(output.find("65535"), std::string::npos) << output;
    EXPECT_EQ(DecodePng(dir.Path / "out" / "Tall.png").Width, 320);
    // A camera none of whose frames decode has no size to tell.
    EXPECT_TRUE(std::regex_search(output, std::regex("\n  Broken +[0-9.]+ fps +size unknown .*no picture: decoding failed")))
        << output;
    EXPECT_TRUE(std::regex_search(output, std::regex("\n  Tall +analytics picture "))) << output;
    EXPECT_TRUE(std::regex_search(output, std::regex("\n  Broken +no analytics picture: \\d+ frames arrived in [0-9.]+ s "
                                                     "and none could be shown")))
        << output;
}

// Four cameras, two of them with a tripwire (shown by the library's video monitor with their
// analytics, the other two by its control); "Hidden" is covered whole by a privacy zone that
// the guards may not see through. Three are of 1280 x 720 at 25 frames a second: on a busy
// machine a debug build paints such a picture slower than they come.
const char* const cAnalyticsSite = R"({
  "SiteName": "Four cameras",
  "Servers": [{"Name": "Server 1"}],
  "Roles": [
    {"Name": "Guards", "Rights": ["AllAccess/CameraMgr/Access", "AllAccess/CameraMgr/View/Monitoring",
      "AllAccess/CameraMgr/View/Detectors", "AllAccess/CameraMgr/PTZ", "AllAccess/CameraMgr/Views",
      "AllAccess/DeviceMgr", "AllAccess/AudioMgr", "AllAccess/Alarm", "AllAccess/LPR", "AllAccess/SiteMgr",
      "AllAccess/Domain", "AllAccess/Security", "AllAccess/EventLog"]}
  ],
  "Users": [{"LoginName": "guard", "Password": "guard-password", "Role": "Guards"}],
  "Devices": [{"Name": "Encoder", "Server": 0, "Cameras": [
    {"Name": "Dock", "Video": {"Width": 1280, "Height": 720, "FrameRate": 25, "Codec": "MJPEG", "LoopSeconds": 2}},
    {"Name": "Hidden", "Video": {"Width": 1280, "Height": 720, "FrameRate": 25, "Codec": "MJPEG", "LoopSeconds": 2},
     "PrivacyZones": [{"Name": "Everything", "Masks": [{"Points": [{"X": 0, "Y": 0}, {"X": 16384, "Y": 0},
       {"X": 16384, "Y": 16384}, {"X": 0, "Y": 16384}]}]}]},
    {"Name": "Yard", "Video": {"Width": 1280, "Height": 720, "FrameRate": 25, "Codec": "MJPEG", "LoopSeconds": 2}},
    {"Name": "Gate", "Video": {"Width": 160, "Height": 128, "FrameRate": 10, "Codec": "KWMJPEG", "LoopSeconds": 2}}
  ]}],
  "AlarmObjects": [{"Name": "Dock line", "Class": "AlarmDetectorTripwire", "Camera": "Dock"},
                   {"Name": "Hidden line", "Class": "AlarmDetectorTripwire", "Camera": "Hidden"}]
})";

// The analytics site served (AHiddenLine false: "Hidden" has no tripwire, so the control shows
// it); its port.
std::string ServeAnalyticsSite(const fs::path& ADirectory, std::unique_ptr<TChild>& ASite, bool AHiddenLine = true) {
    const fs::path file = ADirectory / "site.json";
    std::string text = cAnalyticsSite;
    if (!AHiddenLine) {
        const std::string line = R"(,
                   {"Name": "Hidden line", "Class": "AlarmDetectorTripwire", "Camera": "Hidden"})";
        text.erase(text.find(line), line.size());
    }
    std::ofstream(file) << text;
    ASite = std::make_unique<TChild>(std::vector<std::string>{cSite, "--site", file.string()}, std::vector<std::string>{"KW_DEBUG_OUTPUT=off"});
    std::smatch port;
    if (!ASite->WaitUntil([&](const std::string& AOutput) { return std::regex_search(AOutput, port, std::regex(R"(PORT (\d+)\n)")); },
                          240s))
        return {};
    return port[1];
}

// The viewer's run of the analytics site with the live time of 3 s and no further steps.
std::vector<std::string> AnalyticsRun(const fs::path& AOut, const std::string& APort) {
    return {cViewer, "--out", AOut.string(), "--live", "3", "--events", "0", "--playback", "0", "--export", "0",
            "127.0.0.1", APort, "guard"};
}

// The analytics step on a machine whose every processor a program keeps busy: a monitor paints
// the newest frame at each message, so the step ends within its bound (2 s shown, the live time
// of 3 s from each camera's first frame, and what a debug build under load adds) with every one
// of the four cameras told, a picture or the reason why none.
TEST(KWExampleViewerTest, AnalyticsStepEndsInItsBoundWithEveryProcessorBusy) {
    TTempDir dir;
    std::unique_ptr<TChild> site;
    const std::string port = ServeAnalyticsSite(dir.Path, site);
    ASSERT_FALSE(port.empty()) << site->Output();
    TChild viewer(AnalyticsRun(dir.Path / "out", port), {"KW_SITE_PASSWORD=guard-password"});
    ASSERT_TRUE(viewer.WaitFor("\nanalytics: ", cRunBound)) << viewer.Output();
    std::vector<std::unique_ptr<TChild>> busy;
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
        busy.push_back(std::make_unique<TChild>(std::vector<std::string>{"/bin/sh", "-c", "while :; do :; done"}));
    const auto analytics = std::chrono::steady_clock::now();
    const bool ended = viewer.WaitFor("\nptz: ", 120s);
    const auto took = std::chrono::steady_clock::now() - analytics;
    busy.clear();
    ASSERT_TRUE(ended) << viewer.Output();
    EXPECT_LT(took, 30s) << viewer.Output();
    EXPECT_EQ(viewer.Wait(120s), 0) << viewer.Output();
    const std::string& output = viewer.Output();
    const std::string step = output.substr(output.find("\nanalytics: "));
    const std::regex told(R"(\n  \S+ +(analytics picture \S+|no analytics picture: \d+ frames arrived in [0-9.]+ s[^\n]+)(?=\n))");
    EXPECT_EQ(std::distance(std::sregex_iterator(step.begin(), step.end(), told), std::sregex_iterator()), 4) << step;
}

// A camera masked whole shows nothing but its mask: the analytics step says every picture was
// masked, not that none could be shown, whether the library's monitor shows it (with its
// tripwire; it counts what it painted) or the control (without); the others have pictures.
TEST(KWExampleViewerTest, AFullyMaskedCameraIsToldAsMasked) {
    for (const bool monitor : {true, false}) {
        SCOPED_TRACE(monitor ? "in the monitor" : "in the control");
        TTempDir dir;
        std::unique_ptr<TChild> site;
        const std::string port = ServeAnalyticsSite(dir.Path, site, monitor);
        ASSERT_FALSE(port.empty()) << site->Output();
        TChild viewer(AnalyticsRun(dir.Path / "out", port), {"KW_SITE_PASSWORD=guard-password"});
        EXPECT_EQ(viewer.Wait(cRunBound), 0) << viewer.Output();
        const std::string& output = viewer.Output();
        // The monitor counts what it painted (none, on a machine too busy to paint in time).
        const std::string painted = monitor ? R"((, [1-9]\d* were painted)?)" : "";
        EXPECT_TRUE(std::regex_search(
            output, std::regex(R"(\n  Hidden +no analytics picture: \d+ frames arrived in [0-9.]+ s)" + painted +
                               R"( and every picture was masked\n)")))
            << output;
        for (const char* camera : {"Dock", "Yard", "Gate"})
            EXPECT_TRUE(
                std::regex_search(output, std::regex(std::string(R"(\n  )") + camera + R"( +analytics picture )")))
                << camera << output;
    }
}

TEST(KWExampleViewerTest, SiteKilledWhileWatchingEndsTheViewerAfterItsTimeOut) {
    TTempDir out;
    auto site = std::make_unique<TSiteProcess>(out.Path);
    ASSERT_TRUE(site->Ready()) << site->Child.Output();
    // The password from the environment, as a user keeps it off the command line.
    TChild viewer(ViewerArgs(out.Path, {"--live", "60", "--reconnect-timeout", "3", "127.0.0.1",
                                        std::to_string(site->Port), "demo"}),
                  {"KW_SITE_PASSWORD=demo-password"});
    ASSERT_TRUE(viewer.WaitFor("live: watching", 240s)) << viewer.Output();
    site->Child.Kill();
    const std::string where = "127.0.0.1:" + std::to_string(site->Port);
    EXPECT_TRUE(viewer.WaitFor("lost connection to " + where + "; reconnecting", 30s)) << viewer.Output();
    EXPECT_EQ(viewer.Wait(60s), 3) << viewer.Output();
    EXPECT_NE(viewer.Output().find("did not come back within 3 s"), std::string::npos) << viewer.Output();
}

TEST(KWExampleViewerTest, SiteThatComesBackIsReconnectedAndTheRunEnds) {
    TTempDir out;
    auto site = std::make_unique<TSiteProcess>(out.Path);
    ASSERT_TRUE(site->Ready()) << site->Child.Output();
    const std::vector<int> ports = site->Ports;
    const std::string where = "127.0.0.1:" + std::to_string(ports[0]);
    TChild viewer(ViewerArgs(out.Path, {"--reconnect-timeout", "120", "127.0.0.1", std::to_string(ports[0]), "demo",
                                        "demo-password"}));
    ASSERT_TRUE(viewer.WaitFor("live: watching", 240s)) << viewer.Output();
    site->Child.Kill();
    EXPECT_TRUE(viewer.WaitFor("lost connection to " + where + "; reconnecting", 30s)) << viewer.Output();
    // Back on the ports it had, where the viewer looks for it. A port another program took
    // for a moment in between is tried again.
    for (int attempt = 0; attempt < 20; ++attempt) {
        site = std::make_unique<TSiteProcess>(out.Path, ports);
        if (site->Ports == ports) break;
        std::this_thread::sleep_for(500ms);
    }
    ASSERT_EQ(site->Ports, ports) << site->Child.Output();
    EXPECT_TRUE(viewer.WaitFor("reconnected to " + where, 150s)) << viewer.Output();
    EXPECT_EQ(viewer.Wait(cRunBound), 0) << viewer.Output();
    EXPECT_NE(viewer.Output().find("summary: 4 of 4 cameras delivered frames, 4 pictures"), std::string::npos)
        << viewer.Output();
}

// How often AText is in AOutput.
size_t Occurrences(const std::string& AOutput, const std::string& AText) {
    size_t n = 0;
    for (size_t at = AOutput.find(AText); at != std::string::npos; at = AOutput.find(AText, at + AText.size())) ++n;
    return n;
}

// A field of /proc/PID/status in kB (or a count), -1 when it cannot be read.
long ProcStatus(pid_t APid, const std::string& AField) {
    std::ifstream in("/proc/" + std::to_string(APid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, AField.size() + 1, AField + ":") == 0) return std::stol(line.substr(AField.size() + 1));
    return -1;
}

// A site that goes down again and again (SIGUSR1 to the site program) while the viewer watches
// live does not hold the live step beyond its time: each camera is watched for --live seconds
// from its first frame in all, counted across the reconnects (a step that started again after
// each loss never ended while the losses went on), and the run ends within that time and a
// minute for the rest.
TEST(KWExampleViewerTest, TheLiveStepEndsInItsTimeOnASiteThatKeepsGoingDown) {
    constexpr int cLive = 60, cDrops = 20;
    TTempDir out;
    TSiteProcess site(out.Path);
    ASSERT_TRUE(site.Ready()) << site.Child.Output();
    TChild viewer({cViewer, "--out", out.Path.string(), "--live", std::to_string(cLive), "--events", "0", "--playback", "0",
                   "--export", "0", "--reconnect-timeout", "60", "127.0.0.1", std::to_string(site.Ports[0]), "demo",
                   "demo-password"});
    ASSERT_TRUE(viewer.WaitFor("live: watching", 240s)) << viewer.Output();
    const auto watching = std::chrono::steady_clock::now();
    // The site goes down a few seconds after the viewer is back from the time before, as long as
    // the live step lasts.
    const auto liveOver = [](const std::string& AOutput) { return AOutput.find("\nanalytics: ") != std::string::npos ||
                                                                   AOutput.find("\nevents: ") != std::string::npos; };
    int drops = 0;
    for (; drops < cDrops; ++drops) {
        viewer.WaitUntil(liveOver, 3s);
        if (liveOver(viewer.Output())) break;
        site.Child.Signal(SIGUSR1);
        if (!viewer.WaitUntil([&](const std::string& AOutput) {
                return Occurrences(AOutput, "reconnected to") > size_t(drops) || liveOver(AOutput);
            }, 60s))
            break;
    }
    const auto bound = std::chrono::seconds(cLive + 60) -
                       std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - watching);
    EXPECT_EQ(viewer.Wait(std::max(bound, std::chrono::seconds(1))), 0) << drops << " drops\n" << viewer.Output();
    EXPECT_LE(std::chrono::steady_clock::now() - watching, std::chrono::seconds(cLive + 60)) << viewer.Output();
    EXPECT_GE(drops, 3) << viewer.Output();
    EXPECT_NE(viewer.Output().find("summary: 4 of 4 cameras delivered frames"), std::string::npos) << viewer.Output();
}

// A viewer that reconnects to a site restarted again and again stays at the memory it had after
// the first reconnect. Resident memory is what a user sees, so this is measured on a release
// build, which a sanitizer's allocator would hide: it is a long test (100 restarts by default,
// KW_RECONNECT_CYCLES to change) outside the default suite, run by
//   kw-example-viewer_test --gtest_also_run_disabled_tests --gtest_filter='*ResidentMemory*'
TEST(KWExampleViewerTest, DISABLED_ResidentMemoryStaysFlatAcrossSiteRestarts) {
    const char* cyclesText = std::getenv("KW_RECONNECT_CYCLES");
    const int cycles = cyclesText ? std::max(2, std::atoi(cyclesText)) : 100;
    TTempDir out;
    auto site = std::make_unique<TSiteProcess>(out.Path);
    ASSERT_TRUE(site->Ready()) << site->Child.Output();
    const std::vector<int> ports = site->Ports;
    TChild viewer({cViewer, "--out", out.Path.string(), "--live", "3600", "--reconnect-timeout", "120", "127.0.0.1",
                   std::to_string(ports[0]), "demo", "demo-password"});
    ASSERT_TRUE(viewer.WaitFor("live: watching", 240s)) << viewer.Output();
    // The first connection fills the data-tree pools with the frames' trees, which stay for
    // every later connection; the restarts start from there.
    std::this_thread::sleep_for(15s);
    // The median of a few readings: frames in flight come and go.
    const auto resident = [&] {
        std::vector<long> readings;
        for (int i = 0; i < 5; ++i, std::this_thread::sleep_for(500ms)) readings.push_back(ProcStatus(viewer.Pid(), "VmRSS"));
        std::sort(readings.begin(), readings.end());
        return readings[2];
    };
    // The viewer's output holds every cycle's lines: the cycle's line is its Nth.
    const auto seen = [&](const std::string& AText, size_t ACount) {
        return viewer.WaitUntil([&](const std::string& AOutput) { return Occurrences(AOutput, AText) >= ACount; }, 150s);
    };
    long first = 0, last = 0;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        site->Child.Kill();
        ASSERT_TRUE(seen("; reconnecting", size_t(cycle))) << viewer.Output();
        for (int attempt = 0; attempt < 20; ++attempt) {
            site = std::make_unique<TSiteProcess>(out.Path, ports);
            if (site->Ports == ports) break;
            std::this_thread::sleep_for(500ms);
        }
        ASSERT_EQ(site->Ports, ports) << site->Child.Output();
        ASSERT_TRUE(seen("reconnected to", size_t(cycle))) << viewer.Output();
        ASSERT_TRUE(seen("live: watching", size_t(cycle) + 1)) << viewer.Output();
        // Frames flow for a while in every cycle, as they would between losses.
        std::this_thread::sleep_for(3s);
        last = resident();
        ASSERT_GT(last, 0);
        if (cycle == 1) first = last;
        if (cycle == 1 || cycle % 10 == 0 || cycle == cycles) {
            std::printf("restart %d: resident %ld kB, %ld threads\n", cycle, last, ProcStatus(viewer.Pid(), "Threads"));
            std::fflush(stdout);
        }
    }
    EXPECT_LE(last, first + first / 10) << "after the first restart " << first << " kB, after " << cycles << ": " << last;
}

// A site that stops in any step is the loss path: "lost connection", then a reconnect or exit
// code 3 within the reconnect time-out. A frozen site (SIGSTOP: its sockets stay open and the
// kernel still answers for them, so the links neither close nor fail) is found within seconds
// by the SDK's keep-alive; a frozen site thawed while the viewer reconnects is reconnected and
// the run goes on. A site killed as the export starts (after playback, or once the export runs)
// is a loss too, never the export's failure.
// Each case waits out the viewer's loss and its reconnect time-out, so each is a test of its own.
struct TSiteStopCase {
    const char* Name;
    const char* Step;  // what the viewer prints once the step runs (a regular expression)
    int Signal;
    bool Thaw;  // SIGCONT once the loss is reported
    int ReconnectTimeout;
};

void PrintTo(const TSiteStopCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class KWExampleViewerSiteStops : public ::testing::TestWithParam<TSiteStopCase> {};

TEST_P(KWExampleViewerSiteStops, TheSiteIsReportedLostAndTheViewerEndsOrReconnects) {
    const TSiteStopCase& c = GetParam();
    TTempDir out;
    TSiteProcess site(out.Path);
    ASSERT_TRUE(site.Ready()) << site.Child.Output();
    const std::string where = "127.0.0.1:" + std::to_string(site.Port);
    TChild viewer({cViewer, "--out", out.Path.string(), "--live", "10", "--events", "1", "--playback", "10", "--export",
                   "60", "--reconnect-timeout", std::to_string(c.ReconnectTimeout), "127.0.0.1",
                   std::to_string(site.Port), "demo", "demo-password"});
    const std::regex step(c.Step);
    ASSERT_TRUE(viewer.WaitUntil([&](const std::string& AOutput) { return std::regex_search(AOutput, step); }, cRunBound))
        << viewer.Output();
    site.Child.Signal(c.Signal);
    const auto stopped = std::chrono::steady_clock::now();
    const bool lost = viewer.WaitFor("lost connection to " + where + "; reconnecting", 60s);
    const auto reported = std::chrono::steady_clock::now();
    EXPECT_TRUE(lost) << viewer.Output();
    // A silent link is asked after 3 s and given up 5 s later, once for each server the
    // step waits on; the rest is load.
    EXPECT_LT(reported - stopped, 30s) << viewer.Output();
    if (c.Thaw) {
        site.Child.Signal(SIGCONT);
        EXPECT_TRUE(viewer.WaitFor("reconnected to " + where, 150s)) << viewer.Output();
        EXPECT_EQ(viewer.Wait(cRunBound), 0) << viewer.Output();
        return;
    }
    const int status = viewer.Wait(std::chrono::seconds(c.ReconnectTimeout + 60));
    const auto seconds = [](auto ADuration) { return std::chrono::duration<double>(ADuration).count(); };
    std::printf("%s: lost after %.1f s, exit %d %.1f s after that\n", c.Step, seconds(reported - stopped), status,
                seconds(std::chrono::steady_clock::now() - reported));
    // Within the time-out, give or take the one connect attempt under way at its end.
    EXPECT_LT(std::chrono::steady_clock::now() - reported, std::chrono::seconds(c.ReconnectTimeout + 15)) << viewer.Output();
    EXPECT_EQ(status, 3) << viewer.Output();
    EXPECT_NE(viewer.Output().find("did not come back within " + std::to_string(c.ReconnectTimeout) + " s"),
              std::string::npos)
        << viewer.Output();
    EXPECT_EQ(viewer.Output().find("failed: failed"), std::string::npos) << viewer.Output();
    if (c.Signal == SIGSTOP) site.Child.Signal(SIGCONT);
}

INSTANTIATE_TEST_SUITE_P(Steps, KWExampleViewerSiteStops,
                         ::testing::Values(TSiteStopCase{"LiveFrozen", "live: watching", SIGSTOP, false, 10},
                                           TSiteStopCase{"PlaybackFrozen", "\nplayback: \\S+ from", SIGSTOP, false, 10},
                                           TSiteStopCase{"ExportFrozen", "\nexport: 60 s of ", SIGSTOP, false, 10},
                                           TSiteStopCase{"LiveFrozenAndThawed", "live: watching", SIGSTOP, true, 120},
                                           TSiteStopCase{"PlaybackKilled", "\nplayback: \\S+ played", SIGKILL, false, 3},
                                           TSiteStopCase{"ExportKilled", "\nexport: 60 s of ", SIGKILL, false, 3}),
                         [](const ::testing::TestParamInfo<TSiteStopCase>& AInfo) { return std::string(AInfo.param.Name); });

// The other examples, against the same small site: they take a site and its user as the viewer
// does, and say what they do with --help.
TEST(KWExampleSiteTest, ListsWhatAnyUserSeesOfTheSiteThroughTheObjectModel) {
    TTempDir dir;
    TSiteProcess site(dir.Path);
    ASSERT_TRUE(site.Ready()) << site.Child.Output();
    TChild example({cSiteExample, "127.0.0.1", std::to_string(site.Ports[1]), "guard"}, {"KW_SITE_PASSWORD=guard-password"});
    EXPECT_EQ(example.Wait(120s), 0) << example.Output();
    const std::string& output = example.Output();
    for (const char* line : {"\na wrong password is refused: ", "\nlogged in as \"guard\" on site {", "\ndevices: 2\n",
                             "\n    camera \"Lobby\": 320x240, H264 320x240, pan-tilt-zoom\n",
                             "\n    camera \"Gate\": 160x128, KWMJPEG 160x128\n", "\ndetectors: 11\n", "\n  detector \"Door forced\" (Input)\n",
                             "\n  detector \"Gate motion\" (AlarmDetectorMotion) on \"Yard encoder\"\n",
                             "\nviews: 0\n", "\ndisconnected: yes\n"})
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
    EXPECT_EQ(output.find("guard-password"), std::string::npos) << output;
}

TEST(KWExampleSiteTest, ArgumentsItCannotUseGiveOneLineAndExitCodeTwo) {
    ExpectRefused(cSiteExample, {
                                    {{"127.0.0.1", "80"}, "give HOST PORT USER [PASSWORD]"},
                                    {{"127.0.0.1", "http", "demo", "x"}, "PORT takes a whole number from 1 to 65535"},
                                    {{"--port", "80"}, "unknown option --port"},
                                    // Standard input is no terminal here, and the environment holds no password.
                                    {{"127.0.0.1", "80", "demo"}, "no password: give PASSWORD, set KW_SITE_PASSWORD"},
                                });
    TChild help({cSiteExample, "--help"});
    EXPECT_EQ(help.Wait(30s), 0);
    for (const char* word : {"HOST PORT USER [PASSWORD]", "KW_SITE_PASSWORD", "exit codes"})
        EXPECT_NE(help.Output().find(word), std::string::npos) << word;
}

TEST(KWExampleDataTreeTest, WritesItsFileWhereItIsToldAndZlibAgreesWithItsChecksum) {
    TTempDir dir;
    TChild example({cDataTreeExample, "--out", (dir.Path / "." / "trees/").string()});
    EXPECT_EQ(example.Wait(60s), 0) << example.Output();
    const fs::path file = dir.Path / "trees" / "kw-example-datatree.kwd";
    EXPECT_EQ(example.Output().rfind(file.string() + ": ", 0), 0u) << example.Output();
    EXPECT_NE(example.Output().find("\nread back unchanged\n"), std::string::npos) << example.Output();
    // The file form is the tree and the Adler-32 of its bytes (little-endian), as zlib counts it.
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 4u);
    const size_t size = bytes.size() - 4;
    const uint32_t stored = uint32_t(bytes[size]) | uint32_t(bytes[size + 1]) << 8 | uint32_t(bytes[size + 2]) << 16 |
                            uint32_t(bytes[size + 3]) << 24;
    EXPECT_EQ(stored, adler32(adler32(0, nullptr, 0), bytes.data(), uInt(size)));
    EXPECT_NE(example.Output().find(": " + std::to_string(size) + " bytes of tree"), std::string::npos) << example.Output();

    for (const std::vector<std::string>& wrong : {std::vector<std::string>{"--out"}, std::vector<std::string>{"extra"}}) {
        std::vector<std::string> args{cDataTreeExample};
        args.insert(args.end(), wrong.begin(), wrong.end());
        TChild bad(args);
        EXPECT_EQ(bad.Wait(30s), 2) << bad.Output();
    }
    TChild help({cDataTreeExample, "--help"});
    EXPECT_EQ(help.Wait(30s), 0);
    EXPECT_NE(help.Output().find("kw_common"), std::string::npos) << help.Output();
}

}  // namespace

// A site of one H.264 camera with its tripwire, entry zone and tracker, large enough for the
// tracker's labels and with a loop long enough that most pictures show the shapes tracked again
// after the loop's jump back.
const char* const cTrackedSite = R"({
  "SiteName": "Tracked site",
  "Servers": [{"Name": "Server 1", "Port": 0}],
  "Roles": [{"Name": "Operators", "Rights": ["AllAccess"]}],
  "Users": [{"LoginName": "demo", "Password": "demo-password", "Role": "Operators"}],
  "Devices": [{"Name": "Encoder", "Server": 0, "Cameras": [
    {"Name": "Hall", "Video": {"Width": 640, "Height": 480, "FrameRate": 10, "Codec": "H264", "GOP": 10, "LoopSeconds": 8, "Pattern": "Still"}}]}]
})";

// Whether the pixels of column AX at rows AY1 and AY2 differ clearly.
bool Step(const TPicture& APicture, int32_t AX, int32_t AY1, int32_t AY2) {
    const auto at = [&](int32_t y, int c) {
        return int(APicture.Rgb[(size_t(y) * size_t(APicture.Width) + size_t(AX)) * 3 + c]);
    };
    int most = 0;
    for (int c = 0; c < 3; ++c) most = std::max(most, std::abs(at(AY1, c) - at(AY2, c)));
    return most >= 20;
}

// A thin line across the rows at (AX, AY): the pixel stands out from the ones three rows above and
// below, which agree (the bars run down the picture).
bool ThinLinePixel(const TPicture& APicture, int32_t AX, int32_t AY) {
    if (AY < 3 || AY + 3 >= APicture.Height) return false;
    const auto at = [&](int32_t y, int c) {
        return int(APicture.Rgb[(size_t(y) * size_t(APicture.Width) + size_t(AX)) * 3 + c]);
    };
    int stands = 0, agree = 0;
    for (int c = 0; c < 3; ++c) {
        stands = std::max({stands, std::abs(at(AY, c) - at(AY - 3, c)), std::abs(at(AY, c) - at(AY + 3, c))});
        agree = std::max(agree, std::abs(at(AY - 3, c) - at(AY + 3, c)));
    }
    return stands >= 24 && agree <= 6;
}

// The analytics picture shows the tracker's display with the paths and object types a user
// switches on, the entry zone and the tripwire together: decoded with libavcodec, it has the
// tripwire down the scene's line, the zone's edges, a white type label on a tracked shape and a
// path trailing behind a moving shape. The picture shows whatever frame the camera was at;
// until the tracker has found the shapes again after the loop's jump back there is neither label
// nor path, so a run that ends there is run again (the site's own tracker, run over the same
// loop, tells which frames show a shape followed long enough).
TEST(KWExampleViewerTest, TheAnalyticsPictureShowsPathsTypesTheZoneAndTheTripwireTogether) {
    TTempDir dir;
    const fs::path file = dir.Path / "site.json";
    std::ofstream(file) << cTrackedSite;
    TChild site({cSite, "--site", file.string()}, {"KW_DEBUG_OUTPUT=off"});
    std::smatch port;
    ASSERT_TRUE(site.WaitUntil(
        [&](const std::string& AOutput) { return std::regex_search(AOutput, port, std::regex(R"(PORT (\d+)\n)")); },
        240s))
        << site.Output();
    const std::string sitePort = port[1];
    kw::testing::TKWTestVideoSource video;
    video.Width = 640, video.Height = 480, video.FrameRate = 10, video.Codec = "H264", video.GOP = 10,
    video.LoopSeconds = 8, video.Pattern = "Still";
    const kw::testing::TKWTestScene scene = kw::testing::TKWTestScene::ForSource(video);
    const TKWTestBurnIn burn = TKWTestBurnIn::ForSize(video.Width, video.Height);
    // The same loop with the site's tracker run over it: whether a frame shows a moving shape
    // tracked long enough for a path.
    const kw::testing::TKWTestMediaLoop& loop = AnalysedLoop(video);
    ASSERT_TRUE(loop.Analytics());
    const auto shapeAt = [&](int32_t AFrame, kw::testing::TKWTestSceneRole ARole) {
        for (const auto& o : scene.Objects(AFrame))
            if (o.Role == ARole) return o.Box;
        return kw::testing::TKWTestBox{};
    };
    // The tracked figure of the tracker's record of frame AFrame over the shape (-1: none).
    const auto figureOver = [&](int32_t AFrame, kw::testing::TKWTestSceneRole ARole) -> int64_t {
        const kw::testing::TKWTestBox b = shapeAt(AFrame, ARole);
        for (const TRecordFigure& f : RecordFigures(loop, AFrame))
            if (f.Tracked && f.Box.X0 < b.X + b.Width && b.X < f.Box.X1 && f.Box.Y0 < b.Y + b.Height && b.Y < f.Box.Y1)
                return f.Id;
        return -1;
    };
    // Whether the shape has been one tracked object for a second and a half up to AFrame: its
    // path is long by then.
    const auto trackedAt = [&](int32_t AFrame, kw::testing::TKWTestSceneRole ARole) {
        const int64_t id = figureOver(AFrame, ARole);
        const int32_t since = AFrame - video.FrameRate * 3 / 2;
        if (id < 0 || since < 0) return false;
        for (int32_t f = since; f < AFrame; ++f)
            if (figureOver(f, ARole) != id) return false;
        return true;
    };
    const kw::testing::TKWTestSceneRole moving[] = {kw::testing::TKWTestSceneRole::Crosses,
                                                    kw::testing::TKWTestSceneRole::Enters};
    int32_t trackedFrames = 0;
    for (int32_t f = 0; f < scene.Frames(); ++f) trackedFrames += trackedAt(f, moving[0]) || trackedAt(f, moving[1]);
    std::printf("a moving shape is tracked long enough for a path in %d of %d frames\n", trackedFrames, scene.Frames());
    bool tracked = false;
    for (int run = 0; run < 10 && !tracked; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const fs::path out = dir.Path / ("out" + std::to_string(run));
        TChild viewer(ViewerArgs(out, {"--playback", "0", "--export", "0", "127.0.0.1", sitePort, "demo"}),
                      {"KW_SITE_PASSWORD=demo-password"});
        ASSERT_EQ(viewer.Wait(cRunBound), 0) << viewer.Output();
        const TPicture picture = DecodePng(out / "Hall-analytics.png");
        ASSERT_EQ(picture.Width, video.Width);
        ASSERT_EQ(picture.Height, video.Height);
        const int32_t frame = ReadBurnIn(picture, burn, 0, TKWTestBurnIn::FrameBits);
        ASSERT_LT(frame, scene.Frames());
        // The tripwire.
        const TLineRows line = FindLine(picture, scene, frame);
        EXPECT_GE(line.OnLine, line.Rows * 9 / 10) << "frame " << frame << "\n" << viewer.Output();
        // The zone: tinted in its alarm colour, so that across its top and bottom edges the
        // picture changes in most columns (the bars run down the picture; over the green one the
        // green tint hardly shows, and shapes inside may hide some).
        const kw::testing::TKWTestBox zone = scene.Zone();
        int32_t edge = 0, columns = 0;
        for (int32_t x = zone.X + 4; x < zone.X + zone.Width - 4; ++x, ++columns)
            edge += Step(picture, x, zone.Y - 4, zone.Y + 4) &&
                    Step(picture, x, zone.Y + zone.Height + 4, zone.Y + zone.Height - 4);
        EXPECT_GE(edge, columns / 2) << "frame " << frame;

        bool any = false, shortPath = false;
        for (const auto role : moving) {
            if (!trackedAt(frame, role)) continue;  // not tracked long enough (yet)
            any = true;
            const kw::testing::TKWTestBox b = shapeAt(frame, role);
            // Its path: a thin line in the band of its centre (where its box has no edge), behind
            // it, counted where its colour is not the bar's own.
            const int32_t centre = b.Y + b.Height / 2;
            int32_t path = 0;
            for (int32_t x = std::max(b.X - 240, 0); x < b.X - 4; ++x) {
                bool found = false;
                for (int32_t y = centre - 12; y <= centre + 12 && !found; ++y) found = ThinLinePixel(picture, x, y);
                path += found;
            }
            // The live monitor grows a path from the frames it showed: on a loaded machine it may
            // have shown few of them since the shape was tracked, and the run is tried again.
            if (path < 12) {
                std::printf("run %d, frame %d, shape %d: a path of %d pixels\n", run, frame, int(role), path);
                shortPath = true;
            }
        }
        if (!any || shortPath) continue;
        tracked = true;
        // The type labels: white text (the bars and shapes have none) along the bottom of the
        // moving shapes' boxes, which trail them by up to two blocks. A line's display, on top,
        // may hide one of them where its object crosses.
        int32_t white = 0;
        for (const auto role : moving) {
            const kw::testing::TKWTestBox b = shapeAt(frame, role);
            for (int32_t y = b.Y + b.Height / 2; y < std::min(b.Y + b.Height + 40, picture.Height); ++y)
                for (int32_t x = std::max(b.X - 40, 0); x < std::min(b.X + b.Width + 8, picture.Width); ++x) {
                    const uint8_t* p = &picture.Rgb[(size_t(y) * size_t(picture.Width) + size_t(x)) * 3];
                    white += p[0] >= 250 && p[1] >= 250 && p[2] >= 250;
                }
        }
        EXPECT_GE(white, 15) << "frame " << frame;
    }
    EXPECT_TRUE(tracked) << "no run ended with the shapes tracked and their paths drawn";
}

// A plate camera of the demo site's kind, faster: three cars in a loop of nine seconds, two of
// their plates on the list "Staff".
const char* const cPlateSite = R"({
  "SiteName": "Plate site",
  "Servers": [{"Name": "Server 1", "Port": 0}],
  "Roles": [{"Name": "Operators", "Rights": ["AllAccess"]}],
  "Users": [{"LoginName": "demo", "Password": "demo-password", "Role": "Operators"}],
  "Devices": [{"Name": "Barrier encoder", "Server": 0, "Cameras": [
    {"Name": "Barrier", "Video": {"Width": 1280, "Height": 720, "FrameRate": 5, "Codec": "H264", "GOP": 5, "LoopSeconds": 9,
     "Pattern": "Still", "Plates": ["KP 4739", "MX 2584", "HT 3952"]}}]}],
  "PlateLists": [{"Name": "Staff", "Plates": ["KP 4739", "HT 3952"]}]
})";

// The viewer prints the plates the site's plate reader reads (with the shipped model, found as
// the reader finds it) as they arrive, with the list each is on, waiting for one of a list; and
// the camera's analytics picture shows the plate display: the plate read in a white box at the
// top of the picture, its characters dark.
TEST(KWExampleViewerTest, APlateCamerasPlatesArePrintedWithTheirListsAndShownInItsPicture) {
    TTempDir dir;
    const fs::path file = dir.Path / "site.json";
    std::ofstream(file) << cPlateSite;
    TChild site({cSite, "--site", file.string()}, {"KW_DEBUG_OUTPUT=off", std::string("KW_LPR_MODEL=") + KW_SHIPPED_LPR_MODEL});
    std::smatch port;
    ASSERT_TRUE(site.WaitUntil(
        [&](const std::string& AOutput) { return std::regex_search(AOutput, port, std::regex(R"(PORT (\d+)\n)")); }, 240s))
        << site.Output();
    const fs::path out = dir.Path / "out";
    // The default event window: held open for a plate of a list.
    TChild viewer({cViewer, "--out", out.string(), "--live", "3", "--playback", "0", "--export", "0", "127.0.0.1", port[1], "demo"},
                  {"KW_SITE_PASSWORD=demo-password"});
    ASSERT_EQ(viewer.Wait(cRunBound), 0) << viewer.Output();
    const std::string& output = viewer.Output();
    EXPECT_TRUE(std::regex_search(output, std::regex(R"re(\n  plate "(KP4739|HT3952)" from Barrier: approaching, on the list "Staff"\n)re")))
        << output;
    EXPECT_EQ(output.find("plate \"MX2584\" from Barrier: approaching, on the list"), std::string::npos) << output;
    const std::regex anyPlate(R"re(\n  plate "([^"]*)" from )re");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), anyPlate); it != std::sregex_iterator(); ++it)
        EXPECT_TRUE((*it)[1] == "KP4739" || (*it)[1] == "MX2584" || (*it)[1] == "HT3952") << (*it)[1] << output;

    const TPicture picture = DecodePng(out / "Barrier-analytics.png");
    ASSERT_EQ(picture.Width, 1280) << output;
    int32_t white = 0, dark = 0;
    for (int32_t y = 0; y < 36; ++y)
        for (int32_t x = 540; x < 740; ++x) {
            const uint8_t* p = &picture.Rgb[(size_t(y) * 1280 + size_t(x)) * 3];
            white += p[0] >= 250 && p[1] >= 250 && p[2] >= 250;
            dark += p[0] < 160 && p[1] < 160 && p[2] < 160 && std::abs(p[0] - p[1]) < 16 && std::abs(p[1] - p[2]) < 16;
        }
    EXPECT_GT(white, 1000) << output;
    EXPECT_GT(dark, 100) << output;
}
