// kw-test-site: the simulated site as a program. Serves the site of a description file (or the
// built-in demo site) until SIGINT, SIGTERM or the end of --duration, then closes every link
// with its close notice and ends. SIGUSR1 takes the servers down for 3 s, as a crash would (every
// link ends and nothing listens), and brings them back on their ports. Prints "PORT <n>" for each server once all of them listen.
//
// Exit codes: 0 after a clean end, 2 for bad options or a refused description, 1 when the site
// cannot be served (a port in use, say).
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "platform/WinDebug.h"
#include "tools/test-site/KWTestSite.h"
#include "tools/test-site/KWTestSiteAlarms.h"
#include "tools/test-site/KWTestSiteAnalytics.h"
#include "tools/test-site/KWTestSiteEventQueries.h"
#include "tools/test-site/KWTestSiteFiles.h"
#include "tools/test-site/KWTestSiteLive.h"
#include "tools/test-site/KWTestSitePTZ.h"
#include "tools/test-site/KWTestSitePlayback.h"
#include "tools/test-site/KWTestSitePlaybackQueries.h"

// libx265 keeps a few blocks of every encoder it opens past x265_encoder_close; they are its own.
// The site makes its HEVC cameras' loops from its start, so a checked build's run meets them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265\n"; }

namespace {

const char* const cUsage =
    "usage: kw-test-site [--site FILE] [--port N|0] [--host ADDRESS] [--duration SECONDS]\n"
    "       kw-test-site --print-default\n"
    "  --site FILE       site description, JSON or data-tree file form (default: the demo site)\n"
    "  --port N          first server's port, the others above it; 0: free ports\n"
    "                    (default: the description's ports)\n"
    "  --host ADDRESS    address to listen on (default 127.0.0.1)\n"
    "  --duration S      end after S seconds (default: at SIGINT or SIGTERM)\n"
    "  --print-default   print the built-in demo site as a JSON description and end\n"
    "SIGUSR1 takes the servers down for 3 s and brings them back on their ports.\n";

// The options that take a value; the others are flags.
bool TakesValue(const std::string& AOption) {
    return AOption == "--site" || AOption == "--host" || AOption == "--port" || AOption == "--duration";
}

bool ParseInt(const char* AText, long AMin, long AMax, long& AValue) {
    char* end = nullptr;
    errno = 0;
    AValue = std::strtol(AText, &end, 10);
    return errno == 0 && end != AText && *end == '\0' && AValue >= AMin && AValue <= AMax;
}

}  // namespace

