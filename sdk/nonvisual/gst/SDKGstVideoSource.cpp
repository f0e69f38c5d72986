/*
 * Feeds a camera's images from a TVideoSourceFilter into GStreamer as timestamped YUY2 buffers.
 * Start copies the properties, runs the filter, settles the frame size and publishes a TState;
 * Create then waits for one image per call, converts it and stamps it, until Stop takes the state
 * away. The GStreamer base classes call these functions, partly from different threads: the object
 * lock guards the properties and the State pointer, and the atomic Unlocked flag breaks off a
 * waiting Create. Failures are posted as element errors, which reach the application on the bus.
 */
#include "sdk/nonvisual/gst/SDKGstVideoSource.h"

#include <gst/base/gstpushsrc.h>
#include <gst/video/video.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "platform/ComBase.h"
#include "platform/ComObj.h"
#include "platform/Guid.h"
#include "sdk/nonvisual/SDKSourceFilter.h"

namespace {

using namespace kw;
using namespace BralvinoVideoSDK;
using kw::sdk::TVideoSourceFilter;

constexpr int cDefaultPort = 53540;
constexpr guint cDefaultTimeoutMs = 10000;
constexpr int cPollMs = 50;  // how often a waiting create looks at the stop request and the loss

// What the element holds while it runs.
struct TState {
    kw::ComPtr<TVideoSourceFilter> Filter;
    // Fixed by Start; GetCaps announces this size and Create allocates by it, so the two agree for
    // the whole run.
    Resolution Size{0, 0};
    // GST_CLOCK_TIME_NONE until the first frame, which sets the zero point for all later
    // timestamps.
    GstClockTime FirstRunningTime = GST_CLOCK_TIME_NONE;
    // In days, like the frame times TakeImage gives; Create multiplies differences by 86400 to get
    // seconds.
    double FirstFrameTime = 0;
    GstClockTime LastPts = GST_CLOCK_TIME_NONE;
    guint64 Frames = 0;
};

// GObject allocates this struct as zeroed memory and runs no C++ constructor or destructor. Parent
// must stay first, since the same pointer is used as the base type, and members that need
// construction are held by pointer and deleted by hand.
struct GstKWVideoSrc {
    GstPushSrc Parent;
    gchar* Host;
    gint Port;
    gchar* User;
    gchar* Password;
    gchar* Camera;
    gint Width;
    gint Height;
    guint TimeoutMs;
    // Stored as a plain pointer with no reference taken here, so the caller must keep the source
    // alive at least until Start has given it to the filter.
    gpointer VideoSource;
    std::atomic<bool>* Unlocked;
    // Owned by the element and null while it is stopped; Start sets it and Stop deletes it.
    TState* State;
};

struct GstKWVideoSrcClass {
    GstPushSrcClass Parent;
};

// GObject property IDs start at 1, so PROP_0 only fills the zero place.
enum { PROP_0, PROP_HOST, PROP_PORT, PROP_USER, PROP_PASSWORD, PROP_CAMERA, PROP_WIDTH, PROP_HEIGHT, PROP_TIMEOUT, PROP_VIDEO_SOURCE };

GType gst_kw_video_src_get_type();
#define GST_KW_VIDEO_SRC(obj) (reinterpret_cast<GstKWVideoSrc*>(obj))

// The widest caps the element can offer, used while it is stopped. The width starts at 2 because
// YUY2 stores pixels in pairs, and the rate 0/1 means variable.
GstStaticPadTemplate SrcTemplate = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-raw, format=(string)YUY2, width=(int)[2, 8192], height=(int)[1, 8192], "
                    "framerate=(fraction)0/1"));

// Generates the get_type function and gst_kw_video_src_parent_class, which Finalize uses. It finds
// the class_init and init functions below by this name prefix, so they must be renamed together.
G_DEFINE_TYPE(GstKWVideoSrc, gst_kw_video_src, GST_TYPE_PUSH_SRC)

std::string Text(const gchar* AValue) { return AValue ? AValue : ""; }

