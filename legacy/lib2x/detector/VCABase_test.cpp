#include "legacy/lib2x/detector/VCABase.h"

#include <gtest/gtest.h>

#include <string>

#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/detector/RefusingVCA_test.h"

namespace ynq {
namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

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

} // namespace
} // namespace ynq
