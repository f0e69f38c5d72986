/* KWLib: the simple motion detector on images the host supplies, with memory blocks.
 *
 * Built in the order create, configure (the configuration tree in a memory block, for frames of
 * width x height), detect (any number), destroy. detect writes the detector's status tree into
 * the result block and returns 1 when any area of the configuration is in alarm; a gray image
 * (pixel format 1) of the configured size is expected. Time is in milliseconds since 1601-01-01.
 * Failures are reported through the registered exception handler; detect then returns 0. A null
 * context is reported, except by destroy, which ignores it.
 */
#ifndef KWLIB_FULL_SIMPLEMOTION_API_H
#define KWLIB_FULL_SIMPLEMOTION_API_H

#include <stdint.h>

#include "main/target/windll/full/kwimage_api.h"
#include "main/target/windll/full/kwmem_api.h"

#ifdef __cplusplus
namespace kwlib {
class CSimpleMotionContext;
}
typedef kwlib::CSimpleMotionContext KWLibSimpleMotion;
extern "C" {
#else
typedef struct KWLibSimpleMotion KWLibSimpleMotion;
#endif

KWLIB_API KWLibSimpleMotion* kwlib_simplemotion_create(void);
KWLIB_API void kwlib_simplemotion_configure(KWLibSimpleMotion* context, KWLibMem* config, int width, int height);
KWLIB_API int kwlib_simplemotion_detect(KWLibSimpleMotion* context, KWLibMem* result, KWLibFullImage* image, int64_t time);
KWLIB_API void kwlib_simplemotion_destroy(KWLibSimpleMotion* context);

#ifdef __cplusplus
}
#endif

#endif
