// kw-example-viewer: what an application sees of a site through the SDK's object model. It
// connects a SiteConnector to a site, lists its devices, cameras and detectors, watches every
// camera live for a few seconds (frames per second, resolution, codec, latency) and writes one decoded
// picture per camera as a PNG, prints the alarm events that arrive (a plate reader's with a line of
// the plate, its direction and the list it is on), moves a pan-tilt-zoom camera
// to a preset, plays back the last seconds of one camera (its last recorded frame drawn with the
// analytics it carries as well), exports them to a file (an AVI of the system codec, as the SDK export writes), and
// disconnects. Without a site on the command line it starts the simulated site, kw-test-site,
// on a free port and logs in as its demo user.
//
// A lost site is reported ("lost connection to HOST:PORT; reconnecting") and the viewer tries
// to reconnect until its time-out; then it ends with exit code 3. Exit codes: 0 done (a step the
// user's rights do not allow is told and skipped), 1 a step failed, a camera delivered nothing
// or the site refused the live or event stream, 2 wrong arguments, 3 the site was lost for good.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ExampleSupport.h"
#if KW_VIEWER_ANALYTICS
#include "ViewerAnalytics.h"
#endif
#include "ViewerPng.h"
#include <bralvino/BralvinoVideoSDK_TLB.h>

extern char** environ;

