#pragma once
// What a host of the 2.x library (libKWLib-2.so) calls: the library's exports by their C++
// names in namespace ynq. Handles are opaque: the host passes back what a create export gave.
// Every export reports failure by throwing THostException (code 0xEF00FFFF, flags 1, argument 0
// the address of the error text, or null); the host frees the text with ynq::D_Free. The exports
// leave the floating-point environment as the host set it.
#include <cstdint>

#include "platform/HostException.h"

namespace ynq {

class CKWImage;
class CKWMem;
class CRefData;
class CAlarmMgr;
class CVideoEncoderBase;
class CVideoDecoderBase;
class CTriangulation;
class CVCASimpleMotion;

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
// One virtual step over the metadata tree's "MotionInfo"; false unless in virtual mode.
bool D_ALARMMGR_VirtualDoDetectors(CAlarmMgr* mgr, CKWMem* metadata, int64_t time);
// The detector with that 16-byte identity configured again with its own configuration.
bool D_ALARMMGR_Reset(CAlarmMgr* mgr, const unsigned char* id);
// Appends the list's {"InputDetectorId", "VirtualDetectorId"} pairs; false while not configured.
bool D_ALARMMGR_SetVirtualMappings(CAlarmMgr* mgr, CKWMem* mappings);
// How far behind the newest metadata the detector's virtual alarm may still change (ms); -1
// unless in virtual mode and the detector is known.
int64_t D_ALARMMGR_GetMaxVirtualAlarmLatency(CAlarmMgr* mgr, const unsigned char* id);
// Camera images into the manager's image cache, copied: one image as native and miniature, or a
// native image and its power-of-two miniature.
void D_ALARMMGR_SetImage(CAlarmMgr* mgr, CKWImage* image, int64_t time);
void D_ALARMMGR_SetImage2(CAlarmMgr* mgr, CKWImage* native, CKWImage* miniature, int64_t time);
void D_ALARMMGR_SubscribeEvent(CAlarmMgr* mgr, const void* context, TAlarmCallback callback);
void D_ALARMMGR_SubscribeMetadata(CAlarmMgr* mgr, const void* context, TAlarmCallback callback);
void D_ALARMMGR_UnsubscribeEvent(CAlarmMgr* mgr, const void* context, TAlarmCallback callback);
void D_ALARMMGR_UnsubscribeMetadata(CAlarmMgr* mgr, const void* context, TAlarmCallback callback);
// The video codec. Encoders: 3 (MJPEG), 7 (MJPEG difference); decoders also 0 and 4 (the old
// forms); another format gives null. Frames are the 112-byte header and the payload.
CVideoEncoderBase* D_ENCODER_Create(int videoFormat);
CVideoDecoderBase* D_DECODER_Create(int videoFormat);
// The block's data-tree stream as the codec's configuration (an empty block: an empty tree).
void D_ENCODER_Config(CVideoEncoderBase* encoder, CKWMem* configuration);
void D_DECODER_Config(CVideoDecoderBase* decoder, CKWMem* configuration);
// Deletes the codec and sets the host's pointer to null.
void D_ENCODER_Destroy(CVideoEncoderBase*& encoder);
void D_DECODER_Destroy(CVideoDecoderBase*& decoder);
// The encoded frame (time stamp 0) into the block.
void D_ENCODER_Process(CVideoEncoderBase* encoder, CKWMem* frame, CKWImage* image, int keyFrame);
// Decodes length bytes at frame into the image with the slot's decoder, which the call makes or
// replaces for the frame's format (the host keeps and destroys what it leaves in the slot). A
// format no decoder knows is logged and decodes nothing.
void D_DECODER_Process(CVideoDecoderBase*& decoder, CKWImage* image, void* frame, int length);
// The base picture of a format-7 decoder; nothing for others or null.
void D_DECODER_SetBaseImage(CVideoDecoderBase* decoder, CKWImage* image);
int D_GetVideoFormat(CKWMem* frame);
// The header's width (32), height (36), video format (24), difference flag (26), word 28 and
// base flag; the payload block shows the frame from offset 64 (for every header size).
void D_GetFrameInfo(CKWMem* frame, int& width, int& height, int& videoFormat, int& differenceFlag, int& headerWord28,
                    int& baseFlag, CKWMem* payload);
void D_GetFrameInfo(CKWMem* frame, int& width, int& height, int& videoFormat, int& differenceFlag, int& headerWord28,
                    CKWMem* payload);
void D_GetFrameInfo(void* frame, int length, int& width, int& height, int& videoFormat, int& differenceFlag,
                    int& headerWord28, int& baseFlag, void*& payload, int& payloadLength);
void D_GetFrameInfo(void* frame, int length, int& width, int& height, int& videoFormat, int& differenceFlag,
                    int& headerWord28, void*& payload, int& payloadLength);
// Layered frames (formats 0 and 4): four layers; the blocks DecomposeToLayers makes are the
// host's (D_KWMEM_Destroy).
int D_GetLayerCount(CKWMem* frame);
void D_GetLayerSizes(CKWMem* frame, int* sizes);
int D_DecomposeToLayers(CKWMem* frame, CKWMem** layers);
void D_ComposeFromLayers(CKWMem* frame, CKWMem** layers, int count);
// A plain JPEG picture as a format-3 frame.
void D_Add_Header_to_JPEG_stream(CKWMem* frame, unsigned char* jpeg, int length);

// Pixel and virtual coordinates (16384 units span a side). A size below 1 raises CException
// "Invalid range" unconverted, as the scale-down exports do for a value below 1.
int D_GetVirtualXByPixelX(int pixel, int size);
int D_GetVirtualYByPixelY(int pixel, int size);
int D_GetPixelXByVirtualX(int virtualValue, int size);
int D_GetPixelYByVirtualY(int virtualValue, int size);
// The power-of-two reduction that brings the larger side nearest to target.
int D_GetScaleDown_ByPixel(int target, int dx, int dy);
int D_GetScaleDown_ByPixel(int target, const CKWImage* image);
int D_GetScaleDown_ByPixel(int target, int pixelFormat, int dx, int dy);

// Interpolation of value vectors over scattered points: Create, Init, AddPoint..., Finalize,
// Estimate..., Destroy. A null handle raises "Using null-pointer" (Destroy ignores it).
CTriangulation* D_TRIANGULATION_Create();
void D_TRIANGULATION_Destroy(CTriangulation* triangulation);
void D_TRIANGULATION_Init(CTriangulation* triangulation, int left, int top, int right, int bottom, int valueCount);
void D_TRIANGULATION_AddPoint(CTriangulation* triangulation, int x, int y, const float* values, int valueCount);
void D_TRIANGULATION_Finalize(CTriangulation* triangulation);
// count values at (x, y); count zeros where the triangulation has fewer.
void D_TRIANGULATION_Estimate(CTriangulation* triangulation, float* values, int count, int x, int y);

// Simple motion on 8-bit gray frames of the configured size: 1 when any area is in alarm, the
// per-area results as a data-tree stream in the result block.
CVCASimpleMotion* D_SIMPLEMOTION_Create();
void D_SIMPLEMOTION_Destroy(CVCASimpleMotion* detector);
void D_SIMPLEMOTION_Configure(CVCASimpleMotion* detector, CKWMem* configuration, unsigned dx, unsigned dy);
uint8_t D_SIMPLEMOTION_Detect(CVCASimpleMotion* detector, CKWMem* result, CKWImage* image, uint64_t time);
} // namespace ynq
