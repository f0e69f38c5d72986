// The kit build (KWLib-6) as the kit loads it: its export table, the call frame of each kind, the
// floating-point guard and the frame bridge, with a host that allocates frames through libavutil.
#include <cstdio>
#include <functional>
#include <set>

#include "main/target/windll/image/avframe_test_host.h"
#include "main/target/windll/image/image_api.h"
#include "main/target/windll/testing/kwlib_so_test_support.h"

namespace kwlib::sotest {
namespace {

using test::Host;

// The kit build's whole interface.
const std::set<std::string> kTable = {
    "kwlib_registerLogger", "kwlib_registerExceptionHandler", "kwlib_registerAVFrameMgr", "kwlib_context_create",
    "kwlib_context_destroy", "kwlib_decoder_create", "kwlib_decoder_config", "kwlib_decoder_setBaseImage",
    "kwlib_decoder_process", "kwlib_decoder_destroy", "kwlib_encoder_create", "kwlib_encoder_config",
    "kwlib_encoder_process", "kwlib_encoder_destroy", "kwlib_copyAndAddHeader", "kwlib_getFrameInfo1",
    "kwlib_getFrameInfo2", "kwlib_getVideoFormat", "kwlib_getLayerCount", "kwlib_getLayerSizes",
    "kwlib_composeFromLayers", "kwlib_decomposeToLayers", "kwlib_kwimage_create", "kwlib_kwimage_create_avframe",
    "kwlib_kwimage_get_avframe", "kwlib_kwimage_loadFromKWMem", "kwlib_kwimage_saveToKWMem", "kwlib_kwimage_destroy",
    "kwlib_getPixelXByVirtualX", "kwlib_getPixelYByVirtualY", "kwlib_getVirtualXByPixelX", "kwlib_getVirtualYByPixelY",
    "kwlib_getScaleDownByPixel1", "kwlib_getScaleDownByPixel3", "kwlib_triangulation_create", "kwlib_triangulation_init",
    "kwlib_triangulation_addPoint", "kwlib_triangulation_finalize", "kwlib_triangulation_estimate",
    "kwlib_triangulation_destroy", "kwlib_simplemotion_create", "kwlib_simplemotion_configure",
    "kwlib_simplemotion_detect", "kwlib_simplemotion_destroy", "idct8x8_mmx",
};
// Runs a shell command and returns its standard output as lines without their line ends. A pipe
// that does not open gives an empty list and the exit status is dropped, so a caller has to check
// that it got lines at all. Output lines longer than 511 characters arrive in pieces.
std::vector<std::string> CommandLines(const std::string& command) {
    std::vector<std::string> lines;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return lines;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        lines.push_back(text);
    }
    pclose(pipe);
    return lines;
}

// Compares the dynamic symbol table with kTable as sets, so a missing export fails the test just
// as an additional one does. Adding or removing an export therefore means changing kTable too.
TEST(KWLib6Binary, ExportsExactlyTheTableAndLinksNoFFmpeg) {
    std::set<std::string> exported;
    // Without the version node's own entry (type A) and the "@@node" after each name.
    for (const std::string& line : CommandLines(std::string("nm -D --defined-only ") + KWLIB_SO_PATH + " | awk '$2 != \"A\"'")) {
        // The name is the last column of an nm line. Cutting at the first '@' drops the version
        // suffix, and a name without one stays whole because substr accepts npos as the length.
        const std::string name = line.substr(line.rfind(' ') + 1);
        exported.insert(name.substr(0, name.find('@')));
    }
    EXPECT_EQ(exported, kTable);

    std::vector<std::string> needed = CommandLines(std::string("readelf -d ") + KWLIB_SO_PATH + " | grep NEEDED");
    // Without this a readelf that failed would leave the loop below nothing to look at, and the
    // test would pass.
    ASSERT_FALSE(needed.empty());
    for (const std::string& line : needed) EXPECT_EQ(line.find("libav"), std::string::npos) << line;
}

// Loads the library for each test and looks its functions up by name. The frame callbacks are
// registered for every test, the log and exception callbacks only by those that ask for them
// through Report() or register their own. Each test calls Unload() as its last step, after
// destroying its images.
class KWLib6So : public KWLibSo {
protected:
    void SetUp() override {
        // The host's records and switches outlive a single test, so they are cleared before the
        // library can call back.
        Host().Reset();
        Load();
        // The function types are written out by hand. A lookup by name cannot check them, so a
        // changed export signature has to be changed here as well.
        registerLogger = Sym<void (*)(kwlib_log_callback)>("kwlib_registerLogger");
        registerHandler = Sym<kwlib_exception_callback (*)(kwlib_exception_callback)>("kwlib_registerExceptionHandler");
        registerFrames = Sym<void (*)(KWLibAVFrameAllocator, KWLibAVFrameReleaser, KWLibAVFrameLogger)>(
            "kwlib_registerAVFrameMgr");
        create = Sym<KWLibImage* (*)()>("kwlib_kwimage_create");
        createAVFrame = Sym<KWLibImage* (*)(AVFrame*, int32_t)>("kwlib_kwimage_create_avframe");
        getAVFrame = Sym<AVFrame* (*)(KWLibImage*)>("kwlib_kwimage_get_avframe");
        load = Sym<void (*)(KWLibImage*, const KWLibBuffer*)>("kwlib_kwimage_loadFromKWMem");
        save = Sym<void (*)(KWLibImage*, void*, KWLibDataCallback)>("kwlib_kwimage_saveToKWMem");
        destroy = Sym<void (*)(KWLibImage*)>("kwlib_kwimage_destroy");
        // Comes before the first image, because destroying an image hands its frame back through
        // the releaser registered here.
        registerFrames(&test::HostAllocate, &test::HostRelease, &test::HostLog);
    }
    // Kept apart from SetUp so that a test can first show that failures are silent while no
    // callback is registered.
    void Report() {
        registerLogger(&LogCallback);
        registerHandler(&ExceptionCallback);
    }
    // Copies the bytes during the call and appends one entry per call, so the size of the outer
    // vector tells how often the library called back. user must point to a vector of byte vectors.
    static void Collect(void* user, const void* data, uint32_t size) {
        auto* out = static_cast<std::vector<std::vector<uint8_t>>*>(user);
        out->emplace_back(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    }
    // The serial form of a 640 x 480 macroblock image over a host frame.
    std::vector<uint8_t> SavedImage() {
        // The image takes the frame over and destroy passes it to the host's releaser, so a call
        // to this helper leaves one release in the host's records.
        KWLibImage* image = createAVFrame(test::NewHostFrame(640, 480, 8), 8);
        std::vector<std::vector<uint8_t>> out;
        save(image, &out, &Collect);
        destroy(image);
        return out.empty() ? std::vector<uint8_t>{} : out[0];
    }

    // Entry points filled in by SetUp and usable while the library is loaded.
    void (*registerLogger)(kwlib_log_callback) = nullptr;
    kwlib_exception_callback (*registerHandler)(kwlib_exception_callback) = nullptr;
    void (*registerFrames)(KWLibAVFrameAllocator, KWLibAVFrameReleaser, KWLibAVFrameLogger) = nullptr;
    KWLibImage* (*create)() = nullptr;
    KWLibImage* (*createAVFrame)(AVFrame*, int32_t) = nullptr;
    AVFrame* (*getAVFrame)(KWLibImage*) = nullptr;
    void (*load)(KWLibImage*, const KWLibBuffer*) = nullptr;
    void (*save)(KWLibImage*, void*, KWLibDataCallback) = nullptr;
    void (*destroy)(KWLibImage*) = nullptr;
};

TEST_F(KWLib6So, WrappedFrameThroughTheLibrary) {
    AVFrame* frame = test::NewHostFrame(640, 480, 8);
    KWLibImage* image = createAVFrame(frame, 8);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(getAVFrame(image), frame);
    std::vector<std::vector<uint8_t>> out;
    save(image, &out, &Collect);
    ASSERT_EQ(out.size(), 1u);
    // 640 / 16 = 40 and 480 / 16 = 30 macroblocks of 384 bytes follow 32 leading bytes, 460,832
    // bytes in all.
    ASSERT_EQ(out[0].size(), 32u + 40 * 30 * 384);
    EXPECT_EQ(out[0][20], 40);  // dx and dy in samples
    EXPECT_EQ(out[0][24], 30);
    destroy(image);
    // Comparing with a one-entry list checks both that the very frame passed in came back and that
    // it came back once.
    EXPECT_EQ(Host().released, std::vector<AVFrame*>{frame});
    Unload();
}

// Each kind of capture: one level-1 line, one callback, the failure result; without callbacks
// the same call is silent.
TEST_F(KWLib6So, CapturedFailuresOfEachKind) {
    // record points into form without copying it, so form has to live as long as the cases that
    // load from it.
    const std::vector<uint8_t> form = SavedImage();
    ASSERT_FALSE(form.empty());
    const KWLibBuffer record{form.data(), static_cast<uint32_t>(form.size())};
    struct Case {
        std::function<bool()> call;  // true when the failure result came back
        std::string line;            // "" : the CException form with the callback's text
        std::string callback;        // the callback's text, or how a CException text ends
    } cases[] = {
        // full frame, CException from a body's check
        {[&] {
             // A refused frame stays with the caller. The test frees it itself, and a release
             // count of 0 shows that the library did not hand it back too, which would free it
             // twice.
             AVFrame* frame = test::NewHostFrame(64, 64, 1);
             const bool refused = createAVFrame(frame, 9) == nullptr;
             av_frame_free(&frame);
             return refused && Host().ReleasedCount() == 0;
         },
         "CException (kwlib_kwimage_create_avframe): '", "- Wrong format"},
        {[&] {
             // One byte short of the 32 leading bytes, so the load fails and the image still has
             // no frame.
             std::vector<uint8_t> shortForm(form.begin(), form.begin() + 31);
             const KWLibBuffer cut{shortForm.data(), 31};
             KWLibImage* image = create();
             load(image, &cut);
             const bool unchanged = getAVFrame(image) == nullptr;
             destroy(image);
             return unchanged;
         },
         "CException (kwlib_kwimage_loadFromKWMem): '", "- Invalid or nullptr memory!"},
        // full frame, a standard exception and something else from the host's allocator
        {[&] {
             KWLibImage* image = create();
             // Makes the host's allocator throw a standard exception during the load. The switch
             // goes back to 0 straight after, so the calls that follow run normally.
             Host().throwKind = 1;
             load(image, &record);
             Host().throwKind = 0;
             const bool unchanged = getAVFrame(image) == nullptr;
             destroy(image);
             return unchanged;
         },
         "std::exception (kwlib_kwimage_loadFromKWMem): 'host has no frames'!", "host has no frames"},
        {[&] {
             KWLibImage* image = create();
             // Kind 2 throws something that is not a std::exception, which leaves no text to pass
             // on. This case is judged by the reported texts, hence the plain true at its end.
             Host().throwKind = 2;
             load(image, &record);
             Host().throwKind = 0;
             destroy(image);
             return true;
         },
         "Unknown exception (kwlib_kwimage_loadFromKWMem)!", "Unknown exception!"},
        // guard-only destroy: what the host's releaser throws does not cross back into the host
        {[&] {
             KWLibImage* image = createAVFrame(test::NewHostFrame(16, 16, 1), 1);
             Host().throwOnRelease = true;
             destroy(image);
             Host().throwOnRelease = false;
             // The frame counts as handed back although the releaser threw, and it is not offered
             // a second time.
             return Host().ReleasedCount() == 1;
         },
         "std::exception (KWLibAVFrameReleaser): 'host cannot take the frame back'!", "host cannot take the frame back"},
    };
    // The silent round has to come first, since the callbacks that Report() registers stay for the
    // rest of the test.
    for (const bool reported : {false, true}) {
        if (reported) Report();
        for (const Case& c : cases) {
            // Clears the release made by SavedImage() and those of the case before, as some cases
            // check the release count.
            Host().Reset();
            g_log.clear();
            g_exceptions.clear();
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            const bool failed = c.call();
            // Ends both captures before the first expectation, so that a failure message is not
            // swallowed as library output.
            const std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
            EXPECT_TRUE(failed) << c.line;
            EXPECT_EQ(printed, "") << c.line;
            if (!reported) {
                EXPECT_TRUE(g_log.empty() && g_exceptions.empty()) << c.line;
                continue;
            }
            ASSERT_EQ(g_exceptions.size(), 1u) << c.line;
            ASSERT_EQ(g_log.size(), 1u) << c.line;
            EXPECT_EQ(g_log[0].first, 1);
            // An expected line ending in a quote is only the start of a CException line. The full
            // line is that start, the callback's text and "'!". The text names a place in the
            // sources, so just its beginning and end are compared. The other cases end in "!" and
            // are compared whole.
            if (c.line.ends_with("'")) {
                EXPECT_EQ(g_log[0].second, c.line + g_exceptions[0] + "'!");
                EXPECT_TRUE(g_exceptions[0].starts_with("Exception [main/")) << g_exceptions[0];
                EXPECT_TRUE(g_exceptions[0].ends_with(c.callback)) << g_exceptions[0];
            } else {
                EXPECT_EQ(g_log[0].second, c.line);
                EXPECT_EQ(g_exceptions[0], c.callback);
            }
        }
    }
    Unload();
}

TEST_F(KWLib6So, DivisionByZeroInsideDoesNotTrapAndHostMasksSurvive) {
    const std::vector<uint8_t> form = SavedImage();
    const KWLibBuffer record{form.data(), static_cast<uint32_t>(form.size())};
    // Flags left over from earlier arithmetic are cleared first, because unmasking an exception
    // whose flag is already set can trap at a later floating-point instruction.
    std::feclearexcept(FE_ALL_EXCEPT);
    // From here a division by zero outside the library's guard ends the process with a signal, so
    // reaching the end of the test is part of the check.
    ASSERT_NE(feenableexcept(FE_DIVBYZERO | FE_INVALID), -1);
    // The host's callbacks run inside the library's calls: full frame (load) and guard (destroy).
    Host().divideByZero = true;
    KWLibImage* image = create();
    load(image, &record);
    const bool loaded = getAVFrame(image) != nullptr;
    destroy(image);
    // Leaving a call by an exception takes another way out of the guard, and the host's masks have
    // to be restored on that way too.
    Host().throwKind = 1;  // and once through a capture
    image = create();
    load(image, &record);
    destroy(image);
    Host().divideByZero = false;
    Host().throwKind = 0;
    // The masks are read before they are switched off, and the expectations wait until after, so
    // that the test framework and later tests do not run with traps enabled.
    const int enabled = fegetexcept();
    fedisableexcept(FE_ALL_EXCEPT);
    EXPECT_TRUE(loaded);
    EXPECT_EQ(enabled, FE_DIVBYZERO | FE_INVALID);
    Unload();
}

TEST_F(KWLib6So, EveryLoggerGetsEveryLineInRegistrationOrderUntilTheContextEnds) {
    // Static because the loggers are plain function pointers: a lambda that captured a local could
    // not be converted to one.
    static std::vector<std::string> order;
    registerLogger([](int, const char* text) { order.push_back(std::string("first ") + text); });
    registerLogger(nullptr);  // ignored
    registerLogger([](int, const char* text) { order.push_back(std::string("second ") + text); });
    // A null image is a simple way to make a call fail; the failure is reported once to each of
    // the two loggers.
    EXPECT_EQ(getAVFrame(nullptr), nullptr);
    ASSERT_EQ(order.size(), 2u);
    EXPECT_TRUE(order[0].starts_with("first CException (kwlib_kwimage_get_avframe): 'Exception [")) << order[0];
    // substr(6) removes "first ", which leaves the text that the second logger must have received
    // unchanged.
    EXPECT_EQ(order[1], "second " + order[0].substr(6));
    // Ending the context deletes the logger with its streams; the next one has none.
    order.clear();
    DebugLinesOf([&] { Sym<void (*)()>("kwlib_context_destroy")(); });
    // The same failing call still returns null, but no line arrives, so neither logger outlived
    // the context.
    EXPECT_EQ(getAVFrame(nullptr), nullptr);
    EXPECT_TRUE(order.empty());
    // A new context is torn down at unload with the logger made meanwhile (LeakSanitizer checks).
    Sym<void* (*)()>("kwlib_context_create")();
    Unload();
}

// The simple-motion functions as a host calls them: its own gray frames, a moving square, the
// status tree handed back, the floating-point masks kept and a null context reported.
TEST_F(KWLib6So, SimpleMotionOnHostFrames) {
    using Context = struct KWLibSimpleMotion;
    auto smCreate = Sym<Context* (*)()>("kwlib_simplemotion_create");
    auto smConfigure = Sym<void (*)(Context*, const KWLibBuffer*, int32_t, int32_t)>("kwlib_simplemotion_configure");
    auto smDetect = Sym<uint8_t (*)(Context*, void*, KWLibDataCallback, KWLibImage*, int64_t)>("kwlib_simplemotion_detect");
    auto smDestroy = Sym<void (*)(Context*)>("kwlib_simplemotion_destroy");
    Report();
    g_exceptions.clear();
    std::feclearexcept(FE_ALL_EXCEPT);
    ASSERT_NE(feenableexcept(FE_DIVBYZERO | FE_INVALID), -1);

    // The image wraps this frame without copying it, so what draw writes into frame->data is what
    // the next detect sees.
    AVFrame* frame = test::NewHostFrame(160, 120, 1);
    KWLibImage* image = createAVFrame(frame, 1);
    ASSERT_NE(image, nullptr);
    // Draws a bright 16 x 16 square at (sx, sy) on a background of 80 to 96 that is the same in
    // each frame, so the square is the only thing that moves. Rows are addressed through linesize,
    // which may be larger than the width.
    auto draw = [&](int sx, int sy) {
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x) {
                const bool square = x >= sx && x < sx + 16 && y >= sy && y < sy + 16;
                frame->data[0][y * frame->linesize[0] + x] = square ? 230 : static_cast<uint8_t>(80 + (x * 5 + y * 11) % 17);
            }
    };
    Context* context = smCreate();
    ASSERT_NE(context, nullptr);
    std::vector<std::vector<uint8_t>> out;
    draw(10, 10);
    // The first term is the 11,644,473,600 seconds between 1601 and 1970 in milliseconds, the
    // second a Unix time in milliseconds.
    const int64_t t0 = 11644473600000LL + 1700000000000LL;  // a clock time, counted from 1601
    // Detecting without a configuration is not a failure: it gives 0, and the callback still
    // receives a status.
    EXPECT_EQ(smDetect(context, &out, &Collect, image, t0), 0) << "before configuration";
    const KWLibBuffer none{nullptr, 0};  // no tree: one area over the whole frame
    smConfigure(context, &none, 160, 120);
    uint8_t any = 0;
    for (int i = 0; i < 40; ++i) {
        // The square moves 2 right and 1 down every 100 ms. At i = 39 it starts at (88, 59) and
        // ends at (103, 74), still inside the frame.
        draw(10 + 2 * i, 20 + i);
        // Results are gathered over the run, since the test does not fix the frame at which the
        // alarm begins.
        any |= smDetect(context, &out, &Collect, image, t0 + 100 * i);
    }
    EXPECT_EQ(any, 1);
    // One status from the call before configuration and 40 from the loop.
    ASSERT_EQ(out.size(), 41u);
    // One bit per pixel makes 160 x 120 / 8 = 2400 bytes, and the rest of the tree comes on top.
    EXPECT_GT(out.back().size(), 160u * 120 / 8) << "the status carries the motion bit image";
    // Has to stand before the call with a null context, which adds the one report counted after
    // it.
    EXPECT_TRUE(g_exceptions.empty());

    EXPECT_EQ(smDetect(nullptr, &out, &Collect, image, t0), 0);
    EXPECT_EQ(g_exceptions.size(), 1u);
    smDestroy(context);
    smDestroy(nullptr);
    destroy(image);
    const int enabled = fegetexcept();
    fedisableexcept(FE_ALL_EXCEPT);
    EXPECT_EQ(enabled, FE_DIVBYZERO | FE_INVALID);
    Unload();
}

}  // namespace
}  // namespace kwlib::sotest
