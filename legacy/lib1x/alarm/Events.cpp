/*
 * Turns events into named items of a data tree and holds the one shared object of each general
 * event class. The base writes code and type; the older family calls the base first and then adds
 * a state looked up by code. Callers reach the shared objects through Instance, which hands out
 * the same constant object on every call.
 */
#include "legacy/lib1x/alarm/Events.h"

namespace NEvents {

void CBaseEvent::WriteToKWData(NBase::CKWData& tree) const {
  tree.AddInteger("EventCode", GetEventCode());
  const int32_t type = GetEventType();
  tree.AddString("DetectorEventType", type == etSignal ? "detSignal" : type == etRestore ? "detRestore" : "detSimpleEvent");
}

// The state follows the code and not the type: a signal with code 18 still writes
// "desSimpleEvent".
void COldBaseEvent::WriteToKWData(NBase::CKWData& tree) const {
  CBaseEvent::WriteToKWData(tree);
  static const char* const states[] = {"desInitBegin", "desInitCompleted", "desInitFailed", "desSignal",
                                       "desRestored",  "desSignal",        "desRestored"};
  const int32_t code = GetEventCode();
  // Both bounds are tested before indexing, as the table ends at 6.
  tree.AddString("State", code >= 0 && code <= 6 ? states[code] : "desSimpleEvent");
}

// The object is built on the first call, and C++ runs that initialisation once even with several
// threads. A class declared with KW_LIB1X_EVENT needs its line below, or a call of its Instance
// fails to link.
#define KW_LIB1X_EVENT_INSTANCE(Name)                                                                                   \
  const Name& Name::Instance() {                                                                                       \
    static const Name one;                                                                                             \
    return one;                                                                                                        \
  }
KW_LIB1X_EVENT_INSTANCE(CInitStarted)
KW_LIB1X_EVENT_INSTANCE(CInitCompleted)
KW_LIB1X_EVENT_INSTANCE(CInitFailed)
KW_LIB1X_EVENT_INSTANCE(CSignal)
KW_LIB1X_EVENT_INSTANCE(CRestore)
KW_LIB1X_EVENT_INSTANCE(CEnvShutdown)
KW_LIB1X_EVENT_INSTANCE(CEnvRestore)
KW_LIB1X_EVENT_INSTANCE(CSimpleEvent)
KW_LIB1X_EVENT_INSTANCE(CSignalDevice)
KW_LIB1X_EVENT_INSTANCE(CRestoreDevice)
KW_LIB1X_EVENT_INSTANCE(CPeopleCounter_LTR_Signal)
KW_LIB1X_EVENT_INSTANCE(CPeopleCounter_RTL_Signal)
KW_LIB1X_EVENT_INSTANCE(CObjectCounter_LTR_Human_Signal)
KW_LIB1X_EVENT_INSTANCE(CObjectCounter_RTL_Human_Signal)
KW_LIB1X_EVENT_INSTANCE(CObjectCounter_LTR_Vehicle_Signal)
KW_LIB1X_EVENT_INSTANCE(CObjectCounter_RTL_Vehicle_Signal)
KW_LIB1X_EVENT_INSTANCE(CObjectCounter_LTR_SmallObject_Signal)
KW_LIB1X_EVENT_INSTANCE(CObjectCounter_RTL_SmallObject_Signal)
KW_LIB1X_EVENT_INSTANCE(CObjectCounter_LTR_Other_Signal)
KW_LIB1X_EVENT_INSTANCE(CObjectCounter_RTL_Other_Signal)
#undef KW_LIB1X_EVENT_INSTANCE

} // namespace NEvents
