#pragma once
// The alarm manager's subscriber lists: hosts subscribe (context, callback) pairs for the event
// trees and for the per-frame metadata trees; detectors hand their output to the manager
// through CAlarmNotifyReceiver, and the manager passes it on to every subscriber in order.
#include <list>

#include "legacy/lib2x/base/RefData.h"
#include "legacy/lib2x/base/Synchron.h"

namespace ynq {

// The host's calling convention for callbacks. Windows hosts called them stdcall; x86-64 has one
// convention, so the stand-in is the plain one.
#if defined(__i386__)
#define KW_LIB2X_STDCALL __attribute__((stdcall))
#else
#define KW_LIB2X_STDCALL
#endif
using TAlarmCallback = void(KW_LIB2X_STDCALL*)(const void* context, const CRefData& data);

class CAlarmCallBackHandler : public CMutex {
public:
  CAlarmCallBackHandler() : CMutex(kRecursive) {}

  // A pair is held at most once; a second subscription of it changes nothing.
  void SubscribeMetadata(TAlarmCallback callback, const void* context);
  void SubscribeEvent(TAlarmCallback callback, const void* context);
  // The first node of the pair goes; nothing for a pair not held.
  void UnsubscribeMetadata(const void* context, TAlarmCallback callback);
  void UnsubscribeEvent(const void* context, TAlarmCallback callback);

  // Every subscriber, head to tail, with the mutex held for the whole walk. The walk goes over a
  // copy of the list, so a callback may (un)subscribe: the change counts from the next tree on.
  void NotifyMetadata(const CRefData& tree) const;
  void NotifyEvent(const CRefData& tree) const;

  int MetadataSubscriberCount() const;
  int EventSubscriberCount() const;

private:
  struct TSubscriber {
    const void* context;
    TAlarmCallback callback;
  };
  using TList = std::list<TSubscriber>;

  void Subscribe(TList& list, TAlarmCallback callback, const void* context);
  void Unsubscribe(TList& list, const void* context, TAlarmCallback callback);
  void Notify(const TList& list, const CRefData& tree) const;

  TList m_metadata;
  TList m_events;
};

struct CAlarmEventRecord;

// What detectors hand their output to; the interface's own versions drop it.
class CAlarmNotifyReceiver {
public:
  virtual ~CAlarmNotifyReceiver() = default;
  virtual void NotifyMetadata(const CRefData& /*tree*/) {}
  virtual void NotifyEvent(const CAlarmEventRecord& /*event*/) {}
  virtual void NotifyStateChanged() {}
};

} // namespace ynq
