/*
 * Splits a coded frame into four layer blocks and joins a leading run of such blocks into one
 * frame again, moving bytes without decoding them. Both directions first read the lengths and
 * offsets stored in the headers and compare them with the block sizes, and copy afterwards.
 * MJPEG1DIFF frames take their own path, because they can hold two streams and a block map; the
 * other layered formats hold one stream, possibly behind a block list. Splitting writes the index,
 * size and format that joining later relies on. The functions at global scope turn pointers into
 * references and forward.
 */
#include "legacy/lib1x/codec/layers/Layers.h"

#include <cstring>
#include <memory>

#include "legacy/lib1x/codec/FrameHeader.h"

namespace NCompress::NKWVideoCodec {

using NBase::TSourceLocation;

namespace {

constexpr int kLayerHeader = 32, kStreamHeader = 112, kSlack = 128;

// Goes through memcpy because the words can lie at unaligned addresses, for example behind a block
// list of odd length.
uint32_t U32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void PutU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

[[noreturn]] void Range(int line) { throw NBase::ERange(TSourceLocation::At("Layers", line)); }

// A stream's four layers: where each starts in the stream and how long it is.
struct TStream {
  // 64 bits wide, so that sums of the 32-bit values read from a frame cannot wrap around and pass
  // a bounds check.
  uint64_t offset[4], size[4];
};

// The stream header at `stream` with `available` bytes from there: its layers must follow the header
// and each other inside those bytes.
TStream ReadStream(const uint8_t* stream, uint64_t available) {
  // Must come before the loop, which reads header words up to byte 95.
  if (available < kStreamHeader)
    Range(40);
  TStream s;
  // `at` is the only offset accepted for the next layer. Sizes 10, 20, 5 and 5 require the offsets
  // 112, 122, 142 and 147, and at least 152 available bytes.
  uint64_t at = kStreamHeader;
  for (int k = 0; k < 4; ++k) {
    s.offset[k] = U32(stream + 64 + 4 * k);
    s.size[k] = U32(stream + 80 + 4 * k);
    if (s.offset[k] != at || s.offset[k] + s.size[k] > available)
      Range(41);
    at += s.size[k];
  }
  return s;
}

// The frame's bytes: its view, no longer than the header says.
struct TFrame {
  // Points into the caller's frame and owns nothing, so the frame must outlive this struct.
  const uint8_t* data;
  uint64_t size;
  int format;
  uint64_t list; // bytes of a difference frame's block list before the stream
};

TFrame ReadFrame(const NBase::CKWMem& frame) {
  const uint8_t* p = CheckedFrame(frame);
  const TFrameHeader h = TFrameHeader::Read(p);
  TFrame f{p, static_cast<uint64_t>(frame.Size()), static_cast<int16_t>(h.videoFormat), 0};
  // Only a SIMPLEMJPEG1DIFF difference frame has a list here; with 0 otherwise, callers can add
  // `list` to the stream's position without asking for the format.
  if (f.format == SIMPLEMJPEG1DIFF && h.differenceFlag != 0)
    f.list = h.section[2];
  return f;
}

// Refuses unknown formats before sorting the known ones into 0 or 4 layers. The caller supplies
// the text, so the exception names the operation that failed.
int LayeredOrZero(int format, const char* invalid) {
  if (format < 0 || format > 4)
    throw NBase::EException(invalid);
  return format == RAWIMAGE1 || format == STDJPEG ? 0 : 4;
}

// An MJPEG1DIFF frame: the base stream (key frames), the difference stream and the block map, each
// inside the frame and each stream's layers inside its section.
struct TDiffFrame {
  bool key;
  uint64_t baseAt, diffAt, mapAt, mapBytes;
  TStream base{}, diff{};
};

TDiffFrame ReadDiffFrame(const TFrame& f) {
  const TFrameHeader h = TFrameHeader::Read(f.data);
  TDiffFrame d;
  d.key = h.differenceFlag == 0;
  // A difference frame has no base stream, so its first section length is ignored. With a = 300
  // and c = 200 a key frame has its base at 112, its difference stream at 412 and its map at 612.
  const uint64_t a = d.key ? h.section[0] : 0, c = h.section[2];
  d.mapBytes = h.section[1];
  d.baseAt = kFrameHeaderBytes;
  d.diffAt = kFrameHeaderBytes + a;
  d.mapAt = d.diffAt + c;
  // Comes before the streams are read: ReadStream trusts the length it is given, and this check
  // ties both lengths to the real frame.
  if (d.mapAt + d.mapBytes > f.size)
    Range(70);
  if (d.key)
    d.base = ReadStream(f.data + d.baseAt, a);
  d.diff = ReadStream(f.data + d.diffAt, c);
  return d;
}

int DecomposeDiffFrame(const TFrame& f, NBase::CKWMem* layers[4]);
void ComposeDiffFrame(NBase::CKWMem& output, NBase::CKWMem* const* layers, const uint64_t data[4], int count);

// The joined frame's block: `total` bytes and the zeroed slack after them.
uint8_t* SizeOutput(NBase::CKWMem& output, uint64_t total) {
  // Resize takes an int, so the sum is tested in 64 bits before it is narrowed.
  if (total + kSlack > INT32_MAX)
    Range(165);
  output.Resize(0);
  output.Resize(static_cast<int>(total + kSlack));
  uint8_t* out = output.GetPtr(0);
  if (out == nullptr || output.Size() != static_cast<int>(total + kSlack))
    throw NBase::ENullPtr(TSourceLocation::At("Layers", 170));
  std::memset(out, 0, static_cast<size_t>(total + kSlack));
  return out;
}

// The streams of the layers not given are absent from the stream header.
void DropAbsentStreams(uint8_t* header, int count) {
  if (count < 4)
    PutU32(header + 36, 0);
  if (count < 3)
    PutU32(header + 32, 0);
  if (count < 2)
    PutU32(header + 28, 0);
}

// Makes a block with a filled-in header and room for `payload` bytes. The payload is left
// unwritten, so the caller must fill all of it, and the caller also owns the returned pointer.
NBase::CKWMem* NewLayer(int index, int format, uint64_t payload) {
  if (kLayerHeader + payload > INT32_MAX / 2)
    Range(90);
  const int bytes = static_cast<int>(kLayerHeader + payload);
  auto made = std::make_unique<NBase::CKWMem>(bytes);
  uint8_t* out = made->GetPtr(0);
  if (out == nullptr || made->Size() != bytes)
    throw NBase::ENullPtr(TSourceLocation::At("Layers", 94));
  std::memset(out, 0, kLayerHeader);
  PutU32(out, 1);
  // The words at 4, 20 and 24 are the size, index and format that ComposeFromLayers reads back and
  // checks.
  PutU32(out + 4, static_cast<uint32_t>(bytes));
  PutU32(out + 16, 4);
  PutU32(out + 20, static_cast<uint32_t>(index));
  PutU32(out + 24, static_cast<uint32_t>(format));
  return made.release();
}

int DecomposeDiffFrame(const TFrame& f, NBase::CKWMem* layers[4]) {
  const TDiffFrame d = ReadDiffFrame(f);
  std::unique_ptr<NBase::CKWMem> made[4];
  for (int k = 0; k < 4; ++k) {
    const uint64_t base = d.key ? d.base.size[k] : 0;
    // Everything layer 0 carries besides coded layers. With an 80-byte map that is 112 + 112 + 112
    // + 80 = 416 bytes for a key frame and 304 for a difference frame.
    const uint64_t head = k == 0 ? kFrameHeaderBytes + (d.key ? kStreamHeader : 0) + kStreamHeader + d.mapBytes : 0;
    made[k].reset(NewLayer(k, f.format, head + base + d.diff.size[k]));
    uint8_t* out = made[k]->GetPtr(kLayerHeader);
    // Appends at `out` and moves it on without a bounds check. The calls below must add up to
    // exactly head + base + difference size, and their order is the one ComposeDiffFrame expects.
    auto put = [&](const uint8_t* from, uint64_t n) {
      std::memcpy(out, from, static_cast<size_t>(n));
      out += n;
    };
    if (k == 0)
      put(f.data, kFrameHeaderBytes);
    if (d.key) {
      if (k == 0)
        put(f.data + d.baseAt, kStreamHeader);
      put(f.data + d.baseAt + d.base.offset[k], d.base.size[k]);
    }
    if (k == 0)
      put(f.data + d.diffAt, kStreamHeader);
    put(f.data + d.diffAt + d.diff.offset[k], d.diff.size[k]);
    if (k == 0)
      put(f.data + d.mapAt, d.mapBytes);
  }
  // Ownership passes to the caller only after all four layers exist; an exception earlier frees
  // those already made and leaves `layers` untouched.
  for (int k = 0; k < 4; ++k)
    layers[k] = made[k].release();
  return 4;
}

// Rebuilds each stream from its header and the layers given, one after the other without gaps; the
// sections shrink by the missing layers, whose stream offsets become 0.
void ComposeDiffFrame(NBase::CKWMem& output, NBase::CKWMem* const* layers, const uint64_t data[4], int count) {
  const uint8_t* l0 = layers[0]->GetPtr(kLayerHeader);
  if (data[0] < kFrameHeaderBytes)
    Range(180);
  const TFrameHeader h = TFrameHeader::Read(l0);
  const bool key = h.differenceFlag == 0;
  // Where each part lies in its layer, checked before anything is written.
  uint64_t read[4] = {kFrameHeaderBytes, 0, 0, 0};
  TStream streams[2];
  uint64_t headerAt[2] = {};
  const int first = key ? 0 : 1;
  for (int which = first; which < 2; ++which) {
    // The second stream header follows the first stream's layer 0 bytes, so its place is known
    // only after the first round.
    headerAt[which] = read[0];
    if (read[0] + kStreamHeader > data[0])
      Range(185);
    const uint8_t* header = l0 + read[0];
    uint64_t at = kStreamHeader;
    // All four entries are checked even when fewer layers are given, since the header still
    // describes the whole stream.
    for (int k = 0; k < 4; ++k) {
      streams[which].offset[k] = U32(header + 64 + 4 * k);
      streams[which].size[k] = U32(header + 80 + 4 * k);
      if (streams[which].offset[k] != at)
        Range(190);
      at += streams[which].size[k];
    }
    read[0] += kStreamHeader;
    for (int k = 0; k < count; ++k) {
      read[k] += streams[which].size[k];
      // Checked within each round, so the next header is looked up from a position known to lie
      // inside layer 0.
      if (read[k] > data[k])
        Range(195);
    }
  }
  const uint64_t mapBytes = h.section[1];
  // Equality and not just a limit: bytes left over in layer 0 are refused too, and the loop below
  // does the same for the other layers. The parts therefore add up to exactly the sum of the layer
  // sizes, which is the output size.
  if (read[0] + mapBytes != data[0])
    Range(200);
  for (int k = 1; k < count; ++k)
    if (read[k] != data[k])
      Range(201);
  uint64_t total = 0;
  for (int k = 0; k < count; ++k)
    total += data[k];
  uint8_t* out = SizeOutput(output, total);
  std::memcpy(out, l0, kFrameHeaderBytes);
  // The copying pass walks the layers with `from` exactly as the checking pass did with `read`, so
  // it needs no checks of its own.
  uint64_t put = kFrameHeaderBytes, from[4] = {kFrameHeaderBytes, 0, 0, 0};
  uint32_t lengths[2] = {};
  for (int which = first; which < 2; ++which) {
    const uint64_t start = put;
    std::memcpy(out + put, l0 + headerAt[which], kStreamHeader);
    put += kStreamHeader;
    from[0] += kStreamHeader;
    for (int k = 0; k < count; ++k) {
      std::memcpy(out + put, layers[k]->GetPtr(kLayerHeader) + from[k], static_cast<size_t>(streams[which].size[k]));
      put += streams[which].size[k];
      from[k] += streams[which].size[k];
    }
    DropAbsentStreams(out + start, count);
    lengths[which] = static_cast<uint32_t>(put - start);
  }
  std::memcpy(out + put, l0 + from[0], static_cast<size_t>(mapBytes));
  // Each stream now holds only the given layers. Base layers of 100, 50, 30 and 20 bytes make a
  // section of 312; with two layers it becomes 112 + 150 = 262. A difference frame keeps the first
  // section's value.
  PutU32(out + 80, key ? lengths[0] : h.section[0]);
  PutU32(out + 88, lengths[1]);
}

} // namespace

int GetLayerCount(const NBase::CKWMem& frame) {
  return LayeredOrZero(ReadFrame(frame).format, "Invalid codec id in getlayercount");
}

void GetLayerSizes(const NBase::CKWMem& frame, int sizes[4]) {
  const TFrame f = ReadFrame(frame);
  if (LayeredOrZero(f.format, "Invalid codec id in getlayersizes") == 0)
    return;
  if (f.format == MJPEG1DIFF) {
    const TDiffFrame d = ReadDiffFrame(f);
    // Counts coded bytes only: the frame header and the stream headers, which layer 0 also carries
    // when split, are left out.
    for (int k = 0; k < 4; ++k)
      sizes[k] = static_cast<int>((k == 0 ? d.mapBytes : 0) + d.diff.size[k] + (d.key ? d.base.size[k] : 0));
    return;
  }
  // Must precede the unsigned subtraction in the next call, which would wrap to a huge length if
  // the list ran past the frame.
  if (kFrameHeaderBytes + f.list > f.size)
    Range(80);
  const TStream s = ReadStream(f.data + kFrameHeaderBytes + f.list, f.size - kFrameHeaderBytes - f.list);
  for (int k = 0; k < 4; ++k)
    sizes[k] = static_cast<int>(s.size[k] + (k == 0 ? f.list : 0));
}

int DecomposeToLayers(const NBase::CKWMem& frame, NBase::CKWMem* layers[4]) {
  const TFrame f = ReadFrame(frame);
  if (LayeredOrZero(f.format, "Invalid codec id in decomposetolayers") == 0)
    return 0;
  if (f.format == MJPEG1DIFF)
    return DecomposeDiffFrame(f, layers);
  if (kFrameHeaderBytes + f.list > f.size)
    Range(100);
  const uint64_t streamAt = kFrameHeaderBytes + f.list;
  const TStream s = ReadStream(f.data + streamAt, f.size - streamAt);
  if (streamAt + s.offset[0] + s.size[0] > INT32_MAX / 2)
    Range(104);
  std::unique_ptr<NBase::CKWMem> made[4];
  for (int k = 0; k < 4; ++k) {
    // Layer 0 also carries everything in front of the stream's first layer.
    const uint64_t prefix = k == 0 ? streamAt + kStreamHeader : 0;
    // For layers 1 to 3 the prefix is 0, so the first copy below moves nothing and the second
    // starts at the payload's beginning.
    made[k].reset(NewLayer(k, f.format, prefix + s.size[k]));
    uint8_t* out = made[k]->GetPtr(kLayerHeader);
    std::memcpy(out, f.data, static_cast<size_t>(prefix));
    std::memcpy(out + prefix, f.data + streamAt + s.offset[k], static_cast<size_t>(s.size[k]));
  }
  for (int k = 0; k < 4; ++k)
    layers[k] = made[k].release();
  return 4;
}

void ComposeFromLayers(NBase::CKWMem& output, NBase::CKWMem* const* layers, int count) {
  // The size test also covers the read of the format word at byte 24.
  if (layers == nullptr || layers[0] == nullptr || layers[0]->Size() < kLayerHeader)
    Range(130);
  // The format is taken from layer 0 alone. For the two formats without layers the call returns
  // here with `output` unchanged, whatever `count` is.
  const int format = static_cast<int32_t>(U32(layers[0]->GetPtr(24)));
  if (format == RAWIMAGE1 || format == STDJPEG)
    return;
  if (format < 0 || format > 4)
    throw NBase::EException("Invalid codec id in composefromlayers");
  if (count < 1 || count > 4)
    Range(137);
  uint64_t data[4] = {};
  for (int k = 0; k < count; ++k) {
    if (layers[k] == nullptr || layers[k]->Size() < kLayerHeader)
      Range(140);
    // The stored size may be smaller than the block, in which case the bytes behind it are
    // ignored. The index must equal the position, so swapped or skipped layers are refused.
    const uint64_t size = U32(layers[k]->GetPtr(4));
    if (size < kLayerHeader || size > static_cast<uint64_t>(layers[k]->Size()) ||
        U32(layers[k]->GetPtr(20)) != static_cast<uint32_t>(k))
      Range(143);
    data[k] = size - kLayerHeader;
  }
  if (format == MJPEG1DIFF) {
    ComposeDiffFrame(output, layers, data, count);
    return;
  }
  // Layer 0: the frame header, a difference frame's list, the stream header and exactly the first
  // layer; every further layer exactly as long as the stream header says.
  const uint8_t* l0 = layers[0]->GetPtr(kLayerHeader);
  if (data[0] < kFrameHeaderBytes)
    Range(150);
  const TFrameHeader h = TFrameHeader::Read(l0);
  const uint64_t list = format == SIMPLEMJPEG1DIFF && h.differenceFlag != 0 ? h.section[2] : 0;
  const uint64_t streamAt = kFrameHeaderBytes + list;
  // Proves that the stream header lies inside layer 0 before the loop reads from it.
  if (streamAt + kStreamHeader > data[0])
    Range(155);
  const uint8_t* stream = l0 + streamAt;
  uint64_t at = kStreamHeader;
  for (int k = 0; k < 4; ++k) {
    // Offsets are checked for all four layers, sizes only for those given. With no list and
    // data[0] = 324, layer 0 must be 324 - 112 - 112 = 100 bytes long and layer 1 must start at
    // 212.
    const uint64_t offset = U32(stream + 64 + 4 * k), size = U32(stream + 80 + 4 * k);
    if (offset != at || (k < count && size != (k == 0 ? data[0] - streamAt - kStreamHeader : data[k])))
      Range(160);
    at += size;
  }
  uint64_t total = 0;
  for (int k = 0; k < count; ++k)
    total += data[k];
  uint8_t* out = SizeOutput(output, total);
  // Layer 0's payload is already the front of the joined frame, so it is copied in one piece and
  // the others are appended.
  std::memcpy(out, l0, static_cast<size_t>(data[0]));
  uint64_t put = data[0];
  for (int k = 1; k < count; ++k) {
    std::memcpy(out + put, layers[k]->GetPtr(kLayerHeader), static_cast<size_t>(data[k]));
    put += data[k];
  }
  DropAbsentStreams(out + streamAt, count);
}

} // namespace NCompress::NKWVideoCodec

namespace {
// Turns a null pointer from the host into ENullPtr before it is dereferenced.
template <class T>
T& Handle(T* handle) {
  if (handle == nullptr)
    throw NBase::ENullPtr(NBase::TSourceLocation::At("Layers", 220));
  return *handle;
}
} // namespace

int GetLayerCount_Host(NBase::CKWMem* frame) { return NCompress::NKWVideoCodec::GetLayerCount(Handle(frame)); }
void GetLayerSizes_Host(NBase::CKWMem* frame, int* sizes) {
  NCompress::NKWVideoCodec::GetLayerSizes(Handle(frame), &Handle(sizes));
}
// `layers` is passed on as it is, because ComposeFromLayers tests it and its entries itself and
// raises ERange for null.
void ComposeFromLayers_Host(NBase::CKWMem* output, NBase::CKWMem** layers, int count) {
  NCompress::NKWVideoCodec::ComposeFromLayers(Handle(output), layers, count);
}
int DecomposeToLayers_Host(NBase::CKWMem* frame, NBase::CKWMem** layers) {
  return NCompress::NKWVideoCodec::DecomposeToLayers(Handle(frame), &Handle(layers));
}
