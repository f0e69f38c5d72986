#include "legacy/lib2x/detector/VCABase.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "legacy/lib2x/alarm_mgr/CountingDetector_test.h"
#include "legacy/lib2x/base/TokenContainer.h"

namespace ynq {
namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

// An object that refuses every configuration with a reason of its own.
class TRefusing : public CVCABase {
public:
  explicit TRefusing(std::string reason) : reason(std::move(reason)) {}
  bool Configure(const CRefData& config, int width, int height, int64_t time) override {
    CVCABase::Configure(config, width, height, time);
    SetReason(reason);
    return false;
  }
  std::string reason;
};

TEST(Lib2xVCABase, ConfigureSettingsAndItsDrawScripts) {
  CVCABase object;
  EXPECT_EQ(object.VcaState(), CVCABase::vsNotConfigured);
  EXPECT_EQ(object.Width(), 80);
  EXPECT_FALSE(object.UpdateSettings(CRefData()));
  CRefData config;
  config->AddBool(Token("IsDbg"), true);
  EXPECT_TRUE(object.Configure(config, 320, 240, 1000));
  EXPECT_TRUE(object.IsDbg());
  EXPECT_EQ(object.Width(), 320);
  EXPECT_EQ(object.Height(), 240);
  EXPECT_TRUE(object.UpdateSettings(CRefData()));
  EXPECT_NE(object.GetOsdNode("Default"), nullptr);
  EXPECT_NE(object.GetOsdNode("Debug"), nullptr);
  EXPECT_NE(object.GetOsdNode("Images"), nullptr);
  // An "IsDbg" of another type changes nothing; a Bool does.
  CRefData typed;
  typed->AddInt(Token("IsDbg"), 0);
  object.UpdateSettings(typed);
  EXPECT_TRUE(object.IsDbg());
  CRefData off;
  off->AddBool(Token("IsDbg"), false);
  object.UpdateSettings(off);
  EXPECT_FALSE(object.IsDbg());
  EXPECT_EQ(object.Run(0), 1);
  EXPECT_TRUE(object.SetAuxData(CRefData()));
  EXPECT_EQ(object.GetConfig()->Count(), 0);
}

// The first unconfigured object down the chain gives the reason; the names make the path.
TEST(Lib2xVCABase, ReasonsAndLocationsFollowTheFirstUnconfiguredChild) {
  CVCABase a, b;
  TRefusing c("no reference picture"), d("never reached");
  a.SetName("a");
  EXPECT_EQ(a.GetLocation(), "a");
  a.AddSubObject("b", &b);
  b.AddSubObject("c", &c);
  b.AddSubObject("d", &d);
  c.Configure(CRefData(), 80, 60, 0);
  d.Configure(CRefData(), 80, 60, 0);
  EXPECT_EQ(a.GetLocation(), "a/b/c"); // a and b unconfigured: the path goes down to c
  EXPECT_EQ(a.GetReason(), "no reference picture");
  a.Configure(CRefData(), 80, 60, 0);
  b.Configure(CRefData(), 80, 60, 0);
  EXPECT_EQ(a.GetLocation(), "a"); // only unconfigured children are followed
  EXPECT_EQ(a.GetReason(), "");
  EXPECT_EQ(b.GetLocation(), "b/c");
  CVCABase unnamed;
  EXPECT_EQ(unnamed.GetLocation(), "");
}

// A detector whose analytics object refuses becomes not configured with that object's reason
// and location; an answer that already has a reason keeps it.
TEST(Lib2xVCABase, ADetectorReportsItsRefusingObject) {
  CCountingDetector detector(nullptr, false, CGuid{});
  detector.Configure(CRefData(), 1, 0, 0);
  TRefusing cover("too dark");
  detector.AddSubObject("vca_cover_", &cover, &detector);
  EXPECT_EQ(&cover.EventMgr(), static_cast<CAlarmEventMgr*>(&detector));
  EXPECT_EQ(cover.Name(), "vca_cover_");
  cover.Configure(CRefData(), 80, 60, 0);
  detector.CheckSubObjects();
  EXPECT_EQ(detector.GetState(), dsNotConfigured);
  EXPECT_EQ(std::string(detector.Result()->GetString(Token("Reason"), "").c_str()), "too dark");
  EXPECT_EQ(std::string(detector.Result()->GetString(Token("Location"), "").c_str()), "vca_cover_");
  // A second check changes nothing: the answer has its reason.
  cover.reason = "other";
  detector.CheckSubObjects();
  EXPECT_EQ(detector.Result()->Count(), 2);
}

} // namespace
} // namespace ynq
