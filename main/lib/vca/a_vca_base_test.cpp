/*
 * Tests the detector base class through a small probe detector whose Reset can be made to fail by
 * a negative width. The cases follow a configuration tree from SetConfiguration through Reset to
 * Run, and check the state number, the messages and the stored copy on the way. The last case goes
 * in the opposite direction and writes the configuration back into a tree.
 */
#include "main/lib/detector/a_vca_base.h"

#include <gtest/gtest.h>

#include "main/lib/base/fairy/fairy_test_support.h"
#include "main/lib/vca/testing/vca_test_support.h"

namespace kwlib {
namespace {

class CProbeConfiguration : public AVCABaseConfiguration {
public:
    // The order of declaration matters: the write test expects the items in this order in its
    // output.
    CFairySimpleItem<int> Width{*this, tk::Width, 10};
    CFairySimpleItem<bool> Enabled{*this, tk::Enabled, true};
    CFairySimpleItem<CGuid> Source{*this, tk::DetectorID};
};

// Refuses a configuration whose "Width" is negative; counts its steps.
class CProbeDetector : public AVCABase {
public:
    // The member config is constructed after the base class, so the base constructor may keep this
    // pointer but must not read through it.
    CProbeDetector() : AVCABase(nullptr, nullptr, &config) {}
    CommandResult Reset() override {
        // Counted before the width is judged, so a refused Reset counts as well.
        ++resets;
        return config.Width.value < 0 ? ApiFailure("Width must not be negative!") : ApiSuccess();
    }
    CommandResult Process(CData& status, bool& alarm) override {
        CommandResult base = AVCABase::Process(status, alarm);
        // A refusal by the base returns before anything is added, which is why the status is
        // expected to stay empty.
        if (!Succeeded(base)) return base;
        status.Add(tk::Width, config.Width.value);
        alarm = true;
        return base;
    }
    CProbeConfiguration config;
    int resets = 0;
};

CData Tree(int width) {
    CData tree;
    tree.Add(tk::Width, static_cast<int32_t>(width));
    return tree;
}

TEST(AVCABase, RefusesToRunUntilConfiguredAndAfterAFailedReset) {
    CProbeDetector d;
    EXPECT_FALSE(d.IsConfigured());
    EXPECT_EQ(d.GetState(), 1);
    CData status;
    // Starts as true so that the check after Run proves the flag was cleared.
    bool alarm = true;
    CommandResult r = d.Run(status, alarm);
    EXPECT_FALSE(alarm);
    EXPECT_EQ(r.code, kApiOwnException);
    EXPECT_EQ(r.exception.exceptionClass, "");
    EXPECT_EQ(r.exception.message, "Detector is not configured!");
    // The base step refuses in its own words.
    EXPECT_EQ(d.AVCABase::Process(status, alarm).exception.message, "Detector has not configured!");
    EXPECT_TRUE(status.Empty());

    ASSERT_TRUE(Succeeded(d.SetConfiguration(Tree(7))));
    EXPECT_EQ(d.GetState(), 2);
    alarm = false;
    EXPECT_TRUE(Succeeded(d.Run(status, alarm)));
    EXPECT_TRUE(alarm);
    EXPECT_EQ(test::Show(status), "{Width:7}");

    // A refused Reset: state 1, but the stored copy is the new tree.
    r = d.SetConfiguration(Tree(-1));
    EXPECT_EQ(r.exception.message, "Width must not be negative!");
    EXPECT_EQ(d.GetState(), 1);
    // The rejected width can be read back although the detector no longer runs.
    EXPECT_EQ(test::Show(d.GetConfigurationTree()), "{Width:-1}");
    EXPECT_EQ(d.Run(status, alarm).exception.message, "Detector is not configured!");
}

TEST(AVCABase, MalformedTreeRaisesWithTheStateUnchanged) {
    CProbeDetector d;
    ASSERT_TRUE(Succeeded(d.SetConfiguration(Tree(3))));
    CData bad;
    bad.Add(tk::Width, new CGuid(CGuid::Create()));  // a GUID where a number belongs is ignored
    bad.Add(tk::Enabled, "maybe");
    EXPECT_NO_THROW(d.SetConfiguration(bad));
    // The value 3 comes from the earlier tree; a fall back to the default would give 10.
    EXPECT_EQ(d.config.Width.value, 3);
    EXPECT_TRUE(d.config.Enabled.value);

    // A GUID item without its object cannot be read at all: CDataException, state kept.
    CData broken;
    CData::CValue hollow;
    hollow.AssignGuid(nullptr);
    broken.AddItem(tk::DetectorID, std::move(hollow));
    // Taken after the previous call, so that the comparison below covers the throwing call alone
    // and shows that it did not reach Reset.
    const int resets = d.resets;
    EXPECT_THROW(d.SetConfiguration(broken), CDataException);
    EXPECT_EQ(d.GetState(), 2);
    EXPECT_EQ(d.resets, resets);
}

TEST(AVCABase, AuxDataOfTheBaseIsEmpty) {
    CProbeDetector d;
    EXPECT_TRUE(d.GetAuxData().Empty());
    EXPECT_TRUE(d.SetAuxData(Tree(1)));
}

TEST(AVCABase, WriteConfigurationFindsOrAddsItsTrees) {
    CProbeDetector d;
    ASSERT_TRUE(Succeeded(d.SetConfiguration(Tree(5))));
    CData target;
    d.WriteConfiguration(target, tk::Config, true);
    // Values go under Config, while the defaults go under Options in a tree of the same name.
    // Width shows the difference: 5 is the configured value and 10 the default.
    EXPECT_EQ(test::Show(target), "{Config:{Width:5,Enabled:true,DetectorID:{00000000-0000-0000-0000-000000000000}},"
              "Options:{Config:{Width:{Default:10},Enabled:{Default:true},DetectorID:{Default:{00000000-0000-0000-0000-000000000000}}}}}");

    // Present trees are reused: items are appended, a custom key keeps its name and type.
    CData existing;
    // Options is created before Config here, and the expected text keeps that order, so the trees
    // are found and not added again.
    existing.AddData(tk::Options)->AddData(tk::Config)->Add(tk::Name, "kept");
    CData* config = existing.AddData(tk::Config);
    config->Add(config->AddCustomName("Mine"), static_cast<int16_t>(4));
    d.WriteConfiguration(existing, tk::Config, true);
    EXPECT_EQ(test::Show(existing),
              "{Options:{Config:{Name:\"kept\",Width:{Default:10},Enabled:{Default:true},"
              "DetectorID:{Default:{00000000-0000-0000-0000-000000000000}}}},"
              "Config:{Mine:i16:4,Width:5,Enabled:true,DetectorID:{00000000-0000-0000-0000-000000000000}}}");
}

}  // namespace
}  // namespace kwlib
