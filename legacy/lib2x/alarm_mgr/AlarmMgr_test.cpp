/*
 * Drives the alarm manager through its text commands, its image and frame calls and its virtual
 * mode, then checks the answer trees, the events and the state left behind. Requests and answers
 * are trees keyed by tokens; the helpers build a request, send it with the fixed time 1000 and
 * pull the success flag or the reason out of the answer. Where a test must see what a detector was
 * fed or how often it was configured, a class factory installs a recording detector instead. The
 * factories note each new recorder in one global list, which is read back right after creation, so
 * a factory must be in place before the first detector of its class is created.
 */
#include "legacy/lib2x/alarm_mgr/AlarmMgr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include "legacy/lib2x/alarm_mgr/AlarmDetectorIO.h"
#include "legacy/lib2x/alarm_mgr/AlarmTracker.h"
#include "legacy/lib2x/alarm_mgr/CountingDetector_test.h"
#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/calib/CameraCalibration_test.h"

namespace ynq {
namespace {

// An unknown name is registered and not refused, so a misspelled key raises no error: the getter
// just returns its default.
int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

// Trees stay in order of arrival, so tests can pick an event by its position.
struct TEvents {
  std::vector<CRefData> trees;
};

// The callback signature imposes the const on the context; the object subscribed is a plain
// TEvents, so casting the const away to write into it is legal.
void KW_LIB2X_STDCALL Collect(const void* context, const CRefData& tree) {
  static_cast<TEvents*>(const_cast<void*>(context))->trees.push_back(tree);
}

// The flag starts false, so a true seen by the caller was set by ProcessCommand. It overwrites
// whatever the caller had in its variable.
CRefData Command(CAlarmMgr& mgr, const char* word, const CRefData& request = CRefData(), bool* changed = nullptr) {
  bool flag = false;
  CRefData answer = mgr.ProcessCommand(word, request, 1000, flag);
  if (changed)
    *changed = flag;
  return answer;
}

std::string Reason(const CRefData& answer) {
  return answer->GetRefData(Token("Details"))->GetString(Token("Reason"), "").c_str();
}

// The default is false, so an answer without the item counts as a failure.
bool Success(const CRefData& answer) { return answer->GetBool(Token("Success"), false); }

// The id goes in as a GUID item. The type matters: the same key holding a string is answered as if
// it were missing.
CRefData WithId(const CGuid& id) {
  CRefData r;
  r->AddGuid(Token("DetectorID"), id.bytes);
  return r;
}

// The request carries no id, so the manager picks one, and it is read back as the first item of
// Details by position. The check is an EXPECT because gtest's ASSERT macros can't be used in a
// function that returns a value.
CGuid CreateIO(CAlarmMgr& mgr) {
  CRefData request;
  request->AddString(Token("DetectorClass"), "AlarmDetectorIO");
  const CRefData answer = Command(mgr, "CreateDetector", request);
  EXPECT_TRUE(Success(answer)) << Reason(answer);
  CGuid id;
  answer->GetRefData(Token("Details"))->GetGuidAt(0, id.bytes);
  return id;
}

TEST(Lib2xAlarmMgr, WordsFailuresAndTheChangedFlag) {
  CAlarmMgr mgr;
  // Starts true so that the check below proves an unknown command clears the flag.
  bool changed = true;
  // Command words are matched with case: this one is unknown, while "GetDetectors" gets as far as
  // the check for a configured manager.
  const CRefData unknown = Command(mgr, "getdetectors", CRefData(), &changed);
  EXPECT_FALSE(Success(unknown));
  EXPECT_EQ(Reason(unknown), "unknown command");
  EXPECT_FALSE(changed);
  EXPECT_EQ(Reason(Command(mgr, "GetDetectors")), "alarm mgr not configured");
  EXPECT_EQ(Command(mgr, "SetOsdLevel", CRefData(), &changed)->GetBool(Token("Success"), true), false);
  EXPECT_TRUE(changed);  // set even when the handler fails

  // The class list is served before Configure, unlike the detector list, which was refused above.
  const CRefData classes = Command(mgr, "GetDetectorClasses")->GetRefData(Token("Details"));
  ASSERT_EQ(classes->Count(), 12);
  EXPECT_STREQ(classes->GetRefDataAt(0)->GetString(Token("DetectorClass"), "").c_str(), "AlarmDetectorMotion");
  EXPECT_STREQ(classes->GetRefDataAt(11)->GetString(Token("DetectorClass"), "").c_str(), "AlarmDetectorIO");
  EXPECT_EQ(classes->GetRefDataAt(5)->GetInt(Token("Version"), 0), 131072);
  // Before configuration the saved form is an empty tree.
  EXPECT_EQ(mgr.GetConfig()->Count(), 0);

  mgr.Configure(CRefData(), 0, 0);
  CGuid ghost;
  ghost.bytes[0] = 0xAB;
  CRefData stringId;
  stringId->AddString(Token("DetectorID"), "{AB000000-0000-0000-0000-000000000000}");
  CRefData noClass;
  CRefData badClass;
  // Class names are matched with case as well, so this spelling is not found.
  badClass->AddString(Token("DetectorClass"), "alarmdetectormotion");
  CRefData unbuilt; // a class whose factory makes nothing
  unbuilt->AddString(Token("DetectorClass"), "AlarmDetectorRotation");
  // A null factory is accepted here; the failure shows only when a detector of the class is
  // created.
  ASSERT_TRUE(mgr.SetClassFactory("AlarmDetectorRotation", nullptr));
  CRefData trackerBased; // refused by a manager configured without the tracker
  trackerBased->AddString(Token("DetectorClass"), "AlarmDetectorTripwire");
  // The reasons also pin the order of the checks. SetDetector with an unknown id and no Config
  // complains about Config, so the id is looked up only after that section has been found.
  struct Case {
    const char* word;
    CRefData request;
    const char* reason;
  } cases[] = {
      {"GetDetector", CRefData(), "DetectorID section missing"},
      {"GetDetector", stringId, "DetectorID section missing"},
      {"GetDetector", WithId(ghost), "invalid DetectorID"},
      {"SetDetector", CRefData(), "DetectorID section is missing"},
      {"SetDetector", WithId(ghost), "Config section is missing"},
      {"CreateDetector", noClass, "DetectorClass section missing"},
      {"CreateDetector", badClass, "invalid DetectorClass"},
      {"CreateDetector", unbuilt, "unsuccessful creation : null reference created"},
      {"CreateDetector", trackerBased, "this alarm manager doesn't support tracker based detector"},
      {"DeleteDetector", WithId(ghost), "invalid DetectorID"},
      {"SetTracker", CRefData(), "tracker doesn't exist"},
      {"GetTracker", CRefData(), "tracker doesn't exist"},
      {"SetCalibration", CRefData(), "calibration doesn't exist"},
      {"GetCalibration", CRefData(), "calibration doesn't exist"},
  };
  for (const Case& c : cases) {
    const CRefData answer = Command(mgr, c.word, c.request);
    EXPECT_FALSE(Success(answer)) << c.word;
    EXPECT_EQ(Reason(answer), c.reason) << c.word;
  }
  // The same unknown id with a Config section now gets past the first check and fails on the id.
  CRefData withConfig = WithId(ghost);
  withConfig->AddRefData(Token("Config"), CRefData());
  EXPECT_EQ(Reason(Command(mgr, "SetDetector", withConfig)), "invalid DetectorID");
  // None of the refused creations left a detector behind.
  EXPECT_EQ(mgr.DetectorCount(), 0);
}

TEST(Lib2xAlarmMgr, DetectorsEventsAndConfigurationRoundTrip) {
  CAlarmMgr mgr;
  TEvents events;
  mgr.SubscribeEvent(Collect, &events);
  mgr.Configure(CRefData(), 0, 0);
  const CGuid a = CreateIO(mgr);
  ASSERT_EQ(events.trees.size(), 1u);  // the configuration-change event
  CGuid from;
  // The second item of the event is the id of its source, which here is the manager and not the
  // new detector.
  events.trees[0]->GetGuidAt(1, from.bytes);
  EXPECT_EQ(std::memcmp(from.bytes, CAlarmMgr::ManagerId().bytes, 16), 0);
  EXPECT_EQ(events.trees[0]->GetInt(Token("EventCode"), 0), 1);
  EXPECT_STREQ(events.trees[0]->GetString(Token("State"), "").c_str(), "dsNormal");

  CRefData set = WithId(a);
  CRefData config;
  config->AddInt(Token("InputPort"), 3);
  set->AddRefData(Token("Config"), config);
  // Emptied so that the events of the next command are counted from index 0.
  events.trees.clear();
  EXPECT_TRUE(Success(Command(mgr, "SetDetector", set)));
  // One SetDetector on this class raises three events, with codes 5, 2 and 1 in that order; the
  // last is the code that creation raised too.
  ASSERT_EQ(events.trees.size(), 3u);
  EXPECT_EQ(events.trees[0]->GetInt(Token("EventCode"), 0), 5);
  EXPECT_EQ(events.trees[1]->GetInt(Token("EventCode"), 0), 2);
  EXPECT_EQ(events.trees[2]->GetInt(Token("EventCode"), 0), 1);

  // A request may name its own id, but an id already in use is refused and not replaced.
  CRefData duplicate = WithId(a);
  duplicate->AddString(Token("DetectorClass"), "AlarmDetectorIO");
  EXPECT_EQ(Reason(Command(mgr, "CreateDetector", duplicate)), "DetectorID already exists");
  const CGuid b = CreateIO(mgr);
  const CGuid c = CreateIO(mgr);
  EXPECT_TRUE(Success(Command(mgr, "DisableDetector", WithId(b))));
  EXPECT_EQ(Command(mgr, "GetDetectorState", WithId(b))->GetRefData(Token("Details"))->GetInt(Token("State"), 0), 6);

  // Defaults by class leave no detector behind and keep the request; nobody hears of them.
  CRefData byClass;
  byClass->AddString(Token("DetectorClass"), "AlarmDetectorIO");
  const std::size_t heard = events.trees.size();
  const CRefData defaults = Command(mgr, "GetDetectorDefaults", byClass);
  EXPECT_TRUE(Success(defaults));
  EXPECT_EQ(mgr.DetectorCount(), 3);
  EXPECT_EQ(events.trees.size(), heard);
  // The fallback is -1, so the 0 must really be in the answer. It also shows that the 3 set on
  // detector a did not leak into the defaults of its class.
  EXPECT_EQ(defaults->GetRefData(Token("Details"))->GetRefData(Token("Config"))->GetInt(Token("InputPort"), -1), 0);
  // An id nobody has is no error when a class is given too: the defaults are then found by class.
  CGuid unknown;
  unknown.bytes[3] = 0x77;
  CRefData byUnknownId = WithId(unknown);
  byUnknownId->AddString(Token("DetectorClass"), "AlarmDetectorIO");
  EXPECT_TRUE(Success(Command(mgr, "GetDetectorDefaults", byUnknownId)));
  EXPECT_TRUE(byUnknownId->HasKey(Token("DetectorID")));  // the caller's request is left alone
  EXPECT_EQ(mgr.DetectorCount(), 3);

  // GetConfig fed back to Configure restores every detector.
  const CRefData saved = CRefData(mgr.GetConfig()->ToKWMem());
  // The saved tree was written out to memory and read back first, so this covers its serialized
  // form as well.
  CAlarmMgr again;
  again.Configure(saved, 0, 0);
  // Each of the three comes back in its own state: a was set and is normal, b was only disabled, c
  // was never set and stays not configured. The order of creation is kept.
  ASSERT_EQ(again.DetectorCount(), 3);
  EXPECT_EQ(std::memcmp(again.Detector(0).Id().bytes, a.bytes, 16), 0);
  // The cast is unchecked and holds because detector a was created from this class.
  EXPECT_EQ(static_cast<CAlarmDetectorIO&>(again.Detector(0)).InputPort(), 3);
  EXPECT_EQ(again.Detector(0).GetState(), dsNormal);
  EXPECT_TRUE(again.Detector(1).IsDisabled());
  EXPECT_EQ(again.Detector(2).GetState(), dsNotConfigured);

  EXPECT_TRUE(Success(Command(mgr, "DeleteDetector", WithId(a))));
  // Deleting the first detector moves the others down one place without reordering them, so an
  // index is only good until the next deletion.
  EXPECT_EQ(std::memcmp(mgr.Detector(0).Id().bytes, b.bytes, 16), 0);
  EXPECT_EQ(std::memcmp(mgr.Detector(1).Id().bytes, c.bytes, 16), 0);

  CRefData env;
  env->AddString(Token("Environment"), "ceTesting");
  Command(mgr, "SetEnvironment", env);
  // The numeric environment is -1 for this name, yet the command below still returns the name as
  // it was given.
  EXPECT_EQ(mgr.Environment(), -1);
  EXPECT_STREQ(Command(mgr, "GetEnvironment")->GetRefData(Token("Details"))->GetString(Token("Environment"), "").c_str(),
               "ceTesting");
}

TEST(Lib2xAlarmMgr, FrameRunsAnswerBothPassesInOrder) {
  CAlarmMgr mgr;
  mgr.Configure(CRefData(), 0, 0);
  const CRefData answer = mgr.DoDetectors(40);
  EXPECT_TRUE(Success(answer));
  const CRefData details = answer->GetRefData(Token("Details"));
  // Two items for each of the two passes. InAlarm occurs twice, so the items are compared by
  // position; a lookup by token could not tell the passes apart.
  ASSERT_EQ(details->Count(), 4);
  const char* keys[] = {"AuxDataChnaged", "InAlarm", "AuxDataChanged", "InAlarm"};
  for (int i = 0; i < 4; ++i)
    EXPECT_STREQ(details->GetItemName(i).c_str(), keys[i]);
  // Starts true so that the false below must have been written by AnyInAlarm.
  bool aux = true;
  EXPECT_FALSE(AnyInAlarm(answer, &aux));
  EXPECT_FALSE(aux);
  details->SetBool(Token("InAlarm"), false);
  // A handmade answer with a single pair of items: one true InAlarm is enough for an alarm, and
  // the auxiliary flag is reported along with it.
  CRefData late;
  late->AddBool(Token("AuxDataChanged"), true);
  late->AddBool(Token("InAlarm"), true);
  CRefData made = MakeResponse(true, late);
  EXPECT_TRUE(AnyInAlarm(made, &aux));
  EXPECT_TRUE(aux);
}

TEST(Lib2xAlarmMgr, CalibrationIsConfiguredReadAndRestored) {
  CRefData calibration;
  // Live configuration expects the camera tree one level down, under Calibration and then Config.
  calibration->AddRefData(Token("Config"), test::CameraConfiguration());
  CRefData config;
  config->AddRefData(Token("Calibration"), calibration);
  CAlarmMgr mgr;
  // The fourth argument asks for a calibrator. The same tree without it, as for the plain manager
  // below, creates none.
  ASSERT_TRUE(Success(mgr.Configure(config, 0, 0, true)));
  ASSERT_NE(mgr.Calibrator(), nullptr);
  ASSERT_TRUE(mgr.Calibrator()->IsConfigured());
  const TVirtPoint v = test::Camera(1, 25);
  // The ground position of one image point serves as a fingerprint of the calibration, compared
  // exactly with that of the copy.
  TCPoint<int32_t> ground;
  ASSERT_TRUE(mgr.Calibrator()->ImageToWorld16(ground, v));

  const CRefData read = Command(mgr, "GetCalibration")->GetRefData(Token("Details"))->GetRefData(Token("Config"));
  EXPECT_TRUE(read->GetRefData(Token("Info"))->GetBool(Token("Success"), false));

  // The configuration read back restores the same calibration in a new manager.
  CAlarmMgr copy;
  ASSERT_TRUE(Success(copy.Configure(mgr.GetConfig(), 0, 0, true)));
  TCPoint<int32_t> again;
  ASSERT_TRUE(copy.Calibrator()->ImageToWorld16(again, v));
  EXPECT_EQ(again, ground);

  // An unusable calibration answers success with the information that tells so.
  bool changed = false;
  // There are two success flags: the command's own is true because the request was handled, while
  // the one in Details is false because nothing usable was given. The old calibration is lost, not
  // kept.
  const CRefData cleared = Command(copy, "SetCalibration", CRefData(), &changed);
  EXPECT_TRUE(Success(cleared));
  EXPECT_TRUE(changed);
  EXPECT_FALSE(cleared->GetRefData(Token("Details"))->GetBool(Token("Success"), true));
  EXPECT_FALSE(copy.Calibrator()->IsConfigured());
  // An unusable calibration is not final: a good one sent to the same manager configures it again.
  CRefData again2;
  again2->AddRefData(Token("Config"), test::CameraConfiguration());
  const CRefData restored = Command(copy, "SetCalibration", again2);
  EXPECT_TRUE(restored->GetRefData(Token("Details"))->GetBool(Token("Success"), false));
  EXPECT_TRUE(copy.Calibrator()->IsConfigured());

  // Configured without calibration: no calibrator, and GetConfig carries none.
  CAlarmMgr plain;
  plain.Configure(config, 0, 0);
  EXPECT_EQ(plain.Calibrator(), nullptr);
  EXPECT_EQ(plain.GetConfig()->GetRefData(Token("Calibration"))->Count(), 0);
  EXPECT_EQ(Reason(Command(plain, "GetCalibration")), "calibration doesn't exist");
}

// A calibration set while the tracker runs reaches it: the tracker is configured again (and so
// starts its background afresh), keeping its own settings.
TEST(Lib2xAlarmMgr, ANewCalibrationConfiguresTheTrackerAgain) {
  CRefData trackerConfig, section, config;
  trackerConfig->AddBool(Token("AlwaysOn"), true);
  section->AddRefData(Token("Config"), trackerConfig);
  config->AddRefData(Token("Tracker"), section);
  CAlarmMgr mgr;
  // The last two arguments ask for a calibrator and a tracker; both must exist for the one to be
  // passed on to the other.
  mgr.Configure(config, 0, 0, true, true);
  CKWImage frame;
  frame.CreateBySizeInPixels(kwlib::kPixelFormatUYVY, 64, 48);
  // UYVY takes two bytes a pixel, chroma first and then luminance. Pixel x = 10 has its chroma
  // 128, which is neutral, at byte 20 and its luminance 80 + 10 % 7 = 83 at byte 21, so the
  // picture is gray with a faint texture.
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      frame.GetPtrAs<uint8_t>(0, y)[2 * x] = 128, frame.GetPtrAs<uint8_t>(0, y)[2 * x + 1] = static_cast<uint8_t>(80 + x % 7);
  // Feeds the same picture 21 times, at times 0 to 20000, so that the tracker can learn its
  // background and leave the reset state. Each image is set before the detectors run on it.
  for (int64_t t = 0; t <= 20000; t += 1000) {
    mgr.SetImage(frame, t);
    mgr.DoDetectors(t);
  }
  // Must hold first, or the reset seen after the new calibration would prove nothing.
  ASSERT_FALSE(mgr.FigureTracker()->IsInReset());
  const CRefData before = mgr.Tracker()->GetConfig();
  CRefData calibration;
  calibration->AddRefData(Token("Config"), test::CameraConfiguration());
  EXPECT_TRUE(Success(Command(mgr, "SetCalibration", calibration)));
  EXPECT_TRUE(mgr.FigureTracker()->IsInReset());
  EXPECT_TRUE(mgr.Tracker()->GetConfig()->GetBool(Token("AlwaysOn"), false));
  // An equal number of items shows that configuring again neither dropped settings nor added them
  // a second time.
  EXPECT_EQ(mgr.Tracker()->GetConfig()->Count(), before->Count());
}

TEST(Lib2xAlarmMgr, VirtualConfigurationTakesTheCalibrationTreeItself) {
  CRefData request;
  // In virtual mode the camera tree sits directly under Calibration, with no Config level between.
  request->AddRefData(Token("Calibration"), test::CameraConfiguration());
  request->AddInt(Token("OsdLevel"), 3);
  CAlarmMgr mgr;
  ASSERT_TRUE(Success(mgr.ConfigureVirtual(request)));
  EXPECT_TRUE(mgr.IsVirtual());
  EXPECT_EQ(mgr.OsdLevel(), 3);
  ASSERT_NE(mgr.Calibrator(), nullptr);
  EXPECT_TRUE(mgr.Calibrator()->IsConfigured());
  // The second call is refused before it changes anything, even though its empty request holds no
  // calibration.
  EXPECT_EQ(Reason(mgr.ConfigureVirtual(CRefData())), "Alarm mgr already configured");
  EXPECT_TRUE(mgr.Calibrator()->IsConfigured());  // unchanged

  // A live configuration refuses virtual mode afterwards and is no virtual manager.
  CAlarmMgr live;
  live.Configure(CRefData(), 0, 0);
  EXPECT_EQ(Reason(live.ConfigureVirtual(request)), "Alarm mgr already configured");
  EXPECT_FALSE(live.IsVirtual());
  EXPECT_EQ(Reason(Command(live, "SetTracker")), "tracker doesn't exist");
}

// A detector that keeps what each virtual step gave it and how often it was configured.
class TRecorder : public CCountingDetector {
public:
  // The class name doubles as the display name until a configuration renames the detector. The
  // virtual test relies on this: a motion detector under its default name and a renamed one get
  // their input in different ways.
  TRecorder(CAlarmNotifyReceiver* receiver, bool virtualMode, const CGuid& id, const char* name)
      : CCountingDetector(receiver, virtualMode, id), name_(name) {
    display_name_ = name;
  }
  // Comes from a field, so that one type can stand in for several registered classes.
  std::string ClassName() const override { return name_; }
  CRefData Configure(const CRefData& config, int environment, int dayNightMode, int64_t time) override {
    // Counted before the base class runs, so the count covers calls and not successes.
    ++configured;
    return CCountingDetector::Configure(config, environment, dayNightMode, time);
  }
  // A tree without X stores -1, which differs from the initial 0, so a detector that was given
  // empty data can be told from one that was left alone.
  void SetAuxData(const CRefData& aux) override { aux_ = aux->GetInt(Token("X"), -1); }
  CRefData GetAuxData() const override {
    CRefData tree;
    tree->AddInt(Token("X"), aux_);
    return tree;
  }
  // Adds one entry a step, with -1 for an input without X; an empty list therefore means the
  // detector was not run.
  CRefData ProcessVirtual(const CRefData& input, int64_t) override {
    fed.push_back(input->GetInt(Token("X"), -1));
    return CRefData();
  }

