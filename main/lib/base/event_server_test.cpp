#include "main/lib/base/event_server.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "main/lib/base/debug_output_test_support.h"

namespace kwlib {
namespace {

struct EventX {
    int value;
};
struct EventY {};
struct NeverSubscribed {};

class EventServerTest : public ::testing::Test {
protected:
    CEventServer server;
    std::vector<std::string> calls;

    CEventServer::Subscription Record(const std::string& name) {
        return server.Subscribe<EventX>([this, name](const EventX&) { calls.push_back(name); });
    }
};

TEST_F(EventServerTest, OrderKeysAndRemoval) {
    const auto a = Record("A");
    const auto b = Record("B");
    const auto c = Record("C");
    EXPECT_EQ(a.key, 0);
    EXPECT_EQ(b.key, 1);
    EXPECT_EQ(c.key, 2);
    EXPECT_EQ(a.typeId, TypeId<EventX>());
    server.Send(EventX{1});
    EXPECT_EQ(calls, (std::vector<std::string>{"A", "B", "C"}));

    server.Unsubscribe(b);
    server.Unsubscribe(b);                                  // already gone: nothing happens
    server.Unsubscribe({7, TypeId<NeverSubscribed>()});     // no dispatcher: nothing happens
    const auto d = Record("D");
    EXPECT_EQ(d.key, c.key + 1);
    calls.clear();
    server.Send(EventX{2});
    EXPECT_EQ(calls, (std::vector<std::string>{"A", "C", "D"}));

    // A type that lost all subscribers keeps its dispatcher and delivers to nobody.
    for (const auto& s : {a, c, d}) server.Unsubscribe(s);
    calls.clear();
    server.Send(EventX{3});
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(Record("E").key, d.key + 1);
}

TEST_F(EventServerTest, UnsubscriptionDuringSendWaitsForOutermostSend) {
    CEventServer::Subscription c;
    Record("A");
    server.Subscribe<EventX>([&](const EventX& e) {
        calls.push_back("B");
        if (e.value == 1) server.Unsubscribe(c);
    });
    c = Record("C");
    server.Send(EventX{1});
    EXPECT_EQ(calls, (std::vector<std::string>{"A", "B", "C"}));  // still called this time
    calls.clear();
    server.Send(EventX{2});
    EXPECT_EQ(calls, (std::vector<std::string>{"A", "B"}));

    // Through a nested send of another type: removal only after the send of X has finished.
    const auto a2 = Record("A2");
    server.Subscribe<EventY>([&](const EventY&) {
        server.Unsubscribe(a2);
        calls.push_back("Y");
    });
    server.Subscribe<EventX>([&](const EventX&) {
        server.Send(EventY{});
        calls.push_back("after Y");
    });
    const auto last = Record("last");
    (void)last;
    calls.clear();
    server.Send(EventX{3});
    EXPECT_EQ(calls, (std::vector<std::string>{"A", "B", "A2", "Y", "after Y", "last"}));
    calls.clear();
    server.Send(EventX{4});
    EXPECT_EQ(calls, (std::vector<std::string>{"A", "B", "Y", "after Y", "last"}));
}

TEST_F(EventServerTest, CycleIsReportedOnceAndOuterSendContinues) {
    std::string message;
    server.Subscribe<EventX>([&](const EventX&) {
        calls.push_back("first");
        try {
            server.Send(EventX{0});
        } catch (const CException& e) {
            message = e.what();
        }
    });
    Record("second");
    EXPECT_EQ(test::CapturedDebugOutput([&] { server.Send(EventX{1}); }), "Cycle in event sending!\n");
    EXPECT_EQ(message, "Exception [main/lib/base/event_server:132] - Cycle in event sending!");
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));

    // No dispatcher: no cycle check, even inside a send.
    server.Subscribe<EventY>([&](const EventY&) { server.Send(NeverSubscribed{}); });
    EXPECT_NO_THROW(server.Send(EventY{}));
}

TEST_F(EventServerTest, ThrowingHandlerLeavesServerUsable) {
    CEventServer::Subscription c;
    server.Subscribe<EventX>([&](const EventX& e) {
        calls.push_back("thrower");
        server.Unsubscribe(c);  // queued while the send is under way
        if (e.value == 1) throw std::runtime_error("handler failed");
    });
    c = Record("C");
    EXPECT_THROW(server.Send(EventX{1}), std::runtime_error);
    EXPECT_EQ(calls, (std::vector<std::string>{"thrower"}));
    // The type is off the sending stack and the queued removal has been applied.
    calls.clear();
    EXPECT_NO_THROW(server.Send(EventX{2}));
    EXPECT_EQ(calls, (std::vector<std::string>{"thrower"}));
    EXPECT_EQ(server.SubscriberCount<EventX>(), 1u);
    // The lock was released: another thread can subscribe.
    std::thread([&] { server.Subscribe<EventY>([](const EventY&) {}); }).join();

    server.Subscribe<EventY>(std::function<void(const EventY&)>());
    EXPECT_THROW(server.Send(EventY{}), std::bad_function_call);
    EXPECT_NO_THROW(server.Send(EventX{3}));
}

