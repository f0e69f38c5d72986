/* KWLib-6: the kit build's codec and frame functions.
 *
 * Decoders and encoders of the system's own video formats (MJPEG 3, MJPEG difference 7, and the
 * decoders of the legacy formats 0 and 4) are opaque handles; configurations arrive as data trees
 * in their binary stream form, frames as caller bytes read in place, and every produced frame or
 * layer leaves through the caller's callback during the call. Every function checks the frame's
 * length before it reads a header field: a frame shorter than its 112-byte header, or whose
 * layer table lies outside it, is refused with the function's failure value.
 */
#ifndef KWLIB_CODEC_API_H
#define KWLIB_CODEC_API_H

#include "main/target/windll/image/image_api.h"

#ifdef __cplusplus
namespace kwlib {
class CVideoDecoderBase;
class CVideoEncoderBase;
}
typedef kwlib::CVideoDecoderBase KWLibDecoder;
typedef kwlib::CVideoEncoderBase KWLibEncoder;
extern "C" {
#else
typedef struct KWLibDecoder KWLibDecoder;
typedef struct KWLibEncoder KWLibEncoder;
#endif

/* Null for a format without decoder (3, 7, 0 and 4 have one). */
KWLIB_API KWLibDecoder* kwlib_decoder_create(int32_t videoFormat);
/* Applies "ScaleDown", "PixelFormat" and, for 3 and 7, "SwapRGB"; a record that is no data tree is
 * read as an empty one. */
KWLIB_API void kwlib_decoder_config(KWLibDecoder* decoder, const KWLibBuffer* config);
/* Format-7 decoders only (others and null: nothing): the picture that difference frames refer to. */
KWLIB_API void kwlib_decoder_setBaseImage(KWLibDecoder* decoder, KWLibImage* image);
/* Decodes one whole frame into image. A null slot gets the decoder for the frame's format, a
 * decoder of another format is replaced in the slot (with default settings); a frame of a format
 * without decoder leaves slot and image as they are. The decoded picture lies in a host frame. */
KWLIB_API void kwlib_decoder_process(KWLibDecoder** decoderSlot, KWLibImage* image, const void* data, int32_t size);
/* Deletes the slot's decoder and sets the slot to null. */
KWLIB_API void kwlib_decoder_destroy(KWLibDecoder** decoderSlot);

/* Formats 3 and 7; null otherwise. */
KWLIB_API KWLibEncoder* kwlib_encoder_create(int32_t videoFormat);
KWLIB_API void kwlib_encoder_config(KWLibEncoder* encoder, const KWLibBuffer* config);
/* Encodes image into one frame for cb; forceFull makes format 7 write a key frame. */
KWLIB_API void kwlib_encoder_process(KWLibEncoder* encoder, void* user, KWLibDataCallback cb, KWLibImage* image,
                                     int32_t forceFull);
KWLIB_API void kwlib_encoder_destroy(KWLibEncoder** encoderSlot);

/* Wraps a whole JPEG image into a format-3 frame (112 + size bytes) for cb. */
KWLIB_API void kwlib_copyAndAddHeader(void* user, KWLibDataCallback cb, const void* jpeg, int32_t size);
/* Header fields of a frame; the payload (from the header size on, at least 64) goes to cb. */
KWLIB_API void kwlib_getFrameInfo1(const KWLibBuffer* frame, int32_t* width, int32_t* height, int32_t* videoFormat,
                                   int32_t* differenceFlag, int32_t* keyFlag, int32_t* frameKind, void* user,
                                   KWLibDataCallback cb);
/* The same, with the payload's place in the caller's bytes returned instead. */
KWLIB_API void kwlib_getFrameInfo2(const void* data, int32_t size, int32_t* width, int32_t* height,
                                   int32_t* videoFormat, int32_t* differenceFlag, int32_t* keyFlag, int32_t* frameKind,
                                   const void** payload, int32_t* payloadSize);
/* The 16-bit format field, sign-extended; -1 for a frame shorter than its header. */
KWLIB_API int32_t kwlib_getVideoFormat(const KWLibBuffer* frame);
/* 4 for formats 0 and 4, else 0. */
KWLIB_API int32_t kwlib_getLayerCount(const KWLibBuffer* frame);
/* Formats 0 and 4: the four layer sizes; other or malformed frames leave sizes untouched. */
KWLIB_API void kwlib_getLayerSizes(const KWLibBuffer* frame, int32_t sizes[4]);
/* Joins 1 to 4 layer frames, layer 0 first, into one frame for cb. */
KWLIB_API void kwlib_composeFromLayers(void* user, KWLibDataCallback cb, const KWLibBuffer* const* layers,
                                       int32_t count);
/* Splits a layered frame: layer i goes to cb(users[i], ...), in order. Returns the number of layers
 * (4 for formats 0 and 4), 0 with no callback for other frames. */
KWLIB_API int32_t kwlib_decomposeToLayers(const KWLibBuffer* frame, void* const users[4], KWLibDataCallback cb);

#ifdef __cplusplus
}
#endif

#endif /* KWLIB_CODEC_API_H */
