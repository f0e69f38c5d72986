#pragma once
// The events a 1.x detector fires: each class fixes a numeric code and a type (signal, restore or
// simple event) and writes them, and for the older family the detector state they stand for, into
// the event data of the alarm manager's datagram. Codes repeat across families (10 is a people
// counter's count, an object counter's human count and a traffic low-speed signal); a receiver
// tells them apart by the detector and "DetectorEventType".
//
// The general events are process-wide constant objects; traffic events are made per frame.
#include <cstdint>

#include "legacy/lib1x/base/DataTree.h"

namespace NEvents {

enum TEventType : int32_t { etSimple = 0, etSignal = 1, etRestore = 2 };

class CBaseEvent {
public:
  constexpr CBaseEvent(int32_t code, int32_t type) : code_(code), type_(type) {}
  virtual ~CBaseEvent() = default;
  virtual int32_t GetEventCode() const { return code_; }
  virtual int32_t GetEventType() const { return type_; }
  // "EventCode" and "DetectorEventType" ("detSignal", "detRestore", else "detSimpleEvent").
  virtual void WriteToKWData(NBase::CKWData& tree) const;

private:
  int32_t code_;
  int32_t type_;
};

// Adds "State" by the code: 0 "desInitBegin", 1 "desInitCompleted", 2 "desInitFailed", 3 and 5
// "desSignal", 4 and 6 "desRestored", any other "desSimpleEvent".
class COldBaseEvent : public CBaseEvent {
public:
  using CBaseEvent::CBaseEvent;
  void WriteToKWData(NBase::CKWData& tree) const override;
};

class CSignalType : public COldBaseEvent {
public:
  explicit constexpr CSignalType(int32_t code) : COldBaseEvent(code, etSignal) {}
};
class CRestoreType : public COldBaseEvent {
public:
  explicit constexpr CRestoreType(int32_t code) : COldBaseEvent(code, etRestore) {}
};
class CSimpleEventType : public COldBaseEvent {
public:
  explicit constexpr CSimpleEventType(int32_t code) : COldBaseEvent(code, etSimple) {}
};

#define KW_LIB1X_EVENT(Name, Base, code, type)                                                                          \
  class Name : public Base {                                                                                           \
  public:                                                                                                              \
    constexpr Name() : Base(code, type) {}                                                                             \
    static const Name& Instance();                                                                                     \
  }

KW_LIB1X_EVENT(CInitStarted, COldBaseEvent, 0, etSimple);
KW_LIB1X_EVENT(CInitCompleted, COldBaseEvent, 1, etSimple);
KW_LIB1X_EVENT(CInitFailed, COldBaseEvent, 2, etSimple);
KW_LIB1X_EVENT(CSignal, COldBaseEvent, 3, etSignal);
KW_LIB1X_EVENT(CRestore, COldBaseEvent, 4, etRestore);
KW_LIB1X_EVENT(CEnvShutdown, COldBaseEvent, 5, etSignal);
KW_LIB1X_EVENT(CEnvRestore, COldBaseEvent, 6, etRestore);
KW_LIB1X_EVENT(CSimpleEvent, COldBaseEvent, 7, etSimple);
KW_LIB1X_EVENT(CSignalDevice, CBaseEvent, 1, etSignal);
KW_LIB1X_EVENT(CRestoreDevice, CBaseEvent, 2, etRestore);
KW_LIB1X_EVENT(CPeopleCounter_LTR_Signal, CBaseEvent, 10, etSimple);
KW_LIB1X_EVENT(CPeopleCounter_RTL_Signal, CBaseEvent, 11, etSimple);
KW_LIB1X_EVENT(CObjectCounter_LTR_Human_Signal, CBaseEvent, 10, etSimple);
KW_LIB1X_EVENT(CObjectCounter_RTL_Human_Signal, CBaseEvent, 11, etSimple);
KW_LIB1X_EVENT(CObjectCounter_LTR_Vehicle_Signal, CBaseEvent, 12, etSimple);
KW_LIB1X_EVENT(CObjectCounter_RTL_Vehicle_Signal, CBaseEvent, 13, etSimple);
KW_LIB1X_EVENT(CObjectCounter_LTR_SmallObject_Signal, CBaseEvent, 14, etSimple);
KW_LIB1X_EVENT(CObjectCounter_RTL_SmallObject_Signal, CBaseEvent, 15, etSimple);
KW_LIB1X_EVENT(CObjectCounter_LTR_Other_Signal, CBaseEvent, 16, etSimple);
KW_LIB1X_EVENT(CObjectCounter_RTL_Other_Signal, CBaseEvent, 17, etSimple);

} // namespace NEvents

// The traffic detector's events, one object per event.
class CTrafficSignals {
public:
#define KW_LIB1X_TRAFFIC_EVENT(Name, Base, code)                                                                        \
  class Name : public NEvents::Base {                                                                                  \
  public:                                                                                                              \
    constexpr Name() : NEvents::Base(code) {}                                                                          \
  }
  KW_LIB1X_TRAFFIC_EVENT(CStoppedVehicleSignal, CSignalType, 18);
  KW_LIB1X_TRAFFIC_EVENT(CStoppedVehicleRestore, CRestoreType, 19);
  KW_LIB1X_TRAFFIC_EVENT(CWrongDirection0Signal, CSignalType, 20);
  KW_LIB1X_TRAFFIC_EVENT(CWrongDirection0Restore, CRestoreType, 21);
  KW_LIB1X_TRAFFIC_EVENT(CWrongDirection1Signal, CSignalType, 22);
  KW_LIB1X_TRAFFIC_EVENT(CWrongDirection1Restore, CRestoreType, 23);
  KW_LIB1X_TRAFFIC_EVENT(CVehicleInShoulderSignal, CSignalType, 28);
  KW_LIB1X_TRAFFIC_EVENT(CVehicleInShoulderRestore, CRestoreType, 29);
  KW_LIB1X_TRAFFIC_EVENT(CAvgSpeedHighSignal, CSignalType, 12);
  KW_LIB1X_TRAFFIC_EVENT(CAvgSpeedHighRestore, CRestoreType, 13);
  KW_LIB1X_TRAFFIC_EVENT(CAvgSpeedLowSignal, CSignalType, 10);
  KW_LIB1X_TRAFFIC_EVENT(CAvgSpeedLowRestore, CRestoreType, 11);
  KW_LIB1X_TRAFFIC_EVENT(CCountHighSignal, CSignalType, 16);
  KW_LIB1X_TRAFFIC_EVENT(CCountHighRestore, CRestoreType, 17);
  KW_LIB1X_TRAFFIC_EVENT(CCountLowSignal, CSignalType, 14);
  KW_LIB1X_TRAFFIC_EVENT(CCountLowRestore, CRestoreType, 15);
  KW_LIB1X_TRAFFIC_EVENT(CVehiclePassed, CSimpleEventType, 7);
#undef KW_LIB1X_TRAFFIC_EVENT
};
