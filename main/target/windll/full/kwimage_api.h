/* KWLib (full build): images, the library's feature list and the image form of the scale-down
 * factor across the C interface. Images here own their pixels; the kit's build (KWLib-6) keeps
 * them in the host's FFmpeg frames and has its own image functions. */
#ifndef KWLIB_KWIMAGE_API_H
#define KWLIB_KWIMAGE_API_H

#include "main/target/windll/full/kwmem_api.h"

#ifdef __cplusplus
namespace kwlib {
class CKWImage;
}
typedef kwlib::CKWImage KWLibFullImage;
extern "C" {
#else
typedef struct KWLibFullImage KWLibFullImage;
#endif

/* A new empty image; getters other than getPixelFormat report "Using null-pointer" on it. */
KWLIB_API KWLibFullImage* kwlib_kwimage_create(void);
/* Formats 0 to 8 of whole samples; "Invalid range" for other sizes or formats above 9, "Wrong
 * format" for 9. */
KWLIB_API KWLibFullImage* kwlib_kwimage_createBySizeInPixels(int pixelFormat, int width, int height);
KWLIB_API void kwlib_kwimage_destroy(KWLibFullImage* image);
KWLIB_API int kwlib_kwimage_getDxInPixels(KWLibFullImage* image);
KWLIB_API int kwlib_kwimage_getDyInPixels(KWLibFullImage* image);
KWLIB_API int kwlib_kwimage_getSampleDx(KWLibFullImage* image);
KWLIB_API int kwlib_kwimage_getSampleSize(KWLibFullImage* image);
KWLIB_API int kwlib_kwimage_getScanlineSize(KWLibFullImage* image);
KWLIB_API void* kwlib_kwimage_getPtr(KWLibFullImage* image);
/* The sample row holding the pixel row; null for a row that is not a multiple of the format's
 * sample height, and, reported, for a row outside the image. */
KWLIB_API void* kwlib_kwimage_getPtrOfPixelRow(KWLibFullImage* image, int pixelRow);
/* -1 for an empty image. */
KWLIB_API int kwlib_kwimage_getPixelFormat(KWLibFullImage* image);
KWLIB_API void kwlib_kwimage_setPixelFormat(KWLibFullImage* image, int pixelFormat);
KWLIB_API void kwlib_kwimage_loadFromKWMem(KWLibFullImage* image, KWLibMem* memory);
KWLIB_API void kwlib_kwimage_saveToKWMem(KWLibFullImage* image, KWLibMem* memory);
/* Does nothing. */
KWLIB_API void kwlib_kwimage_saveToBmp(void);

/* {"AlarmManager": the feature names} in the serial form, written into out. */
KWLIB_API void kwlib_getFeatures(KWLibMem* out);
/* The scale-down factor of the image's size in samples; 0, reported, for an empty image. */
KWLIB_API int kwlib_getScaleDownByPixel2(int target, KWLibFullImage* image);

#ifdef __cplusplus
}
#endif
#endif /* KWLIB_KWIMAGE_API_H */
