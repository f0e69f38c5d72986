/* KWLib (full build): the codec and frame functions over memory blocks and images.
 *
 * Decoders and encoders of the system's own video formats (decoders for 0, 3, 4 and 7, encoders
 * for 3 and 7) are opaque handles; configurations arrive as serial data trees in a memory block,
 * frames in memory blocks or as caller bytes read in place. A frame shorter than its 112-byte
 * header is refused with the function's failure value. */
#ifndef KWLIB_FULL_CODEC_API_H
#define KWLIB_FULL_CODEC_API_H

#include "main/target/windll/full/kwimage_api.h"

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

/* Null for a format without a decoder. */
KWLIB_API KWLibDecoder* kwlib_decoder_create(int videoFormat);
/* The block's serial tree ("ScaleDown", "PixelFormat"); a malformed tree configures nothing. */
KWLIB_API void kwlib_decoder_config(KWLibDecoder* decoder, KWLibMem* config);
/* Decodes the caller's frame bytes into the image; when *decoder is null or of another format
 * than the frame's, it is replaced by a decoder of the frame's format. */
KWLIB_API void kwlib_decoder_process(KWLibDecoder** decoder, KWLibFullImage* image, const unsigned char* frame,
                                     int size);
/* The base picture of a format-7 decoder's difference frames; other decoders ignore it. */
KWLIB_API void kwlib_decoder_setBaseImage(KWLibDecoder* decoder, KWLibFullImage* base);
KWLIB_API void kwlib_decoder_destroy(KWLibDecoder** decoder);

KWLIB_API KWLibEncoder* kwlib_encoder_create(int videoFormat);
KWLIB_API void kwlib_encoder_config(KWLibEncoder* encoder, KWLibMem* config);
/* The image's frame, header included, into out; a key frame when forceKey is not 0. */
KWLIB_API void kwlib_encoder_process(KWLibEncoder* encoder, KWLibMem* out, KWLibFullImage* image, int forceKey);
KWLIB_API void kwlib_encoder_destroy(KWLibEncoder** encoder);

/* A bare JPEG picture as a format-3 frame in out. */
KWLIB_API void kwlib_copyAndAddHeader(KWLibMem* out, const unsigned char* jpeg, int size);
/* The header's fields; payload (may be null) becomes a view of the frame from its header's end.
 * A null frame does nothing. */
KWLIB_API void kwlib_getFrameInfo1(KWLibMem* frame, int* width, int* height, int* videoFormat, int* differenceFlag,
                                   int* keyFlag, int* baseFlag, KWLibMem* payload);
KWLIB_API void kwlib_getFrameInfo2(const unsigned char* frame, int size, int* width, int* height, int* videoFormat,
                                   int* differenceFlag, int* keyFlag, int* baseFlag, const unsigned char** payload,
                                   int* payloadSize);
/* -1 for a frame shorter than its header. */
KWLIB_API int kwlib_getVideoFormat(KWLibMem* frame);
KWLIB_API int kwlib_getLayerCount(KWLibMem* frame);
KWLIB_API void kwlib_getLayerSizes(KWLibMem* frame, int sizes[4]);
/* Formats 0 and 4: four new blocks (the caller destroys them) and 4; other formats 0. */
KWLIB_API int kwlib_decomposeToLayers(KWLibMem* frame, KWLibMem* layers[4]);
KWLIB_API void kwlib_composeFromLayers(KWLibMem* out, KWLibMem* const* layers, int count);

#ifdef __cplusplus
}
#endif
#endif /* KWLIB_FULL_CODEC_API_H */
