// A host as an outside program is one: it loads libKWLib-2.so, binds the exports by their C++
// names and takes every refusal as the raised record, freeing its text with D_Free.
#include <gtest/gtest.h>

#include <cfenv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <regex>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <xmmintrin.h>

#include "legacy/lib2x/api/Lib2xHost_test.h"
#include "legacy/lib2x/base/RefData.h"
#include "legacy/lib2x/base/TokenContainer.h"
#include "platform/HostException.h"

// This program loads libraries that keep thread-local data. The leak checker of our compiler finds
// a loaded library's thread-local block by a guess from its address, which at some layouts of the
// process reads a wrong block and crashes the checker at exit (the result then hangs on the
// checkout's path); those blocks hold nothing the checker needs to see.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }

namespace {

struct Mem; // the host sees handles only

class Lib2xHost : public ::testing::Test {
protected:
  lib2xhost::Library lib;
  void* (*Malloc)(int) = lib.Bind<void* (*)(int)>("_ZN3ynq8D_MallocEi");
  void (*Free)(void*) = lib.Bind<void (*)(void*)>("_ZN3ynq6D_FreeEPv");
  int (*UsedCount)() = lib.Bind<int (*)()>("_ZN3ynq17GetUsedBlockCountEv");
  int (*UsedSize)() = lib.Bind<int (*)()>("_ZN3ynq16GetUsedBlockSizeEv");
  Mem* (*Create1)() = lib.Bind<Mem* (*)()>("_ZN3ynq15D_KWMEM_Create1Ev");
  Mem* (*Create2)(int) = lib.Bind<Mem* (*)(int)>("_ZN3ynq15D_KWMEM_Create2Ei");
  Mem* (*Create3)(Mem*) = lib.Bind<Mem* (*)(Mem*)>("_ZN3ynq15D_KWMEM_Create3EPNS_6CKWMemE");
  void (*Destroy)(Mem*) = lib.Bind<void (*)(Mem*)>("_ZN3ynq15D_KWMEM_DestroyEPNS_6CKWMemE");
  unsigned char* (*GetPtr)(Mem*) = lib.Bind<unsigned char* (*)(Mem*)>("_ZN3ynq14D_KWMEM_GetPtrEPNS_6CKWMemE");
  int (*GetSize)(Mem*) = lib.Bind<int (*)(Mem*)>("_ZN3ynq15D_KWMEM_GetSizeEPNS_6CKWMemE");
  void (*SetSize)(Mem*, int) = lib.Bind<void (*)(Mem*, int)>("_ZN3ynq15D_KWMEM_SetSizeEPNS_6CKWMemEi");
  bool (*IsReplaced)(Mem*) = lib.Bind<bool (*)(Mem*)>("_ZN3ynq18D_KWMEM_IsReplacedEPNS_6CKWMemE");
  int (*RefCount)(Mem*) = lib.Bind<int (*)(Mem*)>("_ZN3ynq19D_KWMEM_GetRefCountEPNS_6CKWMemE");
  bool (*IsShared)(Mem*) = lib.Bind<bool (*)(Mem*)>("_ZN3ynq16D_KWMEM_IsSharedEPNS_6CKWMemE");
  void (*Map)(Mem*, Mem*, int, int) = lib.Bind<void (*)(Mem*, Mem*, int, int)>("_ZN3ynq11D_KWMEM_MapEPNS_6CKWMemES1_ii");
  unsigned char* (*Assign)(Mem*, Mem*) = lib.Bind<unsigned char* (*)(Mem*, Mem*)>("_ZN3ynq14D_KWMEM_AssignEPNS_6CKWMemES1_");
  bool (*LoadFromFile)(Mem*, const char*) =
      lib.Bind<bool (*)(Mem*, const char*)>("_ZN3ynq20D_KWMEM_LoadFromFileEPNS_6CKWMemEPKc");
  void (*RefDataToKWMem)(Mem*, ynq::CRefData*) =
      lib.Bind<void (*)(Mem*, ynq::CRefData*)>("_ZN3ynq16D_RefDataToKWMemEPNS_6CKWMemEPNS_8CRefDataE");

