// The viewer program against the simulated site program, both as separate processes, as a user
// runs them: every camera delivers frames, every picture decodes (with libavcodec's PNG
// decoder) into the camera's size and shows the burnt-in frame number and loop time of one and
// the same frame, and a site that goes away is reported and ends the viewer, or is reconnected
// when it comes back.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "clientcommon/testing/KWTestSiteDescription.h"
#include "clientcommon/testing/sitetool/KWTestMediaLoop.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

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
        std::vector<std::string> environment = AEnvironment;
        environment.push_back("LSAN_OPTIONS=suppressions=" KW_VIEWER_LSAN_SUPPRESSIONS);
        for (char** e = environ; *e; ++e) environment.emplace_back(*e);  // the first of a name counts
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

    // Reads until the output matches AText or the time-out passes; true on a match.
    bool WaitFor(const std::string& AText, std::chrono::seconds ATimeout = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + ATimeout;
        while (FOutput.find(AText) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline || !ReadSome(200)) return false;
        }
        return true;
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
    void Kill() {
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
        FPid = -1;
    }
    const std::string& Output() const { return FOutput; }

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
const std::string cSite = KW_TEST_SITE_PATH;

// A started kw-test-site and the port of its first server.
struct TSiteProcess {
    explicit TSiteProcess(int APort = 0) : Child({cSite, "--port", std::to_string(APort)}, {"KW_DEBUG_OUTPUT=off"}) {
        EXPECT_TRUE(Child.WaitFor("PORT ", 60s)) << Child.Output();
        std::sscanf(Child.Output().c_str() + Child.Output().find("PORT "), "PORT %d", &Port);
    }
    TChild Child;
    int Port = 0;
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

// Two ports in a row that nothing listens on now (the simulated site takes N and N + 1).
int FreePortPair() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &size);
        const int port = ntohs(a.sin_port);
        close(s);
        if (port >= 65535) continue;
        int t = socket(AF_INET, SOCK_STREAM, 0);
        a.sin_port = htons(uint16_t(port + 1));
        const bool free = bind(t, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(t);
        if (free) return port;
    }
    return 0;
}

// Durations that keep a run short.
const std::vector<std::string> cShort = {"--live", "3", "--events", "3", "--playback", "2", "--export", "2"};

std::vector<std::string> ViewerArgs(const fs::path& AOut, std::vector<std::string> AMore = {}) {
    std::vector<std::string> args{cViewer, "--out", AOut.string()};
    args.insert(args.end(), cShort.begin(), cShort.end());
    args.insert(args.end(), AMore.begin(), AMore.end());
    return args;
}

