// A host as the tool is one: it loads KWLib_SSE_R, binds the exports by their decorated names and
// takes every refusal as the raised exception record, freeing its text with Free_Host.
#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <string>

#include "legacy/lib1x/api/Lib1xHost_test.h"

namespace {

struct Mem; // the host sees handles only

class Lib1xHost : public ::testing::Test {
protected:
  lib1xhost::Library lib;
  void* (*Malloc)(int) = lib.Bind<void* (*)(int)>("_Z11Malloc_Hosti");
  void (*Free)(void*) = lib.Bind<void (*)(void*)>("_Z9Free_HostPv");
  Mem* (*Create1)() = lib.Bind<Mem* (*)()>("_ZN5NBase6CKWMem12Create1_HostEv");
  Mem* (*Create2)(int) = lib.Bind<Mem* (*)(int)>("_ZN5NBase6CKWMem12Create2_HostEi");
  Mem* (*Create3)(Mem*) = lib.Bind<Mem* (*)(Mem*)>("_ZN5NBase6CKWMem12Create3_HostEPS0_");
  void (*Destroy)(Mem*) = lib.Bind<void (*)(Mem*)>("_ZN5NBase6CKWMem12Destroy_HostEPS0_");
  unsigned char* (*GetPtr)(Mem*) = lib.Bind<unsigned char* (*)(Mem*)>("_ZN5NBase6CKWMem11GetPtr_HostEPS0_");
  int (*GetSize)(const Mem*) = lib.Bind<int (*)(const Mem*)>("_ZN5NBase6CKWMem12GetSize_HostEPKS0_");
  int (*RefCount)(Mem*) = lib.Bind<int (*)(Mem*)>("_ZN5NBase6CKWMem16GetRefCount_HostEPS0_");
  bool (*IsShared)(Mem*) = lib.Bind<bool (*)(Mem*)>("_ZN5NBase6CKWMem8IsSharedEPS0_");
  bool (*IsReplaced)(const Mem*) = lib.Bind<bool (*)(const Mem*)>("_ZN5NBase15IsReplaced_HostEPKNS_6CKWMemE");
  void (*Map)(Mem*, Mem*, int, int) = lib.Bind<void (*)(Mem*, Mem*, int, int)>("_ZN5NBase6CKWMem8Map_HostEPS0_S1_ii");
  unsigned char* (*Assign)(Mem*, Mem*) = lib.Bind<unsigned char* (*)(Mem*, Mem*)>("_ZN5NBase6CKWMem11Assign_HostEPS0_S1_");
  void (*SetSize)(Mem*, int) = lib.Bind<void (*)(Mem*, int)>("_ZN5NBase12SetSize_HostEPNS_6CKWMemEi");