namespace {

using namespace BralvinoVideoSDK;
using namespace example;
namespace fs = std::filesystem;

const char* const cUsage =
    "usage: kw-example-viewer [options] [HOST PORT USER [PASSWORD]]\n"
    "Connects to the site server at HOST:PORT as USER and shows what the SDK offers: devices and\n"
    "cameras, live video, alarm events, pan-tilt-zoom, playback and export. The password comes\n"
    "from PASSWORD or, when it is not given, from the environment variable KW_SITE_PASSWORD, else\n"
    "it is asked for on the terminal; it is never printed (a PASSWORD argument is seen by every\n"
    "local user). Without HOST the viewer starts the simulated site (kw-test-site, found beside\n"
    "this program or on PATH) on a free port and logs in as its demo user.\n"
    "options:\n"
    "  --out DIR                where the pictures and the export go (default: the current directory)\n"
    "  --live SECONDS           how long every camera is watched, from its first frame (default 5)\n"
    "  --events SECONDS         how long alarm events are printed (default 5, and on a site with a\n"
    "                           tripwire until it crosses, with a plate reader until a plate of a\n"
    "                           list is read, 25 s more at the most for each)\n"
    "  --playback SECONDS       how much of the recent past is played back (default 10)\n"
    "  --export SECONDS         how much of the recent past is exported to AVI (default 10)\n"
    "  --window                 the analytics pictures' cameras also live in windows on the display,\n"
    "                           each until it is closed (default: offscreen only)\n"
    "  --reconnect-timeout SECONDS\n"
    "                           how long a lost site is waited for before the viewer gives up\n"
    "                           with exit code 3 (default 30)\n"
    "  --help                   this text\n"
    "exit codes: 0 done (a step the user's rights do not allow is told and skipped), 1 a step\n"
    "failed, a camera delivered no frame or the site refused the live or event stream, 2 wrong\n"
    "arguments, 3 the site was lost and did not come back in time\n";

// The demo user of the simulated site (its documented default); a real site has users of its own.
const char* const cDemoUser = "demo";
const char* const cDemoPassword = "demo-password";

// ------------------------------------------------------------------------------------ output

std::mutex OutputLock;

// Lines from the SDK's threads (frames, events) and from the main thread do not interleave.
void Say(const std::string& ALine) {
    std::lock_guard lock(OutputLock);
    std::fputs(ALine.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// ------------------------------------------------------------------------------------ errors

// The site stopped answering.
class ESiteLost : public std::runtime_error {
public:
    ESiteLost() : std::runtime_error("the site stopped answering") {}
};

// The site did not come back within the reconnect time-out.
class ESiteGone : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An error description on one line: its line breaks become spaces.
std::string OneLine(const std::string& AText) {
    std::string line;
    for (char c : AText) {
        if (c == '\r' || c == '\n') c = ' ';
        if (c != ' ' || (!line.empty() && line.back() != ' ')) line += c;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line.empty() ? "no description" : line;
}

// ------------------------------------------------------------------------------------ time

double NowUnix() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The object model's times are local DATEs: days since 1899-12-30, local time.
constexpr double cUnixEpochAsDate = 25569.0;

long UtcOffsetAt(double AUnixSeconds) {
    const time_t t = static_cast<time_t>(AUnixSeconds);
    tm local{};
    localtime_r(&t, &local);
    return local.tm_gmtoff;
}

DATE LocalDateOf(double AUnixSeconds) {
    return (AUnixSeconds + double(UtcOffsetAt(AUnixSeconds))) / 86400.0 + cUnixEpochAsDate;
}

double UnixOfLocalDate(DATE ADate) {
    const double local = (ADate - cUnixEpochAsDate) * 86400.0;
    return local - double(UtcOffsetAt(local - double(UtcOffsetAt(local))));
}

std::string ClockText(DATE ADate) {
    const double local = (ADate - cUnixEpochAsDate) * 86400.0;
    const time_t t = static_cast<time_t>(std::floor(local));
    tm parts{};
    gmtime_r(&t, &parts);
    return Format("%02d:%02d:%02d.%03d", parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>((local - std::floor(local)) * 1000.0));
}

void SleepSeconds(double ASeconds) {
    if (ASeconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(ASeconds));
}

// ------------------------------------------------------------------------------------ callbacks

// Reference counting and QueryInterface of an interface the application implements.
template <class I>
class TCallback : public I {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IUnknown::IID || riid == I::IID) {
            *ppv = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++FReferences; }
    ULONG Release() override {
        const ULONG left = --FReferences;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual ~TCallback() = default;

private:
    std::atomic<ULONG> FReferences{1};
};

// A new callback object held by the returned reference.
template <class T, class... Args>
ComPtr<T> NewCallback(Args&&... AArgs) {
    return ComPtr<T>::Attach(new T(std::forward<Args>(AArgs)...));
}

// ------------------------------------------------------------------------------------ options

struct TOptions {
    std::string Host, User, Password;
    int Port = 0;
    fs::path Out = ".";
    int LiveSeconds = 5, EventSeconds = 5, PlaybackSeconds = 10, ExportSeconds = 10, ReconnectTimeout = 30;
    bool OwnSite = true;
    bool Window = false;  // the analytics live in windows until closed
    // The default event window: held open past its seconds on a site with a tripwire until one
    // crosses (bounded); a window given (--events) is kept to.
    bool EventsUntilCrossing = true;
};

// The options; std::nullopt after --help.
std::optional<TOptions> ParseOptions(int argc, char** argv) {
    TOptions o;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") return std::nullopt;
        if (arg.rfind("--", 0) != 0) {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--window") {
            o.Window = true;
            continue;
        }
        if (i + 1 >= argc) throw EUsage(arg == "--out" || arg == "--live" || arg == "--events" || arg == "--playback" ||
                                                arg == "--export" || arg == "--reconnect-timeout"
                                            ? arg + " needs a value"
                                            : "unknown option " + arg);
        const char* value = argv[++i];
        if (arg == "--out")
            o.Out = fs::path(value).empty() ? fs::path(".") : fs::path(value);
        else if (arg == "--live")
            o.LiveSeconds = ParseNumber(arg, value, 1, 3600);
        else if (arg == "--events")
            o.EventSeconds = ParseNumber(arg, value, 0, 3600), o.EventsUntilCrossing = false;
        else if (arg == "--playback")
            o.PlaybackSeconds = ParseNumber(arg, value, 0, 3600);
        else if (arg == "--export")
            o.ExportSeconds = ParseNumber(arg, value, 0, 3600);
        else if (arg == "--reconnect-timeout")
            o.ReconnectTimeout = ParseNumber(arg, value, 0, 86400);
        else
            throw EUsage("unknown option " + arg);
    }
    // Printed paths are whole and plain ("/work/out", not "/work/./out").
    std::error_code ignored;
    o.Out = fs::absolute(o.Out, ignored).lexically_normal();
    if (o.Out.has_parent_path() && !o.Out.has_filename()) o.Out = o.Out.parent_path();
    if (positional.empty()) return o;
    if (positional.size() < 3 || positional.size() > 4)
        throw EUsage("give HOST PORT USER [PASSWORD], or nothing for the simulated site");
    const TSiteArguments site = SiteArguments(positional);
    o.OwnSite = false;
    o.Host = site.Host;
    o.Port = site.Port;
    o.User = site.User;
    o.Password = site.Password;
    return o;
}

// ------------------------------------------------------------------------------------ own site

// The simulated site as a child process: started on free ports, ended at the viewer's end.
class TOwnSite {
public:
    TOwnSite() = default;
    TOwnSite(const TOwnSite&) = delete;
    TOwnSite& operator=(const TOwnSite&) = delete;
    ~TOwnSite() { Stop(); }

    // Starts the program and waits for its first "PORT <n>" line; throws when it does not come.
    void Start(const std::string& AProgram) {
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // The site's own log lines would bury the viewer's.
        std::vector<std::string> environment{"KW_DEBUG_OUTPUT=off"};
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "KW_DEBUG_OUTPUT=", 16) != 0) environment.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = AProgram, portOption = "--port", anyPort = "0";
        char* args[] = {program.data(), portOption.data(), anyPort.data(), nullptr};
        const int spawned = posix_spawn(&FPid, AProgram.c_str(), &actions, nullptr, args, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(pipeEnds[1]);
        FOutput = pipeEnds[0];
        if (spawned != 0) {
            FPid = -1;
            throw std::runtime_error("cannot start " + AProgram + ": " + std::strerror(spawned));
        }
        const auto deadline = std::chrono::steady_clock::now() + cPortWait;
        std::string text;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{FOutput, POLLIN, 0};
            if (poll(&p, 1, cPollMilliseconds) <= 0) continue;
            char buffer[256];
            const ssize_t n = read(FOutput, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, size_t(n));
            for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
                if (std::sscanf(text.c_str() + start, "PORT %d", &FPort) == 1 && FPort > 0) return;
        }
        throw std::runtime_error(AProgram + " printed no port");
    }

    int Port() const { return FPort; }

    // SIGTERM, then SIGKILL when it has not ended after cStopWait.
    void Stop() {
        if (FPid > 0) {
            kill(FPid, SIGTERM);
            int status = 0;
            const auto deadline = std::chrono::steady_clock::now() + cStopWait;
            while (waitpid(FPid, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > deadline) {
                    kill(FPid, SIGKILL);
                    waitpid(FPid, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(cExitPoll);
            }
            FPid = -1;
        }
        if (FOutput >= 0) close(FOutput);
        FOutput = -1;
    }

private:
    // How long the program has to print its port, and to end when asked; how long each look at
    // its output waits, and how often whether it has ended is asked.
    static constexpr auto cPortWait = std::chrono::seconds(60), cStopWait = std::chrono::seconds(10);
    static constexpr int cPollMilliseconds = 200;
    static constexpr auto cExitPoll = std::chrono::milliseconds(50);

    pid_t FPid = -1;
    int FOutput = -1;
    int FPort = 0;
};

bool IsProgram(const fs::path& APath) {
    std::error_code ignored;
    return fs::is_regular_file(APath, ignored) && access(APath.c_str(), X_OK) == 0;
}

// kw-test-site beside this program, else on PATH; empty when there is none.
std::string FindSiteProgram() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (!error && IsProgram(self.parent_path() / "kw-test-site")) return (self.parent_path() / "kw-test-site").string();
    const char* path = std::getenv("PATH");
    for (std::string rest = path ? path : ""; !rest.empty();) {
        const size_t colon = rest.find(':');
        const std::string dir = rest.substr(0, colon);
        rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
        if (!dir.empty() && IsProgram(fs::path(dir) / "kw-test-site")) return (fs::path(dir) / "kw-test-site").string();
    }
    return {};
}

// ------------------------------------------------------------------------------------ the site

struct TSite {
    std::string Host;
    int Port = 0;
    ComPtr<ISiteConnection2> Connection;
    int ReconnectTimeout = 30;

    std::string Where() const { return Host + ":" + std::to_string(Port); }

    // Whether the site can be asked if it is still there (see Answers); set after connecting.
    bool CanProbe = true;

    // A short server round trip that changes nothing on the site: its plate groups read again
    // (the view list would be no use: reading it again swallows a failure). It runs on a thread
    // of its own and counts as no answer when it has not come within cProbeSeconds, however long
    // the call itself may wait. A site that cannot answer it is taken as there; its loss then
    // shows through failing calls and loss-of-server frames.
    static constexpr int cProbeSeconds = 10;
    bool Answers() const {
        if (!CanProbe) return true;
        struct TProbe {
            std::mutex Lock;
            std::condition_variable Done;
            bool Ended = false, Answered = false;
        };
        const auto probe = std::make_shared<TProbe>();
        // The thread holds what it uses, so a probe given up on may end at its own time.
        std::thread([probe, connection = Connection] {
            ComPtr<IANPRManager> plates;
            ComPtr<IANPRGroups> groups;
            const bool answered = connection && Succeeded(connection->get_ANPRManager(plates.ReleaseAndGetAddressOf())) &&
                                  plates && Succeeded(plates->get_ANPRGroups(groups.ReleaseAndGetAddressOf())) && groups &&
                                  Succeeded(groups->Refresh());
            std::lock_guard lock(probe->Lock);
            probe->Ended = true;
            probe->Answered = answered;
            probe->Done.notify_all();
        }).detach();
        std::unique_lock lock(probe->Lock);
        return probe->Done.wait_for(lock, std::chrono::seconds(cProbeSeconds), [&] { return probe->Ended; }) &&
               probe->Answered;
    }
    void CheckAnswers() const {
        if (!Answers()) throw ESiteLost();
    }

    // Reconnects every cRetryEvery until it works or the time-out passes; ESiteGone then.
    void Recover() {
        constexpr auto cRetryEvery = std::chrono::seconds(1);
        Say(Format("lost connection to %s; reconnecting (giving up after %d s)", Where().c_str(), ReconnectTimeout));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(ReconnectTimeout);
        for (;;) {
            if (Succeeded(Connection->Reconnect())) {
                Say("reconnected to " + Where());
                return;
            }
            const std::string why = ErrorDescription();
            if (std::chrono::steady_clock::now() + cRetryEvery > deadline)
                throw ESiteGone(Format("the site at %s did not come back within %d s (last error: %s)", Where().c_str(),
                                       ReconnectTimeout, why.empty() ? "none given" : why.c_str()));
            std::this_thread::sleep_for(cRetryEvery);
        }
    }

    // Runs a step; when the site is lost in it, reconnects and runs the step again. A call the
    // user's rights refuse ends the step, which is told and skipped (false), and the run goes on.
    bool Step(const char* AName, const std::function<void()>& AStep) {
        for (;;) {
            try {
                AStep();
                return true;
            } catch (const ESiteLost&) {
                Recover();
            } catch (const EComError& e) {
                if (e.Code == cAccessDenied) {
                    Say(Format("%s: skipped, not allowed for this user: %s", AName, OneLine(e.what()).c_str()));
                    return false;
                }
                // A failed call on a lost site is the loss; on a live site it is the step's failure.
                if (Answers()) throw;
                Recover();
            }
        }
    }

    // How often a wait asks whether it may end, and asks the site whether it is still there.
    static constexpr auto cStopPoll = std::chrono::milliseconds(250);
    static constexpr auto cProbeEvery = std::chrono::seconds(1);

    // Waits ASeconds (an infinite number: until AStop), asking the site every cProbeEvery whether
    // it is still there and AStop every cStopPoll (true ends the wait early).
    void Wait(double ASeconds, const std::function<bool()>& AStop = {}) const {
        using clock = std::chrono::steady_clock;
        const auto end =
            std::isinf(ASeconds)
                ? clock::time_point::max()
                : clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(ASeconds));
        auto nextProbe = clock::now() + cProbeEvery;
        while (clock::now() < end) {
            if (AStop && AStop()) return;
            std::this_thread::sleep_for(std::min<clock::duration>(cStopPoll, end - clock::now()));
            if (clock::now() >= nextProbe) {
                CheckAnswers();
                nextProbe = clock::now() + cProbeEvery;
            }
        }
    }
    // Waits until AStop holds, however long that takes (see Wait).
    void WaitUntil(const std::function<bool()>& AStop) const { Wait(std::numeric_limits<double>::infinity(), AStop); }
};

// ------------------------------------------------------------------------------------ cameras

std::vector<TCamera> CamerasOf(const TSite& ASite) {
    ComPtr<IVideoSourceManager> manager;
    Check(ASite.Connection->get_VideoSourceManager(manager.ReleaseAndGetAddressOf()), "VideoSourceManager");
    if (!manager) throw ESiteLost();
    ComPtr<IVideoSources> sources;
    Check(manager->get_VideoSources(sources.ReleaseAndGetAddressOf()), "VideoSources");
    return CamerasIn(sources.Get());
}

// The frames carry no codec name; a site that names the codec first in the camera's description
// (the simulated site does) shows it here.
std::string CodecOf(const TCamera& ACamera) {
    static const char* const known[] = {"H264", "H.264", "HEVC", "H265", "H.265", "MPEG4", "MPEG-4",
                                        "MPEG2", "MJPEG", "KWMJPEG", "JPEG"};
    const std::string first = ACamera.Description.substr(0, ACamera.Description.find(' '));
    for (const char* k : known)
        if (first == k) return first;
    return "?";
}

std::string FileNameOf(const std::string& AName) {
    std::string name;
    for (char c : AName) name += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ? c : '_';
    return name.empty() ? "camera" : name;
}

// ------------------------------------------------------------------------------------ steps

// The site's detectors, as the alarm manager lists them.
void ListDetectors(TSite& ASite) {
    ComPtr<IAlarmManager> alarms;
    Check(ASite.Connection->get_AlarmManager(alarms.ReleaseAndGetAddressOf()), "AlarmManager");
    if (!alarms) throw ESiteLost();
    const std::vector<std::string> lines = DetectorLines(*alarms.Get());
    Say(Format("detectors: %zu", lines.size()));
    for (const std::string& line : lines) Say("  " + line);
}

void ListSite(TSite& ASite) {
    GUID siteID{};
    BSTR login = nullptr;
    Check(ASite.Connection->get_SiteID(&siteID), "SiteID");
    Check(ASite.Connection->get_LoginName(&login), "LoginName");
    Say("site " + siteID.ToString() + " at " + ASite.Where() + ", logged in as \"" + Text(login) + "\"");

    ComPtr<IDeviceManager> manager;
    Check(ASite.Connection->get_DeviceManager(manager.ReleaseAndGetAddressOf()), "DeviceManager");
    if (!manager) throw ESiteLost();
    const std::vector<TDeviceInfo> devices = DevicesOf(*manager.Get());
    Say(Format("devices: %zu", devices.size()));
    for (const TDeviceInfo& d : devices)
        Say(Format("  device \"%s\" (%s) at %s, %s, %d camera(s), %d detector(s)", d.Name.c_str(), d.Description.c_str(),
                   d.Address.c_str(), d.State.c_str(), d.Cameras, d.Detectors));
    const std::vector<TCamera> cameras = CamerasOf(ASite);
    Say(Format("cameras: %zu", cameras.size()));
    for (const TCamera& c : cameras)
        Say(Format("  camera \"%s\" on \"%s\": %dx%d, %s%s", c.Name.c_str(), c.DeviceName.c_str(), c.Size.Width,
                   c.Size.Height, c.Description.c_str(), c.Enabled ? "" : " (disabled)"));
    ListDetectors(ASite);
}

// What the live callbacks gathered for one camera.
struct TLiveStats {
    std::mutex Lock;
    int Frames = 0, LossFrames = 0;
    std::string Refusal;                        // the site's reason when it refused the stream
    double First = 0, Last = 0;                 // arrival, Unix seconds
    double EarliestTaken = 0, LatestTaken = 0;  // the image times, as the camera took them
    std::vector<double> Latencies;              // seconds from the image time to the arrival
    // The latest picture frames, still compressed, newest last: decoded once the stream has
    // stopped, a frame of a B-frame stream gets its own picture by decoding its group again.
    std::deque<ComPtr<IVideoFrame>> Recent;
};

// Counts every frame of its camera and keeps the latest picture frame.
class TLiveCallback final : public TCallback<IVideoSourceMonitoringCallback2> {
public:
    TLiveCallback(std::deque<TLiveStats>& AStats, std::atomic<bool>& AServerLost)
        : FStats(AStats), FServerLost(AServerLost) {}

