/* KWLib (full build): the alarm manager across the C interface. A handle is valid from create
 * to destroy; trees travel in their serial form in memory blocks. Every function masks
 * floating-point exceptions for the call and lets no exception out: a failure is logged, handed to
 * the host's exception callback, and the function returns its failure value (null, false, 0 or
 * nothing). A handle that create did not return (or destroy already freed) is refused: the
 * functions do nothing and return their failure value.
 *
 * Threads: create, destroy, subscribe, unsubscribe and virtualDoDetectors are called from one
 * thread at a time (for all handles together); subscribers run on that thread, inside
 * virtualDoDetectors, after the detectors ran, and may unsubscribe while they run. */
#ifndef KWLIB_ALARMMGR_API_H
#define KWLIB_ALARMMGR_API_H

#include <stdbool.h>
#include <stdint.h>

#if defined(__cplusplus)
namespace kwlib {
class CAlarmMgrWin;
class CKWMem;
class CData;
}  // namespace kwlib
typedef kwlib::CAlarmMgrWin KWLibAlarmMgr;
typedef kwlib::CKWMem KWLibAlarmMem;
typedef kwlib::CData KWLibAlarmData;
extern "C" {
#else
/* The same structure tags as the memory-block header's, so a C host passes its KWLibMem handles. */
typedef struct KWLibAlarmMgr KWLibAlarmMgr;
typedef struct KWLibMem KWLibAlarmMem;
typedef struct KWLibData KWLibAlarmData;
#endif

#define KWLIB_ALARMMGR_API __attribute__((visibility("default")))

/* Called once per event and subscriber with the subscriber's context and the event's tree (valid
 * during the call only). */
typedef void (*kwlib_alarmmgr_event_callback)(void* context, const KWLibAlarmData* event);

KWLIB_ALARMMGR_API KWLibAlarmMgr* kwlib_alarmmgr_create(void);
KWLIB_ALARMMGR_API void kwlib_alarmmgr_destroy(KWLibAlarmMgr* handle);
/* Runs the named command of the "AlarmManager" set with the request tree and writes the answer.
 * A command the manager does not handle leaves `response` as it was. */
KWLIB_ALARMMGR_API void kwlib_alarmmgr_processCommand(KWLibAlarmMgr* handle, KWLibAlarmMem* response,
                                                      const char* command, const KWLibAlarmMem* request);
/* Loads the stored configuration; the answer is {"Success", "Details"}. An unknown handle gets an
 * empty tree. */
KWLIB_ALARMMGR_API void kwlib_alarmmgr_configureVirtual(KWLibAlarmMgr* handle, KWLibAlarmMem* response,
                                                        const KWLibAlarmMem* configuration);
/* [{"InputDetectorId", "VirtualDetectorId"}]; false before configureVirtual. */
KWLIB_ALARMMGR_API bool kwlib_alarmmgr_setVirtualMappings(KWLibAlarmMgr* handle, const KWLibAlarmMem* mappings);
/* One frame's metadata at `time` (ms since 1601-01-01 UTC); the events go to the subscribers. */
KWLIB_ALARMMGR_API bool kwlib_alarmmgr_virtualDoDetectors(KWLibAlarmMgr* handle, const KWLibAlarmMem* metadata,
                                                          int64_t time);
/* The detector's violation time ("ViolationTime", else its "ViolationTimeMs") plus 20000 ms; -1
 * when it has none, a negative one, or there is no such detector. */
KWLIB_ALARMMGR_API int64_t kwlib_alarmmgr_getMaxVirtualAlarmLatency(KWLibAlarmMgr* handle, const uint8_t* detectorId);
/* Configures the detector again with its own configuration; 1 on success. */
KWLIB_ALARMMGR_API int kwlib_alarmmgr_reset(KWLibAlarmMgr* handle, const uint8_t* detectorId);
/* A pair subscribed twice is called once per event. */
KWLIB_ALARMMGR_API void kwlib_alarmmgr_subscribeEvent(KWLibAlarmMgr* handle, void* context,
                                                      kwlib_alarmmgr_event_callback callback);
KWLIB_ALARMMGR_API void kwlib_alarmmgr_unsubscribeEvent(KWLibAlarmMgr* handle, void* context,
                                                        kwlib_alarmmgr_event_callback callback);

#ifdef __cplusplus
}
#endif

#endif /* KWLIB_ALARMMGR_API_H */
