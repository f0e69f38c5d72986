// Any bytes as a 1.x image serial form; what the reader accepts is saved and read back the same.
#include "legacy/lib1x/image/KWImage1x.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 24))
    return 0;
  NBase::CKWMem input(static_cast<int>(size));
  if (size)
    input.CopyFromPtr(data, static_cast<int>(size));
  NBase::CKWImage image;
  try {
    image.LoadFromKWMem(input);
  } catch (const NBase::EException&) {
    if (image.IsAssigned())
      __builtin_trap(); // a refusal leaves the image as it was
    return 0;
  }
  NBase::CKWMem saved;
  image.SaveToKWMem(saved);
  NBase::CKWImage again;
  again.LoadFromKWMem(saved);
  NBase::CKWMem second;
  again.SaveToKWMem(second);
  // Words 0, 1 and 4-6 and the body carry the image; the rest of the header is ours.
  if (saved.Size() != second.Size() || std::memcmp(saved.GetPtr(0), second.GetPtr(0), static_cast<size_t>(saved.Size())) != 0)
    __builtin_trap();
  const auto& a = *image.Impl();
  const auto& b = *again.Impl();
  if (a.GetPixelFormat() != b.GetPixelFormat() || a.GetDxInSamples() != b.GetDxInSamples() ||
      a.GetDyInSamples() != b.GetDyInSamples())
    __builtin_trap();
  for (int y = 0; y < a.GetDyInSamples() && a.GetRowSize(); ++y)
    if (std::memcmp(a.GetPtr(0, y), b.GetPtr(0, y), static_cast<size_t>(a.GetRowSize())) != 0)
      __builtin_trap();
  return 0;
}
