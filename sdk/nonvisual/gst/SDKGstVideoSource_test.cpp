#include "sdk/nonvisual/gst/SDKGstVideoSource.h"

#include <gst/app/gstappsink.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tools/test-site/KWTestSiteDescription.h"
#include "tools/test-site/KWTestSiteLive.h"
#include "tools/test-site/fixtures/SDKTestSupport.h"

// GLib and GStreamer keep their type system and registry for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libglib\nleak:libgobject\nleak:libgstreamer\n"; }

namespace kw::sdk {
namespace {

using namespace kw::sdk::testing;
using kw::testing::TKWTestBurnIn;
using kw::testing::TKWTestMediaStore;
using kw::testing::TKWTestSiteLive;

constexpr int32_t cWidth = 320, cHeight = 240;

// Every camera 25 frames a second, but the one of the second device (the "Dome"), 10.
TKWTestSiteDescription GstSiteDescription() {
    TKWTestSiteDescription d = kw::testing::TestDeviceSiteDescription();
    for (auto& device : d.Devices)
        for (auto& camera : device.Cameras) camera.Video = {cWidth, cHeight, 25, 25, 2, "MJPEG", "Bars"};
    d.Devices[1].Cameras[0].Video.FrameRate = 10;
    return d;
}

class SDKGstVideoSource : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gst_init(nullptr, nullptr);
        ASSERT_TRUE(RegisterGstVideoSource(nullptr));
    }
    void SetUp() override { ASSERT_TRUE(Media.Loop(Site.Description.Devices[0].Cameras[0].ID)); }
    void TearDown() override {
        if (Pipeline) {
            gst_element_set_state(Pipeline, GST_STATE_NULL);
            gst_object_unref(Pipeline);
        }
    }
    // "bralvinosrc name=src <AProperties> ! appsink name=sink".
    GstElement* Launch(const std::string& AProperties) {
        GError* error = nullptr;
        Pipeline = gst_parse_launch(("bralvinosrc name=src " + AProperties + " ! appsink name=sink sync=false").c_str(), &error);
        EXPECT_FALSE(error) << (error ? error->message : "");
        if (error) g_error_free(error);
        return Pipeline;
    }
    GstElement* Element(const char* AName) {
        GstElement* e = gst_bin_get_by_name(GST_BIN(Pipeline), AName);
        gst_object_unref(e);  // the pipeline keeps it
        return e;
    }
    // "host=... port=... user=... password=... camera=<ACamera>" of the test site.
    std::string OwnConnection(const std::string& ACamera, const std::string& APassword = cPassword) {
        return "host=127.0.0.1 port=" + std::to_string(Site.Site.Address(0).TCPPort) + " user=" + cLogin +
               " password=" + APassword + " camera=" + ACamera;
    }
    // The message of the error the bus has within AMs (without its debug text), empty when none.
    std::string BusErrorMessage(int AMs) {
        const std::string text = BusError(AMs);
        return text.substr(0, text.find(" / "));
    }
    // The error message the bus has within AMs, then " / " and its debug text; empty when none.
    std::string BusError(int AMs) {
        GstBus* bus = gst_element_get_bus(Pipeline);
        GstMessage* m = gst_bus_timed_pop_filtered(bus, GstClockTime(AMs) * GST_MSECOND, GST_MESSAGE_ERROR);
        gst_object_unref(bus);
        if (!m) return {};
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(m, &error, &debug);
        std::string text = std::string(error->message) + " / " + (debug ? debug : "");
        g_error_free(error);
        g_free(debug);
        gst_message_unref(m);
        return text;
    }

    TSDKTestSite Site{GstSiteDescription()};
    TKWTestMediaStore Media{Site.Description};
    TKWTestSiteLive Live{Site.Site, Media};
    GstElement* Pipeline = nullptr;
};

