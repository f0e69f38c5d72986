/*
 * Checks the port detector through its public calls, with a receiver that records the events. The
 * first test covers the events, the reported settings and a run without port states. The second
 * feeds port states and follows the alarm through its violation time, then tries ports that cannot
 * be read.
 */
#include "legacy/lib2x/alarm_mgr/AlarmDetectorIO.h"

#include <gtest/gtest.h>

#include <vector>

#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/detector/Receiver_test.h"

namespace ynq {
namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

TEST(Lib2xAlarmDetectorIO, ConfigurationEventsAndNoMetadata) {
  TReceiver receiver;
  CAlarmDetectorIO io(&receiver, false, CGuid{});
  io.Configure(CRefData(), 1, 0, 77);
  ASSERT_EQ(receiver.events.size(), 2u);
  EXPECT_EQ(receiver.events[0].code, 5);
  EXPECT_EQ(receiver.events[1].code, 2);
  EXPECT_EQ(receiver.events[1].time, 77);
  EXPECT_EQ(io.GetState(), dsNormal);

  const CRefData config = io.GetConfig();
  EXPECT_STREQ(config->GetString(Token("DisplayName"), "").c_str(), "AlarmDetectorIO");
  EXPECT_STREQ(config->GetString(Token("Description"), "").c_str(), "Signals when the selected io-port is activated.");
  EXPECT_EQ(config->GetInt(Token("Version"), 0), 131072);
  EXPECT_EQ(config->GetDouble(Token("FpsLimit"), 0), -1);
  // The fallback -1 differs from the expected 0, so a missing key fails the check instead of
  // passing as the default.
  EXPECT_EQ(config->GetInt(Token("InputPort"), -1), 0);
  int64_t v = -1;
  config->GetInt64(Token("ViolationTimeMs"), v, -1);
  EXPECT_EQ(v, 0);

  bool processed = false, aux = false;
  for (int64_t t = 100; t < 1000; t += 40)
    io.Run(processed, false, aux, t);
  EXPECT_TRUE(processed);
  EXPECT_TRUE(receiver.metadata.empty());
  EXPECT_EQ(io.GetState(), dsNormal);
}

TEST(Lib2xAlarmDetectorIO, PortStatesDriveTheAlarm) {
  TReceiver receiver;
  CAlarmDetectorIO io(&receiver, false, CGuid{});
  CRefData config;
  config->AddInt(Token("InputPort"), 1);
  config->AddInt64(Token("ViolationTimeMs"), 100);
  io.Configure(config, 1, 0, 0);
  CRefData states;
  states->AddBool(kKeyUnnamed, false);
  states->AddBool(kKeyUnnamed, true);
  io.SetInputStates(states);
  bool processed = false, aux = false;
  io.Run(processed, false, aux, 1000);
  EXPECT_EQ(io.GetState(), dsNormal);
  // The frame at 1000 only starts the violation time; at 1100 the port has been active for the
  // configured 100 ms, which is enough.
  io.Run(processed, false, aux, 1100);
  EXPECT_EQ(io.GetState(), dsSignal);

  // A missing, mistyped or out-of-range port is inactive.
  for (int port : {5, -1, 0}) {
    CRefData c;
    // With a single Int item in the states, 5 lies past the end, -1 before the start, and 0 exists
    // but is no Bool.
    c->AddInt(Token("InputPort"), port);
    io.Configure(c, 1, 0, 2000);
    CRefData s;
    s->AddInt(kKeyUnnamed, 1);
    io.SetInputStates(s);
    io.Run(processed, false, aux, 3000);
    // Six seconds later the state is still no signal, so it is not a delay that holds the alarm
    // back.
    io.Run(processed, false, aux, 9000);
    EXPECT_NE(io.GetState(), dsSignal) << port;
  }
}

} // namespace
} // namespace ynq