    HRESULT OnVideoReceived(IVideoFrame* AFrame, LONG AUserData) override {
        if (!AFrame || AUserData < 0 || size_t(AUserData) >= FStats.size()) return S_OK;
        TLiveStats& s = FStats[size_t(AUserData)];
        const double arrival = NowUnix();
        LONG type = -1;
        AFrame->get_FrameType(&type);
        if (type != static_cast<LONG>(VideoFrameType::vftImage)) {
            // A refused stream's loss-of-signal frame comes with the site's reason.
            const std::string refusal = OneLine(ErrorDescription());
            LONG loss = -1;
            AFrame->get_LossType(&loss);
            if (loss == static_cast<LONG>(VideoFrameLossType::vflLossOfServer) && refusal.empty()) FServerLost = true;
            std::lock_guard lock(s.Lock);
            ++s.LossFrames;
            if (!refusal.empty()) s.Refusal = refusal;
            return S_OK;
        }
        DATE taken = 0;
        AFrame->get_FrameTime(&taken);
        const double time = UnixOfLocalDate(taken);
        std::lock_guard lock(s.Lock);
        if (s.Frames++ == 0) {
            s.First = arrival;
            s.EarliestTaken = s.LatestTaken = time;
        }
        s.Last = arrival;
        // The frames come in display order (B-frames too); the first and last taken are kept
        // all the same.
        s.EarliestTaken = std::min(s.EarliestTaken, time);
        s.LatestTaken = std::max(s.LatestTaken, time);
        s.Latencies.push_back(arrival - time);
        // Frames arrive compressed; only one of those kept at the end is decoded.
        s.Recent.push_back(AFrame);
        if (s.Recent.size() > 4) s.Recent.pop_front();
        return S_OK;
    }

private:
    std::deque<TLiveStats>& FStats;
    std::atomic<bool>& FServerLost;
};

// The frame's picture in 8-bit RGB; AError set when it cannot be decoded.
viewer::TRgbPicture PictureOf(IVideoFrame& AFrame, std::string& AError) {
    ComPtr<IImage> image;
    LONG width = 0, height = 0, format = -1;
    if (Failed(AFrame.GetImage(static_cast<LONG>(PixelFormat::pfRGB32), image.ReleaseAndGetAddressOf())) || !image) {
        AError = "decoding failed: " + ErrorDescription();
        return {};
    }
    if (Failed(image->get_Width(&width)) || Failed(image->get_Height(&height)) ||
        Failed(image->get_PixelFormat(&format)) || format != static_cast<LONG>(PixelFormat::pfRGB32) || width <= 0 ||
        height <= 0) {
        AError = "the decoder gave no 32-bit picture";
        return {};
    }
    return viewer::RgbFromBgra(width, height, [&](int32_t y) {
        BYTE* row = nullptr;
        image->get_ScanLine(y, &row);
        return row;
    });
}

// A camera shown with its analytics.
struct TAnalyticsCamera {
    std::string Name, Base;  // Base: its pictures' file name without the extension
    LONG Width = 0, Height = 0;
    // The displays shown and the one of them shown live, as viewer::TMonitoredCamera has them.
    std::vector<GUID> Detectors;
    GUID Live{};
};

struct TLiveResult {
    int Cameras = 0, Delivering = 0, Pictures = 0, AnalyticsPictures = 0;
    // The camera of the playback and export steps: the busiest one with the tracker's objects to
    // show, else with another display, else the busiest one.
    std::string BestCamera;
    std::map<std::string, TAnalyticsCamera> Analytics;  // by camera name
};

// The classes of plate readers, whose events carry the plate read.
bool IsPlateReaderClass(const std::string& AClass) {
    return AClass == "AlarmDetectorANPR" || AClass == "AlarmDetectorLPR" || AClass == "AlarmDetectorLicensePlateRecognition";
}

// The identifier under which a frame carries the tracker's metadata (every camera's own tracker).
constexpr GUID cTrackerDetectorID = GUID::FromLiteral("{9382B5E9-7672-4720-A4C9-27ECE8992E27}");

// The displays a camera's analytics picture shows, bottom up, as a user setting the camera up looks
// at them: for a camera with detectors that work on the tracker's objects, its entry zones, the
// tracker's display over them (its objects with their paths and types) and its tripwires on top;
// for a plate camera, its plate reader's display (the plate read, with its box on the video);
// none for a camera without such detectors.
std::vector<GUID> ShownDetectorsOf(TSite& ASite, const TCamera& ACamera) {
    ComPtr<IAlarmManager> alarms;
    ComPtr<IDetectors> detectors;
    LONG count = 0;
    if (Failed(ASite.Connection->get_AlarmManager(alarms.ReleaseAndGetAddressOf())) || !alarms ||
        Failed(alarms->get_Detectors(detectors.ReleaseAndGetAddressOf())) || !detectors || Failed(detectors->get_Count(&count)))
        return {};
    std::vector<GUID> zones, lines, readers;
    bool tracked = false;
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IDetector> d;
        GUID camera{}, id{};
        BSTR name = nullptr;
        if (Failed(detectors->get_Detector(i, d.ReleaseAndGetAddressOf())) || !d || Failed(d->get_VideoSourceID(&camera)) ||
            !(camera == ACamera.ID) || Failed(d->get_DetectorClass(&name)) || Failed(d->get_DetectorID(&id)))
            continue;
        const std::string kind = Text(name);
        if (kind == "AlarmDetectorTripwire") lines.push_back(id);
        if (kind == "AlarmDetectorEntry") zones.push_back(id);
        if (IsPlateReaderClass(kind)) readers.push_back(id);
        tracked |=
            kind == "AlarmDetectorTripwire" || kind == "AlarmDetectorEntry" || kind == "AlarmDetectorIntelligentMotion";
    }
    std::vector<GUID> shown;
    if (tracked) {
        shown = zones;
        shown.push_back(cTrackerDetectorID);
        shown.insert(shown.end(), lines.begin(), lines.end());
    }
    shown.insert(shown.end(), readers.begin(), readers.end());
    return shown;
}

