// A C++ host of KWLib_SSE_R: it loads the library, binds the virtual alarm manager and memory-block
// exports by their decorated names, and writes and reads trees with its own code.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "legacy/lib1x/export/Lib1xHost_test.h"
#include "legacy/lib1x/tracker/HostTree_test.h"

namespace {

struct VAM;
struct Mem;

struct Lib1xVirtualAlarmManagerHost : ::testing::Test {
  lib1xhost::Library lib;
  VAM* (*Create)(int, int) = lib.Bind<VAM* (*)(int, int)>("_ZN20CVirtualAlarmManager25CreateVirtualAlarmManagerEii");
  void (*Destroy)(VAM*) = lib.Bind<void (*)(VAM*)>("_ZN20CVirtualAlarmManager26DestroyVirtualAlarmManagerEPS_");
  void (*AddFrame)(VAM*, Mem*, int) = lib.Bind<void (*)(VAM*, Mem*, int)>("_ZN20CVirtualAlarmManager8AddFrameEPS_PN5NBase6CKWMemEi");
  void (*AddTrackerInfo)(VAM*, Mem*, int) =
      lib.Bind<void (*)(VAM*, Mem*, int)>("_ZN20CVirtualAlarmManager14AddTrackerInfoEPS_PN5NBase6CKWMemEi");
  void (*DetectAlarm)(VAM*, Mem*, Mem*) =
      lib.Bind<void (*)(VAM*, Mem*, Mem*)>("_ZN20CVirtualAlarmManager11DetectAlarmEPS_PN5NBase6CKWMemES3_");
  void (*Synchronize)(VAM*, Mem*, Mem*) =
      lib.Bind<void (*)(VAM*, Mem*, Mem*)>("_ZN20CVirtualAlarmManager20SynchronizeDetectorsEPS_PN5NBase6CKWMemES3_");
  void (*GetDetectors)(VAM*, Mem*) = lib.Bind<void (*)(VAM*, Mem*)>("_ZN20CVirtualAlarmManager12GetDetectorsEPS_PN5NBase6CKWMemE");
  int (*UsedBlockCount)() = lib.Bind<int (*)()>("_ZN9NCompress13NKWVideoCodec17GetUsedBlockCountEv");
  Mem* (*MemCreate)(int) = lib.Bind<Mem* (*)(int)>("_ZN5NBase6CKWMem12Create2_HostEi");
  void (*MemDestroy)(Mem*) = lib.Bind<void (*)(Mem*)>("_ZN5NBase6CKWMem12Destroy_HostEPS0_");
  uint8_t* (*MemPtr)(Mem*) = lib.Bind<uint8_t* (*)(Mem*)>("_ZN5NBase6CKWMem11GetPtr_HostEPS0_");
  int (*MemSize)(const Mem*) = lib.Bind<int (*)(const Mem*)>("_ZN5NBase6CKWMem12GetSize_HostEPKS0_");
  void (*FreeHost)(void*) = lib.Bind<void (*)(void*)>("_Z9Free_HostPv");

  Mem* Block(const std::string& bytes) {
    Mem* m = MemCreate(static_cast<int>(bytes.size()));
    std::memcpy(MemPtr(m), bytes.data(), bytes.size());
    return m;
  }
  std::string Bytes(Mem* m) { return std::string(reinterpret_cast<char*>(MemPtr(m)), static_cast<size_t>(MemSize(m))); }
};

TEST_F(Lib1xVirtualAlarmManagerHost, CreatesRefusesAndRaisesAsAHostSeesIt) {
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  VAM* manager = Create(704, 576);
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(UsedBlockCount(), 1);

  uint8_t g[3][16];
  for (int i = 0; i < 3; ++i)
    std::memset(g[i], 0x10 + i, 16);
  hosttree::TWriter traffic, noVersion, unknown, list, request;
  traffic.S("Class", "AlarmDetectorTraffic").G("DetectorID", g[0]).I("Version", 65536);
  noVersion.S("Class", "AlarmDetectorMotion").G("DetectorID", g[1]);
  unknown.S("Class", "AlarmDetectorTeleport").G("DetectorID", g[2]).I("Version", 65536);
  list.T("", traffic).T("", noVersion).T("", unknown);
  request.T("CreateList", list);
  Mem* in = Block(request.Form());
  Mem* reply = MemCreate(0);
  Synchronize(manager, in, reply);
  const auto top = hosttree::ReadList(Bytes(reply));
  const hosttree::TItem* failed = hosttree::Find(top, "CreateFailed");
  ASSERT_NE(failed, nullptr);
  const auto items = hosttree::ReadList(failed->payload);
  ASSERT_EQ(items.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const auto fields = hosttree::ReadList(items[static_cast<size_t>(i)].payload);
    const hosttree::TItem* description = hosttree::Find(fields, "Description");
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(description->type, 'S');
    EXPECT_EQ(description->payload, "Error in CMD_CreateDetector! Invalid detector class/version or camera type. (T/B/E)");
    const hosttree::TItem* id = hosttree::Find(fields, "DetectorID");
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->payload, std::string(reinterpret_cast<const char*>(g[i]), 16));
  }

  // No detectors: both trees empty (the end mark alone).
  Mem* reports = MemCreate(0);
  Mem* events = MemCreate(0);
  DetectAlarm(manager, reports, events);
  EXPECT_EQ(Bytes(reports), std::string(1, '\0'));
  EXPECT_EQ(Bytes(events), std::string(1, '\0'));

  // A frame block of serial version 2: the library's own exception, the image reader's report.
  std::string frame(32, '\0');
  frame[0] = 2;
  Mem* frameBlock = Block(frame);
  const std::string raised = lib1xhost::RaisedByLibrary(FreeHost, [&] { AddFrame(manager, frameBlock, 40); });
  EXPECT_NE(raised.find("KWImage_Impl"), std::string::npos) << raised;
  // A null manager and an unparsable request.
  EXPECT_FALSE(lib1xhost::RaisedByLibrary(FreeHost, [&] { GetDetectors(nullptr, reply); }).empty());
  Mem* garbage = Block(std::string("\x40\x09Truncated", 11));
  EXPECT_FALSE(lib1xhost::RaisedByLibrary(FreeHost, [&] { AddTrackerInfo(manager, garbage, 1); }).empty());

  for (Mem* m : {in, reply, reports, events, frameBlock, garbage})
    MemDestroy(m);
  Destroy(manager);
  Destroy(nullptr);
}

} // namespace
