#pragma once
// What the codec tests do with frames: read a header field, copy bytes in and out of memory blocks,
// and take a library exception's text.
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "legacy/lib1x/base/DataTree.h"
#include "legacy/lib1x/base/Runtime.h"

namespace framebytestest {

using Bytes = std::vector<uint8_t>;

template <class T>
T Field(const NBase::CKWMem& frame, int at) {
  T v;
  std::memcpy(&v, frame.GetPtr(at), sizeof v);
  return v;
}

inline Bytes Of(const NBase::CKWMem& m) { return Bytes(m.GetPtr(0), m.GetPtr(0) + m.Size()); }

inline std::unique_ptr<NBase::CKWMem> Mem(const Bytes& b) {
  auto m = std::make_unique<NBase::CKWMem>(int(b.size()));
  m->CopyFromPtr(b.data(), int(b.size()));
  return m;
}

// An encoder's settings {"video_format", "frame_pixel_dx", "frame_pixel_dy"} in their saved form.
inline std::unique_ptr<NBase::CKWMem> EncoderSettings(int AFormat, int AWidth, int AHeight) {
  NBase::CKWData tree;
  tree.AddInteger("video_format", AFormat);
  tree.AddInteger("frame_pixel_dx", AWidth);
  tree.AddInteger("frame_pixel_dy", AHeight);
  Bytes bytes(size_t(tree.GetBinarySize()));
  NBase::TKWDataBuffer buffer{0, int(bytes.size()), bytes.data()};
  return tree.SaveToBuffer(buffer) ? Mem(bytes) : nullptr;
}

// The message of the library exception a call raises (its code when it has none), "" when none.
inline std::string Raised(const std::function<void()>& call) {
  try {
    call();
  } catch (const NBase::EException& e) {
    return e.GetMessage().empty() ? "code " + std::to_string(e.GetCode()) : e.GetMessage();
  }
  return "";
}

} // namespace framebytestest