// The display shown live of those: the tracker's, whose paths grow over the frames, else the
// first (a plate reader's, which holds its plate a while).
GUID LiveDetectorOf(const std::vector<GUID>& AShown) {
    if (AShown.empty()) return {};
    return std::find(AShown.begin(), AShown.end(), cTrackerDetectorID) != AShown.end() ? cTrackerDetectorID : AShown.front();
}

#if KW_VIEWER_ANALYTICS
// Every delivering camera once more, in a monitor of the visual library that draws the analytics
// the frames carry over the video; what each monitor presented goes to <camera>-analytics.png.
// With --window the monitors show in windows until they are closed.
void ShowAnalytics(const std::vector<viewer::TMonitoredCamera>& ACameras, const std::vector<std::string>& ABases,
                   const TOptions& AOptions, TLiveResult& AResult) {
    if (ACameras.empty()) return;
    Say(AOptions.Window ? "analytics: the cameras in windows with their analytics overlays; close them to go on"
                        : "analytics: the cameras with their analytics overlays, drawn by the visual library's video monitors");
    // A camera is given the live step's time from its first frame to show a picture.
    const std::vector<viewer::TPresented> presented =
        viewer::ShowWithAnalytics(ACameras, 2.0, AOptions.LiveSeconds + 2.0, AOptions.Window);
    for (size_t i = 0; i < ACameras.size(); ++i) {
        std::string what = "no analytics picture: " + presented[i].Error;
        if (!presented[i].Picture.Rgb.empty()) {
            const fs::path file = AOptions.Out / (ABases[i] + "-analytics.png");
            std::string error;
            if (viewer::WritePng(file.string(), presented[i].Picture, error)) {
                ++AResult.AnalyticsPictures;
                what = "analytics picture " + file.string();
                if (!presented[i].Note.empty()) what += " (" + presented[i].Note + ")";
            } else {
                what = "no analytics picture: " + error;
            }
        }
        Say(Format("  %-12s %s", ACameras[i].Name.c_str(), what.c_str()));
    }
}
#endif

// What the live step has seen so far. It outlives the tries of the step: a try after the site was
// lost counts on, so that each camera is watched for the asked time from its first frame in all,
// however often the site is lost.
struct TLiveRun {
    std::vector<std::string> Cameras;             // the names the counts below belong to
    std::unique_ptr<std::deque<TLiveStats>> Stats;  // one per camera, kept across the tries
    double Subscribed = 0;                          // the first try's subscription, Unix seconds
};

TLiveResult WatchLive(TSite& ASite, const TOptions& AOptions, TLiveRun& ARun) {
    std::vector<TCamera> cameras = CamerasOf(ASite);
    std::vector<std::string> names;
    for (const TCamera& c : cameras) names.push_back(c.Name);
    if (!ARun.Stats || names != ARun.Cameras) {
        // The first try, or the site came back with other cameras: the count starts anew.
        ARun.Stats = std::make_unique<std::deque<TLiveStats>>(cameras.size());
        ARun.Cameras = names;
        ARun.Subscribed = 0;
    }
    std::deque<TLiveStats>& stats = *ARun.Stats;
    std::atomic<bool> serverLost{false};
    ComPtr<TLiveCallback> callback = NewCallback<TLiveCallback>(stats, serverLost);
    std::vector<std::pair<IVideoSource*, LONG>> subscriptions;
    // Every subscription ends with the step, also when the site is lost in it.
    struct TStopAll {
        std::vector<std::pair<IVideoSource*, LONG>>& List;
        ~TStopAll() {
            for (auto& [source, id] : List) source->StopVideoMonitoring(id);
        }
    } stopAll{subscriptions};
    for (size_t i = 0; i < cameras.size(); ++i) {
        if (!cameras[i].Enabled) continue;
        LONG id = -1;
        Check(cameras[i].Source->StartVideoMonitoring2(callback.Get(), static_cast<LONG>(i), &id),
              "StartVideoMonitoring2 of " + cameras[i].Name);
        if (id == -1) throw ESiteLost();  // the source was disconnected under us
        subscriptions.emplace_back(cameras[i].Source.Get(), id);
    }
    if (ARun.Subscribed == 0) ARun.Subscribed = NowUnix();
    const double subscribed = ARun.Subscribed;
    Say(Format("live: watching %zu camera(s), each for %d s from its first frame", subscriptions.size(),
               AOptions.LiveSeconds));
    // Each camera is watched for the whole period from its first frame on: cameras start one
    // after another (a simulated camera makes its video when first asked, one camera at a time),
    // so the earlier ones are watched for longer. The cameras still silent are given up on only
    // when no camera has started for cQuietSeconds: a site still starting its cameras is waited
    // for however long that takes.
    constexpr double cQuietSeconds = 90;
    double lastStart = subscribed;
    const auto watched = [&] {
        const double now = NowUnix();
        bool done = true, silent = false;
        for (size_t i = 0; i < cameras.size(); ++i) {
            if (!cameras[i].Enabled) continue;
            std::lock_guard lock(stats[i].Lock);
            // The site refused it: no wait changes the user's rights.
            if (stats[i].Frames == 0 && !stats[i].Refusal.empty()) continue;
            if (stats[i].Frames == 0) silent = true;
            else lastStart = std::max(lastStart, stats[i].First);
            if (stats[i].Frames == 0 || now - stats[i].First < AOptions.LiveSeconds) done = false;
        }
        return done ||
               (silent && now - lastStart > cQuietSeconds && now - subscribed > AOptions.LiveSeconds + cQuietSeconds);
    };
    ASite.WaitUntil([&] {
        // A loss-of-server frame is a hint: the site is asked at once whether it is still there.
        if (serverLost.exchange(false)) ASite.CheckAnswers();
        return watched();
    });
    const double stopped = NowUnix();
    for (auto& [source, id] : subscriptions) source->StopVideoMonitoring(id);
    subscriptions.clear();

    std::error_code ignored;
    fs::create_directories(AOptions.Out, ignored);
    TLiveResult result;
    int bestFrames = 0;
    int bestShows = 0;
    std::map<std::string, int> usedNames;
#if KW_VIEWER_ANALYTICS
    std::vector<viewer::TMonitoredCamera> monitored;
    std::vector<std::string> monitoredBases;
#endif
    for (size_t i = 0; i < cameras.size(); ++i) {
        const TCamera& c = cameras[i];
        if (!c.Enabled) continue;
        ++result.Cameras;
        TLiveStats& s = stats[i];
        std::lock_guard lock(s.Lock);
        if (s.Frames == 0 && !s.Refusal.empty()) {
            Say(Format("  %-12s refused by the site: %s", c.Name.c_str(), s.Refusal.c_str()));
            continue;
        }
        if (s.Frames == 0) {
            Say(Format("  %-12s no frames in %.1f s (%d loss-of-signal frames)", c.Name.c_str(), stopped - subscribed,
                       s.LossFrames));
            continue;
        }
        ++result.Delivering;
        const std::vector<GUID> shownDetectors = ShownDetectorsOf(ASite, c);
        const GUID live = LiveDetectorOf(shownDetectors);
        // The tracker's objects first, then any other display, then none.
        const int shows = shownDetectors.empty() ? 0 : live == cTrackerDetectorID ? 2 : 1;
        if (shows > bestShows || (shows == bestShows && s.Frames > bestFrames)) {
            bestFrames = s.Frames;
            bestShows = shows;
            result.BestCamera = c.Name;
        }
        const double span = s.Last - s.First;
        // The camera's rate: the frames over the times they were taken (the first frames of a
        // stream come at once, to catch up with the camera).
        const double takenSpan = s.LatestTaken - s.EarliestTaken;
        const double fps = s.Frames > 1 && takenSpan > 0 ? (s.Frames - 1) / takenSpan : 0;
        // The latency of the stream as it runs: the median (the catch-up frames are older).
        std::vector<double> latencies = s.Latencies;
        std::nth_element(latencies.begin(), latencies.begin() + ptrdiff_t(latencies.size() / 2), latencies.end());
        const double latency = latencies[latencies.size() / 2];
        const double latencyMax = *std::max_element(s.Latencies.begin(), s.Latencies.end());
        std::string picture, error;
        // The newest frame that gives a picture.
        viewer::TRgbPicture rgb;
        ComPtr<IVideoFrame> pictured;
        for (auto it = s.Recent.rbegin(); it != s.Recent.rend() && rgb.Rgb.empty(); ++it) {
            std::string why;
            rgb = PictureOf(*it->Get(), why);
            if (rgb.Rgb.empty() && error.empty()) error = why;
            if (!rgb.Rgb.empty()) pictured = *it;
        }
        if (!rgb.Rgb.empty()) error.clear();
        // The size of the picture decoded: a frame that does not decode has none, whatever its
        // header claims (a corrupt header claims any size).
        const LONG width = rgb.Rgb.empty() ? 0 : rgb.Width, height = rgb.Rgb.empty() ? 0 : rgb.Height;
        const std::string size = width > 0 && height > 0 ? Format("%4dx%-4d", width, height) : std::string("size unknown");
        std::string base = FileNameOf(c.Name);
        if (int n = ++usedNames[base]; n > 1) base += "-" + std::to_string(n);
#if KW_VIEWER_ANALYTICS
        // A camera whose frames did not decode is monitored at the size the site lists for it,
        // so that the analytics step tells what became of it.
        const LONG monitorWidth = width > 0 ? width : c.Size.Width, monitorHeight = height > 0 ? height : c.Size.Height;
        if (monitorWidth > 0 && monitorHeight > 0) {
            monitored.push_back({c.Source.Get(), c.Name, monitorWidth, monitorHeight, shownDetectors, live});
            monitoredBases.push_back(base);
            result.Analytics[c.Name] = {c.Name, base, monitorWidth, monitorHeight, shownDetectors, live};
        }
#endif
        if (!rgb.Rgb.empty()) {
            const fs::path file = AOptions.Out / (base + ".png");
            if (viewer::WritePng(file.string(), rgb, error)) {
                ++result.Pictures;
                // The frame's time, as the camera took it.
                DATE taken = 0;
                pictured->get_FrameTime(&taken);
                picture = "picture " + file.string() + " of " + ClockText(taken);
            } else {
                picture = "no picture: " + error;
            }
        } else {
            picture = "no picture: " + error;
        }
        // What was measured: the frames over the time from the first to the last one.
        Say(Format("  %-12s %5.1f fps  %-9s  %-7s latency %4.0f ms (max %4.0f ms)  %4d frames in %5.1f s "
                   "(first after %4.1f s)  %s",
                   c.Name.c_str(), fps, size.c_str(), CodecOf(c).c_str(), latency * 1000, latencyMax * 1000, s.Frames,
                   span, s.First - subscribed, picture.c_str()));
    }
#if KW_VIEWER_ANALYTICS
    ShowAnalytics(monitored, monitoredBases, AOptions, result);
#else
    Say("analytics: not in this build (the video monitor control's host interface comes with the SDK's sources)");
#endif
    return result;
}