TEST_F(EventServerTest, SubscribingDuringSendIsSafe) {
    int added = 0;
    server.Subscribe<EventX>([&](const EventX&) {
        // Enough growth to move a vector's storage many times over.
        for (int i = 0; i < 100; ++i) server.Subscribe<EventX>([&](const EventX&) { ++added; });
        calls.push_back("grower");
    });
    Record("B");
    server.Send(EventX{1});
    EXPECT_EQ(calls, (std::vector<std::string>{"grower", "B"}));
    EXPECT_EQ(added, 0);  // the walk covers the entries that existed when it began
    EXPECT_EQ(server.SubscriberCount<EventX>(), 102u);
}

// The alarm manager's input/output detector pattern: a subscription member that ends with
// the object, also when the object's construction fails after the member was built.
void EnsureEventServerRegistered() {
    static std::once_flag once;
    std::call_once(once, [] {
        CComponentRepository::Instance()->Register<CEventServer>([] { return new CEventServer; }, "CEventServer");
    });
}

struct Detector {
    CAutoSubscription subscription;
    int port;
    uint8_t state = 0;
    Detector(int inputPort, bool fail) : port(inputPort) {
        subscription = CAutoSubscription(GetComponent<CEventServer>()->Subscribe<events::InputIO>(
            [this](const events::InputIO& e) {
                if (e.input == port) state = e.state;
            }));
        if (fail) throw std::runtime_error("construction failed");
    }
};

TEST(CAutoSubscription, EndsWithItsOwnerAndWithAFailedConstruction) {
    EnsureEventServerRegistered();
    CEventServer* server = GetComponent<CEventServer>();
    const std::size_t before = server->SubscriberCount<events::InputIO>();
    {
        Detector detector(3, false);
        EXPECT_EQ(server->SubscriberCount<events::InputIO>(), before + 1);
        server->Send(events::InputIO{2, 1});
        EXPECT_EQ(detector.state, 0);
        server->Send(events::InputIO{3, 1});
        EXPECT_EQ(detector.state, 1);
    }
    EXPECT_EQ(server->SubscriberCount<events::InputIO>(), before);
    EXPECT_THROW(Detector(3, true), std::runtime_error);
    EXPECT_EQ(server->SubscriberCount<events::InputIO>(), before);
    server->Send(events::InputIO{3, 0});  // reaches nobody that is gone

    // Inside a send the removal waits for the end of the outermost send.
    server->Subscribe<EventY>([](const EventY&) { EXPECT_THROW(Detector(5, true), std::runtime_error); });
    std::size_t during = 0;
    server->Subscribe<EventY>([&](const EventY&) { during = server->SubscriberCount<events::InputIO>(); });
    server->Send(EventY{});
    EXPECT_EQ(during, before + 1);
    EXPECT_EQ(server->SubscriberCount<events::InputIO>(), before);
}

TEST(EventPayloads, PlateReaderResult) {
    const struct {
        std::vector<int8_t> values;
        int32_t expected;
    } cases[] = {{{}, 0}, {{1, -1}, 0}, {{1, 1}, 1}, {{-2, 1}, 2}, {{127, 127, 127}, 1}, {{-128, -128}, 2}};
    for (const auto& c : cases) EXPECT_EQ(events::MakePlateReaderResult(c.values.data(), c.values.size()).value, c.expected);
}

TEST(EventPayloads, TrackerGridMean) {
    // 64 x 64 image, 4-pixel cells; the grid byte of a cell is its column number.
    std::vector<uint8_t> grid(16 * 16);
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) grid[r * 16 + c] = static_cast<uint8_t>(c);
    const events::GridMeanInput input{64, 64, grid.data(), 4, 16, 16};
    EXPECT_EQ(events::MakeTrackerGridMean(input, {}).value, 0.0f);

    // An 8 x 8 box at (20, 20) becomes 12 x 12 at (18, 18): columns 18..29, cells 4..7.
    const float mean = events::MakeTrackerGridMean(input, {{20, 20, 28, 28}}).value;
    const double expected = (2 * 4 + 4 * 5 + 4 * 6 + 2 * 7) / 12.0;
    EXPECT_FLOAT_EQ(mean, static_cast<float>(expected));

    // A box past the right edge is shifted in: 12 wide, columns 51..62.
    const float edge = events::MakeTrackerGridMean(input, {{60, 0, 68, 8}}).value;
    EXPECT_FLOAT_EQ(edge, static_cast<float>((1 * 12 + 4 * 13 + 4 * 14 + 3 * 15) / 12.0));

    // Many full-image boxes of 255s: the sum would pass 2^32 in a 32-bit counter.
    std::vector<uint8_t> full(256 * 256, 255);
    const events::GridMeanInput big{1024, 1024, full.data(), 4, 256, 256};
    const std::vector<events::GridBox> boxes(17, events::GridBox{0, 0, 1023, 1023});
    EXPECT_FLOAT_EQ(events::MakeTrackerGridMean(big, boxes).value, 255.0f);
}

}  // namespace
}  // namespace kwlib
