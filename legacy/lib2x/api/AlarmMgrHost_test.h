/*
 * Lets tests drive the alarm manager through its exported functions alone, with requests and
 * replies held as plain byte vectors. Requests are built inside out from item and stream helpers,
 * copied into a library memory block and passed to a bound export. The reply is copied out of a
 * second block and picked apart by name, one tree level at a time. Events take the same route: the
 * callback turns each tree into bytes and appends them to a collector that the test reads later.
 */
#pragma once
// A host of the alarm manager in libKWLib-2.so: the exports it binds, the requests it writes and
// the replies it reads as data-tree stream bytes, with a reader of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "legacy/lib2x/api/Lib2xHost_test.h"

namespace alarmhost {

using Bytes = std::vector<uint8_t>;
// Left incomplete on purpose: the host only passes these pointers back to the library, so no
// layout is assumed here.
struct Mem;
struct Mgr;
struct Tree;
struct Image;
using Callback = void (*)(const void*, const Tree&);

// One stream item: letter, name length, name, int32 payload size, payload.
inline Bytes Item(char letter, const std::string& name, const Bytes& payload) {
  // The name length takes a single byte, so a name can have at most 255 bytes. An 'I' item named
  // "Version" with a 4-byte payload comes to 1 + 1 + 7 + 4 + 4 = 17 bytes.
  Bytes out{static_cast<uint8_t>(letter), static_cast<uint8_t>(name.size())};
  out.insert(out.end(), name.begin(), name.end());
  // Lowest byte first: a payload of 300 bytes is written as 2C 01 00 00.
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<uint8_t>(payload.size() >> (8 * i)));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}
inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline Bytes Stream(std::initializer_list<Bytes> items) {
  Bytes out;
  for (const Bytes& i : items)
    out.insert(out.end(), i.begin(), i.end());
  // A zero where the next letter would stand closes the level. An empty stream is therefore one
  // byte long, not empty, and still gets copied into a request block.
  out.push_back(0);
  return out;
}

// The host's reader: the items of one tree level by name, payloads raw; a truncated stream ends
// the level.
using Items = std::multimap<std::string, std::pair<char, Bytes>>;
inline Items Read(const Bytes& s) {
  Items items;
  std::size_t p = 0;
  // Six bytes are the least an item can take: letter, name length and four size bytes, with an
  // empty name and no payload.
  while (p + 6 <= s.size() && s[p] != 0) {
    const std::size_t n = s[p + 1];
    // Must come before the name and size are read, since both lie beyond the six bytes checked so
    // far.
    if (p + 6 + n > s.size())
      break;
    const std::string name(s.begin() + static_cast<long>(p) + 2, s.begin() + static_cast<long>(p + 2 + n));
    uint32_t size = 0;
    std::memcpy(&size, &s[p + 2 + n], 4);
    const std::size_t start = p + 6 + n;
    // Compared with what is left rather than by adding to start, so a huge size cannot overflow.
    // The check above keeps start within s, so the subtraction cannot wrap.
    if (size > s.size() - start)
      break;
    // Items with equal names keep their stream order in the multimap; different names come out
    // sorted by name instead.
    items.insert({name, {static_cast<char>(s[p]), Bytes(s.begin() + static_cast<long>(start), s.begin() + static_cast<long>(start + size))}});
    p = start + size;
  }
  return items;
}
// Expects a payload of at least four bytes. Copying avoids reading an int through a pointer that
// may be misaligned.
inline int32_t IntOf(const Bytes& b) {
  int32_t v = 0;
  std::memcpy(&v, b.data(), 4);
  return v;
}