// The element made from a video source of an existing connection: YUY2 at the camera's size,
// the site's frames in order, each buffer stamped later than the one before.
TEST_F(SDKGstVideoSource, FramesOfAVideoSourceOfAnExistingConnection) {
    ComPtr<ISiteConnection2> connection = Site.Connect();
    ASSERT_TRUE(connection);
    auto manager = Get<IVideoSourceManager>([&](auto** v) { return connection->get_VideoSourceManager(v); });
    auto sources = Get<IVideoSources>([&](auto** v) { return manager->get_VideoSources(v); });
    const GUID id = Site.Description.Devices[0].Cameras[0].ID;
    auto source = Get<IVideoSource>([&](auto** v) { return sources->get_VideoSourceByID(&id, v); });
    ASSERT_TRUE(source);

    ASSERT_TRUE(Launch("timeout=20000"));
    g_object_set(Element("src"), "video-source", static_cast<gpointer>(source.Get()), nullptr);
    ASSERT_NE(gst_element_set_state(Pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE) << BusError(0);

    const TKWTestBurnIn burn = TKWTestBurnIn::ForSize(cWidth, cHeight);
    std::vector<int32_t> numbers;
    GstClockTime last = GST_CLOCK_TIME_NONE;
    for (int i = 0; i < 10; ++i) {
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(Element("sink")), 30 * GST_SECOND);
        ASSERT_TRUE(sample) << "frame " << i << ": " << BusError(0);
        GstStructure* caps = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
        int width = 0, height = 0;
        gst_structure_get_int(caps, "width", &width);
        gst_structure_get_int(caps, "height", &height);
        EXPECT_STREQ(gst_structure_get_string(caps, "format"), "YUY2");
        EXPECT_EQ(width, cWidth);
        EXPECT_EQ(height, cHeight);
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        ASSERT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_READ));
        ASSERT_EQ(map.size, size_t(cWidth) * cHeight * 2);
        int32_t value = 0;
        for (int32_t b = 0; b < TKWTestBurnIn::FrameBits; ++b)
            value = value << 1 | (map.data[size_t(burn.Y(0)) * cWidth * 2 + size_t(burn.X(b)) * 2] > 128 ? 1 : 0);
        numbers.push_back(value);
        gst_buffer_unmap(buffer, &map);
        ASSERT_TRUE(GST_BUFFER_PTS_IS_VALID(buffer));
        if (last != GST_CLOCK_TIME_NONE) {
            EXPECT_GT(GST_BUFFER_PTS(buffer), last);
        }
        last = GST_BUFFER_PTS(buffer);
        gst_sample_unref(sample);
    }
    // In order; live frames follow the camera's own clock, so ten of them may pass the loop's end
    // once and go on from its first frames.
    int falls = 0;
    for (size_t i = 1; i < numbers.size(); ++i)
        if (numbers[i] <= numbers[i - 1]) {
            ++falls;
            EXPECT_LT(numbers[i], 10) << "frame " << i;
        }
    EXPECT_LE(falls, 1);

    // Stopping the pipeline ends the element's subscription; the connection stays the caller's.
    gst_element_set_state(Pipeline, GST_STATE_NULL);
    EXPECT_TRUE(kw::testing::Eventually([&] {
        for (const auto& r : Live.Requests())
            if (r.Procedure == "StopVideoMonitoringTCP") return true;
        return false;
    }));
    connection->Disconnect();
}

