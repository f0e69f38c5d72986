/* KWLib-6: the simple motion detector on images the host supplies.
 *
 * Built in the order create, configure (the configuration tree in its binary stream form, for
 * frames of width x height), detect (any number), destroy. detect hands the detector's status tree
 * (binary stream form) to cb and returns 1 when any area of the configuration is in alarm; a
 * gray image (pixel format 1) of the configured size is expected. Time is in milliseconds since
 * 1601-01-01. Failures are reported through the registered exception handler; detect then
 * returns 0. A null context is reported, except by destroy, which ignores it.
 */
#ifndef KWLIB_SIMPLEMOTION_API_H
#define KWLIB_SIMPLEMOTION_API_H

#include <stdint.h>

#include "main/target/windll/image/image_api.h"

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
KWLIB_API void kwlib_simplemotion_configure(KWLibSimpleMotion* context, const KWLibBuffer* config, int32_t width,
                                            int32_t height);
KWLIB_API uint8_t kwlib_simplemotion_detect(KWLibSimpleMotion* context, void* user, KWLibDataCallback cb,
                                            KWLibImage* image, int64_t time);
KWLIB_API void kwlib_simplemotion_destroy(KWLibSimpleMotion* context);

#ifdef __cplusplus
}
#endif

#endif