bool IsTripwire(IDetector* ADetector) {
    BSTR value = nullptr;
    return Succeeded(ADetector->get_DetectorClass(&value)) && Text(value) == "AlarmDetectorTripwire";
}

// Whether the site has a detector of which AIs holds.
bool HasDetector(IAlarmManager* AAlarms, bool (*AIs)(IDetector*)) {
    ComPtr<IDetectors> detectors;
    LONG count = 0;
    if (Failed(AAlarms->get_Detectors(detectors.ReleaseAndGetAddressOf())) || !detectors || Failed(detectors->get_Count(&count)))
        return false;
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IDetector> d;
        if (Succeeded(detectors->get_Detector(i, d.ReleaseAndGetAddressOf())) && d && AIs(d.Get())) return true;
    }
    return false;
}

bool IsPlateReader(IDetector* ADetector) {
    BSTR value = nullptr;
    return Succeeded(ADetector->get_DetectorClass(&value)) && IsPlateReaderClass(Text(value));
}

// A plate's characters as a reader gives them: without the spaces and dashes a list may write.
std::string PlateCharacters(const std::string& APlate) {
    std::string out;
    for (const char c : APlate)
        if (c != ' ' && c != '-') out += c;
    return out;
}

// The site's plate lists as the object model has them: each listed plate (its characters) with
// the name of its list, the first list when several have it. Empty when the user may not read them.
std::map<std::string, std::string> PlateListsOf(TSite& ASite) {
    std::map<std::string, std::string> listed;
    ComPtr<IANPRManager> plates;
    ComPtr<IANPRGroups> groups;
    ComPtr<IANPRList> list;
    LONG count = 0;
    if (Failed(ASite.Connection->get_ANPRManager(plates.ReleaseAndGetAddressOf())) || !plates ||
        Failed(plates->get_ANPRGroups(groups.ReleaseAndGetAddressOf())) || !groups ||
        Failed(plates->get_ANPRList(list.ReleaseAndGetAddressOf())) || !list || Failed(list->Refresh()) ||
        Failed(list->get_Count(&count)))
        return listed;
    std::map<LONG, std::string> names;
    for (LONG i = 0; i < count; ++i) {
        ANPRItem item{};
        if (Failed(list->get_Items(i, &item))) continue;
        const std::string plate = PlateCharacters(Text(item.NumberPlate));
        Text(item.Description);  // freed: not shown
        auto name = names.find(item.ANPRGroupID);
        if (name == names.end()) {
            ANPRGroupItem group{};
            std::string text;
            if (Succeeded(groups->GetGroup(item.ANPRGroupID, &group))) {
                text = Text(group.Name);
                Text(group.Description);  // freed: not shown
            }
            name = names.emplace(item.ANPRGroupID, text.empty() ? Format("group %d", item.ANPRGroupID) : text).first;
        }
        if (item.Enabled && !plate.empty()) listed.try_emplace(plate, name->second);
    }
    return listed;
}

// Prints every alarm event as it arrives, and a line for each plate read.
class TEventCallback final : public TCallback<IAlarmManagerEventCallback> {
public:
    // AListed: the site's listed plates with their lists' names (PlateListsOf).
    explicit TEventCallback(std::map<std::string, std::string> AListed) : FListed(std::move(AListed)) {}
    std::atomic<int> Count{0};
    std::atomic<int> Crossings{0};  // tripwires' signals
    std::atomic<int> ListedPlates{0};  // plates read that a list has
    std::atomic<int> Refusals{0};      // the site refused the event stream (it asks again later)

