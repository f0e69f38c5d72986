// Pixel buffers that live in the host's FFmpeg frames.
//
// The host registers an allocator, a releaser and a text logger once. An image made here keeps
// its samples in the first data plane of one host frame, row after row without gaps (stride =
// width in samples); every map or view of the image shares that buffer, and when the last of
// them goes the frame is handed to the releaser registered at that moment (none: the frame is
// not given back). Reference counts are atomic, so images sharing a frame may be dropped on
// different threads. The library reads the frame's width, height and first plane, nothing else,
// and calls no FFmpeg function.
#pragma once

#include <memory>

#include "main/lib/base/kwimage.h"
#include "main/lib/base/kwimage_impl.h"

struct AVFrame;

namespace kwlib {

// (width, height in pixels, library pixel format 0..8) -> a new frame whose first plane holds
// the image's rows one after the other.
using AVFrameAllocator = AVFrame* (*)(int width, int height, int pixelFormat);
using AVFrameReleaser = void (*)(AVFrame* frame);
// Kept for the host's sake; the library sends it nothing.
using AVFrameLogger = void (*)(const char* text);

// Replaces all three (null switches one off). Not locked: the host registers before other
// threads call the library.
void SetAVFrameCallbacks(AVFrameAllocator allocator, AVFrameReleaser releaser, AVFrameLogger logger) noexcept;

// A new implementation of `format` (0..8) of dx x dy samples over a frame from the allocator.
// "Wrong format", "Invalid range" for sizes out of bounds, and a CException when no allocator is
// registered or it gives no frame. An image without samples needs no frame.
std::unique_ptr<CKWImageImplBase> CreateFrameImage(int format, int dx, int dy);

// An implementation of `format` over the host's frame: frame width / sample width by frame height
// / sample height samples. It owns the frame from a successful return on; on failure the frame
// stays the caller's. "Wrong format" for a format outside 0..8, "Using null-pointer" for a null
// frame, "Invalid range" for negative or oversized frame sizes.
std::unique_ptr<CKWImageImplBase> WrapFrame(AVFrame* frame, int format);

// The frame behind the image's pixels (for a map, the frame of its whole buffer); null when the
// image has no pixels or its buffer is not a host frame.
AVFrame* GetAVFrame(const CKWImageImplBase& image);

// Makes sure an image the library hands back to the host has its pixels in a host frame: pixels
// of the library's own heap (a decoder's picture) are copied into a frame from the allocator. An
// empty image, one without samples and one already in a frame are left as they are.
void MoveIntoFrame(CKWImage& image);

}  // namespace kwlib
