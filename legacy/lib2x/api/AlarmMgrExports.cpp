#include "legacy/lib2x/api/AlarmMgrExports.h"

#include <cstring>
#include <exception>

namespace ynq {

namespace {

// The tree's stream into a new buffer of exactly its size, which the block then shows whole.
void Serialise(CKWMem* block, const CRefData& tree) {
  const CKWMem out = tree->ToKWMem();
  block->Map(out, 0, out.GetSize());
}

// A block that is no whole tree stream counts as an empty tree: these calls answer by their
// result, never by an exception.
CRefData TreeOrEmpty(CKWMem* block) {
  try {
    return block && block->HasBuffer() ? CRefData(*block) : CRefData();
  } catch (const std::exception&) {
    return CRefData();
  }
}

} // namespace

void D_ALARMMGR_Create(CAlarmMgr** out) { *out = new CAlarmMgr; }

void D_ALARMMGR_Destroy(CAlarmMgr* mgr) { delete mgr; }

void D_ALARMMGR_ProcessCommand(CAlarmMgr* mgr, CKWMem* response, const char* command, CKWMem* request,
                               int64_t time) {
  CRefData reply;
  try {
    // A request that is no whole stream is answered like any refused command, not raised.
    const CRefData tree = request && request->HasBuffer() ? CRefData(*request) : CRefData();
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
    const CRefData tree = request && request->HasBuffer() ? CRefData(*request) : CRefData();
    reply = mgr->ConfigureVirtual(tree);
  } catch (const std::exception& e) {
    reply = MakeFailure(e.what());
  }
  Serialise(response, reply);
}

bool D_ALARMMGR_VirtualDoDetectors(CAlarmMgr* mgr, CKWMem* metadata, int64_t time) {
  return mgr->VirtualDoDetectors(TreeOrEmpty(metadata), time);
}

bool D_ALARMMGR_Reset(CAlarmMgr* mgr, const unsigned char* id) {
  uint8_t copy[16];
  std::memcpy(copy, id, 16);
  return mgr->Reset(copy);
}

bool D_ALARMMGR_SetVirtualMappings(CAlarmMgr* mgr, CKWMem* mappings) {
  return mgr->SetVirtualMappings(TreeOrEmpty(mappings));
}

int64_t D_ALARMMGR_GetMaxVirtualAlarmLatency(CAlarmMgr* mgr, const unsigned char* id) {
  uint8_t copy[16];
  std::memcpy(copy, id, 16);
  return mgr->GetMaxVirtualAlarmLatency(copy);
}

void D_ALARMMGR_SetImage(CAlarmMgr* mgr, CKWImage* image, int64_t time) { mgr->SetImage(*image, time); }

void D_ALARMMGR_SetImage2(CAlarmMgr* mgr, CKWImage* native, CKWImage* miniature, int64_t time) {
  mgr->SetImage2(*native, *miniature, time);
}

void D_ALARMMGR_ConfigToRefdata(CAlarmMgr* mgr, CKWMem* out) { Serialise(out, mgr->GetConfig()); }

void D_ALARMMGR_SubscribeEvent(CAlarmMgr* mgr, const void* context, TAlarmCallback callback) {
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