// The library member has to stay first: members are initialised in declaration order, and every
// function pointer below calls Bind on it. The mangled names encode parameter types but not return
// types, so a wrong return type here would not show in the symbol looked up.
struct Host {
  lib2xhost::Library lib;
  Mem* (*Create1)() = lib.Bind<Mem* (*)()>("_ZN3ynq15D_KWMEM_Create1Ev");
  void (*Destroy)(Mem*) = lib.Bind<void (*)(Mem*)>("_ZN3ynq15D_KWMEM_DestroyEPNS_6CKWMemE");
  unsigned char* (*GetPtr)(Mem*) = lib.Bind<unsigned char* (*)(Mem*)>("_ZN3ynq14D_KWMEM_GetPtrEPNS_6CKWMemE");
  int (*GetSize)(Mem*) = lib.Bind<int (*)(Mem*)>("_ZN3ynq15D_KWMEM_GetSizeEPNS_6CKWMemE");
  void (*SetSize)(Mem*, int) = lib.Bind<void (*)(Mem*, int)>("_ZN3ynq15D_KWMEM_SetSizeEPNS_6CKWMemEi");
  void (*TreeToMem)(Mem*, const Tree*) =
      lib.Bind<void (*)(Mem*, const Tree*)>("_ZN3ynq16D_RefDataToKWMemEPNS_6CKWMemEPNS_8CRefDataE");
  void (*CreateMgr)(Mgr**) = lib.Bind<void (*)(Mgr**)>("_ZN3ynq17D_ALARMMGR_CreateEPPNS_9CAlarmMgrE");
  void (*DestroyMgr)(Mgr*) = lib.Bind<void (*)(Mgr*)>("_ZN3ynq18D_ALARMMGR_DestroyEPNS_9CAlarmMgrE");
  // The reply block comes before the command word and the request block after it; both blocks have
  // the same type, so the compiler will not notice a swap.
  void (*Command)(Mgr*, Mem*, const char*, Mem*, int64_t) = lib.Bind<void (*)(Mgr*, Mem*, const char*, Mem*, int64_t)>(
      "_ZN3ynq25D_ALARMMGR_ProcessCommandEPNS_9CAlarmMgrEPNS_6CKWMemEPKcS3_l");
  void (*ConfigOut)(Mgr*, Mem*) =
      lib.Bind<void (*)(Mgr*, Mem*)>("_ZN3ynq26D_ALARMMGR_ConfigToRefdataEPNS_9CAlarmMgrEPNS_6CKWMemE");
  void (*ConfigureVirtual)(Mgr*, Mem*, Mem*) = lib.Bind<void (*)(Mgr*, Mem*, Mem*)>(
      "_ZN3ynq27D_ALARMMGR_ConfigureVirtualEPNS_9CAlarmMgrEPNS_6CKWMemES3_");
  void (*SubscribeEvent)(Mgr*, const void*, Callback) = lib.Bind<void (*)(Mgr*, const void*, Callback)>(
      "_ZN3ynq25D_ALARMMGR_SubscribeEventEPNS_9CAlarmMgrEPKvPFvS3_RKNS_8CRefDataEE");
  void (*SubscribeMetadata)(Mgr*, const void*, Callback) = lib.Bind<void (*)(Mgr*, const void*, Callback)>(
      "_ZN3ynq28D_ALARMMGR_SubscribeMetadataEPNS_9CAlarmMgrEPKvPFvS3_RKNS_8CRefDataEE");
  void (*UnsubscribeEvent)(Mgr*, const void*, Callback) = lib.Bind<void (*)(Mgr*, const void*, Callback)>(
      "_ZN3ynq27D_ALARMMGR_UnsubscribeEventEPNS_9CAlarmMgrEPKvPFvS3_RKNS_8CRefDataEE");
  bool (*VirtualStep)(Mgr*, Mem*, int64_t) =
      lib.Bind<bool (*)(Mgr*, Mem*, int64_t)>("_ZN3ynq29D_ALARMMGR_VirtualDoDetectorsEPNS_9CAlarmMgrEPNS_6CKWMemEl");
  bool (*Reset)(Mgr*, const uint8_t*) = lib.Bind<bool (*)(Mgr*, const uint8_t*)>("_ZN3ynq16D_ALARMMGR_ResetEPNS_9CAlarmMgrEPKh");
  bool (*SetMappings)(Mgr*, Mem*) =
      lib.Bind<bool (*)(Mgr*, Mem*)>("_ZN3ynq29D_ALARMMGR_SetVirtualMappingsEPNS_9CAlarmMgrEPNS_6CKWMemE");
  int64_t (*Latency)(Mgr*, const uint8_t*) =
      lib.Bind<int64_t (*)(Mgr*, const uint8_t*)>("_ZN3ynq36D_ALARMMGR_GetMaxVirtualAlarmLatencyEPNS_9CAlarmMgrEPKh");
  void (*SetImage)(Mgr*, Image*, int64_t) =
      lib.Bind<void (*)(Mgr*, Image*, int64_t)>("_ZN3ynq19D_ALARMMGR_SetImageEPNS_9CAlarmMgrEPNS_8CKWImageEl");
  void (*SetImage2)(Mgr*, Image*, Image*, int64_t) =
      lib.Bind<void (*)(Mgr*, Image*, Image*, int64_t)>("_ZN3ynq20D_ALARMMGR_SetImage2EPNS_9CAlarmMgrEPNS_8CKWImageES3_l");
  Image* (*ImageCreate)(int, int, int) = lib.Bind<Image* (*)(int, int, int)>("_ZN3ynq30D_KWIMAGE_CreateBySizeInPixelsEiii");
  void (*ImageDestroy)(Image*) = lib.Bind<void (*)(Image*)>("_ZN3ynq17D_KWIMAGE_DestroyEPNS_8CKWImageE");
  uint8_t* (*Row)(Image*, int) = lib.Bind<uint8_t* (*)(Image*, int)>("_ZN3ynq26D_KWIMAGE_GetPtrOfPixelRowEPNS_8CKWImageEi");