int main(int argc, char** argv) {
    std::string siteFile, host = "127.0.0.1";
    long port = -1, duration = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            std::fputs(cUsage, stdout);
            return 0;
        }
        if (option == "--print-default") {
            std::fputs(kw::testing::DefaultSiteJson(), stdout);
            std::fflush(stdout);
            // Ended here, before the support library's report at exit would follow the JSON on
            // standard output: "--print-default > site.json" gives a file that loads. Nothing
            // else has started yet.
            std::_Exit(0);
        }
        if (!TakesValue(option)) {
            std::fprintf(stderr, "kw-test-site: unknown option %s\n%s", option.c_str(), cUsage);
            return 2;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "kw-test-site: %s needs a value\n%s", option.c_str(), cUsage);
            return 2;
        }
        const char* value = argv[++i];
        if (option == "--site") {
            siteFile = value;
        } else if (option == "--host") {
            host = value;
        } else if (option == "--port") {
            if (!ParseInt(value, 0, 65535, port)) {
                std::fprintf(stderr, "kw-test-site: --port takes 0..65535, not \"%s\"\n", value);
                return 2;
            }
        } else if (option == "--duration") {
            if (!ParseInt(value, 0, 100000000, duration)) {
                std::fprintf(stderr, "kw-test-site: --duration takes seconds, not \"%s\"\n", value);
                return 2;
            }
        }
    }

    // A server logs: faults of clients show on standard error (KW_DEBUG_OUTPUT=off silences them).
    const char* debugOutput = std::getenv("KW_DEBUG_OUTPUT");
    if (!debugOutput || std::strcmp(debugOutput, "off") != 0) kw::SetDebugOutputSink(kw::DebugOutputToStdErr);

    kw::testing::TKWTestSiteDescription description;
    try {
        description = siteFile.empty() ? kw::testing::TKWTestSiteDescription::Default()
                                       : kw::testing::TKWTestSiteDescription::LoadFromFile(siteFile);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kw-test-site: %s\n", e.what());
        return 2;
    }
    // The servers take the ports from --port on, one each.
    const long servers = static_cast<long>(description.Servers.size());
    if (port > 0 && port + servers - 1 > 65535) {
        std::fprintf(stderr, "kw-test-site: --port %ld leaves no room for %ld servers (ports up to %ld); take at most %ld\n",
                     port, servers, port + servers - 1, 65536 - servers);
        return 2;
    }

    // The signals are taken by sigtimedwait below: blocked before any thread starts, so that
    // every thread inherits the mask and none is interrupted by them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    int status = 0;
    try {
        kw::testing::TKWTestSite::TOptions options;
        options.Host = host;
        options.Port = static_cast<int32_t>(port);
        kw::testing::TKWTestSite site(description, options);
        {
            // The services end at the end of this block, each refusing new requests before it stops
            // what it runs: only then do the servers go. A client that asks again for its live
            // streams while the site stops is refused rather than served from a server that is
            // about to be removed.
            kw::testing::TKWTestSiteAlarms alarms(site);
            kw::testing::TKWTestSitePTZ ptz(site);  // every described camera answers pan-tilt-zoom
            kw::testing::TKWTestSiteFiles files(site);
            // Three days of recorded events up to the start of this hour, answered to event queries,
            // and the analytics' events from the start on.
            kw::testing::TKWTestSiteEventHistory history(description);
            kw::testing::TKWTestSiteEventQueries queries(site, history);
            alarms.StartEvents(1);  // one event a second to every event stream
            // Live video: each camera's loop, running in step with the recordings below: a recorded
            // frame is the one shown live at its time. The loops and their analytics are made from
            // the start, several at once, so that a client's first subscribe does not wait for them.
            kw::testing::TKWTestMediaStore media(description,
                                                 kw::testing::CommonLoopStart(description, history.StartTime(), kw::GetUTCTime()));
            media.MakeAllAhead(std::max(1u, std::thread::hardware_concurrency() / 2));
            kw::testing::TKWTestSiteLive live(site, media);
            // The analytics' alarms of each camera as its loop passes them.
            kw::testing::TKWTestSiteAnalyticsEvents analyticsEvents(alarms, media, &history);
            // Recordings of every camera's loop from the start of the event history on, as if the
            // servers kept recording: a client asking for the last seconds finds them (a day ahead
            // covers any run of the program).
            const kw::TUTCTime recordedUntil = std::max(history.EndTime(), kw::GetUTCTime() + kw::TUTCTime(24) * 3600 * 1000);
            kw::testing::TKWTestSitePlayback playback(site, media, history.StartTime(), recordedUntil);
            kw::testing::TKWTestSitePlaybackQueries playbackQueries(site, media, history, history.StartTime(), recordedUntil);
            for (size_t i = 0; i < site.ServerCount(); ++i) std::printf("PORT %d\n", site.Address(i).TCPPort);
            std::fflush(stdout);

            timespec deadline{};
            clock_gettime(CLOCK_MONOTONIC, &deadline);
            deadline.tv_sec += duration;
            for (;;) {
                timespec wait{1, 0};
                if (duration >= 0) {
                    timespec now{};
                    clock_gettime(CLOCK_MONOTONIC, &now);
                    const long long left = (deadline.tv_sec - now.tv_sec) * 1000000000LL + (deadline.tv_nsec - now.tv_nsec);
                    if (left <= 0) break;
                    if (left < 1000000000LL) wait = {0, static_cast<long>(left)};
                }
                const int signal = sigtimedwait(&signals, nullptr, &wait);
                if (signal == SIGINT || signal == SIGTERM) break;
                if (signal == SIGUSR1) {
                    for (size_t s = 0; s < site.ServerCount(); ++s)
                        if (kw::testing::TKWTestSiteServer* server = site.Server(s)) server->Stop();
                    const timespec down{3, 0};
                    nanosleep(&down, nullptr);
                    for (size_t s = 0; s < site.ServerCount(); ++s)
                        if (kw::testing::TKWTestSiteServer* server = site.Server(s)) server->Start();
                }
            }
            live.End();
            alarms.StopEvents();
        }
        site.StopAll();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kw-test-site: %s\n", e.what());
        status = 1;
    }
    return status;
}