// Call with the object lock held, as it replaces a string other threads may read. Both GLib calls
// accept null, so a property can be set back to unset.
void SetString(gchar*& AField, const GValue* AValue) {
    g_free(AField);
    AField = g_value_dup_string(AValue);
}

// Works in any state, but Start copies the connection settings and the size, so a change to them
// takes effect at the next start. The time-out is read again for each frame.
void SetProperty(GObject* AObject, guint AId, const GValue* AValue, GParamSpec* ASpec) {
    GstKWVideoSrc* self = GST_KW_VIDEO_SRC(AObject);
    GST_OBJECT_LOCK(self);
    switch (AId) {
        case PROP_HOST: SetString(self->Host, AValue); break;
        case PROP_PORT: self->Port = g_value_get_int(AValue); break;
        case PROP_USER: SetString(self->User, AValue); break;
        case PROP_PASSWORD: SetString(self->Password, AValue); break;
        case PROP_CAMERA: SetString(self->Camera, AValue); break;
        case PROP_WIDTH: self->Width = g_value_get_int(AValue); break;
        case PROP_HEIGHT: self->Height = g_value_get_int(AValue); break;
        case PROP_TIMEOUT: self->TimeoutMs = g_value_get_uint(AValue); break;
        case PROP_VIDEO_SOURCE: self->VideoSource = g_value_get_pointer(AValue); break;
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(AObject, AId, ASpec); break;
    }
    GST_OBJECT_UNLOCK(self);
}

// There is no case for the password, which is installed as write-only. Strings are copied into the
// value, so they stay valid after the lock is released.
void GetProperty(GObject* AObject, guint AId, GValue* AValue, GParamSpec* ASpec) {
    GstKWVideoSrc* self = GST_KW_VIDEO_SRC(AObject);
    GST_OBJECT_LOCK(self);
    switch (AId) {
        case PROP_HOST: g_value_set_string(AValue, self->Host); break;
        case PROP_PORT: g_value_set_int(AValue, self->Port); break;
        case PROP_USER: g_value_set_string(AValue, self->User); break;
        case PROP_CAMERA: g_value_set_string(AValue, self->Camera); break;
        case PROP_WIDTH: g_value_set_int(AValue, self->Width); break;
        case PROP_HEIGHT: g_value_set_int(AValue, self->Height); break;
        case PROP_TIMEOUT: g_value_set_uint(AValue, self->TimeoutMs); break;
        case PROP_VIDEO_SOURCE: g_value_set_pointer(AValue, self->VideoSource); break;
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(AObject, AId, ASpec); break;
    }
    GST_OBJECT_UNLOCK(self);
}

// Runs when the last reference is gone, so no lock is needed.
void Finalize(GObject* AObject) {
    GstKWVideoSrc* self = GST_KW_VIDEO_SRC(AObject);
    g_free(self->Host);
    g_free(self->User);
    if (self->Password) {
        // The password does not outlive the element in freed memory.
        volatile gchar* p = self->Password;
        while (*p) *p++ = 0;
        // The zeroing goes through a volatile pointer because the compiler could drop plain writes
        // to memory that is about to be freed.
        g_free(self->Password);
    }
    g_free(self->Camera);
    delete self->State;
    delete self->Unlocked;
    // The base class must still release its own part, and comes last because the fields above
    // belong to the same instance.
    G_OBJECT_CLASS(gst_kw_video_src_parent_class)->finalize(AObject);
}

// The object model does not tell a camera's frame rate, and a camera may change it: the rate is
// variable (0/1) and every buffer's times come from its frame's.
GstCaps* CapsFor(const Resolution& ASize) {
    // The sizes are cast to int because the variable arguments are read back as int, and nullptr
    // ends the list. The caller owns the returned caps.
    return gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "YUY2", "width", G_TYPE_INT, int(ASize.Width),
                               "height", G_TYPE_INT, int(ASize.Height), "framerate", GST_TYPE_FRACTION, 0, 1, nullptr);
}

