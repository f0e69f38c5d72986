/*
 * Checks how a notification is read from a datagram, then follows real ones from a test site to a
 * recording component. The second test goes through one session's life in order: opened on the
 * primary server, used, ended by the server, and opened again by the next connect. Each pushed
 * notification carries its own number, so the recorded pairs tell exactly which ones got through.
 */
#include "clientcommon/managers/KWClientNotify.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "clientcommon/site/KWSiteConnection.h"
#include "tools/test-site/KWTestSite.h"
#include "tools/test-site/fixtures/KWTestDeviceSite.h"
#include "tools/test-site/fixtures/KWTestSiteClients.h"

using namespace kw;
using kw::testing::Eventually;
using kw::testing::TKWTestSite;
using kw::testing::TKWTestSiteDescription;

namespace {

TEST(ReadNotification, CommandFallsBackToTheDataTree) {
    struct TCase {
        const char* Name;
        const char* TopCommand;   // nullptr: no item
        const char* DataCommand;  // nullptr: no "Data" tree
        const char* Expected;
    } cases[] = {
        {"top level", "DeviceStatusChanged", "Ignored", "DeviceStatusChanged"},
        {"missing", nullptr, "CameraStatus", "CameraStatus"},
        {"empty", "", "CameraStatus", "CameraStatus"},
        {"neither", nullptr, nullptr, ""},
    };
    for (const TCase& c : cases) {
        IKWDataPtr datagram = CreateKWData();
        datagram->WriteString("ComponentID", "CameraManager");
        if (c.TopCommand) datagram->WriteString("Command", c.TopCommand);
        if (c.DataCommand) datagram->WriteKWData("Data")->WriteString("Command", c.DataCommand);
        TKWNotification n = ReadNotification(datagram);
        EXPECT_EQ(n.ComponentID, "CameraManager") << c.Name;
        EXPECT_EQ(n.Command, c.Expected) << c.Name;
        ASSERT_TRUE(n.Data) << c.Name;  // a server that sends no data still gives a tree
        // Reading leaves the tree as it was: in the "top level" case it still holds "Ignored"
        // although the result is "DeviceStatusChanged".
        EXPECT_EQ(n.Data->ReadString("Command"), c.DataCommand ? c.DataCommand : "") << c.Name;
    }
}

// A site component that records what it is told.
class TRecordingComponent : public TKWClientSiteComponent {
public:
    explicit TRecordingComponent(const IKWSiteConnectionPtr& ASiteConnection) : TKWClientSiteComponent(ASiteConnection) {
        Attach();
    }
    std::string ClassComponentID() const override { return "RecordingComponent"; }
    // Called on the session's thread while the test thread polls, hence the lock. A null tree is
    // recorded as -2 and a tree without "Value" as -1, so the two can be told apart.
    void ProcessNotification(const std::string& ACommand, const IKWDataPtr& AData) override {
        std::lock_guard<std::mutex> guard(Lock);
        Received.emplace_back(ACommand, AData ? AData->ReadInteger("Value", -1) : -2);
    }
    // Returns a copy made under the lock, so the test can compare it while further notifications
    // arrive.
    std::vector<std::pair<std::string, int32_t>> Copy() {
        std::lock_guard<std::mutex> guard(Lock);
        return Received;
    }
    std::mutex Lock;
    std::vector<std::pair<std::string, int32_t>> Received;
};

TEST(TKWClientNotify, DispatchesNotifyDatagramsUntilTheSessionEnds) {
    TKWTestSite site(TKWTestSiteDescription::Default(), TKWTestSite::TOptions{"127.0.0.1", 0});
    kw::testing::TKWTestSiteClients clients;
    IKWSiteConnectionPtr connection = clients.Connect(site);
    auto notify = connection->Manager(TKWSiteManagerKind::ClientNotify).Query<IKWClientNotify>();
    ASSERT_TRUE(notify);
    IPtr<TRecordingComponent> component = Create<TRecordingComponent>(connection);

    // Only the primary server holds the session.
    ASSERT_TRUE(Eventually([&] { return site.Server(0)->Sessions("ClientNotifyMgr").size() == 1; }));
    EXPECT_TRUE(site.Server(1)->Sessions("ClientNotifyMgr").empty());

    // Builds the "Data" tree; with ACommand it also carries the command that ReadNotification
    // falls back to.
    auto data = [](int32_t AValue, const char* ACommand = nullptr) {
        IKWDataPtr d = CreateKWData();
        d->WriteInteger("Value", AValue);
        if (ACommand) d->WriteString("Command", ACommand);
        return d;
    };
    // Another command, also in another letter case, is not a notification; the datagrams of one
    // session arrive in order, so the later real one shows the earlier ones were dropped.
    for (const char* command : {"notify", "NOTIFY", "Event"}) {
        // Component, command and data are all usable, so only the datagram's own command can keep
        // it out. If one got through, {"Wrong", 1} would be recorded.
        IKWDataPtr datagram = CreateKWData();
        datagram->WriteString("ComponentID", "RecordingComponent");
        datagram->WriteString("Command", "Wrong");
        datagram->WriteKWData("Data", data(1));
        // The result counts the sessions the push went to, not what the client did with it: 1
        // although the client drops this datagram, and 0 further down when no session is left.
        EXPECT_EQ(site.Server(0)->PushToKey("ClientNotifyMgr", command, datagram), 1);
    }
    // A notification for a component that does not exist must not disturb the session: the two
    // after it still arrive.
    EXPECT_EQ(site.Notify("UnknownComponent", "Changed", data(2)), 1);
    EXPECT_EQ(site.Notify("RecordingComponent", "Changed", data(3)), 1);
    EXPECT_EQ(site.Notify("RecordingComponent", "", data(4, "FromData")), 1);
    // Six datagrams were sent, three with a wrong command, one for an unknown component and two
    // valid ones, so exactly two entries are expected.
    ASSERT_TRUE(Eventually([&] { return component->Copy().size() == 2; }));
    EXPECT_EQ(component->Copy(), (std::vector<std::pair<std::string, int32_t>>{{"Changed", 3}, {"FromData", 4}}));

    // The server ends the session: the component lets it go and opens none by itself.
    for (const IKWSessionPtr& s : site.Server(0)->Sessions("ClientNotifyMgr")) s->GetTCPChannel()->GetObject()->Terminate();
    // Client and server notice the end separately. Both are waited for, since a session still
    // listed on the server could make the next push return 1 instead of 0.
    ASSERT_TRUE(Eventually([&] { return !dynamic_cast<TKWClientNotify*>(notify.Get())->HasSession(); }));
    ASSERT_TRUE(Eventually([&] { return site.Server(0)->Sessions("ClientNotifyMgr").empty(); }));
    EXPECT_EQ(site.Notify("RecordingComponent", "Changed", data(5)), 0);

    // The next connect opens a new one.
    connection->CallComponentsAfterConnected();
    ASSERT_TRUE(Eventually([&] { return site.Server(0)->Sessions("ClientNotifyMgr").size() == 1; }));
    EXPECT_EQ(site.Notify("RecordingComponent", "Again", data(6)), 1);
    // Two entries from the first session plus this one; a late delivery of value 5 would show up
    // here as well.
    ASSERT_TRUE(Eventually([&] { return component->Copy().size() == 3; }));
    EXPECT_EQ(component->Copy().back(), (std::pair<std::string, int32_t>{"Again", 6}));
}

}  // namespace
