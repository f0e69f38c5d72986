// The virtual alarm manager in-process, with a scripted detector made for the motion class.
#include "legacy/lib1x/alarm/VirtualAlarmManager.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "legacy/lib1x/api/ExportFrame.h"
#include "legacy/lib1x/base/Texts.h"
#include "platform/HostException.h"

namespace {

using NBase::CKWData;
using NBase::CKWMem;
using VAM = CVirtualAlarmManager;

// Positive on frames whose time is a multiple of 1000; reports whether its YUV frame is all zero.
class CScripted : public CDetector {
public:
  using CDetector::CDetector;
  // Scripts the verdict alone and leaves environment check, signal rule and report to the base
  // class, so the tests drive it entirely through the time they pass in: 13 throws, 1000 is
  // positive, 500 and 6001 are negative.
  bool Detect(CKWData& report, NBase::CImageManager* images, int64_t time, const CKWData& frameInfo) override {
    // Set first because ApplySignalRule gets just the verdict; the time reaches the base class
    // through this inherited member.
    now_ = time;
    if (time == 13)
      throw std::runtime_error("scripted failure");
    // When the check returns true, the frame ends without a report entry and without a change to
    // the signal state.
    if (CheckEnvironment(frameInfo))
      return false;
    const bool positive = time % 1000 == 0;
    ApplySignalRule(positive);
    // Starts true and is cleared by the first non-zero byte. The fourth byte of each sample is
    // skipped, so its content doesn't count.
    bool zero = true;
    if (NBase::CKWImage* frame = images ? images->GetImage(NBase::pfYUV, 0, false) : nullptr) {
      const auto* impl = frame->Impl();
      for (int y = 0; y < impl->GetDyInSamples(); ++y)
        for (int i = 0; i < impl->GetRowSize(); ++i)
          zero = zero && (i % 4 == 3 || impl->GetPtr(0, y)[i] == 0);
    } else {
      // A missing image must not pass for a black one, or the test that expects a zero-filled
      // frame would succeed without any frame.
      zero = false;
    }
    CKWData data;
    data.AddBoolean("FrameZero", zero);
    AddReport(report, data);
    return positive;
  }
  bool CompleteInit() override { return false; }
  // Writes the same configuration whatever was loaded, which gives the checksum test a known,
  // non-empty "Config".
  bool SaveConfig(CKWData& tree) override {
    CKWData config;
    config.AddInteger("Level", 3);
    return WriteConfig(tree, config);
  }
  // Returns true in both cases and reads nothing from the configuration, so a set request can't
  // fail because of its content. The state is set only when BeginLoadConfig returns false.
  bool LoadConfig(const CKWData& tree, int32_t) override {
    if (!BeginLoadConfig(tree))
      SetState("desActive");
    return true;
  }
};

// The caller owns the returned block; the tests put it into a unique_ptr at once.
CKWMem* Block(const CKWData& tree) {
  auto* m = new CKWMem(0);
  tree.SaveToKWMem(*m);
  return m;
}

CKWData Tree(const CKWMem& m) {
  CKWData t;
  t.LoadFromKWMem(m);
  return t;
}

// Returns the code of the raised exception, or 0 when the call went through. The text is copied
// before Free_Host releases it, and a null text becomes an empty string. Exceptions of other types
// are not caught and fail the test.
uint32_t CodeOf(const std::function<void()>& call, std::string* text = nullptr) {
  try {
    call();
  } catch (const THostException& e) {
    auto* t = reinterpret_cast<char*>(e.ExceptionInformation[0]);
    if (text)
      *text = t ? t : "";
    Free_Host(t);
    return e.ExceptionCode;
  }
  return 0;
}

struct Lib1xVirtualAlarmManager : ::testing::Test {
  void SetUp() override {
    NBase::EnableConsoleLines(false);
    if (!NBase::GetLogger())
      NBase::CreateLogger();
    // The factory is static and shared by the whole process, and it has to be in place before a
    // create request asks for the class. Slot 1 is the one that "AlarmDetectorMotion" resolves to
    // in these tests.
    CAlarmManager::SetDetectorFactory(1, [](CDetectorOwner* m, const TDetectorClassInfo&) { return new CScripted(m); });
    manager = VAM::CreateVirtualAlarmManager(64, 48);
    ASSERT_NE(manager, nullptr);
  }
  void TearDown() override {
    // The manager goes first, with the detectors made by the factory. Resetting the slot
    // afterwards keeps the scripted class out of tests that run later in the same process.
    VAM::DestroyVirtualAlarmManager(manager);
    CAlarmManager::SetDetectorFactory(1, nullptr);
  }
  // Both blocks are held by smart pointers, so they are freed even when the export raises. An
  // empty tree as the result means that nothing failed.
  CKWData Synchronize(const CKWData& request) {
    std::unique_ptr<CKWMem> in(Block(request)), out(new CKWMem(0));
    VAM::SynchronizeDetectors(manager, in.get(), out.get());
    return Tree(*out);
  }
  std::pair<CKWData, CKWData> Detect() {
    CKWMem reports(0), events(0);
    VAM::DetectAlarm(manager, &reports, &events);
    return {Tree(reports), Tree(events)};
  }
  VAM* manager = nullptr;
};

// The id is n repeated sixteen times, so a test can rebuild it with a single memset.
CKWData CreateItem(const char* cls, uint8_t n, bool version = true) {
  CKWData r;
  uint8_t g[16];
  std::memset(g, n, 16);
  r.AddString("Class", cls);
  r.AddGUID("DetectorID", g);
  if (version)
    r.AddInteger("Version", 65536);
  return r;
}

TEST_F(Lib1xVirtualAlarmManager, StartsMonitoringOnItsVirtualStream) {
  // The id is text used as raw bytes, and the first three groups print in little-endian order:
  // "{010" is 7B 30 31 30 and appears as 3031307B.
  EXPECT_EQ(NBase::GuidToString(VAM::kVirtualStreamId), "{3031307B-3031-3031-312D-303230322D30}");
  NBase::TLogLines log, connectionLog;
  manager->Connections().GetLog(log);
  // The whole log is compared, so a second response sent during creation would fail the test as
  // well.
  EXPECT_EQ(log, NBase::TLogLines{"Response OK sent:id:0"});
  manager->Connections().Connection().GetLog(connectionLog);
  EXPECT_EQ(connectionLog, NBase::TLogLines{"Subdev registered"});
  EXPECT_EQ(manager->Alarms().GetState(), NBase::CSubDevice::sdMonitoring);
  // No detectors: two empty trees.
  const auto [reports, events] = Detect();
  EXPECT_EQ(reports.GetCount(), 0);
  EXPECT_EQ(events.GetCount(), 0);
  EXPECT_EQ(NCompress::NKWVideoCodec::GetUsedBlockCount(), 1);
  EXPECT_EQ(NCompress::NKWVideoCodec::GetUsedBlockSize(), 1);
}

TEST_F(Lib1xVirtualAlarmManager, DetectorsReportAndSignalThroughTheExports) {
  CKWData create, request;
  // The cast turns the temporary into something whose address can be taken. It lives only to the
  // end of the statement, and the list is used after that, so the list has to hold its own copy.
  create.AppendKWData(&static_cast<const CKWData&>(CreateItem("AlarmDetectorMotion", 1)));
  create.AppendKWData(&static_cast<const CKWData&>(CreateItem("AlarmDetectorMotion", 1))); // the same GUID again
  request.AddKWData("CreateList", &create);
  CKWData reply = Synchronize(request);
  // Just the second item is refused. The first stays in place and is the detector used in the rest
  // of the test.
  ASSERT_EQ(reply.ReadKWData("CreateFailed").GetCount(), 1);
  EXPECT_EQ(reply.ReadKWData("CreateFailed").GetKWDataAt(0).ReadStdString("Description", "").rfind("Error: A detector already exists with guid: {", 0), 0u);

  uint8_t g[16];
  std::memset(g, 1, 16);
  CKWMem got(0);
  // A detector without a configuration is reported inside the reply, not by an exception, so a
  // caller has to look for "ErrorMessage".
  VAM::GetDetector(manager, g, &got);
  EXPECT_EQ(Tree(got).ReadStdString("ErrorMessage", ""), "Error in CMD_GetDetector!"); // not configured yet

  CKWData set, item, parameters, config;
  config.AddInteger("Level", 3);
  parameters.AddKWData("Config", &config);
  item.AddGUID("DetectorID", g);
  item.AddKWData("Parameters", &parameters);
  set.AppendKWData(&item);
  CKWData setRequest;
  setRequest.AddKWData("SetList", &set);
  EXPECT_EQ(Synchronize(setRequest).GetCount(), 0);
  VAM::GetDetector(manager, g, &got);
  const CKWData saved = Tree(got).ReadKWData("Parameters");
  // "CRC" is Adler-32 of the serial form of "Config".
  CKWMem form(0);
  // The sum is worked out again from the returned tree. adler32 with a null buffer gives the start
  // value 1, and both sides are compared unsigned because a sum with its top bit set reads back as
  // a negative integer.
  saved.ReadKWData("Config").SaveToKWMem(form);
  EXPECT_EQ(static_cast<uint32_t>(saved.ReadInteger("CRC", 0)),
            static_cast<uint32_t>(adler32(adler32(0, nullptr, 0), form.GetPtr(0), static_cast<uInt>(form.Size()))));

  // Frame before any AddFrame: zero-filled. Time 1000: positive, a signal datagram.
  CKWData emptyTracker;
  std::unique_ptr<CKWMem> info(Block(emptyTracker));
  // The tracker tree is empty: the call serves to set the time at which the next detection runs.
  VAM::AddTrackerInfo(manager, info.get(), 1000);
  auto [reports, events] = Detect();
  const std::string name = NBase::GuidToString(g);
  EXPECT_TRUE(reports.ReadKWData(name.c_str()).ReadKWData("Data").ReadBoolean("FrameZero", false));
  EXPECT_EQ(reports.ReadKWData(name.c_str()).ReadStdString("Class", ""), "AlarmDetectorMotion");
  // The configuration's started event (sent during the SetList) and the signal, in sending order.
  ASSERT_EQ(events.GetCount(), 2);
  // Events are named by their position in the list, counting from "0".
  EXPECT_STREQ(events.GetName(1), "1");
  EXPECT_EQ(events.GetKWDataAt(1).ReadStdString("Command", ""), "Stream");
  EXPECT_EQ(events.GetKWDataAt(0).ReadKWData("Datagram").ReadKWData("Data").ReadInteger("EventCode", -1), 0);
  EXPECT_EQ(events.GetKWDataAt(1).ReadKWData("Datagram").ReadKWData("Data").ReadInteger("EventCode", -1), 3);
  // 6001 ms: more than 5000 ms since the last positive frame, the restore.
  VAM::AddTrackerInfo(manager, info.get(), 6001);
  std::tie(reports, events) = Detect();
  // The two earlier events don't come back, so each DetectAlarm hands over just what was sent
  // since the one before.
  ASSERT_EQ(events.GetCount(), 1);
  EXPECT_EQ(events.GetKWDataAt(0).ReadKWData("Datagram").ReadKWData("Data").ReadStdString("State", ""), "desRestored");
  EXPECT_EQ(manager->Now(), 6001);
  VAM::AddTrackerInfo(manager, info.get(), -5);
  EXPECT_EQ(manager->Now(), -5); // sign-extended

  CKWMem classes(0);
  VAM::GetDetectorClasses(manager, &classes);
  EXPECT_EQ(Tree(classes).ReadKWData("Classes").GetCount(), 15);
  CKWMem detectors(0);
  VAM::GetDetectors(manager, &detectors);
  // The refused duplicate has left no second entry.
  EXPECT_EQ(Tree(detectors).ReadKWData("Detectors").GetCount(), 1);
}

TEST_F(Lib1xVirtualAlarmManager, BadCallsRaiseThroughTheExportFrame) {
  CKWMem reply(0);
  std::string text;
  EXPECT_EQ(CodeOf([&] { VAM::GetDetectors(nullptr, &reply); }, &text), 0xEF000001u);
  EXPECT_NE(text.find("VirtualAlarmManager"), std::string::npos) << text;
  VAM::DestroyVirtualAlarmManager(nullptr); // tolerated
  // An unparsable request changes nothing.
  CKWMem garbage(3);
  // The last byte is written on its own because C is a hex digit: in "\x40\x05C" it would become
  // part of the escape.
  std::memcpy(garbage.GetPtr(0), "\x40\x05", 2);
  garbage.GetPtr(0)[2] = 'C';
  EXPECT_EQ(CodeOf([&] { VAM::SynchronizeDetectors(manager, &garbage, &reply); }), 0xEF000001u);
  EXPECT_EQ(CodeOf([&] { VAM::AddTrackerInfo(manager, &garbage, 77); }), 0xEF000001u);
  // The refused tracker call carried the time 77, so a clock still at 0 shows that parsing comes
  // before the time is stored.
  EXPECT_EQ(manager->Now(), 0);
  // A frame block of another serial version: EFormat, the frame kept.
  CKWMem frame(32);
  std::memset(frame.GetPtr(0), 0, 32);
  frame.GetPtr(0)[0] = 2;
  EXPECT_EQ(CodeOf([&] { VAM::AddFrame(manager, &frame, 40); }, &text), 0xEF000001u);
  // The image reader's refusal of the version word, as its report says.
  EXPECT_NE(text.find("File : KWImage_Impl\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Line : 720\n"), std::string::npos) << text;
  // The tracker's own refusal (width below 1) comes through as well.
  VAM* narrow = VAM::CreateVirtualAlarmManager(0, 10);
  ASSERT_NE(narrow, nullptr);
  CKWData box, figure, figures, trackInfo, data, root;
  figure.AddInt64("ID", 1);
  figure.AddKWData("BoundingBox", &box);
  figures.AppendKWData(&figure);
  trackInfo.AddKWData("Figures", &figures);
  data.AddKWData("TrackInfo", &trackInfo);
  root.AddKWData("Data", &data);
  std::unique_ptr<CKWMem> block(Block(root));
  EXPECT_EQ(CodeOf([&] { VAM::AddTrackerInfo(narrow, block.get(), 1); }), 0xEF000001u);
  VAM::DestroyVirtualAlarmManager(narrow);
}

TEST_F(Lib1xVirtualAlarmManager, FramesArriveAndDetectorFailuresRaise) {
  CKWData create, request;
  create.AppendKWData(&static_cast<const CKWData&>(CreateItem("AlarmDetectorMotion", 2)));
  request.AddKWData("CreateList", &create);
  Synchronize(request);
  // A grey frame through its serial form: the detector no longer sees zeros.
  NBase::CKWImage grey;
  grey.CreateBySizeInSamples(NBase::pfYUV, 64, 48);
  // Fills whole rows with 90, a value far from zero, so a single lost sample is not what decides
  // the result.
  for (int y = 0; y < 48; ++y)
    std::memset(grey.Impl()->GetPtr(0, y), 90, static_cast<size_t>(grey.Impl()->GetRowSize()));
  CKWMem serial(0);
  grey.SaveToKWMem(serial);
  VAM::AddFrame(manager, &serial, 500);
  // AddFrame moves the clock just as AddTrackerInfo does, so a host without tracker data can still
  // drive the detectors.
  EXPECT_EQ(manager->Now(), 500);
  uint8_t g[16];
  std::memset(g, 2, 16);
  auto [reports, events] = Detect();
  // The default is the failing value, so a missing report or field fails the check too. The
  // detector was never configured and yet has to report.
  EXPECT_FALSE(reports.ReadKWData(NBase::GuidToString(g).c_str()).ReadKWData("Data").ReadBoolean("FrameZero", true));
  // A detector's own exception: the other-exception code, and the map is free afterwards.
  CKWData empty;
  std::unique_ptr<CKWMem> info(Block(empty));
  // 13 is the time at which the scripted detector throws.
  VAM::AddTrackerInfo(manager, info.get(), 13);
  CKWMem r(0), e(0);
  std::string text;
  // A std::runtime_error is not a library exception, so it gets the general code, and its what()
  // text is passed on unchanged.
  EXPECT_EQ(CodeOf([&] { VAM::DetectAlarm(manager, &r, &e); }, &text), 0xEF00FFFFu);
  EXPECT_EQ(text, "scripted failure");
  // The question is asked from a second thread because a recursive lock still held by this one
  // would let it in again unnoticed. A lock left behind would show as a hang in join.
  std::thread other([&] { EXPECT_EQ(manager->Alarms().AssignedGuids().size(), 1u); });
  other.join();
}

} // namespace