// The size can be settled only after the filter runs, when the camera can be asked for it. The
// state is published last, so a failed start leaves none behind: the local owner frees it on each
// early return.
gboolean Start(GstBaseSrc* ASrc) {
    GstKWVideoSrc* self = GST_KW_VIDEO_SRC(ASrc);
    // Everything is copied in one locked step, so connecting, which may take long, does not block
    // property calls and works with one consistent set.
    GST_OBJECT_LOCK(self);
    const std::string host = Text(self->Host), user = Text(self->User), camera = Text(self->Camera);
    std::string password = Text(self->Password);
    const int port = self->Port, width = self->Width, height = self->Height;
    auto* source = static_cast<IVideoSource*>(self->VideoSource);
    GST_OBJECT_UNLOCK(self);
    // An empty password counts as unset, so the environment variable also applies when the
    // property was set to an empty string.
    if (password.empty())
        if (const char* fromEnv = std::getenv("KW_SITE_PASSWORD")) password = fromEnv;

    auto state = std::make_unique<TState>();
    if (source) {
        state->Filter = kw::ComNew<TVideoSourceFilter>(source);
    } else {
        // Host has a default from init, so in practice user and camera are what a pipeline must
        // supply.
        if (host.empty() || user.empty() || camera.empty()) {
            GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS, ("host, user and camera must be set"),
                              ("or video-source, an IVideoSource of an existing connection"));
            return FALSE;
        }
        state->Filter = kw::ComNew<TVideoSourceFilter>();
        kw::TGUID id;
        // A text that parses as a GUID selects the camera by ID and the name stays empty; any
        // other text is taken as the display name.
        const bool byId = kw::TGUID::TryParse(camera, id);
        const kw::TBStr h(host), u(user), p(password), name(byId ? std::string() : camera);
        // A provisional size, needed because SetProperties takes all settings together; the final
        // one replaces it after Run. Width 800 with height 0 gives 800x480 here.
        Resolution size{width > 0 ? width : 640, height > 0 ? height : 480};
        state->Filter->SetProperties(h.Get(), port, u.Get(), p.Get(), &id, name.Get(), &size);
    }
    if (kw::Failed(state->Filter->Run())) {
        const std::string why = state->Filter->LastError();
        // The reason belongs in the message: a pipeline's user sees the message, seldom the debug text.
        GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ,
                          ("Cannot show camera \"%s\" of %s:%d: %s", camera.c_str(), host.c_str(), port,
                           why.empty() ? "the video source does not start" : why.c_str()),
                          ("%s", why.empty() ? "the video source does not start" : why.c_str()));
        return FALSE;
    }
    // The camera's own size unless one was asked for.
    Resolution size{width, height};
    // One missing dimension is enough to take both from the camera: a request of 800x0 on a
    // 320x240 camera gives 320x240.
    if ((width <= 0 || height <= 0) && state->Filter->VideoSource()) {
        Resolution camera{0, 0};
        if (kw::Succeeded(state->Filter->VideoSource()->get_Resolution(&camera)) && camera.Width > 1 && camera.Height > 0)
            size = camera;
    }
    // Reached with an unusable size when the camera did not give one. Width 1 is refused too,
    // since the rounding below would make it 0.
    if (size.Width <= 1 || size.Height <= 0) size = {640, 480};
    // Clearing the lowest bit makes the width even: 641 becomes 640.
    size.Width &= ~1;  // YUY2 pairs
    {
        BSTR h = nullptr, u = nullptr, p = nullptr, n = nullptr;
        LONG tcpPort = 0;
        GUID id;
        Resolution old{};
        // The settings can only be replaced as a whole, so the current ones are read and written
        // back with just the size changed. The returned strings belong to this block, which frees
        // them.
        state->Filter->GetProperties(&h, &tcpPort, &u, &p, &id, &n, &old);
        state->Filter->SetProperties(h, tcpPort, u, p, &id, n, &size);
        kw::SysFreeString(h);
        kw::SysFreeString(u);
        kw::SysFreeString(p);
        kw::SysFreeString(n);
    }
    state->Size = size;
    // Clears a stop request left from an earlier run, which would make the first Create return at
    // once.
    self->Unlocked->store(false);
    GST_OBJECT_LOCK(self);
    delete self->State;
    // Ownership passes to the raw pointer here; from now on Stop must delete it. The lock is
    // needed because GetCaps may read State from another thread.
    self->State = state.release();
    GST_OBJECT_UNLOCK(self);
    return TRUE;
}