  std::vector<int> fed;
  int configured = 0;

private:
  std::string name_;
  int aux_ = 0;
};

// Only notes the recorders; the manager gets them through the factories' return value, and nothing
// here deletes them. Entries left by an earlier test do no harm, since only the newest one is
// read.
std::vector<TRecorder*> g_made;
// Factories are plain functions that can carry no state, hence the global list.
CAlarmDetectorBase* MakeCover(CAlarmNotifyReceiver* r, bool v, const CGuid& id) {
  g_made.push_back(new TRecorder(r, v, id, "AlarmDetectorCover"));
  return g_made.back();
}
CAlarmDetectorBase* MakeMotion(CAlarmNotifyReceiver* r, bool v, const CGuid& id) {
  g_made.push_back(new TRecorder(r, v, id, "AlarmDetectorMotion"));
  return g_made.back();
}

// Ids differ in their first byte only.
CGuid IdOf(uint8_t first) {
  CGuid id;
  id.bytes[0] = first;
  id.bytes[15] = 0x5A;
  return id;
}

CRefData Data(int x) {
  CRefData data;
  data->AddInt(Token("X"), x);
  return data;
}

// Created, and configured when a configuration is given.
TRecorder& Make(CAlarmMgr& mgr, const char* name, const CGuid& id, const CRefData* config) {
  CRefData request = WithId(id);
  request->AddString(Token("DetectorClass"), name);
  EXPECT_TRUE(Success(Command(mgr, "CreateDetector", request)));
  // Takes the newest recorder as the one just created, which holds only if the class has a
  // recorder factory and the command succeeded.
  TRecorder& made = *g_made.back();
  // A null configuration leaves the detector created but never configured; an empty tree does
  // configure it.
  if (config) {
    CRefData set = WithId(id);
    set->AddRefData(Token("Config"), *config);
    EXPECT_TRUE(Success(Command(mgr, "SetDetector", set)));
  }
  return made;
}

TEST(Lib2xAlarmMgr, VirtualStepsFeedEachDetectorItsMappedInput) {
  CAlarmMgr live;
  const uint8_t unknown[16] = {};
  // Before any configuration the virtual calls refuse quietly, with false or -1.
  EXPECT_FALSE(live.VirtualDoDetectors(CRefData(), 0));
  EXPECT_FALSE(live.SetVirtualMappings(CRefData()));
  EXPECT_FALSE(live.Reset(unknown));
  EXPECT_EQ(live.GetMaxVirtualAlarmLatency(unknown), -1);
  live.Configure(CRefData(), 0, 0);
  EXPECT_FALSE(live.VirtualDoDetectors(CRefData(), 0)); // live: nothing runs

  CAlarmMgr mgr;
  ASSERT_TRUE(mgr.SetClassFactory("AlarmDetectorCover", MakeCover));
  ASSERT_TRUE(mgr.SetClassFactory("AlarmDetectorMotion", MakeMotion));
  // A factory can be set only for a class the manager already knows.
  EXPECT_FALSE(mgr.SetClassFactory("AlarmDetectorNone", MakeCover));
  ASSERT_TRUE(Success(mgr.ConfigureVirtual(CRefData())));
  CRefData slow;
  slow->AddInt64(Token("ViolationTimeMs"), 5000);
  CRefData renamed;
  renamed->AddString(Token("DisplayName"), "Hall motion");
  const CGuid v1 = IdOf(1), v2 = IdOf(2), motionId = IdOf(3), renamedId = IdOf(4), never = IdOf(5);
  const CRefData empty;
  TRecorder& first = Make(mgr, "AlarmDetectorCover", v1, &slow);
  TRecorder& second = Make(mgr, "AlarmDetectorCover", v2, &empty);
  TRecorder& motion = Make(mgr, "AlarmDetectorMotion", motionId, &empty);
  TRecorder& hall = Make(mgr, "AlarmDetectorMotion", renamedId, &renamed);
  TRecorder& idle = Make(mgr, "AlarmDetectorCover", never, nullptr);

  // A -> V1, then B -> V1 (the later wins), A -> V2, A -> the renamed motion detector.
  const CGuid a = IdOf(0xA0), b = IdOf(0xB0);
  CRefData mappings;
  // The order of the list matters: v1 is mapped to a and then to b, and the later pair replaces
  // the earlier.
  for (const auto& [input, target] : {std::pair{a, v1}, std::pair{b, v1}, std::pair{a, v2}, std::pair{a, renamedId}}) {
    CRefData pair;
    pair->AddGuid(Token("InputDetectorId"), input.bytes);
    pair->AddGuid(Token("VirtualDetectorId"), target.bytes);
    mappings->AppendRefData(pair);
  }
  ASSERT_TRUE(mgr.SetVirtualMappings(mappings));
  CRefData frame;
  CRefData motionInfo;
  // Producers a and b report 10 and 20. Since v1 ends up mapped to b it is fed 20, while v2 and
  // the renamed detector, both mapped to a, are fed 10.
  for (const auto& [producer, x] : {std::pair{a, 10}, std::pair{b, 20}}) {
    CRefData entry;
    entry->AddGuid(Token("DetectorID"), producer.bytes);
    entry->AddRefData(Token("Data"), Data(x));
    motionInfo->AppendRefData(entry);
  }
  CRefData recorded;
  recorded->AddRefData(Token("Data"), Data(30));
  // This entry has no DetectorID and is found by its key alone. The motion detector that kept its
  // default name receives it without any mapping.
  motionInfo->AddRefData(Token("{d920add3-361d-4f4b-85de-2e18f98a04c0}"), recorded);
  frame->AddRefData(Token("MotionInfo"), motionInfo);
  ASSERT_TRUE(mgr.VirtualDoDetectors(frame, 4000));
  EXPECT_EQ(first.fed, std::vector<int>{20});
  EXPECT_EQ(second.fed, std::vector<int>{10});
  EXPECT_EQ(motion.fed, std::vector<int>{30}); // the recorded simple-motion entry, by its key
  EXPECT_EQ(hall.fed, std::vector<int>{10});   // renamed: through its mapping
  EXPECT_TRUE(idle.fed.empty());                // never configured: not run

  // The configured 5000 comes back as 25000, that is with 20000 added.
  EXPECT_EQ(mgr.GetMaxVirtualAlarmLatency(v1.bytes), 25000);
  // A detector that was never configured answers -1, just like an unknown id.
  EXPECT_EQ(mgr.GetMaxVirtualAlarmLatency(never.bytes), -1);
  EXPECT_EQ(mgr.GetMaxVirtualAlarmLatency(unknown), -1);
  const int before = first.configured;
  // Disabled by hand to show that Reset configures the detector once more and enables it again.
  first.SetDisabled(true);
  EXPECT_TRUE(mgr.Reset(v1.bytes));
  EXPECT_EQ(first.configured, before + 1);
  EXPECT_FALSE(first.IsDisabled());
  EXPECT_EQ(mgr.GetMaxVirtualAlarmLatency(v1.bytes), 25000); // its own configuration again
  EXPECT_FALSE(mgr.Reset(never.bytes));
  EXPECT_FALSE(mgr.Reset(unknown));

  // Auxiliary data out and back in.
  CRefData aux = mgr.GetAuxData();
  // All five detectors are listed, the one never configured included.
  ASSERT_EQ(aux->Count(), 5);
  CRefData back;
  // Only v2 and an id nobody has get data. The unknown entry is passed over without disturbing the
  // other.
  for (const auto& [id, x] : {std::pair{v2, 7}, std::pair{IdOf(9), 8}}) {
    CRefData entry = WithId(id);
    entry->AddRefData(Token("Data"), Data(x));
    back->AppendRefData(entry);
  }
  mgr.SetAuxData(back);
  EXPECT_EQ(mgr.GetAuxData()->GetRefDataAt(1)->GetRefData(Token("Data"))->GetInt(Token("X"), 0), 7);
  // The fallback is 1, so the 0 is really read: v1 was not in the tree and keeps its initial
  // value.
  EXPECT_EQ(mgr.GetAuxData()->GetRefDataAt(0)->GetRefData(Token("Data"))->GetInt(Token("X"), 1), 0);
  // Emptied while the manager still exists, so that no later test finds pointers to its detectors.
  g_made.clear();
}

// A camera image each way into the manager's own cache: private copies, the gray work image
// sized from the miniature.
TEST(Lib2xAlarmMgr, ImagesGoIntoTheManagersCacheAsCopies) {
  CAlarmMgr mgr;
  CKWImage rgb;
  rgb.CreateBySizeInPixels(2, 640, 480);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)
      *rgb.GetPtrAs<kwlib::TTRGB>(x, y) = kwlib::TTRGB{static_cast<uint8_t>(x / 3), static_cast<uint8_t>(y / 2), 90, 0};
  mgr.SetImage(rgb, 1000);
  EXPECT_EQ(mgr.ImageCache().GetFrameCounter(), 1);
  EXPECT_EQ(mgr.ImageCache().GetFrameTime(), 1000);
  EXPECT_GT(mgr.ImageCache().GetHistogram().total, 0);
  EXPECT_EQ(mgr.WorkImage().dx, 640);
  EXPECT_EQ(mgr.WorkImage().dy, 480);
  // The cache holds a copy: changing the host's picture afterwards changes nothing there.
  CKWImage uyvy;
  uyvy.ConvertOrCopy(5, rgb);
  // The accessor hands out a const reference, and the test needs to have the cache make a gray
  // level.
  CControlledImageCache& cache = const_cast<CControlledImageCache&>(mgr.ImageCache());
  const TCImageView<TTGray> before = cache.MakeOwned(0, CImageCache::kLuminance);
  ASSERT_NE(before.ptr, nullptr);
  // The same picture in another format. The host's buffer is zeroed only after this call, so a
  // cache that merely pointed at it would show black rows below.
  mgr.SetImage(uyvy, 1040);
  for (int y = 0; y < 480; ++y)
    std::memset(uyvy.GetPtrAs<uint8_t>(0, y), 0, 1280);
  const TCImageView<TTGray> after = cache.MakeOwned(0, CImageCache::kLuminance);
  // A sample of 13 rows, 0, 37 and so on up to 444, is compared over 640 bytes each.
  for (int y = 0; y < 480; y += 37)
    EXPECT_EQ(std::memcmp(before.Row(y), after.Row(y), 640), 0) << y;

