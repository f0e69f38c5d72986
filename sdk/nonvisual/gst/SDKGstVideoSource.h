#pragma once
// The source filter as a GStreamer push source element ("bralvinosrc"): the live video of one
// camera as uncompressed video/x-raw,format=YUY2 at the camera's size, for any GStreamer pipeline
// (capture tools, encoders, players). It connects to the site when the pipeline starts and ends
// its subscription when it stops, as the filter does when its graph runs and stops; buffers carry
// the frames' own times (the caps say a variable rate: the object model does not tell the
// camera's). A failed login or an unknown camera is an error message on the bus that says why; a
// site lost while playing (the own connection's loss of a server) or one that stops sending for
// the time-out is an error that ends the pipeline, never a hang.
//
// Properties: "host", "port", "user", "password" (write-only; KW_SITE_PASSWORD when unset),
// "camera" (a GUID in braces or a display name), "width" and "height" (0: the camera's size),
// "timeout" (milliseconds without a picture before the site counts as lost), and "video-source",
// an IVideoSource* of an existing connection, which the element then shows instead of connecting.

#include <gst/gst.h>

namespace kw {

// The element's type, registered under "bralvinosrc" with APlugin (nil: for this process only,
// as an application that links the SDK uses it).
gboolean RegisterGstVideoSource(GstPlugin* APlugin);

}  // namespace kw
