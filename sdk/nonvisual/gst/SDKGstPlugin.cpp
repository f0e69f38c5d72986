// The GStreamer plug-in "bralvino": the module GStreamer loads from its plug-in path.

#include "sdk/nonvisual/gst/SDKGstVideoSource.h"

namespace {

gboolean PluginInit(GstPlugin* APlugin) { return kw::RegisterGstVideoSource(APlugin); }

}  // namespace

#define PACKAGE "BralvinoSDK"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, bralvino, "Live video of Bralvino sites", PluginInit, "0.1.0",
                  "Proprietary", "BralvinoSDK", "https://localhost/")
