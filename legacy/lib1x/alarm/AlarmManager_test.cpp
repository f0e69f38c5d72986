#include "legacy/lib1x/alarm/AlarmManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "legacy/lib1x/alarm/VirtualConnection.h"
#include "legacy/lib1x/base/Texts.h"

namespace {

using NBase::CKWData;
using TGuid = CAlarmManager::TGuid;

// Positive on the frames the test lists; configured by any tree with "Accept" = true.
class CScripted : public CDetector {
public:
  using CDetector::CDetector;
  bool Detect(CKWData& report, NBase::CImageManager*, int64_t time, const CKWData& frameInfo) override {
    now_ = time;
    if (frameInfo.ReadBoolean("Throw", false))
      throw std::runtime_error("detector failed");
    const bool positive = frameInfo.ReadBoolean("Positive", false);
    ApplySignalRule(positive);
    CKWData data;
    data.AddBoolean("Positive", positive);
    AddReport(report, data);
    return positive;
  }
  bool CompleteInit() override { return false; }
  bool SaveConfig(CKWData& tree) override {
    CKWData config;
    config.AddBoolean("Accept", true);
    return WriteConfig(tree, config);
  }
  bool LoadConfig(const CKWData& tree, int32_t) override {
    if (BeginLoadConfig(tree))
      return true;
    if (!tree.ReadKWData("Config").ReadBoolean("Accept", false))
      return false;
    SetState("desActive");
    return true;
  }
};

std::string ToGuidText(const CKWData& tree) {
  const uint8_t* g = tree.ReadGUID("DetectorID", nullptr);
  return g ? NBase::GuidToString(g) : "";
}

TGuid Guid(uint8_t n) {
  TGuid g{};
  g.fill(n);
  return g;
}

CKWData Create(const char* cls, uint8_t n, bool withVersion = true) {
  CKWData r;
  r.AddString("Class", cls);
  r.AddGUID("DetectorID", Guid(n).data());
  if (withVersion)
    r.AddInteger("Version", 65536);
  return r;
}

CKWData Command(int id, const char* word, const CKWData& request = CKWData()) {
  CKWData c;
  c.AddInteger("CommandID", id);
  c.AddString("Command", word);
  c.AddKWData("Request", &request);
  return c;
}

CKWData Accepting(uint8_t n, bool accept = true) {
  CKWData config, parameters, request;
  config.AddBoolean("Accept", accept);
  parameters.AddKWData("Config", &config);
  request.AddGUID("DetectorID", Guid(n).data());
  request.AddKWData("Parameters", &parameters);
  return request;
}

struct Lib1xAlarmManager : ::testing::Test {
  void SetUp() override {
    if (!NBase::GetLogger())
      NBase::CreateLogger();
    for (int kind : {1, 9})
      CAlarmManager::SetDetectorFactory(kind, [](CDetectorOwner* m, const TDetectorClassInfo&) { return new CScripted(m); });
    manager.SetConnection(&connections);
  }
  void TearDown() override {
    CAlarmManager::SetDetectorFactory(1, nullptr);
    CAlarmManager::SetDetectorFactory(9, nullptr);
  }
  // Runs one command; the responses it produced, each as (name of the log line, reply).
  std::vector<std::pair<std::string, CKWData>> Run(const CKWData& command) {
    CKWData reply;
    manager.PostCommand(reply, command);
    manager.ProcessCommands();
    CKWData taken;
    connections.TakeLastData(taken);
    NBase::TLogLines log;
    connections.GetLog(log);
    std::vector<std::pair<std::string, CKWData>> out;
    auto line = log.begin();
    for (int i = 0; i < taken.GetCount(); ++i, ++line)
      out.emplace_back(line->substr(0, line->find(':')), taken.GetKWDataAt(i));
    return out;
  }
  NBase::CVirtualConnectionManager connections{true};
  CAlarmManager manager;
};

TEST_F(Lib1xAlarmManager, CommandsAnswerAsTheirTableSays) {
  EXPECT_EQ(manager.GetSubDeviceType(), 4);
  EXPECT_EQ(manager.GetName(), "Alarm_Manager");
  auto classes = Run(Command(1, "GetDetectorClasses"));
  ASSERT_EQ(classes.size(), 1u);
  EXPECT_EQ(classes[0].first, "Response OK sent");
  const CKWData& list = classes[0].second.ReadKWData("Classes");
  ASSERT_EQ(list.GetCount(), 15); // the traffic class is disabled
  EXPECT_EQ(list.GetKWDataAt(0).ReadStdString("Class", ""), "AlarmDetectorTurn");
  EXPECT_EQ(list.GetKWDataAt(0).ReadKWData("Dependencies").GetCount(), 0);
  EXPECT_EQ(list.GetKWDataAt(5).ReadKWData("Dependencies").ReadStdString(0, ""), "Tracker");
  EXPECT_EQ(list.GetKWDataAt(5).ReadInteger("Version", 0), 65536);

  EXPECT_TRUE(Run(Command(2, "getdetectors")).empty()); // another case is no command word
  ASSERT_EQ(Run(Command(3, "CreateDetector", Create("AlarmDetectorMotion", 1)))[0].first, "Response OK sent");
  const auto duplicate = Run(Command(4, "CreateDetector", Create("AlarmDetectorMotion", 1)));
  EXPECT_EQ(duplicate[0].first, "Response FAIL sent");
  EXPECT_EQ(duplicate[0].second.ReadStdString("Description", ""),
            "Error: A detector already exists with guid: " + NBase::GuidToString(Guid(1).data()));
  const auto tripwire = Run(Command(5, "CreateDetector", Create("AlarmDetectorTripwire", 2)));
  EXPECT_EQ(tripwire[0].second.ReadStdString("Description", ""),
            "Error in CMD_Creatingetector! No Tracker was set, \t\t\t\t\tbut the tripwire detector needs one...");

  // Still initialising: GetDetector has nothing to give.
  const CKWData idOne = [] { CKWData r; r.AddGUID("DetectorID", Guid(1).data()); return r; }();
  auto got = Run(Command(6, "GetDetector", idOne));
  EXPECT_EQ(got[0].first, "Response FAIL sent");
  EXPECT_EQ(got[0].second.ReadStdString("ErrorMessage", ""), "Error in CMD_GetDetector!");
  EXPECT_EQ(got[0].second.ReadStdString("ExceptionClass", ""), "AlarmManager");
  // SetDetector answers by the load's result.
  EXPECT_EQ(Run(Command(7, "SetDetector", Accepting(1, false)))[0].first, "Response FAIL sent");
  EXPECT_EQ(Run(Command(8, "SetDetector", Accepting(1)))[0].first, "Response OK sent");
  got = Run(Command(9, "GetDetector", idOne));
  EXPECT_EQ(got[0].first, "Response OK sent");
  EXPECT_TRUE(got[0].second.ReadKWData("Parameters").ReadBoolean("Initialized", false));
  const auto absent = Run(Command(10, "SetDetector", Accepting(9)));
  EXPECT_EQ(absent[0].second.ReadStdString("ErrorMessage", ""), "Error in CMD_SetDetector! Invalid Detector ID!");
  const CKWData idNine = [] { CKWData r; r.AddGUID("DetectorID", Guid(9).data()); return r; }();
  EXPECT_EQ(Run(Command(11, "GetDetector", idNine))[0].second.ReadStdString("ErrorMessage", ""),
            "Error in CMD_GetDetector! Invalid DetectorID!");
  EXPECT_EQ(Run(Command(12, "DeleteDetector", idNine))[0].second.ReadStdString("Description", ""),
            "Invalid Guid: " + NBase::GuidToString(Guid(9).data()));
  auto detectors = Run(Command(13, "GetDetectors"));
  ASSERT_EQ(detectors[0].second.ReadKWData("Detectors").GetCount(), 1);
  EXPECT_EQ(Run(Command(14, "DeleteDetector", idOne))[0].first, "Response OK sent");
  EXPECT_TRUE(manager.AssignedGuids().empty());
}

TEST_F(Lib1xAlarmManager, DeletingReordersTheRegistrationList) {
  for (uint8_t n : {1, 2, 3}) {
    CKWData reply;
    ASSERT_TRUE(manager.CreateDetector(Create("AlarmDetectorMotion", n), reply, false));
  }
  CKWData reply, b;
  b.AddGUID("DetectorID", Guid(2).data());
  manager.DeleteDetector(b, reply, false);
  EXPECT_EQ(manager.AssignedGuids(), (std::vector<TGuid>{Guid(1), Guid(3)}));
  CKWData two;
  manager.CreateDetector(Create("AlarmDetectorMotion", 2), two, false); // 1, 3, 2
  CKWData a;
  a.AddGUID("DetectorID", Guid(1).data());
  manager.DeleteDetector(a, reply, false);
  EXPECT_EQ(manager.AssignedGuids(), (std::vector<TGuid>{Guid(2), Guid(3)}));
}

TEST_F(Lib1xAlarmManager, SynchronizeListsWhatFailed) {
  CKWData createList, deleteList, setList, request, reply;
  createList.AppendKWData(&static_cast<const CKWData&>(Create("AlarmDetectorTraffic", 1)));
  createList.AppendKWData(&static_cast<const CKWData&>(Create("AlarmDetectorMotion", 2, false)));
  createList.AppendKWData(&static_cast<const CKWData&>(Create("AlarmDetectorNoSuchThing", 3)));
  createList.AppendKWData(&static_cast<const CKWData&>(Create("AlarmDetectorMotion", 4)));
  deleteList.AppendGUID(Guid(7).data());
  setList.AppendKWData(&static_cast<const CKWData&>(Accepting(4, false)));
  setList.AppendKWData(&static_cast<const CKWData&>(Accepting(8)));
  request.AddKWData("Create_List", &createList); // found ignoring case and underscores
  request.AddKWData("DeleteList", &deleteList);
  request.AddKWData("SetList", &setList);
  EXPECT_FALSE(manager.SynchronizeDetectors(request, reply));
  const CKWData& createFailed = reply.ReadKWData("CreateFailed");
  ASSERT_EQ(createFailed.GetCount(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(createFailed.GetKWDataAt(i).ReadStdString("Description", ""),
              "Error in CMD_CreateDetector! Invalid detector class/version or camera type. (T/B/E)");
    EXPECT_EQ(ToGuidText(createFailed.GetKWDataAt(i)), NBase::GuidToString(Guid(static_cast<uint8_t>(i + 1)).data()));
  }
  ASSERT_EQ(reply.ReadKWData("DeleteFailed").GetCount(), 1);
  const CKWData& setFailed = reply.ReadKWData("SetFailed");
  ASSERT_EQ(setFailed.GetCount(), 2);
  EXPECT_EQ(setFailed.GetKWDataAt(0).GetCount(), 1); // refused parameters: the id alone
  EXPECT_EQ(setFailed.GetKWDataAt(1).ReadStdString("ExceptionClass", ""), "AlarmManager");
  CKWData empty, quiet;
  CKWData none;
  empty.AddKWData("CreateList", &none);
  EXPECT_TRUE(manager.SynchronizeDetectors(empty, quiet));
  EXPECT_EQ(quiet.GetCount(), 0);
}

// A stream that refuses every datagram.
class CRefusing : public NBase::CVirtualConnection {
public:
  CRefusing() : CVirtualConnection(false) {}
  bool SendDatagram(const CKWData&) override { return ++offered, false; }
  int offered = 0;
};
class CRefusingManager : public NBase::CVirtualConnectionManager {
public:
  CRefusingManager() : CVirtualConnectionManager(false) {}
  NBase::IDeviceConnection* GetConnection(const uint8_t*) override { return &stream; }
  CRefusing stream;
};

TEST_F(Lib1xAlarmManager, EventsLeaveAsStreamDatagramsWhileMonitoring) {
  CKWData reply;
  manager.CreateDetector(Create("AlarmDetectorMotion", 1), reply, false);
  manager.SetDetector(Accepting(1), reply, false);
  CKWData positive, report, detecting;
  positive.AddBoolean("Positive", true);
  manager.DetectAll(report, detecting, nullptr, 1000, positive); // not monitoring: dropped
  EXPECT_EQ(detecting.GetCount(), 1);
  CKWData datagrams;
  connections.Connection().TakeLastData(datagrams);
  EXPECT_EQ(datagrams.GetCount(), 0);

  EXPECT_EQ(Run(Command(1, "StopEventMonitoring"))[0].first, "Response OK sent");
  EXPECT_EQ(Run(Command(2, "StartEventMonitoringTCP"))[0].first, "Response OK sent");
  EXPECT_TRUE(Run(Command(3, "StartEventMonitoringTCP")).empty()); // already: no response at all
  EXPECT_EQ(manager.GetState(), NBase::CSubDevice::sdMonitoring);
  CKWData negative;
  manager.DetectAll(report, detecting, nullptr, 7000, negative); // restores after 5000 ms
  connections.Connection().TakeLastData(datagrams);
  ASSERT_EQ(datagrams.GetCount(), 1);
  const CKWData& message = datagrams.GetKWDataAt(0);
  EXPECT_EQ(message.ReadStdString("Command", ""), "Stream");
  const CKWData& data = message.ReadKWData("Datagram").ReadKWData("Data");
  EXPECT_EQ(message.ReadKWData("Datagram").ReadStdString("StreamClass", ""), "Event");
  EXPECT_EQ(std::memcmp(data.ReadGUID("DetectorID", nullptr), Guid(1).data(), 16), 0);
  EXPECT_EQ(data.ReadInteger("EventCode", -1), 4);
  EXPECT_EQ(data.ReadStdString("State", ""), "desRestored");
  EXPECT_GE(data.IndexOf("EventInfo"), 0);
  EXPECT_TRUE(report.ReadKWData(NBase::GuidToString(Guid(1).data()).c_str()).ReadKWData("Data").GetCount() == 1);

  // A stream that refuses: three offers, then the event is dropped.
  CRefusingManager refusing;
  CAlarmManager other;
  other.SetConnection(&refusing);
  other.CMD_StartEventMonitoringTCP(1, CKWData());
  uint8_t g[16] = {};
  EXPECT_FALSE(other.SendEvent(g, 0, NEvents::CSignal::Instance(), CKWData()));
  EXPECT_EQ(refusing.stream.offered, CAlarmManager::kSendAttempts);
}

TEST_F(Lib1xAlarmManager, ADetectorsExceptionLeavesTheMapUnlocked) {
  CKWData reply;
  manager.CreateDetector(Create("AlarmDetectorMotion", 1), reply, false);
  CKWData frame, report, detecting;
  frame.AddBoolean("Throw", true);
  EXPECT_THROW(manager.DetectAll(report, detecting, nullptr, 0, frame), std::runtime_error);
  std::thread other([&] { EXPECT_EQ(manager.AssignedGuids().size(), 1u); });
  other.join();
}

} // namespace