  // The raised record of a call, its text freed; "" when nothing was raised.
  template <class F>
  std::string Raised(F&& call, uint32_t* code = nullptr) {
    return lib1xhost::Raised(Free, call, code);
  }
};

TEST_F(Lib1xHost, HandlesShareBlocksAndViewsCountFromTheirSource) {
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  Mem* empty = Create1();
  EXPECT_EQ(GetPtr(empty), nullptr);
  EXPECT_EQ(GetSize(empty), 0);
  EXPECT_EQ(RefCount(empty), 1);
  EXPECT_FALSE(IsShared(empty));
  EXPECT_FALSE(IsReplaced(empty));
  Mem* zero = Create2(0);
  EXPECT_NE(GetPtr(zero), nullptr);

  Mem* s = Create2(100);
  for (int i = 0; i < 100; ++i)
    GetPtr(s)[i] = static_cast<unsigned char>(i);
  Mem* v = Create1();
  Map(v, s, 10, 20);
  EXPECT_EQ(GetPtr(v), GetPtr(s) + 10);
  EXPECT_EQ(GetSize(v), 20);
  EXPECT_EQ(RefCount(v), 2);
  EXPECT_TRUE(IsShared(s));
  GetPtr(v)[0] = 200;
  EXPECT_EQ(GetPtr(s)[10], 200);
  Mem* w = Create1();
  Map(w, v, 5, 10); // relative to v's view: block bytes 15..24
  EXPECT_EQ(GetPtr(w), GetPtr(s) + 15);
  Map(w, s, 0, 100); // to the block's end exactly
  EXPECT_EQ(GetSize(w), 100);

  // Growing within the block's room stays in place and shared; past it moves to a private block.
  Map(v, s, 0, 20);
  SetSize(v, 10);
  EXPECT_EQ(GetPtr(v), GetPtr(s));
  EXPECT_FALSE(IsReplaced(v));
  SetSize(v, 50);
  EXPECT_EQ(GetPtr(v), GetPtr(s));
  EXPECT_TRUE(IsShared(v));
  EXPECT_FALSE(IsReplaced(v));
  Destroy(w);
  SetSize(v, 150);
  EXPECT_TRUE(IsReplaced(v));
  EXPECT_NE(GetPtr(v), GetPtr(s));
  EXPECT_EQ(std::memcmp(GetPtr(v), GetPtr(s), 50), 0);
  EXPECT_EQ(RefCount(v), 1);
  EXPECT_EQ(RefCount(s), 1);

  Mem* copy = Create3(s);
  EXPECT_NE(GetPtr(copy), GetPtr(s));
  EXPECT_EQ(std::memcmp(GetPtr(copy), GetPtr(s), 100), 0);
  EXPECT_TRUE(IsReplaced(copy));
  EXPECT_EQ(RefCount(copy), 1);
  GetPtr(copy)[0] = 99;
  EXPECT_EQ(GetPtr(s)[0], 0);
  Mem* emptyCopy = Create3(empty);
  EXPECT_EQ(GetPtr(emptyCopy), nullptr);
  EXPECT_FALSE(IsReplaced(emptyCopy));
  SetSize(empty, 8);
  EXPECT_TRUE(IsReplaced(empty));
  EXPECT_EQ(GetSize(empty), 8);

  unsigned char* assigned = Assign(emptyCopy, s);
  EXPECT_EQ(assigned, GetPtr(s));
  Destroy(s); // the other handle keeps the block
  EXPECT_EQ(RefCount(emptyCopy), 1);
  EXPECT_EQ(GetPtr(emptyCopy)[1], 1);
  Destroy(nullptr);
  for (Mem* m : {empty, zero, v, copy, emptyCopy})
    Destroy(m);
}

TEST_F(Lib1xHost, RefusalsArriveAsRecordsWithTheReportAndLeaveTheHandle) {
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  Mem* s = Create2(100);
  Mem* v = Create1();
  Map(v, s, 10, 20);
  Mem* none = Create1();
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* line;
  };
  const Case cases[] = {
      {"past the block", [&] { Map(v, s, 50, 51); }, "  Line : 378\n"},
      {"negative offset", [&] { Map(v, s, -1, 5); }, "  Line : 378\n"},
      {"negative size", [&] { Map(v, s, 0, -5); }, "  Line : 378\n"},
      {"offset overflowing", [&] { Map(v, v, 0x7FFFFFFF, 1); }, "  Line : 378\n"},
      {"source without block", [&] { Map(v, none, 0, 0); }, "  Line : 375\n"},
      {"assign from an empty source", [&] { Assign(v, none); }, "  Line : 375\n"},
      {"negative new size", [&] { SetSize(v, -1); }, "  Line : 378\n"},
  };
  for (const Case& c : cases) {
    uint32_t code = 0;
    const std::string text = Raised(c.call, &code);
    EXPECT_EQ(code, 0xEF000001u) << c.what;
    EXPECT_EQ(text.rfind("Location:\n\tSOURCE LOCATION:\n", 0), 0u) << c.what << text;
    EXPECT_NE(text.find("  File : KWMem_Impl\n"), std::string::npos) << c.what;
    EXPECT_NE(text.find(c.line), std::string::npos) << c.what << text;
    EXPECT_EQ(GetPtr(v), GetPtr(s) + 10) << c.what; // unchanged
    EXPECT_EQ(GetSize(v), 20) << c.what;
  }
  uint32_t code = 0;
  EXPECT_NE(Raised([&] { Create2(-4); }, &code), "");
  EXPECT_EQ(code, 0xEF000001u);
  for (int size : {-1, 0x7FFFFFFF}) {
    code = 0;
    void* p = nullptr;
    const std::string text = Raised([&] { p = Malloc(size); }, &code);
    if (size < 0 || text != "") {
      EXPECT_EQ(code, 0xEF000001u) << size;
      EXPECT_EQ(p, nullptr);
    }
    Free(p);
  }
  void* block = Malloc(0); // never null
  EXPECT_NE(block, nullptr);
  Free(block);
  Free(nullptr);
  for (Mem* m : {s, v, none})
    Destroy(m);
}

} // namespace