    HRESULT OnEventReceived(IEvent* AEvent, LONG) override {
        if (!AEvent) return S_OK;
        // The event that says the site refused the stream carries the reason as the error description.
        const std::string refusal = OneLine(ErrorDescription());
        DATE time = 0;
        LONG type = -1, state = -1, code = 0;
        BSTR message = nullptr, source = nullptr;
        AEvent->get_EventTime(&time);
        AEvent->get_EventType(&type);
        AEvent->get_EventState(&state);
        AEvent->get_EventCode(&code);
        AEvent->get_EventMessage(&message);
        AEvent->get_SourceName(&source);
        std::string detector = "?";
        ComPtr<IDetector> d;
        BSTR name = nullptr;
        if (Succeeded(AEvent->get_Detector(d.ReleaseAndGetAddressOf())) && d && Succeeded(d->get_DisplayName(&name)))
            detector = Text(name);
        const std::string msg = Text(message), src = Text(source);
        if (!d && state == static_cast<LONG>(EventState::esInitFailed) && !refusal.empty()) {
            if (Refusals++ == 0) Say("events: refused by the site: " + refusal);
            return S_OK;
        }
        if (d && IsTripwire(d.Get()) && state == 4) ++Crossings;
        static const char* const states[] = {"init begin", "init completed", "init failed", "restored",
                                             "signal",     "simple event",   "inactive",    "active"};
        Say(Format("  event %s  %s: %s, %s, code %d%s%s, \"%s\"", ClockText(time).c_str(), detector.c_str(),
                   type == static_cast<LONG>(EventType::etAlarm) ? "alarm" : "signal",
                   state >= 0 && state <= 7 ? states[state] : "unknown state", code, src.empty() ? "" : ", from ",
                   src.c_str(), msg.c_str()));
        ++Count;
        SayPlate(*AEvent, src);
        return S_OK;
    }

private:
    // A plate reader's event: the plate, the way it went and the list it is on.
    void SayPlate(IEvent& AEvent, const std::string& ASource) {
        ComPtr<IEventInfo> info;
        if (Failed(AEvent.get_EventInfo(info.ReleaseAndGetAddressOf())) || !info) return;
        const ComPtr<IEventInfoLicensePlate2> plate = info.As<IEventInfoLicensePlate2>();
        BSTR text = nullptr;
        if (!plate || Failed(plate->get_LicensePlate(&text))) return;
        const std::string read = Text(text);
        ANPRDirectionEnum direction = ANPRDirectionEnum::anpdUnknown;
        plate->get_Direction(&direction);
        const char* way = direction == ANPRDirectionEnum::anpdApproaching  ? "approaching"
                          : direction == ANPRDirectionEnum::anpdMovingAway ? "moving away"
                                                                           : "direction unknown";
        const auto listed = FListed.find(PlateCharacters(read));
        if (listed != FListed.end()) ++ListedPlates;
        Say(Format("  plate \"%s\" from %s: %s, %s", read.c_str(), ASource.empty() ? "?" : ASource.c_str(), way,
                   listed != FListed.end() ? ("on the list \"" + listed->second + "\"").c_str() : "on no list"));
    }

    const std::map<std::string, std::string> FListed;
};

// A site's tripwire crosses at a time of its own, which a short window misses: the default window
// on a site with a tripwire stays open up to this much longer, until one signals.
constexpr int cTripwireWaitSeconds = 25;

int WatchEvents(TSite& ASite, const TOptions& AOptions, bool& ARefused) {
    ComPtr<IAlarmManager> alarms;
    Check(ASite.Connection->get_AlarmManager(alarms.ReleaseAndGetAddressOf()), "AlarmManager");
    if (!alarms) throw ESiteLost();
    const bool plates = HasDetector(alarms.Get(), IsPlateReader);
    ComPtr<TEventCallback> callback = NewCallback<TEventCallback>(plates ? PlateListsOf(ASite) : std::map<std::string, std::string>{});
    Say(Format("events: printing alarm events for %d s", AOptions.EventSeconds));
    Check(alarms->SetEventCallback(callback.Get(), 0), "SetEventCallback");
    struct TUnset {
        IAlarmManager* Alarms;
        ~TUnset() { Alarms->SetEventCallback(nullptr, 0); }
    } unset{alarms.Get()};
    // A refusal ends the step: the user's rights do not change while the viewer waits.
    const auto refused = [&] { return callback->Refusals > 0; };
    ASite.Wait(AOptions.EventSeconds, refused);
    ARefused = refused();
    if (ARefused) return callback->Count;
    if (AOptions.EventsUntilCrossing && callback->Crossings == 0 && HasDetector(alarms.Get(), IsTripwire)) {
        Say(Format("events: waiting up to %d s more for a tripwire crossing", cTripwireWaitSeconds));
        ASite.Wait(cTripwireWaitSeconds, [&] { return callback->Crossings > 0; });
        if (callback->Crossings == 0) Say("events: no tripwire crossed meanwhile");
    }
    // A plate camera's cars come in turn: the window stays open until one on a list came.
    if (AOptions.EventsUntilCrossing && plates && callback->ListedPlates == 0) {
        Say(Format("events: waiting up to %d s more for a plate of a list", cTripwireWaitSeconds));
        ASite.Wait(cTripwireWaitSeconds, [&] { return callback->ListedPlates > 0; });
        if (callback->ListedPlates == 0) Say("events: no plate of a list read meanwhile");
    }
    return callback->Count;
}

// A call the user's rights may refuse: false with the site's reason in ARefusal when they do;
// throws for any other failure.
bool Allowed(HRESULT AResult, const std::string& AWhat, std::string& ARefusal) {
    if (AResult == cAccessDenied) {
        ARefusal = OneLine(ErrorDescription());
        return false;
    }
    Check(AResult, AWhat);
    return true;
}

// Moves the first pan-tilt-zoom camera to a preset: one it has, else one made here, which is
// cleared again afterwards. What the user's rights refuse is told and ends the step.
std::string MovePTZ(TSite& ASite) {
    for (const TCamera& c : CamerasOf(ASite)) {
        ComPtr<ICameraPTZControl> ptz;
        if (!Available(c.Source->get_PTZControl(ptz.ReleaseAndGetAddressOf()), "PTZControl of " + c.Name))
            return "ptz: not available in this SDK build";
        if (!ptz) continue;
        std::string refusal;
        const auto refused = [&](const std::string& AWhat) {
            return Format("ptz: %s %s: no permission (%s)", c.Name.c_str(), AWhat.c_str(), refusal.c_str());
        };
        LONG presets = 0, result = 1;
        Check(ptz->get_PresetCount(&presets), "PresetCount");
        if (presets > 0) {
            BSTR name = nullptr;
            Check(ptz->get_Presets(0, &name), "Presets");
            TBStr preset = TBStr::Attach(name);
            if (!Allowed(ptz->GotoPreset(preset.Get(), &result), "GotoPreset", refusal))
                return refused("could not be moved to its preset \"" + preset.Utf8() + "\"");
            return Format("ptz: %s moved to its preset \"%s\" (%s)", c.Name.c_str(), preset.Utf8().c_str(),
                          result == 0 ? "done" : "the camera did not confirm");
        }
        const TBStr preset("kw-example-viewer");
        if (!Allowed(ptz->SetPreset(preset.Get(), &result), "SetPreset", refusal))
            return refused("has no preset and none could be set");
        // The preset made here goes again however the step ends.
        struct TClear {
            ICameraPTZControl* Ptz;
            const TBStr& Preset;
            ~TClear() {
                LONG cleared = 1;
                Ptz->ClearPreset(Preset.Get(), &cleared);
            }
        } clear{ptz.Get(), preset};
        // A move is sent after its member returns: its refusal comes with the next one.
        constexpr double cPanSeconds = 0.5;  // how long the camera pans away
        if (!Allowed(ptz->PanTilt(50, 20), "PanTilt", refusal)) return refused("could not be panned");
        SleepSeconds(cPanSeconds);
        if (!Allowed(ptz->PanTilt(0, 0), "PanTilt", refusal)) return refused("could not be panned");
        if (!Allowed(ptz->GotoPreset(preset.Get(), &result), "GotoPreset", refusal))
            return refused("could not be moved back to the preset \"" + preset.Utf8() + "\"");
        return Format("ptz: %s panned away and moved back to the preset \"%s\" (%s)", c.Name.c_str(), preset.Utf8().c_str(),
                      result == 0 ? "done" : "the camera did not confirm");
    }
    return "ptz: no camera of the site offers pan-tilt-zoom";
}

const TCamera* FindCamera(const std::vector<TCamera>& ACameras, const std::string& AName) {
    for (const TCamera& c : ACameras)
        if (c.Name == AName && c.Enabled) return &c;
    for (const TCamera& c : ACameras)
        if (c.Enabled) return &c;
    return nullptr;
}

// Counts the recorded frames a playback delivers and keeps the latest.
class TPlaybackCallback final : public TCallback<IVideoSourcePlaybackCallback> {
public:
    std::atomic<int> Frames{0};
    std::atomic<double> Latest{0};  // DATE of the latest frame

    // Frames count from here on, the run playing from AStart at normal speed. A camera is shown
    // at the playback's time as it is added, which is the moment the playback was made (and may
    // come late on a loaded machine): that picture is no frame of the run, and taken for one it
    // would end the wait for the run's last frames at once. A frame later than the run can have
    // reached is left out.
    void Begin(DATE AStart) {
        FStart = AStart;
        FBegun = std::chrono::steady_clock::now();
        FCounting = true;
    }

