#pragma once
// What a host of the 2.x library (libKWLib-2.so) calls: the library's exports by their C++
// names in namespace ynq. Handles are opaque: the host passes back what a create export gave.
// Every export reports failure by throwing THostException (code 0xEF00FFFF, flags 1, argument 0
// the address of the error text, or null); the host frees the text with ynq::D_Free. The exports
// leave the floating-point environment as the host set it.
#include "platform/HostException.h"

namespace ynq {

class CKWImage;
class CKWMem;
class CRefData;
class CAlarmMgr;

inline constexpr uint32_t kRaisedCode = 0xEF00FFFFu;

// Library-wide.
void* D_Malloc(int size);
void D_Free(void* p);
// Both 0: the library keeps no block statistics.
int GetUsedBlockCount();
int GetUsedBlockSize();

// Memory blocks: reference-counted views (offset, size) of shared byte buffers.
CKWMem* D_KWMEM_Create1();
CKWMem* D_KWMEM_Create2(int size);
CKWMem* D_KWMEM_Create3(CKWMem* source);
void D_KWMEM_Destroy(CKWMem* block);
void* D_KWMEM_GetPtr(CKWMem* block);
int D_KWMEM_GetSize(CKWMem* block);
void D_KWMEM_SetSize(CKWMem* block, int size);
bool D_KWMEM_IsReplaced(CKWMem* block);
int D_KWMEM_GetRefCount(CKWMem* block);
bool D_KWMEM_IsShared(CKWMem* block);
// The destination shows size bytes of the source's buffer from offset bytes past the source's
// view start; the end must lie within the buffer.
void D_KWMEM_Map(CKWMem* destination, CKWMem* source, int offset, int size);
void* D_KWMEM_Assign(CKWMem* destination, CKWMem* source);
bool D_KWMEM_LoadFromFile(CKWMem* block, const char* path);
// The tree's stream into a new buffer of exactly its size, which the block then shows.
void D_RefDataToKWMem(CKWMem* block, CRefData* tree);

// Image handles (pixel formats 0 to 8; sizes in samples unless named in pixels).
CKWImage* D_KWIMAGE_Create();
CKWImage* D_KWIMAGE_CreateBySizeInSamples(int format, int dx, int dy);
CKWImage* D_KWIMAGE_CreateBySizeInPixels(int format, int dx, int dy);
void D_KWIMAGE_Destroy(CKWImage* image);
void D_KWIMAGE_FreeImage(CKWImage* image);
bool D_KWIMAGE_IsAssigned(CKWImage* image);
void D_KWIMAGE_Assign(CKWImage* destination, CKWImage* source);
int D_KWIMAGE_GetPixelFormat(CKWImage* image);
void D_KWIMAGE_SetPixelFormat(CKWImage* image, int format);
int D_KWIMAGE_GetDxInSamples(CKWImage* image);
int D_KWIMAGE_GetDyInSamples(CKWImage* image);
int D_KWIMAGE_GetDxInPixels(CKWImage* image);
int D_KWIMAGE_GetDyInPixels(CKWImage* image);
int D_KWIMAGE_GetSampleDx(CKWImage* image);
int D_KWIMAGE_GetSampleDy(CKWImage* image);
int D_KWIMAGE_GetSampleSize(CKWImage* image);
int D_KWIMAGE_GetScanlineSize(CKWImage* image);
int D_KWIMAGE_GetRowSize(CKWImage* image);
void* D_KWIMAGE_GetPtr(CKWImage* image);
void* D_KWIMAGE_GetPtrOfSampleRow(CKWImage* image, int row);
void* D_KWIMAGE_GetPtrOfPixelRow(CKWImage* image, int row);
int D_KWIMAGE_GetRefCount(CKWImage* image);
void D_KWIMAGE_SaveToKWMem(CKWImage* image, CKWMem* block);
void D_KWIMAGE_LoadFromKWMem(CKWImage* image, CKWMem* block);
void D_KWIMAGE_SaveToBmp(CKWImage* image, const char* path);

// The alarm manager. Requests and replies are data-tree streams in blocks; a reply block is made
// to show a new buffer holding exactly the reply. Callbacks get the host's context back and the
// tree, valid during the call (serialise it with D_RefDataToKWMem to keep it).
using TAlarmCallback = void (*)(const void* context, const CRefData& data);
void D_ALARMMGR_Create(CAlarmMgr** out);
void D_ALARMMGR_Destroy(CAlarmMgr* mgr);
void D_ALARMMGR_ProcessCommand(CAlarmMgr* mgr, CKWMem* response, const char* command, CKWMem* request,
                               int64_t time);
void D_ALARMMGR_ConfigToRefdata(CAlarmMgr* mgr, CKWMem* out);
// Virtual mode (recorded metadata instead of images); refused on a configured manager.
void D_ALARMMGR_ConfigureVirtual(CAlarmMgr* mgr, CKWMem* response, CKWMem* request);
void D_ALARMMGR_SubscribeEvent(CAlarmMgr* mgr, const void* context, TAlarmCallback callback);
void D_ALARMMGR_SubscribeMetadata(CAlarmMgr* mgr, const void* context, TAlarmCallback callback);
void D_ALARMMGR_UnsubscribeEvent(CAlarmMgr* mgr, const void* context, TAlarmCallback callback);
void D_ALARMMGR_UnsubscribeMetadata(CAlarmMgr* mgr, const void* context, TAlarmCallback callback);
} // namespace ynq
