/* KWLib, the full support library: its whole C interface for hosts, in one header a C or C++
 * compiler accepts alone. Every function is a plain kwlib_* name with the C calling convention;
 * handles are opaque; failures reach the host only through the registered log and exception
 * callbacks and the function's neutral result (null, 0 or nothing). */
#ifndef KWLIB_H
#define KWLIB_H

#include "main/lib/alarm_mgr/alarm_mgr_api.h"
#include "main/target/windll/base_api.h"
#include "main/target/windll/full/codec_api.h"
#include "main/target/windll/full/kwimage_api.h"
#include "main/target/windll/full/kwmem_api.h"
#include "main/target/windll/full/simplemotion_api.h"
#include "main/target/windll/imgproc_api.h"

#endif /* KWLIB_H */