  template <class F>
  std::string Raised(F&& call) {
    return lib.Raised(call);
  }
  static bool Is(const std::string& text, const char* source, const char* message) {
    return lib2xhost::Is(text, message) && text.find(std::string("[") + source + ":") != std::string::npos;
  }
};

TEST_F(Lib2xHost, BlocksAreMadeMappedResizedSharedAndFreed) {
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  Mem* empty = Create1();
  EXPECT_EQ(GetPtr(empty), nullptr);
  EXPECT_EQ(GetSize(empty), 0);
  EXPECT_EQ(RefCount(empty), 1);
  EXPECT_FALSE(IsShared(empty));
  EXPECT_FALSE(IsReplaced(empty));

  Mem* source = Create2(100);
  for (int i = 0; i < 100; ++i)
    GetPtr(source)[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(GetSize(source), 100);
  EXPECT_EQ(RefCount(source), 1);
  Mem* copy = Create3(source);
  EXPECT_EQ(RefCount(source), 2);
  EXPECT_EQ(RefCount(copy), 2);
  EXPECT_TRUE(IsShared(copy));
  EXPECT_EQ(GetPtr(copy), GetPtr(source));

  Mem* view = Create1();
  Map(view, source, 90, 10);
  EXPECT_EQ(GetPtr(view)[0], 90);
  // Offsets count from the source's view: a view at 20 mapped with 10 lies at 30 of the buffer.
  Mem* at20 = Create1();
  Map(at20, source, 20, 50);
  Map(view, at20, 10, 5);
  EXPECT_EQ(GetPtr(view), GetPtr(source) + 30);
  EXPECT_EQ(GetSize(view), 5);
  EXPECT_EQ(RefCount(source), 4);

  // Smaller keeps the buffer; past its room moves to a new buffer with the old bytes.
  SetSize(view, 3);
  EXPECT_FALSE(IsReplaced(view));
  EXPECT_EQ(GetPtr(view), GetPtr(source) + 30);
  SetSize(view, 200);
  EXPECT_TRUE(IsReplaced(view));
  EXPECT_EQ(GetSize(view), 200);
  EXPECT_EQ(GetPtr(view)[2], 32);
  EXPECT_EQ(RefCount(view), 1);
  EXPECT_EQ(RefCount(source), 3);

  EXPECT_EQ(Assign(view, source), GetPtr(source));
  EXPECT_EQ(GetSize(view), 100);
  EXPECT_EQ(Assign(view, empty), nullptr);
  EXPECT_EQ(GetSize(view), 0);
  EXPECT_EQ(RefCount(view), 1);

  for (Mem* m : {view, at20, copy, empty})
    Destroy(m);
  EXPECT_EQ(RefCount(source), 1);
  Destroy(source);
  Destroy(nullptr);
  Free(nullptr);
  void* p = Malloc(0);
  EXPECT_NE(p, nullptr);
  Free(p);
  EXPECT_EQ(UsedCount(), 0);
  EXPECT_EQ(UsedSize(), 0);
  Dl_info count{}, size{};
  ASSERT_TRUE(dladdr(reinterpret_cast<void*>(UsedCount), &count) && dladdr(reinterpret_cast<void*>(UsedSize), &size));
  EXPECT_EQ(count.dli_saddr, size.dli_saddr); // one function
}

TEST_F(Lib2xHost, RefusalsArriveAsTheRaisedRecordWithTheirTexts) {
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  Mem* source = Create2(100);
  Mem* view = Create1();
  EXPECT_EQ(Raised([&] { Map(view, source, 90, 10); }), "");
  struct Case {
    int offset, size;
  } bad[] = {{91, 10}, {-1, 1}, {0, -1}, {0x7FFFFFFF, 1}};
  for (const Case& c : bad) {
    const std::string text = Raised([&] { Map(view, source, c.offset, c.size); });
    EXPECT_TRUE(Is(text, "kwmem", "Invalid range")) << text << " for " << c.offset << "," << c.size;
    EXPECT_EQ(GetPtr(view), GetPtr(source) + 90); // unchanged
  }
  EXPECT_TRUE(Is(Raised([&] { SetSize(view, -1); }), "kwmem", "Invalid range"));
  EXPECT_TRUE(Is(Raised([&] { Create2(-1); }), "kwmem", "Invalid range"));
  EXPECT_TRUE(Is(Raised([&] { Malloc(-1); }), "exports", "Using null-pointer"));

  // Block files: a missing one, one shorter than its total, and a good one.
  const std::string path = testing::TempDir() + "lib2x_host_block_" + std::to_string(getpid());
  EXPECT_NE(Raised([&] { LoadFromFile(view, path.c_str()); }), "");
  std::vector<unsigned char> file(24, 0);
  file[4] = 24;
  for (int i = 16; i < 24; ++i)
    file[static_cast<size_t>(i)] = static_cast<unsigned char>(i);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(file.data(), 1, 20, f); // 4 bytes short
  std::fclose(f);
  EXPECT_TRUE(Is(Raised([&] { LoadFromFile(view, path.c_str()); }), "kwmem", "Invalid range"));
  f = std::fopen(path.c_str(), "wb");
  std::fwrite(file.data(), 1, 24, f);
  std::fclose(f);
  bool loaded = false;
  EXPECT_EQ(Raised([&] { loaded = LoadFromFile(view, path.c_str()); }), "");
  EXPECT_TRUE(loaded);
  ASSERT_EQ(GetSize(view), 8);
  EXPECT_EQ(GetPtr(view)[0], 16);
  std::remove(path.c_str());
  Destroy(view);
  Destroy(source);
}

TEST_F(Lib2xHost, TreesGoIntoBlocksAsTheirStream) {
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  Mem* block = Create2(4);
  Mem* other = Create3(block);
  ynq::CRefData tree;
  RefDataToKWMem(block, &tree);
  ASSERT_EQ(GetSize(block), 1);
  EXPECT_EQ(GetPtr(block)[0], 0);
  EXPECT_EQ(RefCount(other), 1); // the old buffer keeps only its other view
  tree->AddInt(ynq::CTokenContainer::Instance().FindOrAddToken("Width"), 640);
  RefDataToKWMem(block, &tree);
  const std::vector<unsigned char> expected{0x49, 0x05, 'W', 'i', 'd', 't', 'h', 0x04, 0, 0, 0, 0x80, 0x02, 0, 0, 0};
  ASSERT_EQ(GetSize(block), 16);
  EXPECT_EQ(std::vector<unsigned char>(GetPtr(block), GetPtr(block) + 16), expected);
  Destroy(block);
  Destroy(other);
}

// The control words of the x87 unit and of SSE, and the rounding mode.
struct FloatState {
  unsigned short x87;
  unsigned mxcsr;
  int round;
  static FloatState Now() {
    FloatState s{};
    __asm__ volatile("fnstcw %0" : "=m"(s.x87));
    s.mxcsr = _mm_getcsr() & ~0x3Fu; // without the sticky flags
    s.round = std::fegetround();
    return s;
  }
  bool operator==(const FloatState& o) const { return x87 == o.x87 && mxcsr == o.mxcsr && round == o.round; }
};

TEST_F(Lib2xHost, TheHostsFloatingPointStateIsNeverChanged) {
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  std::fenv_t saved;
  std::fegetenv(&saved);
  std::fesetround(FE_TOWARDZERO);
  _mm_setcsr((_mm_getcsr() & ~0x1F80u) | 0x0D00u); // some exceptions unmasked... none raised here
  const FloatState before = FloatState::Now();
  Mem* block = Create2(10);
  Mem* view = Create1();
  Map(view, block, 0, 10);
  SetSize(view, 50);
  Raised([&] { Map(view, block, 5, 10); });
  Raised([&] { Malloc(-1); });
  Destroy(view);
  Destroy(block);
  const FloatState after = FloatState::Now();
  std::fesetenv(&saved);
  EXPECT_TRUE(before == after) << std::hex << before.x87 << "/" << after.x87 << " " << before.mxcsr << "/" << after.mxcsr;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A heap that refuses: blocks and D_Malloc raise "Using null-pointer" and no block claims bytes.
// Run in a child process of this program whose heap is made small (the sanitizers' allocation cap,
// or an address-space limit without them).
TEST_F(Lib2xHost, ARefusedAllocationRaisesAndNoBlockClaimsBytes) {
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  if (!std::getenv("KW_LIB2X_SMALL_HEAP")) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    const char* tsan = std::getenv("TSAN_OPTIONS");
    const std::string command = std::string("KW_LIB2X_SMALL_HEAP=1 ASAN_OPTIONS='") + (asan ? asan : "") +
                                ":allocator_may_return_null=1:max_allocation_size_mb=256' TSAN_OPTIONS='" + (tsan ? tsan : "") +
                                ":allocator_may_return_null=1:max_allocation_size_mb=256' /proc/" + std::to_string(getpid()) +
                                "/exe --gtest_filter=Lib2xHost.ARefusedAllocationRaisesAndNoBlockClaimsBytes > /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return;
  }
  if (!kSanitized) {
    const rlimit limit{rlim_t{1} << 30, rlim_t{1} << 30};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
  }
  Mem* block = nullptr;
  EXPECT_TRUE(Is(Raised([&] { block = Create2(0x7FFFFFF0); }), "kwmem", "Using null-pointer"));
  EXPECT_EQ(block, nullptr);
  Mem* grown = Create2(16);
  EXPECT_TRUE(Is(Raised([&] { SetSize(grown, 0x7FFFFFF0); }), "kwmem", "Using null-pointer"));
  EXPECT_EQ(GetSize(grown), 16); // unchanged
  EXPECT_NE(GetPtr(grown), nullptr);
  EXPECT_TRUE(Is(Raised([&] { Malloc(0x7FFFFFF0); }), "exports", "Using null-pointer"));
  Destroy(grown);
}

#ifdef KWLIB_PATH
// The current library and the 2.x one in one process: each export binds to its own library's
// code, and the two block models keep their own rules (the current one maps from the buffer's
// start, the 2.x one from the source view's start).
TEST_F(Lib2xHost, TheCurrentLibraryBesideItRunsItsOwnCode) {
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  void* current = dlopen(KWLIB_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(current, nullptr) << dlerror();
  auto create2 = reinterpret_cast<Mem* (*)(int)>(dlsym(current, "kwlib_kwmem_create2"));
  auto create1 = reinterpret_cast<Mem* (*)()>(dlsym(current, "kwlib_kwmem_create1"));
  auto map = reinterpret_cast<void (*)(Mem*, const Mem*, int, int)>(dlsym(current, "kwlib_kwmem_map"));
  auto getPtr = reinterpret_cast<unsigned char* (*)(Mem*)>(dlsym(current, "kwlib_kwmem_getPtr"));
  auto destroy = reinterpret_cast<void (*)(Mem*)>(dlsym(current, "kwlib_kwmem_destroy"));
  ASSERT_TRUE(create2 && create1 && map && getPtr && destroy);
  EXPECT_EQ(dlsym(current, "_ZN3ynq11D_KWMEM_MapEPNS_6CKWMemES1_ii"), nullptr);
  EXPECT_EQ(dlsym(lib.handle, "kwlib_kwmem_map"), nullptr);
  Dl_info ours{}, theirs{};
  ASSERT_TRUE(dladdr(reinterpret_cast<void*>(Map), &ours) && dladdr(reinterpret_cast<void*>(map), &theirs));
  EXPECT_NE(std::string(ours.dli_fname), std::string(theirs.dli_fname));

  Mem* block = create2(100);
  Mem* at20 = create1();
  Mem* view = create1();
  map(at20, block, 20, 50);
  map(view, at20, 10, 5);
  EXPECT_EQ(getPtr(view), getPtr(block) + 10);
  for (Mem* m : {view, at20, block})
    destroy(m);

  block = Create2(100);
  at20 = Create1();
  view = Create1();
  Map(at20, block, 20, 50);
  Map(view, at20, 10, 5);
  EXPECT_EQ(GetPtr(view), GetPtr(block) + 30);
  for (Mem* m : {view, at20, block})
    Destroy(m);
}
#endif

#ifdef KW_LIB2X_LOAD_HOST
// Each load runs the start-up, which rotates the log file once; each unload the tear-down.
TEST(Lib2xLoad, LoadUnloadLoadRotatesTheLogOncePerLoad) {
  const std::string dir = testing::TempDir() + "lib2x_load_" + std::to_string(getpid());
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const std::string log = dir + "/kwlib.log";
  auto exists = [](const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
  };
  for (int cycles : {1, 2}) {
    const std::string command = "YNQ_LOG_FILE_PATH=" + log +
                                " YNQ_LOG_FILE_ROTATE_NR=5 YNQ_LOG_FILE_MAX_SIZE=100000 " KW_LIB2X_LOAD_HOST " " KWLIB_2X_PATH
                                " " + std::to_string(cycles);
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }
  // Three loads: the log of each run, the oldest rotated twice.
  EXPECT_TRUE(exists(log));
  EXPECT_TRUE(exists(log + ".1"));
  EXPECT_TRUE(exists(log + ".2"));
  EXPECT_FALSE(exists(log + ".3"));
  for (const char* suffix : {"", ".1", ".2"})
    std::remove((log + suffix).c_str());
  rmdir(dir.c_str());
}
#endif

} // namespace