    HRESULT OnPlaybackVideoReceived(IPlaybackVideoFrame* AFrame, LONG) override {
        VARIANT_BOOL loss = VARIANT_FALSE;
        DATE time = 0;
        if (!FCounting || !AFrame || Failed(AFrame->get_LossOfSignal(&loss)) || loss != VARIANT_FALSE) return S_OK;
        AFrame->get_Time(&time);
        constexpr double cSlackSeconds = 1;
        const double played = std::chrono::duration<double>(std::chrono::steady_clock::now() - FBegun.load()).count();
        if (time > FStart + (played + cSlackSeconds) / 86400) return S_OK;
        ComPtr<IVideoFrame> frame;
        AFrame->get_VideoFrame(frame.ReleaseAndGetAddressOf());
        ++Frames;
        if (time > Latest) Latest = time;
        std::lock_guard lock(FLock);
        if (frame) FRecent.push_back(frame);
        if (FRecent.size() > 4) FRecent.pop_front();
        return S_OK;
    }
    // The latest frames, newest first.
    std::vector<ComPtr<IVideoFrame>> LatestFrames() {
        std::lock_guard lock(FLock);
        return {FRecent.rbegin(), FRecent.rend()};
    }

private:
    std::atomic<bool> FCounting{false};
    std::atomic<double> FStart{0};
    std::atomic<std::chrono::steady_clock::time_point> FBegun{};
    std::mutex FLock;
    std::deque<ComPtr<IVideoFrame>> FRecent;
};

#if KW_VIEWER_ANALYTICS
// The last recorded frame of the playback that gives a picture, with the analytics its record
// carries, drawn as the camera's live analytics picture is; the file goes to
// <camera>-playback-analytics.png.
void ShowRecordedAnalytics(const TOptions& AOptions, const TAnalyticsCamera& ACamera,
                           const std::vector<ComPtr<IVideoFrame>>& AFrames) {
    DATE taken = 0;
    viewer::TPresented presented;
    for (const ComPtr<IVideoFrame>& frame : AFrames) {
        viewer::TPresented tried = viewer::ShowFrameWithAnalytics(
            {nullptr, ACamera.Name, ACamera.Width, ACamera.Height, ACamera.Detectors, ACamera.Live}, frame.Get());
        if (presented.Error.empty()) presented.Error = tried.Error;
        if (tried.Picture.Rgb.empty()) continue;
        presented = std::move(tried);
        frame->get_FrameTime(&taken);
        break;
    }
    std::string error = presented.Error;
    const fs::path file = AOptions.Out / (ACamera.Base + "-playback-analytics.png");
    if (!presented.Picture.Rgb.empty() && viewer::WritePng(file.string(), presented.Picture, error))
        Say(Format("playback: analytics picture %s of %s", file.string().c_str(), ClockText(taken).c_str()));
    else
        Say("playback: no analytics picture: " + error);
}
#endif

// Plays back the last seconds of a camera at normal speed.
std::string PlayBack(TSite& ASite, const TOptions& AOptions, const TLiveResult& ALive) {
    if (AOptions.PlaybackSeconds == 0) return "playback: skipped";
    const std::vector<TCamera> cameras = CamerasOf(ASite);
    const TCamera* camera = FindCamera(cameras, ALive.BestCamera);
    if (!camera) return "playback: no camera to play back";
    ComPtr<TPlaybackCallback> callback = NewCallback<TPlaybackCallback>();
    ComPtr<IVideoSourcePlayback> playback;
    const double end = NowUnix(), start = end - AOptions.PlaybackSeconds;
    const char* const notAvailable = "playback: not available in this SDK build";
    if (!Available(camera->Source->CreateVideoPlayback(callback.Get(), 0, playback.ReleaseAndGetAddressOf()),
                   "CreateVideoPlayback"))
        return notAvailable;
    if (!playback) return "playback: the SDK gave no playback object";
    if (!Available(playback->put_Speed(1.0f), "VideoSourcePlayback.Speed")) return notAvailable;
    callback->Begin(LocalDateOf(start));
    const HRESULT started = playback->Start(LocalDateOf(start));
    // A user without the playback right is told so, not that nothing was recorded.
    if (started == cAccessDenied)
        return Format("playback: %s could not be played back: no permission (%s)", camera->Name.c_str(),
                      OneLine(ErrorDescription()).c_str());
    if (!Available(started, "VideoSourcePlayback.Start")) return notAvailable;
    struct TStop {
        IVideoSourcePlayback* Playback;
        void Now() {
            if (Playback) Playback->Stop();
            Playback = nullptr;
        }
        ~TStop() { Now(); }
    } stop{playback.Get()};
    Say(Format("playback: %s from %s, %d s", camera->Name.c_str(), ClockText(LocalDateOf(start)).c_str(),
               AOptions.PlaybackSeconds));
    const DATE endDate = LocalDateOf(end);
    // The recorded period plays in about its own length; the last frames may come a little later.
    constexpr int cPlaybackSlackSeconds = 10;
    ASite.Wait(AOptions.PlaybackSeconds + cPlaybackSlackSeconds,
               [&] { return callback->Latest >= endDate - 0.5 / 86400; });
    stop.Now();
    if (callback->Frames == 0)
        return Format("playback: nothing recorded in the last %d s of %s", AOptions.PlaybackSeconds, camera->Name.c_str());
    const std::string played = Format("playback: %s played %d recorded frames up to %s", camera->Name.c_str(),
                                      callback->Frames.load(), ClockText(callback->Latest).c_str());
#if KW_VIEWER_ANALYTICS
    if (const auto shown = ALive.Analytics.find(camera->Name); shown != ALive.Analytics.end())
        if (const auto last = callback->LatestFrames(); !last.empty()) ShowRecordedAnalytics(AOptions, shown->second, last);
#else
    (void)ALive;
#endif
    return played;
}

// Follows an export: its states and a progress bar on a terminal.
class TExportCallback final : public TCallback<IExportManagerCallback> {
public:
    explicit TExportCallback(bool ABar) : FBar(ABar) {}
    std::atomic<bool> Ended{false};
    std::atomic<int> State{-1}, Error{0};

    HRESULT OnStateChanged(ExportManagerStateEnum AState, ExportManagerResultEnum AError) override {
        // The SDK describes a failure on this thread, as it reports it.
        if (AState == ExportManagerStateEnum::emsError) {
            std::lock_guard lock(FLock);
            FReason = ErrorDescription();
        }
        State = static_cast<int>(AState);
        Error = static_cast<int>(AError);
        if (AState == ExportManagerStateEnum::emsExportEnded || AState == ExportManagerStateEnum::emsExportCancelled ||
            AState == ExportManagerStateEnum::emsError) {
            if (FBar) {
                std::lock_guard lock(OutputLock);
                std::fputc('\n', stdout);
                std::fflush(stdout);
            }
            Ended = true;
        }
        return S_OK;
    }
    HRESULT OnProgressChanged(GUID, DATE, FLOAT APercent) override {
        if (!FBar) return S_OK;
        const int percent = std::clamp(static_cast<int>(APercent), 0, 100), filled = percent * 40 / 100;
        std::lock_guard lock(OutputLock);
        std::printf("\rexport [%s%s] %3d%%", std::string(size_t(filled), '#').c_str(),
                    std::string(size_t(40 - filled), ' ').c_str(), percent);
        std::fflush(stdout);
        return S_OK;
    }

    // Why the export failed, as the SDK said ("" : it did not say).
    std::string Reason() {
        std::lock_guard lock(FLock);
        return FReason.empty() ? std::string() : OneLine(FReason);
    }

private:
    bool FBar;
    std::mutex FLock;
    std::string FReason;
};

const char* ExportResultName(ExportManagerResultEnum AResult) {
    static const char* const names[] = {"success",        "no permission",     "the file could not be created",
                                        "the export stopped with an error", "no valid camera", "too many cameras",
                                        "an export is already running", "invalid interval", "no recorded data"};
    const int r = static_cast<int>(AResult);
    return r >= 0 && r <= 8 ? names[r] : "unknown result";
}

