/* KWLib-6: the kit build's image functions and its frame bridge, with the input record and the
 * output callback that the kit build's functions share.
 *
 * Every image this build hands to the host keeps its pixels in an FFmpeg frame that the host
 * allocates through the callbacks registered here; the host can also wrap a frame of its own into
 * an image and get the frame of an image back. A frame stays owned by the image: it goes to the
 * releaser once the last image or view that shows it is gone.
 */
#ifndef KWLIB_IMAGE_API_H
#define KWLIB_IMAGE_API_H

#include <stdint.h>

#include "main/target/windll/base_api.h"

#ifdef __cplusplus
namespace kwlib {
class CKWImage;
}
typedef kwlib::CKWImage KWLibImage;
extern "C" {
#else
typedef struct KWLibImage KWLibImage;
#endif

struct AVFrame;

/* Input bytes, owned by the caller and read during the call only. */
typedef struct KWLibBuffer {
    const void* data;
    uint32_t size;
} KWLibBuffer;

/* Receives produced bytes during the call: they belong to the library and are valid until the
 * callback returns. `user` is the value the caller gave to the same function. */
typedef void (*KWLibDataCallback)(void* user, const void* data, uint32_t size);

/* (width, height in pixels, library pixel format 0..8) -> a new frame whose first data plane
 * holds height rows of width pixels in that format one after the other, with no gap. May be
 * called on any thread. */
typedef struct AVFrame* (*KWLibAVFrameAllocator)(int32_t width, int32_t height, int32_t pixelFormat);
/* Takes back a frame from the allocator or from kwlib_kwimage_create_avframe; any thread. */
typedef void (*KWLibAVFrameReleaser)(struct AVFrame* frame);
/* A text logger of the host; the library keeps it and sends it nothing. */
typedef void (*KWLibAVFrameLogger)(const char* text);

/* Stores the three callbacks in place of earlier ones. Without an allocator no image with pixels
 * can be made; without a releaser frames are not given back. */
KWLIB_API void kwlib_registerAVFrameMgr(KWLibAVFrameAllocator allocator, KWLibAVFrameReleaser releaser,
                                        KWLibAVFrameLogger logger);

/* A new empty image; null on failure. */
KWLIB_API KWLibImage* kwlib_kwimage_create(void);
/* A new image over the host's frame in library pixel format 0..8, of frame width / sample width by
 * frame height / sample height samples; it owns the frame from then on. Null on failure ("Wrong
 * format", "Using null-pointer"), and the frame stays the caller's. */
KWLIB_API KWLibImage* kwlib_kwimage_create_avframe(struct AVFrame* frame, int32_t pixelFormat);
/* The frame behind the image's pixels (still owned by the image); null for an image without
 * pixels or frame. */
KWLIB_API struct AVFrame* kwlib_kwimage_get_avframe(KWLibImage* image);
/* Replaces the image by the one stored in the serial form in `data`, in a newly allocated frame;
 * on failure the image is unchanged. */
KWLIB_API void kwlib_kwimage_loadFromKWMem(KWLibImage* image, const KWLibBuffer* data);
/* Hands the image's serial form to cb once; not at all on failure. */
KWLIB_API void kwlib_kwimage_saveToKWMem(KWLibImage* image, void* user, KWLibDataCallback cb);
/* Deletes the image (nothing for null). */
KWLIB_API void kwlib_kwimage_destroy(KWLibImage* image);

#ifdef __cplusplus
}
#endif

#endif /* KWLIB_IMAGE_API_H */