gboolean Stop(GstBaseSrc* ASrc) {
    GstKWVideoSrc* self = GST_KW_VIDEO_SRC(ASrc);
    GST_OBJECT_LOCK(self);
    TState* state = self->State;
    // Detached under the lock, so GetCaps falls back to the template at once, while the filter is
    // stopped and deleted without the lock held.
    self->State = nullptr;
    GST_OBJECT_UNLOCK(self);
    if (state && state->Filter) state->Filter->Stop();
    delete state;
    return TRUE;
}

GstCaps* GetCaps(GstBaseSrc* ASrc, GstCaps* AFilter) {
    GstKWVideoSrc* self = GST_KW_VIDEO_SRC(ASrc);
    GST_OBJECT_LOCK(self);
    // Once started, the caps hold one exact size, so downstream must accept it or negotiation
    // fails; before that the template's ranges apply.
    GstCaps* caps = self->State ? CapsFor(self->State->Size) : gst_pad_get_pad_template_caps(GST_BASE_SRC_PAD(ASrc));
    GST_OBJECT_UNLOCK(self);
    if (AFilter) {
        // Keeps the filter's order of preference. The intersection is a new reference, so the
        // first caps are released and the caller gets exactly one.
        GstCaps* both = gst_caps_intersect_full(AFilter, caps, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(caps);
        caps = both;
    }
    return caps;
}

// Called from another thread to get Create out of its wait. It only sets a flag, which Create
// looks at between polls of 50 ms.
gboolean Unlock(GstBaseSrc* ASrc) {
    GST_KW_VIDEO_SRC(ASrc)->Unlocked->store(true);
    return TRUE;
}

// Ends the flushing that Unlock began; without it each later Create would return at once.
gboolean UnlockStop(GstBaseSrc* ASrc) {
    GST_KW_VIDEO_SRC(ASrc)->Unlocked->store(false);
    return TRUE;
}

// Delivers one buffer per call: wait for an image, convert it into new memory, then stamp it.
// *ABuffer is set only on success; on the error paths the buffer is released here.
GstFlowReturn Create(GstPushSrc* ASrc, GstBuffer** ABuffer) {
    GstKWVideoSrc* self = GST_KW_VIDEO_SRC(ASrc);
    TState* state = self->State;  // only Stop replaces it, and never while create runs
    if (!state) return GST_FLOW_FLUSHING;
    GST_OBJECT_LOCK(self);
    const guint timeout = self->TimeoutMs;
    GST_OBJECT_UNLOCK(self);

    kw::IKWImagePtr image;
    double frameTime = 0;
    // The count starts again with each frame, so the time-out measures the gap between pictures
    // and not the whole run. It adds up polls instead of reading a clock.
    for (guint waited = 0; !image; waited += cPollMs) {
        // Checked before the error cases, so a requested stop ends quietly even if the site is
        // lost at the same moment.
        if (self->Unlocked->load()) return GST_FLOW_FLUSHING;
        // The connection's own loss ends the pipeline whatever the picture time-out.
        if (const std::string lost = state->Filter->LostReason(); !lost.empty()) {
            GST_ELEMENT_ERROR(self, RESOURCE, READ, ("Lost the site: %s", lost.c_str()),
                              ("the site's server closed the connection or stopped answering"));
            return GST_FLOW_ERROR;
        }
        // A refusal is not waited out: the user's rights end the pipeline, with the site's reason.
        if (const std::string refused = state->Filter->RefusedReason(); !refused.empty()) {
            GST_ELEMENT_ERROR(self, RESOURCE, NOT_AUTHORIZED,
                              ("The site refused the camera's video: %s", refused.c_str()),
                              ("the user's role lacks the right the site names"));
            return GST_FLOW_ERROR;
        }
        // With the default of 10000 ms, the error comes after 200 empty polls of 50 ms. Zero turns
        // the check off, leaving loss, refusal or a stop request to end the wait.
        if (timeout > 0 && waited >= timeout) {
            GST_ELEMENT_ERROR(self, RESOURCE, READ, ("No picture from the camera for %u ms", timeout),
                              ("the site is lost or the camera sends nothing"));
            return GST_FLOW_ERROR;
        }
        image = state->Filter->TakeImage(cPollMs, &frameTime);
    }

    // YUY2 takes two bytes a pixel, with rows padded to a multiple of four: 320x240 gives 640 *
    // 240 = 153600 bytes.
    const gsize bytes = gsize(GST_ROUND_UP_4(state->Size.Width * 2)) * gsize(state->Size.Height);
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
    GstMapInfo map;
    if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        if (buffer) gst_buffer_unref(buffer);
        GST_ELEMENT_ERROR(self, RESOURCE, NO_SPACE_LEFT, ("No memory for a frame of %" G_GSIZE_FORMAT " bytes", bytes), (nullptr));
        return GST_FLOW_ERROR;
    }
    kw::sdk::TSampleTimes times;
    // The times this call fills in are not used; the stamps below are worked out from frameTime.
    const bool filled = state->Filter->FillSample(*image.Get(), map.data, map.size, 0, times);
    // Unmapped before the result is looked at, since both the release and the hand-over need an
    // unmapped buffer.
    gst_buffer_unmap(buffer, &map);
    if (!filled) {
        gst_buffer_unref(buffer);
        GST_ELEMENT_ERROR(self, STREAM, FAILED, ("A frame does not fit the negotiated size"), (nullptr));
        return GST_FLOW_ERROR;
    }

    // The frame's own time, counted from the running time at which the first frame came.
    GstClockTime running = GST_CLOCK_TIME_NONE;
    if (GstClock* clock = gst_element_get_clock(GST_ELEMENT(self))) {
        // Running time is clock time less base time. An element without a clock keeps
        // GST_CLOCK_TIME_NONE, and its first frame then counts as time 0.
        running = gst_clock_get_time(clock) - gst_element_get_base_time(GST_ELEMENT(self));
        gst_object_unref(clock);
    }
    if (state->FirstRunningTime == GST_CLOCK_TIME_NONE) {
        state->FirstRunningTime = running == GST_CLOCK_TIME_NONE ? 0 : running;
        state->FirstFrameTime = frameTime;
    }
    // Days to nanoseconds: a frame 40 ms after the first differs by 0.04 / 86400 of a day, which
    // gives 40000000.
    const double sinceFirst = (frameTime - state->FirstFrameTime) * 86400.0 * double(GST_SECOND);
    // A frame time before the first one counts as 0, because a negative double has no defined
    // conversion to the unsigned clock type.
    GstClockTime pts = state->FirstRunningTime + (sinceFirst > 0 ? GstClockTime(sinceFirst) : 0);
    // Keeps timestamps strictly rising when frame times repeat or step back: after 1000, a frame
    // that works out at 900 gets 1001. The duration is therefore at least 1 ns.
    if (state->LastPts != GST_CLOCK_TIME_NONE && pts <= state->LastPts) pts = state->LastPts + 1;
    // The next frame's time is not known yet: a buffer lasts as long as the frame before it did,
    // which is the camera's rate as it is now (none for the first).
    GST_BUFFER_DURATION(buffer) = state->LastPts == GST_CLOCK_TIME_NONE ? GST_CLOCK_TIME_NONE : pts - state->LastPts;
    // Must follow the duration, which is the distance from the previous value.
    state->LastPts = pts;
    GST_BUFFER_PTS(buffer) = pts;
    // Raw frames are not reordered, so decoding and presentation times are the same.
    GST_BUFFER_DTS(buffer) = pts;
    GST_BUFFER_OFFSET(buffer) = state->Frames;
    // Offsets count frames: the third buffer runs from 2 to 3.
    GST_BUFFER_OFFSET_END(buffer) = ++state->Frames;
    *ABuffer = buffer;
    return GST_FLOW_OK;
}

