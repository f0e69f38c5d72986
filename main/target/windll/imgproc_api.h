/* KWLib and KWLib-6: virtual coordinates, scale-down factors and the triangulation.
 *
 * Virtual coordinates span an image's width or height with 16384 units whatever its size in
 * pixels. A size of 0 (or below) gives 0 instead of a division by it.
 */
#ifndef KWLIB_IMGPROC_API_H
#define KWLIB_IMGPROC_API_H

#include <stdint.h>

#include "main/target/windll/base_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* (virtual x size + 8192) / 16384 and (pixel x 16384 + size / 2) / size, truncating. */
KWLIB_API int32_t kwlib_getPixelXByVirtualX(int32_t virtualX, int32_t width);
KWLIB_API int32_t kwlib_getPixelYByVirtualY(int32_t virtualY, int32_t height);
KWLIB_API int32_t kwlib_getVirtualXByPixelX(int32_t pixelX, int32_t width);
KWLIB_API int32_t kwlib_getVirtualYByPixelY(int32_t pixelY, int32_t height);

/* The power-of-two factor that brings a dx x dy frame nearest to target pixels on its longer
 * side, halving only while both sides stay even (a tie keeps the smaller picture); 1 when the
 * frame is already smaller, 0 for non-positive input. */
KWLIB_API int32_t kwlib_getScaleDownByPixel1(int32_t target, int32_t dx, int32_t dy);
/* The same counted in whole samples of a pixel format; 0 for sizes that are not whole samples,
 * for format 9 (no samples) and, reported, for formats above 9. */
KWLIB_API int32_t kwlib_getScaleDownByPixel3(int32_t target, int32_t pixelFormat, int32_t dx, int32_t dy);

/* Triangulation: a vector of valueCount floats interpolated over scattered points. Built in the
 * order create, init, addPoint (any number), finalize, estimate (any number), destroy; points
 * added after finalize take part after the next finalize. A null handle, a null values pointer
 * or a negative count is reported and changes nothing. */
typedef struct kwlib_triangulation_t* kwlib_triangulation;
KWLIB_API kwlib_triangulation kwlib_triangulation_create(void);
KWLIB_API void kwlib_triangulation_init(kwlib_triangulation handle, int32_t left, int32_t top, int32_t right,
                                        int32_t bottom, int32_t valueCount);
/* Copies valueCount floats; points outside the rectangle and repeated points are not added. */
KWLIB_API void kwlib_triangulation_addPoint(kwlib_triangulation handle, int32_t x, int32_t y, const float* values,
                                            int32_t valueCount);
KWLIB_API void kwlib_triangulation_finalize(kwlib_triangulation handle);
/* Writes the first valueCount estimated values at (x, y), or valueCount zeros when the estimate
 * has fewer (a point outside every triangle); writes nothing when it fails. */
KWLIB_API void kwlib_triangulation_estimate(kwlib_triangulation handle, float* values, int32_t valueCount, int32_t x,
                                            int32_t y);
KWLIB_API void kwlib_triangulation_destroy(kwlib_triangulation handle);

#ifdef __cplusplus
}
#endif

#endif /* KWLIB_IMGPROC_API_H */