// Exports the last seconds of a camera to an AVI file of the system codec; AFailed tells an export that was tried
// and did not end with its file (or with nothing recorded).
std::string Export(TSite& ASite, const TOptions& AOptions, const std::string& ACameraName, bool& AFailed) {
    AFailed = false;
    if (AOptions.ExportSeconds == 0) return "export: skipped";
    const std::vector<TCamera> cameras = CamerasOf(ASite);
    const TCamera* camera = FindCamera(cameras, ACameraName);
    if (!camera) return "export: no camera to export";
    const char* const notAvailable = "export: not available in this SDK build";
    ComPtr<IExportManager2> exporter;
    Check(ASite.Connection->get_ExportManager(exporter.ReleaseAndGetAddressOf()), "ExportManager");
    if (!exporter) return notAvailable;
    if (!Available(exporter->ClearSources(), "ExportManager.ClearSources")) return notAvailable;
    if (!Available(exporter->AddVideoSource(camera->Source.Get()), "ExportManager.AddVideoSource")) return notAvailable;
    ComPtr<TExportCallback> callback = NewCallback<TExportCallback>(isatty(STDOUT_FILENO) == 1);
    Check(exporter->SetCallback(callback.Get()), "ExportManager.SetCallback");
    struct TUnset {
        IExportManager2* Exporter;
        ~TUnset() { Exporter->SetCallback(nullptr); }
    } unset{exporter.Get()};
    std::error_code ignored;
    fs::create_directories(AOptions.Out, ignored);
    const fs::path target = AOptions.Out / "export.avi";
    const double end = NowUnix(), start = end - AOptions.ExportSeconds;
    const TBStr targetName(target.string());
    ExportManagerResultEnum result = ExportManagerResultEnum::emrFail;
    if (!Available(exporter->ExportToAviFileAsync(LocalDateOf(start), LocalDateOf(end), targetName.Get(), &result),
                   "ExportManager.ExportToAviFileAsync"))
        return notAvailable;
    // An export that fails for no reason of its own on a site that no longer answers is the
    // site's loss, which the step's caller handles (reconnect, or give up).
    const auto lostSite = [&](ExportManagerResultEnum AResult) {
        return AResult == ExportManagerResultEnum::emrFail && !ASite.Answers();
    };
    if (result != ExportManagerResultEnum::emrSuccess) {
        if (lostSite(result)) throw ESiteLost();
        // What the user's rights do not allow is told, and is no failure.
        AFailed = result != ExportManagerResultEnum::emrNoPermission;
        return Format("export: %s could not be exported to %s: %s", camera->Name.c_str(), target.string().c_str(),
                      ExportResultName(result));
    }
    Say(Format("export: %d s of %s to %s", AOptions.ExportSeconds, camera->Name.c_str(), target.string().c_str()));
    // An export is given six times the period's length, and a minute more to start and end.
    constexpr int cExportSlowdown = 6, cExportSlackSeconds = 60;
    try {
        ASite.Wait(AOptions.ExportSeconds * cExportSlowdown + cExportSlackSeconds,
                   [&] { return callback->Ended.load(); });
    } catch (...) {
        exporter->Cancel();
        throw;
    }
    AFailed = true;
    if (!callback->Ended) {
        exporter->Cancel();
        return "export: did not end in time; cancelled";
    }
    if (callback->State == static_cast<int>(ExportManagerStateEnum::emsExportCancelled)) return "export: cancelled";
    const auto error = static_cast<ExportManagerResultEnum>(callback->Error.load());
    const bool refused = error == ExportManagerResultEnum::emrNoPermission;
    if (callback->State == static_cast<int>(ExportManagerStateEnum::emsError) && error != ExportManagerResultEnum::emrNoData) {
        if (lostSite(error)) throw ESiteLost();
        AFailed = !refused;
        // The reason as the SDK gives it: the site's refusal naming the right, the disk that is
        // full or the file-size limit.
        const std::string reason = callback->Reason();
        const std::string why = reason.empty() ? std::string() : " (" + reason + ")";
        return refused ? Format("export: %s could not be exported: no permission%s", camera->Name.c_str(), why.c_str())
                       : Format("export: exporting %d s of %s to %s failed: %s%s", AOptions.ExportSeconds, camera->Name.c_str(),
                                target.string().c_str(), ExportResultName(error), why.c_str());
    }
    AFailed = false;
    // A range without recordings ends like any other export, only without a file.
    if (fs::exists(target, ignored) && fs::file_size(target, ignored) > 0)
        return Format("export: %s written (%ju bytes)", target.string().c_str(),
                      static_cast<uintmax_t>(fs::file_size(target, ignored)));
    return Format("export: nothing recorded in the last %d s of %s, no file written", AOptions.ExportSeconds,
                  camera->Name.c_str());
}

// The site the viewer started ends at the very end of the process, after the SDK's services
// (which end at exit too): its connections then close on a client that has stopped.
TOwnSite& OwnSite() {
    static TOwnSite* site = [] {
        std::atexit([] { OwnSite().Stop(); });
        return new TOwnSite;
    }();
    return *site;
}

int Run(const TOptions& AOptions) {
    TSite site;
    site.ReconnectTimeout = AOptions.ReconnectTimeout;
    std::string user = AOptions.User, password = AOptions.Password;
    if (AOptions.OwnSite) {
        const std::string program = FindSiteProgram();
        if (program.empty()) {
            std::fprintf(stderr, "kw-example-viewer: kw-test-site is neither beside this program nor on PATH; give HOST PORT USER\n");
            return 1;
        }
        TOwnSite& ownSite = OwnSite();
        ownSite.Start(program);
        site.Host = "127.0.0.1";
        site.Port = ownSite.Port();
        user = cDemoUser;
        password = cDemoPassword;
        Say("started the simulated site " + program + " on port " + std::to_string(site.Port));
    } else {
        site.Host = AOptions.Host;
        site.Port = AOptions.Port;
    }

    ComPtr<ISiteConnector> connector;
    Check(CoCreateInstance(CLSID_SiteConnector, nullptr, CLSCTX_INPROC_SERVER, ISiteConnector::IID,
                           reinterpret_cast<void**>(connector.ReleaseAndGetAddressOf())),
          "creating the SiteConnector");
    {
        const TBStr host(site.Host), login(user), secret(password);
        Say("connecting to " + site.Where() + " as \"" + user + "\"");
        Check(connector->Connect(host.Get(), site.Port, login.Get(), secret.Get(), site.Connection.ReleaseAndGetAddressOf()),
              "connecting to " + site.Where());
    }

    site.CanProbe = site.Answers();
    if (!site.CanProbe)
        Say("note: the site does not answer the request that shows it is still there; a lost site shows only "
            "through failing calls");
    int status = 0;
    site.Step("site", [&] { ListSite(site); });
    TLiveResult live;
    TLiveRun liveRun;
    site.Step("live", [&] { live = WatchLive(site, AOptions, liveRun); });
    if (live.Delivering < live.Cameras) status = 1;
    int events = 0;
    bool eventsRefused = false;
    if (site.Step("events", [&] { events = WatchEvents(site, AOptions, eventsRefused); }))
        Say(Format("events: %d received", events));
    if (eventsRefused) status = 1;
    std::string ptz, playback, exported;
    if (site.Step("ptz", [&] { ptz = MovePTZ(site); })) Say(ptz);
    if (site.Step("playback", [&] { playback = PlayBack(site, AOptions, live); })) Say(playback);
    bool exportFailed = false;
    if (site.Step("export", [&] { exported = Export(site, AOptions, live.BestCamera, exportFailed); })) Say(exported);
    if (exportFailed) status = 1;

    Check(site.Connection->Disconnect(), "Disconnect");
    ComPtr<IDeviceManager> after;
    site.Connection->get_DeviceManager(after.ReleaseAndGetAddressOf());
    Say(std::string("disconnected: ") + (after ? "no" : "yes"));
    site.Connection = nullptr;
    connector = nullptr;

    Say(Format("summary: %d of %d cameras delivered frames, %d pictures and %d analytics pictures in %s, %d events",
               live.Delivering, live.Cameras, live.Pictures, live.AnalyticsPictures, AOptions.Out.string().c_str(), events));
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<TOptions> options;
    try {
        options = ParseOptions(argc, argv);
    } catch (const EUsage& e) {
        std::fprintf(stderr, "kw-example-viewer: %s (see --help)\n", e.what());
        return 2;
    }
    if (!options) {
        std::fputs(cUsage, stdout);
        return 0;
    }
    // A site that closes a link under a write must not end the program.
    signal(SIGPIPE, SIG_IGN);
    try {
        return Run(*options);
    } catch (const ESiteGone& e) {
        std::fprintf(stderr, "kw-example-viewer: %s\n", e.what());
        return 3;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kw-example-viewer: %s\n", e.what());
        return 1;
    }
}