// A connection of its own that cannot log in, or a camera the site does not have, is an error on
// the bus whose message (not only its debug text) says why, and the pipeline does not start.
TEST_F(SDKGstVideoSource, AWrongPasswordOrAnUnknownCameraIsAnErrorThatSaysWhy) {
    const std::string camera = Site.Description.Devices[0].Cameras[0].ID.ToString(), unknown = TGUID::NewGuid().ToString();
    for (const auto& [properties, why] : {std::pair<std::string, std::string>{OwnConnection(camera, "wrong"), "wrong user name or password"},
                                          {OwnConnection(unknown), "No video source " + unknown}}) {
        SCOPED_TRACE(properties);
        ASSERT_TRUE(Launch(properties));
        EXPECT_EQ(gst_element_set_state(Pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        const std::string message = BusErrorMessage(5000);
        EXPECT_NE(message.find("Cannot show camera"), std::string::npos) << message;
        EXPECT_NE(message.find(why), std::string::npos) << message;
        gst_element_set_state(Pipeline, GST_STATE_NULL);
        gst_object_unref(Pipeline);
        Pipeline = nullptr;
    }
}

// The site lost while the pipeline plays is an error on the bus that ends it, also when no
// picture time-out is set: the connection's loss says so, not the pictures that stop coming.
TEST_F(SDKGstVideoSource, ALostSiteEndsThePipelineWithoutATimeOut) {
    ASSERT_TRUE(Launch(OwnConnection(Site.Description.Devices[0].Cameras[0].ID.ToString()) + " timeout=0"));
    ASSERT_NE(gst_element_set_state(Pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE) << BusError(0);
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(Element("sink")), 30 * GST_SECOND);
    ASSERT_TRUE(sample) << BusError(0);
    gst_sample_unref(sample);
    Live.CrashServer(0);
    const std::string message = BusErrorMessage(30000);
    EXPECT_NE(message.find("Lost the site"), std::string::npos) << message;
}

// A user whose role lacks the live right: the site's refusal ends the pipeline with the site's
// text, with a picture time-out and without one, long before that time-out (the site is asked
// again after 4 s and would refuse again).
TEST_F(SDKGstVideoSource, ARefusedStreamEndsThePipelineWithTheSitesText) {
    Site.Site.SetOwnRoleRights({"AllAccess/CameraMgr/Access", "AllAccess/CameraMgr/View/Playback"});
    for (const char* timeout : {"timeout=0", "timeout=60000"}) {
        SCOPED_TRACE(timeout);
        ASSERT_TRUE(Launch(OwnConnection(Site.Description.Devices[0].Cameras[0].ID.ToString()) + " " + timeout));
        const auto start = std::chrono::steady_clock::now();
        ASSERT_NE(gst_element_set_state(Pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE) << BusError(0);
        const std::string message = BusErrorMessage(10000);
        EXPECT_EQ(message,
                  "The site refused the camera's video: No right for this action. Right needed: "
                  "AllAccess/CameraMgr/View/Monitoring");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        gst_element_set_state(Pipeline, GST_STATE_NULL);
        gst_object_unref(Pipeline);
        Pipeline = nullptr;
    }
}

// A camera of 10 frames a second: the caps say the rate is not fixed (25/1 would be a lie), and
// each buffer lasts until the next frame's time.
TEST_F(SDKGstVideoSource, CapsAndDurationsFollowTheCamerasFrames) {
    ASSERT_TRUE(Launch(OwnConnection(Site.Description.Devices[1].Cameras[0].ID.ToString()) + " timeout=30000"));
    ASSERT_NE(gst_element_set_state(Pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE) << BusError(0);
    std::vector<GstClockTime> pts, durations;
    for (int i = 0; i < 8; ++i) {
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(Element("sink")), 30 * GST_SECOND);
        ASSERT_TRUE(sample) << "frame " << i << ": " << BusError(0);
        int num = -1, den = -1;
        ASSERT_TRUE(gst_structure_get_fraction(gst_caps_get_structure(gst_sample_get_caps(sample), 0), "framerate", &num, &den));
        EXPECT_EQ(num, 0);
        EXPECT_EQ(den, 1);
        pts.push_back(GST_BUFFER_PTS(gst_sample_get_buffer(sample)));
        durations.push_back(GST_BUFFER_DURATION(gst_sample_get_buffer(sample)));
        gst_sample_unref(sample);
    }
    // Each buffer (the first has no frame before it) lasts from its frame to the one before it,
    // which is the camera's 100 ms give or take the sending's jitter; a frame dropped on a loaded
    // machine (the thread checker's build) makes one interval two, so only the fixed 40 ms a frame
    // and nonsense are refused by the mean.
    GstClockTime total = 0;
    for (size_t i = 1; i < pts.size(); ++i) {
        ASSERT_TRUE(GST_CLOCK_TIME_IS_VALID(durations[i])) << i;
        EXPECT_EQ(durations[i], pts[i] - pts[i - 1]) << i;
        total += durations[i];
    }
    const double mean = double(total) / double(pts.size() - 1) / double(GST_MSECOND);
    EXPECT_GT(mean, 70.0);
    EXPECT_LT(mean, 400.0);
}

}  // namespace
}  // namespace kw::sdk