  // A native image and its quarter: the miniature's level, the work image sized from it.
  CKWImage quarter;
  // A quarter of 640 by 480: halving twice gives 160 by 120, hence miniature level 2.
  quarter.CreateBySizeInPixels(5, 160, 120);
  mgr.SetImage2(uyvy, quarter, 1080);
  EXPECT_EQ(mgr.ImageCache().GetMiniatureLevel(), 2);
  EXPECT_EQ(mgr.WorkImage().dx, 160);
  // A new size sets the cache up again; an empty image is refused and counts no frame.
  CKWImage small;
  small.CreateBySizeInPixels(1, 320, 240);
  mgr.SetImage(small, 1120);
  EXPECT_EQ(mgr.WorkImage().dx, 320);
  // Neither an empty image nor a valid one with an empty miniature may raise this count.
  const int64_t frames = mgr.ImageCache().GetFrameCounter();
  mgr.SetImage(CKWImage(), 1160);
  mgr.SetImage2(small, CKWImage(), 1200);
  EXPECT_EQ(mgr.ImageCache().GetFrameCounter(), frames);
}

class TTrackerUser : public TRecorder {
public:
  using TRecorder::TRecorder;
  // Makes Reset restart the tracker as well; the cover detector in the same test does not report
  // this and leaves the tracker alone.
  bool NeedsTracker() const override { return true; }
};
CAlarmDetectorBase* MakeTrackerUser(CAlarmNotifyReceiver* r, bool v, const CGuid& id) {
  g_made.push_back(new TTrackerUser(r, v, id, "AlarmDetectorEntry"));
  return g_made.back();
}

// Resetting a detector that uses the tracker restarts the tracker with the host's configuration,
// not with the defaults.
TEST(Lib2xAlarmMgr, ResetRestartsTheTrackerWithItsOwnConfiguration) {
  CAlarmMgr mgr;
  ASSERT_TRUE(mgr.SetClassFactory("AlarmDetectorEntry", MakeTrackerUser));
  ASSERT_TRUE(mgr.SetClassFactory("AlarmDetectorCover", MakeCover));
  CRefData trackerConfig;
  trackerConfig->AddInt(Token("MaxFollowingDistance"), 44);
  trackerConfig->AddString(Token("TrackFiltering"), "strict");
  CRefData config;
  // Creates the Tracker section inside config and fills it in place.
  config->GetOrAddRefData(Token("Tracker"))->AddRefData(Token("Config"), trackerConfig);
  ASSERT_TRUE(Success(mgr.Configure(config, 0, 0, false, true)));
  ASSERT_NE(mgr.Tracker(), nullptr);
  // The reference is used across the resets, so the test also relies on Reset configuring the same
  // tracker object and not replacing it.
  tracker::CFigureTracker& tracker = *mgr.Tracker()->LiveTracker();
  const CRefData empty;
  const CGuid user = IdOf(1), cover = IdOf(2);
  Make(mgr, "AlarmDetectorEntry", user, &empty);
  Make(mgr, "AlarmDetectorCover", cover, &empty);
  const int before = tracker.GetConfigurationCount();
  EXPECT_TRUE(mgr.Reset(cover.bytes)); // no tracker user: the tracker is left alone
  EXPECT_EQ(tracker.GetConfigurationCount(), before);
  EXPECT_TRUE(mgr.Reset(user.bytes));
  // Configured exactly once more, not once for every detector.
  EXPECT_EQ(tracker.GetConfigurationCount(), before + 1);
  EXPECT_TRUE(tracker.IsInReset());
  const CRefData reported = tracker.GetConfiguration();
  EXPECT_EQ(reported->GetInt(Token("MaxFollowingDistance"), 0), 44);
  // One side has to be a std::string, or the comparison would be between two addresses and not
  // between the texts.
  EXPECT_EQ(reported->GetString(Token("TrackFiltering"), "").c_str(), std::string("strict"));
}

} // namespace
} // namespace ynq
