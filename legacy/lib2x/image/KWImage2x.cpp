/*
 * Adds to the shared image handle the creation checks, row access, memory-block serialisation and
 * bitmap output of the 2.x form. Creation in pixels is reduced to creation in samples, and pixel
 * rows to sample rows, so the range checks sit in the sample versions. Loading checks the whole
 * header against the block's size before the shared reader sees the data. Several methods call
 * GetDx first just for the exception it raises on an empty handle, so those calls must stay
 * although their result is dropped.
 */
#include "legacy/lib2x/image/KWImage2x.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "legacy/lib2x/base/Exception.h"

namespace ynq {
namespace {

[[noreturn]] void Raise(const char* text, int line) { throw CException(text, "kwimage", line); }

// Assembles the value byte by byte, so neither the host's byte order nor the pointer's alignment
// matters. The unsigned casts keep the shift by 24 out of the sign bit of an int.
int32_t Le32(const unsigned char* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

void Put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void Put16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

} // namespace

void CKWImage::CreateBySizeInSamples(int format, int dx, int dy) {
  if (format < kwlib::kPixelFormatBool8 || format > kwlib::kPixelFormatYUV420Block)
    Raise("Wrong format", __LINE__);
  kwlib::CKWImage::operator=(kwlib::CKWImage(kwlib::CreateNewImageBase(format, dx, dy)));
}

void CKWImage::CreateBySizeInPixels(int format, int dx, int dy) {
  // The range check comes before the sample-size lookups, which therefore get real formats. The
  // None format passes this test and is refused by the next one with its own text.
  if (format < 0 || format > kwlib::kPixelFormatNone)
    Raise("Invalid range", __LINE__);
  if (format == kwlib::kPixelFormatNone)
    Raise("Wrong format", __LINE__);
  const int sdx = kwlib::GetSampleDx(format);
  const int sdy = kwlib::GetSampleDy(format);
  if (dx % sdx != 0 || dy % sdy != 0)
    Raise("Invalid range", __LINE__);
  CreateBySizeInSamples(format, dx / sdx, dy / sdy);
}

void CKWImage::Assign(const CKWImage& source) {
  if (&source == this)
    return;
  if (source.IsEmpty()) {
    Clear();
    return;
  }
  // The new handle is built in full before it replaces the old one, so an exception from CreateMap
  // leaves this image as it was.
  kwlib::CKWImage::operator=(kwlib::CKWImage(source.GetImpl()->CreateMap()));
}

int CKWImage::GetRefCount() const {
  GetDx(); // "Using null-pointer" for an empty handle
  return static_cast<int>(GetImpl()->GetRefCount());
}

void* CKWImage::GetPtrOfSampleRow(int row) {
  GetDx();
  if (row < 0 || row >= GetDy())
    Raise("Invalid range", __LINE__);
  return GetImpl()->GetPtr(0, row);
}

void* CKWImage::GetPtrOfPixelRow(int row) {
  GetDx();
  const int sdy = GetImpl()->GetSampleDy();
  // With samples two rows high, row 4 maps to sample row 2 and row 5 raises. A negative multiple
  // passes here and is refused by GetPtrOfSampleRow.
  if (row % sdy != 0)
    Raise("Unknown exception", __LINE__);
  return GetPtrOfSampleRow(row / sdy);
}

void CKWImage::SaveToKWMem(CKWMem& block) const {
  const int body = GetSizeOfSavedBody_V1();
  block.SetSize(0);
  block.SetSize(body + kSerialHeaderSize);
  SaveToBuff(block.GetPtr());
}

void CKWImage::LoadFromKWMem(const CKWMem& block) {
  if (!block.HasBuffer()) {
    CreateBySizeInPixels(kwlib::kPixelFormatGray, 16, 1);
    return;
  }
  const unsigned char* p = block.GetPtr();
  const int size = block.GetSize();
  // The size is tested first, so the leading word is read only when its four bytes are there.
  if (size < 4 || Le32(p) != 1)
    Raise("Wrong format", __LINE__);
  if (size < kSerialHeaderSize)
    Raise("Invalid range", __LINE__);
  const int32_t format = Le32(p + 16);
  const int32_t dx = Le32(p + 20);
  const int32_t dy = Le32(p + 24);
  if (format < kwlib::kPixelFormatBool8 || format > kwlib::kPixelFormatYUV420Block)
    Raise("Wrong format", __LINE__);
  if (dx < 0 || dy < 0)
    Raise("Invalid range", __LINE__);
  // A row of at most 2^31 bytes times at most 2^31 rows stays within 64 bits.
  const int64_t row = int64_t{dx} * kwlib::GetSampleBytes(format);
  if (row > INT32_MAX)
    Raise("Invalid range", __LINE__);
  // For Bool8, dx = 64 and dy = 2 give 128 / 8 + 16 = 32 body bytes, so the header must state a
  // total of 64.
  const int64_t body = format == kwlib::kPixelFormatBool8 ? int64_t{dx} * dy / 8 + 16 : row * dy;
  // The total the header gives is the serial form's own, and lies within the view.
  if (body > INT32_MAX - kSerialHeaderSize || Le32(p + 4) != body + kSerialHeaderSize || Le32(p + 4) > size)
    Raise("Invalid range", __LINE__);
  // The shared image layer refuses sizes it cannot hold with its own exception: the 2.x callers
  // see theirs.
  try {
    LoadFromBuff(p, static_cast<size_t>(body + kSerialHeaderSize));
  } catch (const kwlib::CException&) {
    Raise("Invalid range", __LINE__);
  }
}

void CKWImage::SaveToBmp(const char* path) const {
  GetDx(); // "Using null-pointer" for an empty image
  kwlib::CKWImage rgb;
  rgb.ConvertOrMap(kwlib::kPixelFormatRGB, *this);
  const int width = rgb.GetDx();
  const int height = rgb.GetDy();
  // Rows are padded to a multiple of 4 bytes, as every bitmap reader expects.
  const int64_t rowBytes = (int64_t{width} * 3 + 3) / 4 * 4;
  const int64_t imageBytes = rowBytes * height;
  // The 54 bytes are the 14-byte file header plus the 40-byte info header. This test runs before
  // the file is opened, so an oversized image does not truncate an existing file.
  if (imageBytes + 54 > INT32_MAX)
    Raise("Invalid range", __LINE__);
  std::FILE* file = path ? std::fopen(path, "w+b") : nullptr;
  if (!file)
    return;
  unsigned char header[54] = {'B', 'M'};
  Put32(header + 2, static_cast<uint32_t>(imageBytes + 54));
  Put32(header + 10, 54);
  Put32(header + 14, 40);
  Put32(header + 18, static_cast<uint32_t>(width));
  Put32(header + 22, static_cast<uint32_t>(height)); // positive: bottom-up
  Put16(header + 26, 1);
  Put16(header + 28, 24);
  Put32(header + 34, static_cast<uint32_t>(imageBytes));
  std::fwrite(header, 1, sizeof header, file);
  // The buffer starts zeroed and the loop writes 3 * width bytes of it, so the padding stays zero:
  // a width of 5 uses 15 of 16 bytes.
  std::vector<unsigned char> row(static_cast<size_t>(rowBytes), 0);
  for (int y = height - 1; y >= 0; --y) {
    const auto* samples = rgb.GetPtrAs<const TTRGB>(0, y);
    for (int x = 0; x < width; ++x) {
      row[static_cast<size_t>(3 * x)] = samples[x].b;
      row[static_cast<size_t>(3 * x + 1)] = samples[x].g;
      row[static_cast<size_t>(3 * x + 2)] = samples[x].r;
    }
    std::fwrite(row.data(), 1, row.size(), file);
  }
  std::fclose(file);
}

} // namespace ynq
