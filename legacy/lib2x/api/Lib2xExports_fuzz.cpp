// Any bytes to every export that reads outside input: frames (decode, header fields, layers),
// JPEG pictures, codec and simple-motion configurations, alarm-manager requests, metadata and
// mappings. The first byte picks the export. A refusal is the raised record (or, from the
// exports that run without the guard, the library's exception); nothing is read past the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

#include "legacy/lib2x/KWLib2x.h"
#include "legacy/lib2x/base/KWMem.h"

namespace {

ynq::CKWMem* BlockOf(const uint8_t* data, size_t size) {
  ynq::CKWMem* block = ynq::D_KWMEM_Create2(static_cast<int>(size));
  if (size)
    std::memcpy(ynq::D_KWMEM_GetPtr(block), data, size);
  return block;
}

template <class F>
void Call(F&& f) {
  try {
    f();
  } catch (const THostException& raised) {
    ynq::D_Free(reinterpret_cast<void*>(raised.ExceptionInformation[0]));
  } catch (const std::exception&) {
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20))
    return 0;
  const uint8_t pick = data[0];
  // A private copy: the exports may only read what the input holds.
  std::vector<uint8_t> bytes(data + 1, data + size);
  ynq::CKWMem* block = BlockOf(bytes.data(), bytes.size());
  const int length = static_cast<int>(bytes.size());
  switch (pick % 8) {
  case 0: { // a frame of any format through a slot
    ynq::CVideoDecoderBase* slot = nullptr;
    ynq::CKWImage* image = ynq::D_KWIMAGE_Create();
    Call([&] { ynq::D_DECODER_Process(slot, image, bytes.data(), length); });
    Call([&] { ynq::D_DECODER_Process(slot, image, bytes.data(), length); });
    ynq::D_DECODER_Destroy(slot);
    ynq::D_KWIMAGE_Destroy(image);
    break;
  }
  case 1: { // header fields, both carriers
    int w, h, f, d, k, b, n;
    void* p;
    ynq::CKWMem* payload = ynq::D_KWMEM_Create1();
    Call([&] { ynq::D_GetFrameInfo(block, w, h, f, d, k, b, payload); });
    Call([&] { ynq::D_GetFrameInfo(bytes.data(), length, w, h, f, d, k, b, p, n); });
    Call([&] { ynq::D_GetVideoFormat(block); });
    ynq::D_KWMEM_Destroy(payload);
    break;
  }
  case 2: { // layers split and joined
    Call([&] {
      int sizes[4];
      ynq::D_GetLayerSizes(block, sizes);
      ynq::CKWMem* layers[4] = {};
      const int count = ynq::D_DecomposeToLayers(block, layers);
      if (count == 4) {
        ynq::CKWMem* joined = ynq::D_KWMEM_Create1();
        Call([&] { ynq::D_ComposeFromLayers(joined, layers, 4); });
        ynq::D_KWMEM_Destroy(joined);
      }
      for (ynq::CKWMem* layer : layers)
        ynq::D_KWMEM_Destroy(layer);
    });
    Call([&] {
      ynq::CKWMem* layers[1] = {block};
      ynq::CKWMem* joined = ynq::D_KWMEM_Create1();
      Call([&] { ynq::D_ComposeFromLayers(joined, layers, 1); });
      ynq::D_KWMEM_Destroy(joined);
    });
    break;
  }
  case 3: { // a JPEG picture wrapped into a frame, then decoded
    ynq::CKWMem* frame = ynq::D_KWMEM_Create1();
    Call([&] {
      ynq::D_Add_Header_to_JPEG_stream(frame, bytes.data(), length);
      ynq::CVideoDecoderBase* slot = nullptr;
      ynq::CKWImage* image = ynq::D_KWIMAGE_Create();
      Call([&] { ynq::D_DECODER_Process(slot, image, ynq::D_KWMEM_GetPtr(frame), ynq::D_KWMEM_GetSize(frame)); });
      ynq::D_DECODER_Destroy(slot);
      ynq::D_KWIMAGE_Destroy(image);
    });
    ynq::D_KWMEM_Destroy(frame);
    break;
  }
  case 4: { // codec configurations
    for (int format : {3, 7}) {
      ynq::CVideoEncoderBase* encoder = ynq::D_ENCODER_Create(format);
      Call([&] { ynq::D_ENCODER_Config(encoder, block); });
      ynq::D_ENCODER_Destroy(encoder);
    }
    for (int format : {0, 3, 4, 7}) {
      ynq::CVideoDecoderBase* decoder = ynq::D_DECODER_Create(format);
      Call([&] { ynq::D_DECODER_Config(decoder, block); });
      ynq::D_DECODER_Destroy(decoder);
    }
    break;
  }
  case 5: { // a simple-motion configuration, then a frame
    ynq::CVCASimpleMotion* motion = ynq::D_SIMPLEMOTION_Create();
    Call([&] { ynq::D_SIMPLEMOTION_Configure(motion, block, 32, 24); });
    ynq::CKWImage* gray = ynq::D_KWIMAGE_CreateBySizeInPixels(1, 32, 24);
    ynq::CKWMem* result = ynq::D_KWMEM_Create1();
    Call([&] { ynq::D_SIMPLEMOTION_Detect(motion, result, gray, 1000); });
    ynq::D_KWMEM_Destroy(result);
    ynq::D_KWIMAGE_Destroy(gray);
    ynq::D_SIMPLEMOTION_Destroy(motion);
    break;
  }
  case 6: { // alarm-manager requests
    ynq::CAlarmMgr* mgr = nullptr;
    ynq::D_ALARMMGR_Create(&mgr);
    ynq::CKWMem* response = ynq::D_KWMEM_Create1();
    static const char* const kCommands[] = {"CreateDetector", "SetDetector", "SetTracker", "SetCalibration", "GetDetector"};
    Call([&] { ynq::D_ALARMMGR_ProcessCommand(mgr, response, kCommands[(pick / 8) % 5], block, 1000); });
    Call([&] { ynq::D_ALARMMGR_ConfigureVirtual(mgr, response, block); });
    // Metadata and mappings on a manager in virtual mode (the one above may have refused).
    ynq::CAlarmMgr* replay = nullptr;
    ynq::D_ALARMMGR_Create(&replay);
    ynq::CKWMem* none = ynq::D_KWMEM_Create1();
    ynq::D_ALARMMGR_ConfigureVirtual(replay, response, none);
    ynq::D_ALARMMGR_SetVirtualMappings(replay, block);
    ynq::D_ALARMMGR_VirtualDoDetectors(replay, block, 1000);
    ynq::D_KWMEM_Destroy(none);
    ynq::D_ALARMMGR_Destroy(replay);
    ynq::D_KWMEM_Destroy(response);
    ynq::D_ALARMMGR_Destroy(mgr);
    break;
  }
  default: { // a triangulation fed the input as points and values
    ynq::CTriangulation* t = ynq::D_TRIANGULATION_Create();
    ynq::D_TRIANGULATION_Init(t, 0, 0, 256, 256, 1);
    for (size_t i = 0; i + 2 < bytes.size(); i += 3) {
      const float value = static_cast<float>(bytes[i + 2]);
      ynq::D_TRIANGULATION_AddPoint(t, bytes[i], bytes[i + 1], &value, 1);
    }
    ynq::D_TRIANGULATION_Finalize(t);
    float out = 0;
    ynq::D_TRIANGULATION_Estimate(t, &out, 1, 128, 128);
    ynq::D_TRIANGULATION_Destroy(t);
    break;
  }
  }
  ynq::D_KWMEM_Destroy(block);
  return 0;
}
