// A C++ host of KWLib_SSE_R: it loads the library, binds the virtual alarm manager and memory-block
// exports by their decorated names, and writes and reads trees with its own code.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "legacy/lib1x/api/Lib1xHost_test.h"
#include "legacy/lib1x/tracker/HostTree_test.h"

namespace {

// Both types stay incomplete on purpose: the host keeps the library's objects by pointer alone and
// hands them back to the bound functions, so no class layout of the library enters this code.
struct VAM;
struct Mem;

// Members are initialised in declaration order, so lib must stay first: every pointer below gets
// its value by calling Bind on it. The tests check lib.handle before they call through a pointer.
struct Lib1xVirtualAlarmManagerHost : ::testing::Test {
  lib1xhost::Library lib;
  // A decorated name holds the length-prefixed class and method names and then the parameter
  // types, here "ii" for two ints. It doesn't hold the return type, so the cast is the one place
  // that states it and must be kept in step by hand. The exports are static members, which is why
  // a plain function pointer without an object fits.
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

  // Copies the bytes into a block that the library itself allocates. The caller owns the result
  // and gives it back through MemDestroy, not through delete.
  Mem* Block(const std::string& bytes) {
    Mem* m = MemCreate(static_cast<int>(bytes.size()));
    std::memcpy(MemPtr(m), bytes.data(), bytes.size());
    return m;
  }
  // The length comes from the block, so zero bytes inside a tree survive, and the copy stays
  // usable after the block is destroyed.
  std::string Bytes(Mem* m) { return std::string(reinterpret_cast<char*>(MemPtr(m)), static_cast<size_t>(MemSize(m))); }
};

TEST_F(Lib1xVirtualAlarmManagerHost, CreatesRefusesAndRaisesAsAHostSeesIt) {
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  VAM* manager = Create(704, 576);
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(UsedBlockCount(), 1);

  // Each id is one byte repeated, 0x10, 0x11 and 0x12, so the loop below can tell which request
  // item a failure entry belongs to.
  uint8_t g[3][16];
  for (int i = 0; i < 3; ++i)
    std::memset(g[i], 0x10 + i, 16);
  // Three items that are each refused: a known name with a version, an item without a version and
  // an unknown name. The first carries the same version value that the tripwire test uses with
  // success, so its refusal is due to the class.
  hosttree::TWriter traffic, noVersion, unknown, list, request;
  traffic.S("Class", "AlarmDetectorTraffic").G("DetectorID", g[0]).I("Version", 65536);
  noVersion.S("Class", "AlarmDetectorMotion").G("DetectorID", g[1]);
  unknown.S("Class", "AlarmDetectorTeleport").G("DetectorID", g[2]).I("Version", 65536);
  list.T("", traffic).T("", noVersion).T("", unknown);
  request.T("CreateList", list);
  Mem* in = Block(request.Form());
  Mem* reply = MemCreate(0);
  Synchronize(manager, in, reply);
  // Entry i is compared with id i, so the check also pins that the failure list keeps the order of
  // the create list.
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
  // The version is a little-endian word at the start of the header, so this byte alone makes it 2.
  // The frames that the other tests get accepted carry 1 there.
  frame[0] = 2;
  Mem* frameBlock = Block(frame);
  const std::string raised = lib1xhost::RaisedByLibrary(FreeHost, [&] { AddFrame(manager, frameBlock, 40); });
  EXPECT_NE(raised.find("KWImage_Impl"), std::string::npos) << raised;
  // A null manager and an unparsable request.
  EXPECT_FALSE(lib1xhost::RaisedByLibrary(FreeHost, [&] { GetDetectors(nullptr, reply); }).empty());
  // The explicit length 11 is two leading bytes plus the nine letters, without the terminating
  // zero. The data ends there, so the tree is cut off.
  Mem* garbage = Block(std::string("\x40\x09Truncated", 11));
  EXPECT_FALSE(lib1xhost::RaisedByLibrary(FreeHost, [&] { AddTrackerInfo(manager, garbage, 1); }).empty());

  for (Mem* m : {in, reply, reports, events, frameBlock, garbage})
    MemDestroy(m);
  Destroy(manager);
  // Destroy differs from the other exports in accepting a null manager, so a host may call it
  // without a check.
  Destroy(nullptr);
}

// A host's own YUV frame in the 1.x image serial form (32-byte header, rows of 4-byte samples):
// a dim background with each figure's box drawn bright.
std::string YuvFrame(int w, int h, const std::vector<std::array<int, 4>>& boxes) {
  // The cast comes before the products so that they are computed in size_t. For 176x144 the form
  // has 32 + 101376 = 101408 bytes. Starting from zeros also settles the header words at 12 and 28
  // and the fourth byte of each sample, which are not written below.
  std::string form(32 + static_cast<size_t>(w) * h * 4, '\0');
  // Writes byte by byte, lowest first, so the form doesn't depend on the byte order of the
  // machine: 101408 is 0x00018C20 and is stored as 20 8C 01 00.
  auto word = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      form[at + i] = static_cast<char>(v >> (8 * i));
  };
  word(0, 1);
  // The length word covers the whole form, header included.
  word(4, static_cast<uint32_t>(form.size()));
  word(8, 32);
  word(16, 3);
  word(20, static_cast<uint32_t>(w));
  word(24, static_cast<uint32_t>(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Rows follow each other without padding. With w = 176, the sample at x = 2, y = 1 starts at
      // 32 + (176 + 2) * 4 = 744.
      char* p = &form[32 + (static_cast<size_t>(y) * w + x) * 4];
      // The background has a brightness of 50 and both colour parts at 128, which is neutral, so a
      // box differs from it in brightness alone.
      p[0] = 50;
      p[1] = p[2] = static_cast<char>(128);
      // A box is left, top, right, bottom, with right and bottom exclusive. A box reaching outside
      // the image is cut at the edge, because only existing samples are visited.
      for (const auto& b : boxes)
        if (x >= b[0] && x < b[2] && y >= b[1] && y < b[3])
          p[0] = static_cast<char>(210);
    }
  return form;
}

TEST_F(Lib1xVirtualAlarmManagerHost, TripwireSignalsAFigureCrossingAsAHostSeesIt) {
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  constexpr int kW = 176, kH = 144;
  VAM* manager = Create(kW, kH);
  ASSERT_NE(manager, nullptr);
  uint8_t g[16];
  std::memset(g, 0x42, 16);
  hosttree::TWriter create, createList, createRequest;
  create.S("Class", "AlarmDetectorTripwire").G("DetectorID", g).I("Version", 65536);
  createList.T("", create);
  createRequest.T("CreateList", createList);
  // The line is horizontal and runs across the full width in virtual coordinates, so a figure
  // moving vertically can't pass beside its ends.
  hosttree::TWriter a, b, coords, config, parameters, set, setList, setRequest;
  a.I("X", 0).I("Y", 8000);
  b.I("X", 16383).I("Y", 8000);
  coords.T("", a).T("", b);
  config.I("Num_coords", 2).T("Coords", coords);
  parameters.T("Config", config);
  set.G("DetectorID", g).T("Parameters", parameters);
  setList.T("", set);
  setRequest.T("SetList", setList);
  // The creation goes first, as the configuration finds its detector by the id given there. Both
  // replies must be the end mark alone.
  for (const hosttree::TWriter* request : {&createRequest, &setRequest}) {
    Mem* in = Block(request->Form());
    Mem* reply = MemCreate(0);
    Synchronize(manager, in, reply);
    EXPECT_EQ(Bytes(reply), std::string(1, '\0')) << "no failure list";
    MemDestroy(in);
    MemDestroy(reply);
  }

  // Figure 7 walks down across the line y = 8000, back up, then along beside it; 40 ms steps.
  std::vector<int> ys;
  // The values are box centres. Going down gives 28 steps from 1000 to 11800 and passes the line
  // between 7800 and 8200; going up gives 28 steps from 12000 to 1200, one of which stands exactly
  // on 8000.
  for (int y = 1000; y <= 12000; y += 400)
    ys.push_back(y);
  for (int y = 12000; y >= 1000; y -= 400)
    ys.push_back(y);
  const size_t crossingSteps = ys.size();
  // At 6000 the box reaches down to 6800, so in these 20 steps the whole figure stays clear of the
  // line.
  for (int k = 0; k < 20; ++k)
    ys.push_back(k % 2 ? 5000 : 6000);
  // The 76 steps of 40 ms run from 5040 to 8040 ms. That is shorter than the 5000 ms restore
  // delay, so no restore may turn up in otherEvents.
  int time = 5000, signals = 0, otherEvents = 0, signalsWhileCrossing = 0;
  for (size_t k = 0; k < ys.size(); ++k) {
    time += 40;
    const int x1 = 7600, x2 = 8400, y1 = ys[k] - 800, y2 = ys[k] + 800; // virtual
    hosttree::TWriter box, figure, figures, info, data, root;
    box.I("X1", x1).I("X2", x2).I("Y1", y1).I("Y2", y2);
    // The id stays 7 in every frame, which makes the boxes one moving figure and not a new one
    // each time.
    figure.Q("ID", 7).B("Tracked", true).S("Type", "Human").T("BoundingBox", box);
    figures.T("", figure);
    info.T("Figures", figures);
    data.T("TrackInfo", info);
    root.T("Data", data);
    Mem* tracker = Block(root.Form());
    // Tracker data and frame carry the same time and both go in before DetectAlarm, which takes no
    // time of its own.
    AddTrackerInfo(manager, tracker, time);
    auto px = [](int v) { return (kW * v + 8192) / 16384; };
    Mem* frame = Block(YuvFrame(kW, kH, {{px(x1), px(y1), px(x2), px(y2)}}));
    AddFrame(manager, frame, time);
    Mem* reports = MemCreate(0);
    Mem* events = MemCreate(0);
    DetectAlarm(manager, reports, events);
    for (const hosttree::TItem& event : hosttree::ReadList(Bytes(events))) {
      const auto datagram = hosttree::ReadList(hosttree::Find(hosttree::ReadList(event.payload), "Datagram")->payload);
      const auto fields = hosttree::ReadList(hosttree::Find(datagram, "Data")->payload);
      const hosttree::TItem* code = hosttree::Find(fields, "EventCode");
      ASSERT_NE(code, nullptr);
      const int value = static_cast<uint8_t>(code->payload[0]);
      if (value == 3) {
        ++signals;
        // The comparison adds 0 or 1. Counting apart the signals of the first 56 steps shows when
        // they came, not just how many there were.
        signalsWhileCrossing += k < crossingSteps;
      } else if (value != 0 && value != 1) {
        ++otherEvents; // the configuration's started and completed events come with the first frame
      }
    }
    // The last step of the way up, when both crossings are done. The report block is new in this
    // frame, yet must show one crossing each way, so the counts are totals kept by the detector
    // and not those of the current frame.
    if (k == crossingSteps - 1) {
      const auto top = hosttree::ReadList(Bytes(reports));
      ASSERT_EQ(top.size(), 1u);
      const auto item = hosttree::ReadList(top[0].payload);
      const auto report = hosttree::ReadList(hosttree::Find(item, "Data")->payload);
      const auto crossings = hosttree::ReadList(hosttree::Find(report, "Crossings")->payload);
      EXPECT_EQ(static_cast<uint8_t>(hosttree::Find(crossings, "LTR")->payload[0]), 1);
      EXPECT_EQ(static_cast<uint8_t>(hosttree::Find(crossings, "RTL")->payload[0]), 1);
    }
    for (Mem* m : {tracker, frame, reports, events})
      MemDestroy(m);
  }
  // Two in total and two while crossing together mean that moving beside the line raised none.
  EXPECT_EQ(signals, 2);
  EXPECT_EQ(signalsWhileCrossing, 2);
  EXPECT_EQ(otherEvents, 0) << "beside the line: no further event (the restore comes after 5000 ms)";
  Destroy(manager);
}

// The image detectors are creatable classes of the library itself: a cover detector made, set and
// fed 704x576 YUV frames in the image serial form the host writes, signalling once the view turns
// flat grey.
TEST_F(Lib1xVirtualAlarmManagerHost, CoverDetectorOfTheLibrarySignalsOnAFlatView) {
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  VAM* manager = Create(704, 576);
  uint8_t g[16];
  std::memset(g, 0x42, 16);
  hosttree::TWriter create, createList, config, parameters, set, setList, request;
  create.S("Class", "AlarmDetectorCover").G("DetectorID", g).I("Version", 65536);
  createList.T("", create);
  // The configuration is an empty tree, so the detector has to work with its own defaults.
  parameters.T("Config", config);
  set.G("DetectorID", g).T("Parameters", parameters);
  setList.T("", set);
  // Creation and configuration travel in one request here. The empty reply therefore also shows
  // that the create list is handled before the set list, which names the new detector.
  request.T("CreateList", createList).T("SetList", setList);
  Mem* in = Block(request.Form());
  Mem* reply = MemCreate(0);
  Synchronize(manager, in, reply);
  EXPECT_EQ(Bytes(reply), std::string(1, '\0')); // nothing failed

  const int w = 704, h = 576;
  // One buffer serves all 100 frames: the header is written once and the loop replaces just the
  // samples.
  std::string frame(32 + static_cast<size_t>(w) * h * 4, '\0');
  // The index counts words, not bytes as in YuvFrame, so word(4, 3) writes at byte 16.
  auto word = [&](int i, uint32_t v) {
    for (int b = 0; b < 4; ++b)
      frame[static_cast<size_t>(i * 4 + b)] = static_cast<char>(v >> (8 * b));
  };
  word(0, 1), word(1, static_cast<uint32_t>(frame.size())), word(2, 32), word(4, 3), word(5, w), word(6, h);
  // A value of -1 marks a frame that brought no event.
  std::vector<int> codes(100, -1);
  uint32_t noise = 5;
  for (int n = 0; n < 100; ++n) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // A fixed seed and unsigned wrap-around give the same noise on every run. The top two bits
        // are used, a value from 0 to 3.
        noise = noise * 1664525u + 1013904223u;
        // Frames 0 to 49 show a checkerboard of 24x32 fields at 40 and 160, later ones a flat 128,
        // each plus the noise. The largest value, 163, fits a byte.
        const int v = (n < 50 ? 40 + ((x / 24 + y / 32) % 2) * 120 : 128) + static_cast<int>(noise >> 30);
        char* p = &frame[32 + (static_cast<size_t>(y) * w + x) * 4];
        p[0] = static_cast<char>(v), p[1] = p[2] = static_cast<char>(128), p[3] = 0;
      }
    Mem* block = Block(frame);
    AddFrame(manager, block, n * 40);
    MemDestroy(block);
    Mem* reports = MemCreate(0);
    Mem* events = MemCreate(0);
    DetectAlarm(manager, reports, events);
    for (const auto& e : hosttree::ReadList(Bytes(events))) {
      const auto datagram = hosttree::ReadList(e.payload);
      const hosttree::TItem* d = hosttree::Find(datagram, "Datagram");
      // An event without a datagram gives an empty list, so the lookup of the code finds nothing
      // and the event is passed over.
      const auto data = d ? hosttree::ReadList(hosttree::Find(hosttree::ReadList(d->payload), "Data")->payload) : decltype(datagram){};
      const hosttree::TItem* code = hosttree::Find(data, "EventCode");
      // A later event in the same frame replaces an earlier one until a code of 3 or more is
      // stored. Started (0) followed by completed (1) thus leaves 1, and a signal is not
      // overwritten.
      if (code && code->payload.size() == 4 && codes[static_cast<size_t>(n)] < 3)
        codes[static_cast<size_t>(n)] = static_cast<uint8_t>(code->payload[0]);
    }
    MemDestroy(reports);
    MemDestroy(events);
  }
  EXPECT_EQ(codes[0], 1); // initialised on the first frame
  const auto signal = std::find(codes.begin(), codes.end(), 3);
  ASSERT_NE(signal, codes.end());
  // The search stops at the first signal, so one raised on the checkerboard would give an index
  // below 50 and fail here.
  EXPECT_GE(signal - codes.begin(), 50);
  EXPECT_LE((signal - codes.begin() - 50) * 40, 2000);
  for (Mem* m : {in, reply})
    MemDestroy(m);
  Destroy(manager);
}

} // namespace