// Runs once for the type, not per element, and connects the functions above to the base classes
// that call them.
void gst_kw_video_src_class_init(GstKWVideoSrcClass* AClass) {
    GObjectClass* object = G_OBJECT_CLASS(AClass);
    GstElementClass* element = GST_ELEMENT_CLASS(AClass);
    GstBaseSrcClass* base = GST_BASE_SRC_CLASS(AClass);
    GstPushSrcClass* push = GST_PUSH_SRC_CLASS(AClass);
    object->set_property = SetProperty;
    object->get_property = GetProperty;
    object->finalize = Finalize;
    // The static flag lets GObject keep the pointers to names and texts instead of copying them,
    // which is right only for string literals.
    const auto rw = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(object, PROP_HOST,
        g_param_spec_string("host", "Host", "Address of the site server", "127.0.0.1", rw));
    g_object_class_install_property(object, PROP_PORT,
        g_param_spec_int("port", "Port", "TCP port of the site server", 1, 65535, cDefaultPort, rw));
    g_object_class_install_property(object, PROP_USER,
        g_param_spec_string("user", "User", "Login name", nullptr, rw));
    g_object_class_install_property(object, PROP_PASSWORD,
        g_param_spec_string("password", "Password", "Password (write-only; KW_SITE_PASSWORD when unset)", nullptr,
                            GParamFlags(G_PARAM_WRITABLE | G_PARAM_STATIC_STRINGS)));
    g_object_class_install_property(object, PROP_CAMERA,
        g_param_spec_string("camera", "Camera", "Camera ID in braces or display name", nullptr, rw));
    g_object_class_install_property(object, PROP_WIDTH,
        g_param_spec_int("width", "Width", "Frame width (0: the camera's)", 0, 8192, 0, rw));
    g_object_class_install_property(object, PROP_HEIGHT,
        g_param_spec_int("height", "Height", "Frame height (0: the camera's)", 0, 8192, 0, rw));
    g_object_class_install_property(object, PROP_TIMEOUT,
        g_param_spec_uint("timeout", "Timeout", "Milliseconds without a picture before the site counts as lost (0: never)",
                          0, G_MAXUINT, cDefaultTimeoutMs, rw));
    g_object_class_install_property(object, PROP_VIDEO_SOURCE,
        g_param_spec_pointer("video-source", "Video source",
                             "IVideoSource* of an existing site connection, shown instead of connecting", rw));
    gst_element_class_set_static_metadata(element, "Bralvino video source", "Source/Video/Network",
                                          "Live video of one camera of a Bralvino site as uncompressed YUY2 frames",
                                          "Bralvino SDK");
    gst_element_class_add_static_pad_template(element, &SrcTemplate);
    base->start = Start;
    base->stop = Stop;
    base->get_caps = GetCaps;
    base->unlock = Unlock;
    base->unlock_stop = UnlockStop;
    push->create = Create;
}

// Sets up one element. Fields not set here start as null or 0 from the zeroed memory. GObject does
// not apply the defaults given in class_init by itself, so the values here must match those.
void gst_kw_video_src_init(GstKWVideoSrc* ASelf) {
    // Copied to the heap because SetString and Finalize release it with g_free.
    ASelf->Host = g_strdup("127.0.0.1");
    ASelf->Port = cDefaultPort;
    ASelf->TimeoutMs = cDefaultTimeoutMs;
    ASelf->Unlocked = new std::atomic<bool>(false);
    // A live source gives no data while paused, so frames start to flow only when the pipeline
    // plays.
    gst_base_src_set_live(GST_BASE_SRC(ASelf), TRUE);
    // Buffers are stamped in time, so the segment must be in time format as well, not the base
    // class's default of bytes.
    gst_base_src_set_format(GST_BASE_SRC(ASelf), GST_FORMAT_TIME);
}

}  // namespace

namespace kw {

gboolean RegisterGstVideoSource(GstPlugin* APlugin) {
    // With rank none, automatic element selection passes it over; a pipeline has to ask for it by
    // name.
    return gst_element_register(APlugin, "bralvinosrc", GST_RANK_NONE, gst_kw_video_src_get_type());
}

}  // namespace kw