  // The caller owns the returned block and must pass it to Destroy. Empty input leaves the block
  // as Create1 made it.
  Mem* Block(const Bytes& bytes) {
    Mem* m = Create1();
    if (!bytes.empty()) {
      // The size is set before the pointer is fetched, so the copy goes into a block that already
      // has room for it.
      SetSize(m, static_cast<int>(bytes.size()));
      std::memcpy(GetPtr(m), bytes.data(), bytes.size());
    }
    return m;
  }

  Bytes Virtual(Mgr* mgr, const Bytes& request) {
    Mem* in = Create1();
    Mem* out = Create1();
    if (!request.empty()) {
      SetSize(in, static_cast<int>(request.size()));
      std::memcpy(GetPtr(in), request.data(), request.size());
    }
    ConfigureVirtual(mgr, out, in);
    // The reply has to be copied before its block is destroyed, as the pointer belongs to that
    // block.
    Bytes reply(GetPtr(out), GetPtr(out) + GetSize(out));
    Destroy(in);
    Destroy(out);
    return reply;
  }

  // Runs one named command, such as "CreateDetector", and returns the reply as stream bytes ready
  // for Field or Read. Both blocks live only for this call.
  Bytes Ask(Mgr* mgr, const char* word, const Bytes& request) {
    Mem* in = Create1();
    Mem* out = Create1();
    if (!request.empty()) {
      SetSize(in, static_cast<int>(request.size()));
      std::memcpy(GetPtr(in), request.data(), request.size());
    }
    Command(mgr, out, word, in, 5000);
    Bytes reply(GetPtr(out), GetPtr(out) + GetSize(out));
    Destroy(in);
    Destroy(out);
    return reply;
  }
};

// A tree the library made, as the library writes it.
inline Bytes BytesOf(Host& host, const void* tree) {
  Mem* block = host.Create1();
  // Taking an untyped pointer lets callers pass either the opaque tree of a callback or a tree
  // object of the library's own class.
  host.TreeToMem(block, static_cast<const Tree*>(tree));
  Bytes out(host.GetPtr(block), host.GetPtr(block) + host.GetSize(block));
  host.Destroy(block);
  return out;
}

// A 320 x 240 UYVY frame: a bright 32 x 32 block at (bx, by) on a textured background, with
// camera noise of up to 7 levels when `noise` is given (its generator state, advanced).
inline void PaintBlock(Host& host, Image* frame, int bx, int by, uint32_t* noise) {
  for (int y = 0; y < 240; ++y) {
    uint8_t* row = host.Row(frame, y);
    for (int x = 0; x < 320; ++x) {
      uint32_t grain = 0;
      if (noise) {
        *noise = *noise * 1103515245u + 12345u;
        // The top three bits of the 32-bit state give a grain of 0 to 7.
        grain = *noise >> 29;
      }
      // Half-open on both axes: with bx = 40 the block covers columns 40 to 71.
      const bool block = x >= bx && x < bx + 32 && y >= by && y < by + 32;
      row[2 * x] = 128;
      // Each pixel has two bytes, neutral chroma and then luma. The background runs from 80 to 96,
      // for example 80 + 83 % 17 = 95 at x = 10, y = 3. The block with the strongest grain reaches
      // 227, so the sum fits in a byte.
      row[2 * x + 1] = static_cast<uint8_t>((block ? 220 : 80 + (x * 5 + y * 11) % 17) + grain);
    }
  }
}

// Its address is the subscription context, so it must stay in place until unsubscribed or the
// manager is destroyed. The host is borrowed and must outlive it too.
struct TEvents {
  Host* host;
  std::vector<Bytes> trees;
};

// Serialises the tree during the callback, so nothing kept depends on the tree after it returns.
// The cast drops the const that the callback signature imposes, so the object subscribed must not
// itself be const.
inline void Collect(const void* context, const Tree& tree) {
  auto* events = static_cast<TEvents*>(const_cast<void*>(context));
  events->trees.push_back(BytesOf(*events->host, &tree));
}

// Little-endian payloads as the stream writes them.
template <class T>
Bytes Raw(T value) {
  // The width follows T, so callers name the type where it matters: Raw<int64_t>(1500) gives eight
  // bytes starting DC 05, while a bare 1500 would give only four.
  Bytes out(sizeof(T));
  std::memcpy(out.data(), &value, sizeof(T));
  return out;
}
inline std::string TextOf(const Bytes& b) { return std::string(b.begin(), b.end()); }
// The payload of the first item of that name, empty when there is none.
inline Bytes Field(const Bytes& tree, const std::string& name) {
  // Looks at one level only; deeper values need nested calls, such as "DetectorID" within
  // "Details". A missing item and one with an empty payload give the same result.
  const auto items = Read(tree);
  const auto it = items.find(name);
  return it == items.end() ? Bytes{} : it->second.second;
}
// The payloads of a list's entries, in order.
inline std::vector<Bytes> Entries(const Bytes& list) {
  std::vector<Bytes> out;
  for (const auto& [name, item] : Read(list))
    out.push_back(item.second);
  return out;
}

} // namespace alarmhost