TEST(KWExampleViewerTest, EveryCameraDeliversAPictureThatShowsItsBurntInFrame) {
    TTempDir out;
    // The viewer starts the simulated site itself, found on PATH.
    const char* inherited = std::getenv("PATH");
    const std::string path = "PATH=" + fs::path(cSite).parent_path().string() + ":" + (inherited ? inherited : "");
    TChild viewer(ViewerArgs(out.Path), {path});
    const int status = viewer.Wait(200s);
    const std::string& output = viewer.Output();
    ASSERT_EQ(status, 0) << output;

    const TKWTestSiteDescription site = TKWTestSiteDescription::Default();
    int cameras = 0;
    bool pastTheFirstFrame = false;
    for (const auto& device : site.Devices)
        for (const auto& camera : device.Cameras) {
            SCOPED_TRACE(camera.Name);
            ++cameras;
            const auto& video = camera.Video;
            std::smatch m;
            const std::regex line("\n  " + camera.Name + R"( +([0-9.]+) fps +(\d+)x(\d+) +(\S+) +latency +(-?\d+) ms.*? (\d+) frames +picture (\S+)\n)");
            ASSERT_TRUE(std::regex_search(output, m, line)) << output;
            EXPECT_GT(std::stod(m[1]), 0.0);
            EXPECT_EQ(std::stoi(m[2]), video.Width);
            EXPECT_EQ(std::stoi(m[3]), video.Height);
            EXPECT_EQ(m[4].str(), video.Codec);
            EXPECT_GT(std::stoi(m[6]), 1);
            const fs::path file = m[7].str();
            EXPECT_EQ(file.parent_path(), out.Path);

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
        }
    // The pictures come from the running streams, not from their first frames (whose numbers are 0).
    EXPECT_TRUE(pastTheFirstFrame);
    EXPECT_NE(output.find("summary: " + std::to_string(cameras) + " of " + std::to_string(cameras) +
                          " cameras delivered frames, " + std::to_string(cameras) + " pictures"),
              std::string::npos)
        << output;
    // The simulated site raises an input event every second.
    EXPECT_NE(output.find("\n  event "), std::string::npos) << output;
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

TEST(KWExampleViewerTest, ArgumentsItCannotUseGiveOneLineAndExitCodeTwo) {
    const struct {
        std::vector<std::string> Args;
        const char* Message;
    } cases[] = {
        {{"--live", "x"}, "--live takes a whole number"},
        {{"--out"}, "--out needs a value"},
        {{"--frobnicate", "1"}, "unknown option --frobnicate"},
        {{"127.0.0.1", "80"}, "give HOST PORT USER [PASSWORD]"},
        {{"127.0.0.1", "0", "demo", "x"}, "PORT takes a whole number from 1 to 65535"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{cViewer};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        TChild viewer(args);
        EXPECT_EQ(viewer.Wait(30s), 2) << c.Message;
        // The support library says on standard output that it unloads; the rest is the viewer's.
        const std::string output =
            std::regex_replace(viewer.Output(), std::regex("\\[ComponentRepository\\][^\n]*\n?"), "");
        EXPECT_NE(output.find(c.Message), std::string::npos) << output;
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    }
    TChild help({cViewer, "--help"});
    EXPECT_EQ(help.Wait(30s), 0);
    for (const char* option : {"--out", "--live", "--events", "--playback", "--export", "--reconnect-timeout", "KW_SITE_PASSWORD"})
        EXPECT_NE(help.Output().find(option), std::string::npos) << option;
}

TEST(KWExampleViewerTest, RefusedLoginEndsWithTheSitesReasonAndNeverShowsThePassword) {
    TSiteProcess site;
    TChild viewer({cViewer, "127.0.0.1", std::to_string(site.Port), "demo", "not-the-password"});
    EXPECT_EQ(viewer.Wait(60s), 1) << viewer.Output();
    EXPECT_NE(viewer.Output().find("connecting to 127.0.0.1:" + std::to_string(site.Port) + " failed: "), std::string::npos)
        << viewer.Output();
    EXPECT_NE(viewer.Output().find("demo"), std::string::npos) << viewer.Output();
    EXPECT_EQ(viewer.Output().find("not-the-password"), std::string::npos) << viewer.Output();
}

TEST(KWExampleViewerTest, SiteKilledWhileWatchingEndsTheViewerAfterItsTimeOut) {
    TTempDir out;
    auto site = std::make_unique<TSiteProcess>();
    // The password from the environment, as a user keeps it off the command line.
    TChild viewer(ViewerArgs(out.Path, {"--live", "60", "--reconnect-timeout", "3", "127.0.0.1",
                                        std::to_string(site->Port), "demo"}),
                  {"KW_SITE_PASSWORD=demo-password"});
    ASSERT_TRUE(viewer.WaitFor("live: watching", 120s)) << viewer.Output();
    site->Child.Kill();
    const std::string where = "127.0.0.1:" + std::to_string(site->Port);
    EXPECT_TRUE(viewer.WaitFor("lost connection to " + where + "; reconnecting", 30s)) << viewer.Output();
    EXPECT_EQ(viewer.Wait(60s), 3) << viewer.Output();
    EXPECT_NE(viewer.Output().find("did not come back within 3 s"), std::string::npos) << viewer.Output();
}

TEST(KWExampleViewerTest, SiteThatComesBackIsReconnectedAndTheRunEnds) {
    TTempDir out;
    const int port = FreePortPair();
    ASSERT_NE(port, 0);
    auto site = std::make_unique<TSiteProcess>(port);
    TChild viewer(ViewerArgs(out.Path, {"--reconnect-timeout", "60", "127.0.0.1", std::to_string(port), "demo",
                                        "demo-password"}));
    ASSERT_TRUE(viewer.WaitFor("live: watching", 120s)) << viewer.Output();
    site->Child.Kill();
    EXPECT_TRUE(viewer.WaitFor("lost connection to 127.0.0.1:" + std::to_string(port) + "; reconnecting", 30s))
        << viewer.Output();
    site = std::make_unique<TSiteProcess>(port);
    EXPECT_TRUE(viewer.WaitFor("reconnected to 127.0.0.1:" + std::to_string(port), 60s)) << viewer.Output();
    EXPECT_EQ(viewer.Wait(200s), 0) << viewer.Output();
    EXPECT_NE(viewer.Output().find("summary: 4 of 4 cameras delivered frames, 4 pictures"), std::string::npos)
        << viewer.Output();
}

}  // namespace
