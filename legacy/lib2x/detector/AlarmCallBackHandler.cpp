/*
 * Keeps two separate lists of (context, callback) pairs, one for metadata and one for events, and
 * calls them in order of subscription. The public methods only choose the list; the shared helpers
 * do the work under the object's own recursive mutex.
 */
#include "legacy/lib2x/detector/AlarmCallBackHandler.h"

#include <algorithm>

namespace ynq {

void CAlarmCallBackHandler::Subscribe(TList& list, TAlarmCallback callback, const void* context) {
  CAutoLock lock(this);
  for (const TSubscriber& s : list)
    if (s.context == context && s.callback == callback)
      return;
  // A null callback is stored and counted like any other; Notify skips it.
  list.push_back({context, callback});
}

void CAlarmCallBackHandler::Unsubscribe(TList& list, const void* context, TAlarmCallback callback) {
  CAutoLock lock(this);
  const auto it = std::find_if(list.begin(), list.end(), [&](const TSubscriber& s) {
    return s.context == context && s.callback == callback;
  });
  if (it != list.end())
    list.erase(it);
}

void CAlarmCallBackHandler::Notify(const TList& list, const CRefData& tree) const {
  CAutoLock lock(this);
  // A callback may erase its own node, which would invalidate an iterator over the live list. A
  // pair removed during the walk can therefore still receive this tree, so its context must stay
  // valid until the walk ends.
  const TList snapshot = list;
  for (const TSubscriber& s : snapshot)
    if (s.callback)
      s.callback(s.context, tree);
}

void CAlarmCallBackHandler::SubscribeMetadata(TAlarmCallback callback, const void* context) {
  Subscribe(m_metadata, callback, context);
}
void CAlarmCallBackHandler::SubscribeEvent(TAlarmCallback callback, const void* context) {
  Subscribe(m_events, callback, context);
}
void CAlarmCallBackHandler::UnsubscribeMetadata(const void* context, TAlarmCallback callback) {
  Unsubscribe(m_metadata, context, callback);
}
void CAlarmCallBackHandler::UnsubscribeEvent(const void* context, TAlarmCallback callback) {
  Unsubscribe(m_events, context, callback);
}
void CAlarmCallBackHandler::NotifyMetadata(const CRefData& tree) const { Notify(m_metadata, tree); }
void CAlarmCallBackHandler::NotifyEvent(const CRefData& tree) const { Notify(m_events, tree); }

int CAlarmCallBackHandler::MetadataSubscriberCount() const {
  CAutoLock lock(this);
  return static_cast<int>(m_metadata.size());
}

int CAlarmCallBackHandler::EventSubscriberCount() const {
  CAutoLock lock(this);
  return static_cast<int>(m_events.size());
}

} // namespace ynq
