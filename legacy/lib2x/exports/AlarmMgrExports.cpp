/*
 * Offers the alarm manager as plain functions whose requests and replies are serialised trees in
 * memory blocks. A request is parsed, handed to the manager, and its reply written to the response
 * block; a standard exception on the way becomes a failure reply with the exception's text.
 * Subscriptions are passed straight to the manager.
 */
#include "legacy/lib2x/exports/AlarmMgrExports.h"

#include <exception>

namespace ynq {

namespace {

// The tree's stream into a new buffer of exactly its size, which the block then shows whole.
void Serialise(CKWMem* block, const CRefData& tree) {
  const CKWMem out = tree->ToKWMem();
  block->Map(out, 0, out.GetSize());
}

} // namespace

// The caller owns the new manager and gives it back through D_ALARMMGR_Destroy.
void D_ALARMMGR_Create(CAlarmMgr** out) { *out = new CAlarmMgr; }

void D_ALARMMGR_Destroy(CAlarmMgr* mgr) { delete mgr; }

void D_ALARMMGR_ProcessCommand(CAlarmMgr* mgr, CKWMem* response, const char* command, CKWMem* request,
                               int64_t time) {
  CRefData reply;
  try {
    // A request that is no whole stream is answered like any refused command, not raised.
    const CRefData tree = request && request->HasBuffer() ? CRefData(*request) : CRefData();
    // The manager needs somewhere to report a change; the value is not passed on to the caller.
    bool changed = false;
    reply = mgr->ProcessCommand(command ? command : "", tree, time, changed);
  } catch (const std::exception& e) {
    reply = MakeFailure(e.what());
  }
  Serialise(response, reply);
}

void D_ALARMMGR_ConfigureVirtual(CAlarmMgr* mgr, CKWMem* response, CKWMem* request) {
  CRefData reply;
  try {
    // A null request or one without a buffer counts as an empty tree. Parsing stays inside the try
    // so that a broken stream also ends as a failure reply.
    const CRefData tree = request && request->HasBuffer() ? CRefData(*request) : CRefData();
    reply = mgr->ConfigureVirtual(tree);
  } catch (const std::exception& e) {
    reply = MakeFailure(e.what());
  }
  Serialise(response, reply);
}

void D_ALARMMGR_ConfigToRefdata(CAlarmMgr* mgr, CKWMem* out) { Serialise(out, mgr->GetConfig()); }

void D_ALARMMGR_SubscribeEvent(CAlarmMgr* mgr, const void* context, TAlarmCallback callback) {
  // Argument order differs by direction: the manager takes callback then context to subscribe, but
  // context then callback to unsubscribe.
  mgr->SubscribeEvent(callback, context);
}
void D_ALARMMGR_SubscribeMetadata(CAlarmMgr* mgr, const void* context, TAlarmCallback callback) {
  mgr->SubscribeMetadata(callback, context);
}
void D_ALARMMGR_UnsubscribeEvent(CAlarmMgr* mgr, const void* context, TAlarmCallback callback) {
  mgr->UnsubscribeEvent(context, callback);
}
void D_ALARMMGR_UnsubscribeMetadata(CAlarmMgr* mgr, const void* context, TAlarmCallback callback) {
  mgr->UnsubscribeMetadata(context, callback);
}

} // namespace ynq
