/*
 * Drives a channel over a connected socket pair and checks both the exact bytes on the wire and
 * what callers and handlers get to see. One group of tests puts a channel against a raw peer whose
 * messages are built and read by hand, the other joins two channels. Because a request blocks
 * until it is answered, the raw-peer tests send from a caller thread while the test thread plays
 * the peer, and results are read after the join. Handlers run on the channel's reader thread, so
 * what they share with the test is ordered by atomics, events, a mutex or the arrival of a later
 * answer.
 */
#include "clientcommon/transport/KWTCPChannel.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "clientcommon/transport/KWCommTestSupport.h"
#include "platform/WinThreads.h"

using namespace kw;
using kw::testing::Packet;
using kw::testing::TLogCapture;
using kw::testing::TEnd;
using kw::testing::TRawPeer;

namespace {

// Builds a framed message with an ID, for kinds 1 to 3. The ID goes out lowest byte first whatever
// the host's byte order: 500 is 0x1F4 and becomes F4 01 00 00.
std::vector<uint8_t> Message(uint8_t kind, uint32_t id, const IKWDataPtr& tree) {
    std::vector<uint8_t> out{kind, static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id >> 16),
                             static_cast<uint8_t>(id >> 24)};
    std::vector<uint8_t> bytes = tree->SaveToBytes();
    out.insert(out.end(), bytes.begin(), bytes.end());
    return Packet(0xA0, out);
}

// The counterpart for kinds 4 and 5, which carry no ID: the tree starts right behind the kind
// byte.
std::vector<uint8_t> Unnumbered(uint8_t kind, const IKWDataPtr& tree) {
    std::vector<uint8_t> out{kind};
    std::vector<uint8_t> bytes = tree->SaveToBytes();
    out.insert(out.end(), bytes.begin(), bytes.end());
    return Packet(0xA0, out);
}

// The position matters here, not a name: the command is item 0 and the data tree item 1, both
// added without names.
IKWDataPtr CommandTree(const std::string& command, const IKWDataPtr& data) {
    IKWDataPtr tree = CreateKWData();
    tree->AddString(command);
    tree->AddKWData(data);
    return tree;
}

// A tree with a single named integer, enough to tell one answer from another by its name and
// value.
IKWDataPtr Tree(const std::string& name, int32_t value) {
    IKWDataPtr tree = CreateKWData();
    tree->WriteInteger(name, value);
    return tree;
}

// A numbered message as the raw peer sees it.
struct TSeen {
    uint8_t Kind = 0;
    uint32_t MsgID = 0;
    IKWDataPtr Tree;
};

// Reads one packet and splits it at offset 5, behind the kind byte and the four ID bytes. It suits
// numbered messages only; tests that expect a datagram read the raw payload instead.
TSeen ReadMessageAt(TRawPeer& peer) {
    auto [type, payload] = peer.Read();
    EXPECT_EQ(type, 0xA0);
    TSeen seen;
    seen.Kind = payload.at(0);
    // The top byte is widened to unsigned before its shift, since as a plain int a value of 0x80
    // or more shifted by 24 would not fit. The three lower bytes cannot reach the sign bit.
    seen.MsgID = payload[1] | payload[2] << 8 | payload[3] << 16 | static_cast<uint32_t>(payload[4]) << 24;
    seen.Tree = CreateKWDataFromBytes(std::vector<uint8_t>(payload.begin() + 5, payload.end()));
    return seen;
}

// The first wait of a link is woken by the reader thread; from the second on, a caller reads its
// answer itself when no one else reads. One answered request puts a link in that state.
void AnswerOneRequest(TEnd& end, TRawPeer& peer) {
    // SendRequest blocks until its answer comes, so it needs a thread of its own while this one
    // plays the peer. The exchange uses up one message ID: on a new link the next request gets ID
    // 1.
    std::thread caller([&] { end.Channel->SendRequest("WarmUp", nullptr, 10); });
    TSeen m = ReadMessageAt(peer);
    peer.Send(Message(2, m.MsgID, CreateKWData()));
    caller.join();
}

// The channel end under test against a peer that speaks bytes by hand.
class TChannelRawTest : public ::testing::Test {
protected:
    // Can be called again after TearDown, which gives the test a new link with its own numbering.
    // Handlers left out are passed on as empty functions.
    void StartEnd(TKWTCPChannelRequestEvent onRequest = nullptr, TKWTCPChannelDatagramEvent onDatagram = nullptr) {
        std::unique_ptr<TIdTCPConnection> mine, theirs;
        IdSocketPair(mine, theirs);
        Peer = std::make_unique<TRawPeer>(std::move(theirs));
        End.Start(std::move(mine), std::move(onRequest), std::move(onDatagram));
    }
    // The peer's side is closed before the end is stopped, so the reader finds its link ended.
    // Tests that loop over several links also call this themselves, the first time before
    // StartEnd, when Peer is still null.
    void TearDown() override {
        if (Peer) Peer->Socket->Disconnect();
        End.Stop();
    }

    std::unique_ptr<TRawPeer> Peer;
    TEnd End;
};

// The payload is compared with literal bytes: a change in how trees are written shows up here,
// while a comparison with Message() would change along with it. The first five bytes are kind 1
// and message ID 0.
TEST_F(TChannelRawTest, NoopRequestIsTheKnownBytesAndTheFirstIdIsZero) {
    StartEnd();
    IKWDataPtr response;
    std::thread caller([&] { response = End.Channel->SendRequest("Noop", CreateKWData(), 5); });
    auto [type, payload] = Peer->Read();
    EXPECT_EQ(type, 0xA0);
    const std::vector<uint8_t> expected{0x01, 0x00, 0x00, 0x00, 0x00, 0x53, 0x00, 0x04, 0x00, 0x00, 0x00, 0x4E,
                                        0x6F, 0x6F, 0x70, 0x40, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(payload, expected);
    // The answer is matched by its ID, so it must name 0, the ID just checked in the request.
    Peer->Send(Message(2, 0, Tree("X", 1)));
    caller.join();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->ReadInteger("X"), 1);
}

// Three requests hold IDs 0, 1 and 2 when the numbering is set back to 0. The fourth must pass
// over all three and take 3, since a reused ID would let one answer reach the wrong caller.
TEST_F(TChannelRawTest, WrappedIdsSkipPendingOnesAndUnknownAnswersAreIgnored) {
    StartEnd();
    std::vector<std::thread> callers;
    std::atomic<int> matched{0};
    auto call = [&](const std::string& command) {
        // The command is copied into the thread, because the parameter refers to a temporary
        // string that is gone once call() returns. The counter and the fixture are captured by
        // reference and outlive the joined threads.
        callers.emplace_back([&, command] {
            IKWDataPtr r = End.Channel->SendRequest(command, nullptr, 10);
            if (r->ReadString("Echo") == command) ++matched;
        });
    };
    std::map<uint32_t, std::string> seen;
    for (const char* command : {"A", "B", "C"}) {
        call(command);
        // Reading each request before the next caller starts keeps the order fixed: A is on the
        // wire before B exists.
        TSeen m = ReadMessageAt(*Peer);
        seen[m.MsgID] = m.Tree->ReadString(0);
    }
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_TRUE(seen.count(0) && seen.count(1) && seen.count(2));
    End.Channel->SetHighID(0);
    call("D");
    TSeen fourth = ReadMessageAt(*Peer);
    EXPECT_EQ(fourth.MsgID, 3u);
    seen[fourth.MsgID] = "D";

    // No request 77 is pending, so this answer must neither reach a caller nor upset the reader,
    // which still has four real answers to match.
    Peer->Send(Message(2, 77, Tree("Stray", 1)));
    // The answers go out from the highest ID to the lowest, the reverse of the sending order.
    // Callers matched by order of arrival instead of by ID would get another command's echo and
    // not be counted.
    for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
        IKWDataPtr answer = CreateKWData();
        answer->WriteString("Echo", it->second);
        Peer->Send(Message(2, it->first, answer));
    }
    for (auto& t : callers) t.join();
    EXPECT_EQ(matched.load(), 4);
    EXPECT_EQ(End.Channel->PendingRequestCount(), 0);
}

// Fits a std::function to the signature pthread_create wants. The function object is not copied:
// all threads run the same one, so it has to live until they are joined.
void* RunStdFunction(void* arg) {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
}

// Fills the pending list to its limit with callers that wait without a time limit, then checks
// that one more is refused and that the end of the link releases all of them.
TEST_F(TChannelRawTest, RequestLimitFailsBeforeWritingAndLosingTheLinkFailsEveryWaiter) {
    StartEnd();
    std::atomic<int> notConnected{0};
    // Only the expected exception is caught and counted. Another one would leave the thread
    // function and end the whole process.
    std::function<void()> body = [&] {
        try {
            End.Channel->SendRequest("Wait", nullptr, -1);
        } catch (const EKWCommNotConnected&) {
            ++notConnected;
        }
    };
    // Small stacks: one waiting thread per pending request.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // With 256 KiB each, 8192 stacks reserve 2 GiB of address space; larger stacks would multiply
    // that.
    pthread_attr_setstacksize(&attr, 256 * 1024);
    std::vector<pthread_t> threads(KWTCPChannelMaxRequests);
    for (auto& t : threads) ASSERT_EQ(pthread_create(&t, &attr, RunStdFunction, &body), 0);
    pthread_attr_destroy(&attr);
    // A request enters the pending list before it is written, so once 8192 requests have been read
    // the list is surely full. Without this step the extra request could take the slot of a thread
    // that started late.
    for (int i = 0; i < KWTCPChannelMaxRequests; ++i) ReadMessageAt(*Peer);
    EXPECT_EQ(End.Channel->PendingRequestCount(), KWTCPChannelMaxRequests);
    try {
        End.Channel->SendRequest("OneTooMany", nullptr, 1);
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        // The class name is compared as well, since the handler also accepts classes derived from
        // Exception.
        EXPECT_STREQ(e.ClassName(), "Exception");
        EXPECT_EQ(e.Message(), "TKWTCPChannel.SendRequest: Too many requests (8192)");
    }
    // Nothing readable for 100 ms shows that the refused request never reached the wire.
    EXPECT_TRUE(Peer->Socket->WaitReadable(100) == false);
    // The waiters have no time limit, so the joins below return only because the reader fails
    // every pending request when the link closes.
    Peer->Socket->Disconnect();
    for (auto& t : threads) pthread_join(t, nullptr);
    EXPECT_EQ(notConnected.load(), KWTCPChannelMaxRequests);
    EXPECT_EQ(End.Channel->PendingRequestCount(), 0);
}

// Runs once for each way of waiting: on a new link the reader thread wakes the caller, while after
// one answered request the caller may read the link itself. A time-out must clean up alike in
// both.
TEST_F(TChannelRawTest, TimedOutRequestGivesUpItsSlot) {
    for (bool callerReads : {false, true}) {
        SCOPED_TRACE(callerReads);
        TearDown();
        StartEnd();
        if (callerReads) AnswerOneRequest(End, *Peer);
        EXPECT_THROW(End.Channel->SendRequest("Slow", nullptr, 1), EKWCommTimeout);
        EXPECT_EQ(End.Channel->PendingRequestCount(), 0);
        // The request did reach the wire before its caller gave up, so the peer can still answer
        // it late.
        TSeen slow = ReadMessageAt(*Peer);
        Peer->Send(Message(2, slow.MsgID, Tree("Late", 1)));  // dropped as unknown
        IKWDataPtr response;
        std::thread caller([&] { response = End.Channel->SendRequest("Next", nullptr, 5); });
        TSeen next = ReadMessageAt(*Peer);
        // A timed-out ID is not handed out again at once: the IDs are 0 and then 1 in the first
        // round, 1 and then 2 in the second, where the warm-up request took 0. The late answer
        // therefore cannot be taken for the new one.
        EXPECT_EQ(next.MsgID, slow.MsgID + 1);
        Peer->Send(Message(2, next.MsgID, Tree("Fresh", 2)));
        caller.join();
        EXPECT_EQ(response->ReadInteger("Fresh"), 2);
        EXPECT_FALSE(response->Exists("Late"));
    }
}

TEST_F(TChannelRawTest, TheTimeOutCoversTheWriteToAPeerThatStopsReading) {
    StartEnd();
    // The peer reads nothing: one caller's request fills the socket and blocks in the write, the
    // other waits behind it for the write lock (in either order). Both give up within their time.
    // The small request has the shorter time: it gives up before the large one's cut write ends
    // the link, after which it would fail as not connected, even when its thread starts late.
    IKWDataPtr large = CreateKWData();
    // 16 MiB, far more than the socket is expected to hold while the peer reads nothing, so the
    // write cannot finish.
    large->WriteString("Blob", std::string(16 << 20, 'b'));
    std::exception_ptr errors[2];
    std::thread callers[2];
    for (int i = 0; i < 2; ++i)
        callers[i] = std::thread([&, i] {
            // Each thread stores its failure in its own element, and the elements are read only
            // after both joins, so no lock is needed. An exception that left the thread would end
            // the process.
            try {
                End.Channel->SendRequest(i == 0 ? "Large" : "Small", i == 0 ? large : nullptr, i == 0 ? 4 : 1);
            } catch (...) {
                errors[i] = std::current_exception();
            }
        });
    for (auto& caller : callers) caller.join();
    for (auto& error : errors) {
        ASSERT_TRUE(error);
        EXPECT_THROW(std::rethrow_exception(error), EKWCommTimeout);
    }
    // Giving up during the write, or while waiting for the write lock, must take the slot out of
    // the list just as giving up on the answer does.
    EXPECT_EQ(End.Channel->PendingRequestCount(), 0);
}

// How a handler treats a request, and the one answer the peer must see.
struct THandlerCase {
    const char* Name;
    std::function<void(const IKWTCPChannelRequestPtr&)> Handler;
    uint8_t Kind;
    const char* ExceptionClass;  // kind 3
    // For kind 3, -1 says that the error tree must have no MessageCode item at all. For kind 2
    // this field and ExceptionClass are not looked at.
    int32_t MessageCode;
};

// Each case sends one request, reads the one answer and then checks that no second one follows.
// The cases cover handlers that do nothing, raise, answer repeatedly or hand the request on.
TEST_F(TChannelRawTest, EveryRequestIsAnsweredExactlyOnce) {
    IKWTCPChannelRequestPtr kept;
    TWinEvent keptEvent(true, false);
    std::vector<THandlerCase> cases = {
        {"ignored", [](const IKWTCPChannelRequestPtr&) {}, 3, "EKWCommReturnWithoutAnswer", 0xF0009},
        {"raises coded", [](const IKWTCPChannelRequestPtr&) { throw KWException("Failed %s", 0x7FFF0001, {"here"}); }, 3,
         "KWException", 0x7FFF0001},
        {"raises plain", [](const IKWTCPChannelRequestPtr&) { throw std::runtime_error("std text"); }, 3, "std::runtime_error", -1},
        {"answers twice",
         [](const IKWTCPChannelRequestPtr& r) {
             r->SendResponse(Tree("First", 1));
             // The first answer already marks the request as answered. The second response and the
             // late error must vanish, so the peer sees kind 2 with First and then silence.
             EXPECT_TRUE(r->GetDisconnected());
             r->SendResponse(Tree("Second", 2));
             r->SendError(std::runtime_error("late"));
         },
         2, nullptr, 0},
        {"keeps it and raises", [&kept, &keptEvent](const IKWTCPChannelRequestPtr& r) {
             // Keeping a reference means that somebody may still answer. The exception thrown next
             // must then not be sent as the answer, or the real one from the holder would be
             // dropped as a second.
             kept = r;
             keptEvent.SetEvent();
             throw std::runtime_error("kept");
         },
         2, nullptr, 0},
    };
    size_t index = 0;
    // The handler picks its case through index on the reader thread. That works without a lock
    // because one request is under way at a time and index moves on only after its answer has been
    // read.
    StartEnd([&](const IKWTCPChannelRequestPtr& r) { cases[index].Handler(r); });
    for (; index < cases.size(); ++index) {
        const THandlerCase& c = cases[index];
        SCOPED_TRACE(c.Name);
        Peer->Send(Message(1, 100 + static_cast<uint32_t>(index), CommandTree("Foo", CreateKWData())));
        if (std::string(c.Name) == "keeps it and raises") {
            // A request kept by the handler is answered by its holder, later, from another thread.
            ASSERT_EQ(WaitForSingleObject(keptEvent, 30000), WAIT_OBJECT_0);
            Sleep(50);  // the handler's exception has been dealt with
            // The kept reference moves into the thread, which answers and lets go of it. After the
            // join the answer has been sent, so the read below finds it.
            std::thread([r = std::move(kept)] { r->SendResponse(Tree("Later", 3)); }).join();
        }
        TSeen m = ReadMessageAt(*Peer);
        EXPECT_EQ(m.Kind, c.Kind);
        EXPECT_EQ(m.MsgID, 100 + index);
        if (c.Kind == 3) {
            EXPECT_EQ(m.Tree->ReadText("ExceptionClass"), c.ExceptionClass);
            // Checks both directions: a coded exception must carry its code, and a plain
            // std::runtime_error must not gain one.
            EXPECT_EQ(m.Tree->Exists("MessageCode"), c.MessageCode != -1);
            if (c.MessageCode != -1) {
                EXPECT_EQ(m.Tree->ReadInteger("MessageCode"), c.MessageCode);
            }
            if (c.MessageCode == 0xF0009) {
                EXPECT_NE(m.Tree->ReadText("ErrorMessage").find("The requested command was Foo."), std::string::npos);
            }
        }
        // This wait is what proves "once": a second answer would arrive within it instead of being
        // mistaken for the answer of the next case.
        EXPECT_TRUE(Peer->Quiet(150));
    }
}

// Sends a series of bad messages with a few good ones among them, all on one link. The reader
// works through them in order, so the answer to the last request shows that everything before it
// has been dealt with.
TEST_F(TChannelRawTest, MalformedMessagesAreDroppedAndTheReaderGoesOn) {
    std::atomic<int> requests{0};
    std::atomic<int> datagrams{0};
    std::string datagramCommand;
    std::vector<std::string> commands;
    StartEnd([&](const IKWTCPChannelRequestPtr& r) {
        ++requests;
        commands.push_back(r->GetCommand());
        // Named carries a tree with the single item N, hence 1; Good carries an empty tree, hence
        // 0. The extra item behind Named's data must not be counted as part of it.
        EXPECT_EQ(r->GetData()->GetCount(), r->GetCommand() == "Named" ? 1 : 0);
        r->SendResponse(nullptr);
    }, [&](const IKWTCPChannelDatagramPtr& d) {
        // The text is stored before the counter goes up. The test reads both only after request 7
        // has been answered, which happens behind this datagram on the same reader thread.
        datagramCommand = d->GetCommand();
        EXPECT_EQ(d->GetData()->ReadInteger("N"), 5);
        ++datagrams;
    });
    TLogCapture log;
    // The tree comes first and the string second, the reverse of the usual layout, so this message
    // has to be read as a whole tree and its parts found by type.
    IKWDataPtr swapped = CreateKWData();
    swapped->AddKWData(Tree("N", 5));
    swapped->AddString("Swapped");
    IKWDataPtr unknown = CreateKWData();
    unknown->AddInteger(1);
    Peer->Send(Message(1, 1, unknown));                           // request of an unknown structure
    Peer->Send(Packet(0xA0, {1, 2, 0, 0, 0, 'S', 0xFF, 0xFF}));     // request with a broken tree
    Peer->Send(Packet(0xA0, {1, 2}));                               // request cut inside its ID
    Peer->Send(
        Packet(0xA0, {1, 3, 0, 0, 0, 'S', 0, 1, 0, 0, 0, 'X', '@', 0, 2, 0, 0, 0, 0, 0, 0}));  // bytes after its data
    IKWDataPtr named = CreateKWData();  // named items, one more after them: still a request
    named->WriteString("C", "Named");
    named->WriteKWData("D", Tree("N", 5));
    named->WriteInteger("More", 1);
    Peer->Send(Message(1, 6, named));
    Peer->Send(Unnumbered(4, unknown));                             // datagram of an unknown structure
    Peer->Send(Packet(0xA0, {4, '@'}));                             // datagram with a broken tree
    Peer->Send(Unnumbered(4, CommandTree("", Tree("N", 5))));       // datagram without a command
    Peer->Send(Unnumbered(4, swapped));                             // [tree, string]: still delivered
    Peer->Send(Packet(0xA0, {9, 1, 2, 3}));                         // unknown kind
    Peer->Send(Unnumbered(5, CreateKWData()));                      // no-op
    Peer->Send(Packet(0xA0, {}));                                   // empty message
    Peer->Send(Message(1, 7, CommandTree("Good", CreateKWData())));
    // Answers 6 and 7 are the first the peer reads, which also shows that the malformed requests
    // 1, 2 and 3 got no answer.
    for (uint32_t id : {6u, 7u}) {
        TSeen answer = ReadMessageAt(*Peer);
        EXPECT_EQ(answer.Kind, 2);
        EXPECT_EQ(answer.MsgID, id);
    }
    EXPECT_EQ(requests.load(), 2);
    EXPECT_EQ(commands, (std::vector<std::string>{"Named", "Good"}));
    // Four datagrams were sent and only the swapped one reaches the handler. The two log lines
    // below are each written exactly once for the dropped ones.
    EXPECT_EQ(datagrams.load(), 1);
    EXPECT_EQ(datagramCommand, "Swapped");
    EXPECT_EQ(log.Count("ERROR: Bad structure detected in OnDatagram ["), 1);
    EXPECT_EQ(log.Count("ERROR: Unknown structure detected in OnDatagram ["), 1);
}

// A response whose tree cannot be read still belongs to a known request. Its caller must get the
// read error at once instead of waiting until its time runs out.
TEST_F(TChannelRawTest, MalformedResponseBecomesTheWaitersError) {
    StartEnd();
    std::exception_ptr error;
    std::thread caller([&] {
        try {
            End.Channel->SendRequest("Get", nullptr, 5);
        } catch (...) {
            error = std::current_exception();
        }
    });
    TSeen m = ReadMessageAt(*Peer);
    // One byte is enough for the ID, as this is the first request of a new link and numbering
    // starts at 0.
    Peer->Send(Packet(0xA0, {2, static_cast<uint8_t>(m.MsgID), 0, 0, 0, 'I', 0x05}));
    caller.join();
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), EKWDataException);
    // One unreadable answer costs its caller the request, not everybody the link.
    EXPECT_TRUE(End.Channel->Connection()->GetConnected());
}

// Request and datagram bytes are those of the tree [command, data] as the data tree writes it.
TEST_F(TChannelRawTest, CommandMessagesAreTheBytesOfTheirCommandTree) {
    StartEnd();
    IKWDataPtr nested = CreateKWData();
    nested->WriteString("Name", "x");
    nested->WriteKWData("Inner", Tree("N", 3));
    IKWDataPtr block = CreateKWData();  // a block large enough to be sent from where it lies
    block->WriteRawData("Block", std::vector<uint8_t>(40000, 7));
    block->WriteInteger("After", 1);
    struct TCase {
        const char* Command;
        IKWDataPtr Data;
    };
    // The cases vary what the writer has to handle: no data tree, an empty one, a command with
    // characters beyond ASCII, nested trees and a large raw block followed by another item.
    for (const TCase& c :
         std::vector<TCase>{{"Noop", nullptr}, {"", CreateKWData()}, {"Caf\xC3\xA9", nested}, {"Echo", block}}) {
        SCOPED_TRACE(c.Command);
        // A nil data tree is expected on the wire as an empty one, so the peer always finds two
        // items.
        const IKWDataPtr expected = CommandTree(c.Command, c.Data ? c.Data : CreateKWData());
        std::thread caller([&] { End.Channel->SendRequest(c.Command, c.Data, 10); });
        auto [type, payload] = Peer->Read();
        ASSERT_GE(payload.size(), 5u);
        // The ID rises with each round, so it is taken from the message itself and put into the
        // expected bytes.
        const uint32_t id = payload[1] | payload[2] << 8 | payload[3] << 16 | static_cast<uint32_t>(payload[4]) << 24;
        EXPECT_EQ(Packet(type, payload), Message(1, id, expected));
        Peer->Send(Message(2, id, CreateKWData()));
        caller.join();
        // A datagram waits for no answer and can be sent from the test thread itself.
        End.Channel->SendDatagram(c.Command, c.Data);
        auto [datagramType, datagram] = Peer->Read();
        EXPECT_EQ(Packet(datagramType, datagram), Unnumbered(4, expected));
    }
}

// Puts several framed messages into one buffer, so that they leave in a single send and can arrive
// in a single receive.
std::vector<uint8_t> Joined(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A caller reading its own answer leaves every other message to the reader thread, which runs the
// handlers in the order the messages came, before the answer that follows them is returned; a
// message that comes in the same receive after the answer is still delivered at once.
TEST_F(TChannelRawTest, ACallerReadingItsAnswerLeavesOtherMessagesToTheReader) {
    std::mutex lock;
    std::vector<std::string> handled;
    std::atomic<bool> otherThread{false};
    TWinEvent datagramArrived(false, false);
    StartEnd(
        [&](const IKWTCPChannelRequestPtr& r) {
            // Remembers a handler run on a wrong thread instead of failing here; the flag is
            // checked once after all rounds. It is atomic because the wrong thread could be the
            // caller's.
            if (GetCurrentThreadId() != End.Channel->ThreadID()) otherThread = true;
            std::lock_guard<std::mutex> guard(lock);
            handled.push_back("request " + r->GetCommand());
            r->SendResponse(nullptr);
        },
        [&](const IKWTCPChannelDatagramPtr& d) {
            if (GetCurrentThreadId() != End.Channel->ThreadID()) otherThread = true;
            {
                std::lock_guard<std::mutex> guard(lock);
                handled.push_back("datagram " + d->GetCommand());
            }
            datagramArrived.SetEvent();
        });
    // From here on callers read their own answers, which is the state the four rounds are about.
    AnswerOneRequest(End, *Peer);
    const std::vector<uint8_t> datagram = Unnumbered(4, CommandTree("D", CreateKWData()));
    const std::vector<uint8_t> request = Message(1, 500, CommandTree("R", CreateKWData()));
    enum TSends { sEach, sTogether, sAnswerInTwo, sAnswerThenDatagram };
    for (TSends sends : {sEach, sTogether, sAnswerInTwo, sAnswerThenDatagram}) {
        SCOPED_TRACE(sends);
        {
            std::lock_guard<std::mutex> guard(lock);
            handled.clear();
        }
        std::vector<std::string> handledOnReturn;
        IKWDataPtr answer;
        std::thread caller([&] {
            answer = End.Channel->SendRequest("Ask", nullptr, 10);
            // Takes the list directly after SendRequest returns. It shows what had been handled by
            // then, which a look after the join could not tell from later work.
            std::lock_guard<std::mutex> guard(lock);
            handledOnReturn = handled;
        });
        TSeen ask = ReadMessageAt(*Peer);
        const std::vector<uint8_t> reply = Message(2, ask.MsgID, Tree("A", 1));
        // The datagram and the request are sent ahead of the reply, so both must have been
        // handled, in this order, before the caller gets its answer.
        std::vector<std::string> expected = {"datagram D", "request R"};
        switch (sends) {
            case sEach:
                for (const auto& bytes : {datagram, request, reply}) {
                    Peer->Send(bytes);
                    // The pauses make it likely that each message arrives in a receive of its own,
                    // unlike in the next case.
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                break;
            case sTogether: Peer->Send(Joined({datagram, request, reply})); break;
            case sAnswerInTwo:
                // Seven bytes are the five of the packet header, the kind and the first byte of
                // the message ID, so the cut falls inside the ID. The caller has to keep the part
                // it read until the rest comes.
                Peer->Send(std::vector<uint8_t>(reply.begin(), reply.begin() + 7));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                Peer->Send(std::vector<uint8_t>(reply.begin() + 7, reply.end()));
                expected.clear();
                break;
            case sAnswerThenDatagram:
                Peer->Send(Joined({reply, datagram}));
                expected.clear();
                break;
        }
        caller.join();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->ReadInteger("A"), 1);
        if (sends == sAnswerThenDatagram) {
            // The reader thread delivers the datagram that follows the answer at once, so it may
            // be handled between the answer's return and this sample; the caller never handles it
            // (otherThread below).
            if (!handledOnReturn.empty()) expected = {"datagram D"};
        }
        EXPECT_EQ(handledOnReturn, expected);
        if (sends == sEach || sends == sTogether) {
            // The answer to the peer's own request 500 has to be taken off the link here. Left
            // unread, it would be mistaken for the next round's Ask.
            TSeen answered = ReadMessageAt(*Peer);
            EXPECT_EQ(answered.Kind, 2);
            EXPECT_EQ(answered.MsgID, 500u);
        }
        if (sends == sAnswerThenDatagram) {
            // The caller may have received the datagram's bytes together with its answer. If they
            // were not passed on to the reader, nothing more would arrive to wake it and this wait
            // would run out.
            EXPECT_EQ(WaitForSingleObject(datagramArrived, 5000), WAIT_OBJECT_0);
        }
        // The first two rounds set the event without waiting for it. Without the reset, the wait
        // in the last round could succeed on an old signal.
        datagramArrived.ResetEvent();
    }
    EXPECT_FALSE(otherThread.load());
}

// However the link ends while a caller reads for its answer, the caller fails as every waiter
// does, with the reason the reader found.
TEST_F(TChannelRawTest, ACallerReadingItsAnswerSeesTheLinkEndAsTheReaderDoes) {
    struct TCase {
        const char* Name;
        std::function<void(TRawPeer&)> Finish;
        const char* Reason;  // in the error's message
    };
    const std::vector<TCase> cases = {
        {"the peer closes", [](TRawPeer& p) { p.Socket->Disconnect(); }, ""},
        {"a close notice", [](TRawPeer& p) { p.Send(Packet(0xFF, {})); }, ""},
        {"a refused size",
         [](TRawPeer& p) {
             // The length bytes FF FF FF 7F, lowest first, are 0x7FFFFFFF or 2147483647. No
             // payload follows, so the size must be refused on the header alone.
             p.Send({0xA0, 0xFF, 0xFF, 0xFF, 0x7F});
         },
         "announced a packet of 2147483647 bytes"},
        {"half a header, then the end",
         [](TRawPeer& p) {
             // Two bytes of a five-byte header. The pause gives the caller time to take them in
             // before the link ends, so the end comes in the middle of a packet.
             p.Send({0xA0, 0x09});
             std::this_thread::sleep_for(std::chrono::milliseconds(50));
             p.Socket->Disconnect();
         },
         ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case destroys its link, so the next starts on a new one and must warm it up again
        // before a caller reads for itself.
        TearDown();
        StartEnd();
        AnswerOneRequest(End, *Peer);
        std::string error;
        std::thread caller([&] {
            try {
                End.Channel->SendRequest("Wait", nullptr, 30);
            } catch (const EKWCommNotConnected& e) {
                error = e.what();
            }
        });
        // Waits until the request is on the wire; ending the link earlier could make the send fail
        // instead of the wait.
        ReadMessageAt(*Peer);
        c.Finish(*Peer);
        caller.join();
        EXPECT_NE(error.find(c.Reason), std::string::npos) << error;
        // The text is set only in the handler for EKWCommNotConnected, so it also shows that the
        // request did fail in that way.
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(End.Channel->PendingRequestCount(), 0);
    }
}

// --- Two ends of the kit talking to each other

class TChannelPairTest : public ::testing::Test {
protected:
    // The server takes the handlers most tests need. The client gets a request handler only where
    // the server calls back over the same link.
    void Start(TKWTCPChannelRequestEvent serverRequests, TKWTCPChannelDatagramEvent serverDatagrams = nullptr,
               TKWTCPChannelRequestEvent clientRequests = nullptr) {
        std::unique_ptr<TIdTCPConnection> a, b;
        IdSocketPair(a, b);
        Server.Start(std::move(b), std::move(serverRequests), std::move(serverDatagrams));
        Client.Start(std::move(a), std::move(clientRequests));
    }
    TEnd Server;
    TEnd Client;
};

// Exceptions thrown in the server's handler travel as error trees and are raised again at the
// client, where the original class name, code and arguments must still be readable.
TEST_F(TChannelPairTest, ErrorResponsesBecomeRemoteExceptions) {
    Start([](const IKWTCPChannelRequestPtr& r) {
        std::string c = r->GetCommand();
        if (c == "Coded") throw KWException("Failed %s at %d", 0x7FFF0002, {"disk", 7});
        // An exception that was already remote must keep the class name from its first origin,
        // EFarAway, and not be renamed to the class that carried it here.
        if (c == "Relayed") throw EKWRemoteException("EFarAway", "relayed text");
        if (c == "RelayedCoded") throw EKWRemoteKWException("EFarCoded", "far text", 0x7FFF0003, {});
        if (c == "Plain") throw Exception("plain text");
        r->SendResponse(Tree("OK", 1));
    });
    try {
        Client.Channel->SendRequest("Coded", nullptr, 5);
        ADD_FAILURE();
    } catch (const EKWRemoteKWException& e) {
        EXPECT_EQ(e.RemoteClassName(), "KWException");
        EXPECT_EQ(e.MessageCode(), 0x7FFF0002);
        // The text arrives with its arguments filled in, "disk" and 7, while the arguments are
        // also available one by one with their types.
        EXPECT_EQ(e.Message(), "Failed disk at 7");
        ASSERT_EQ(e.MessageArgs().size(), 2u);
        EXPECT_EQ(e.MessageArgs()[0].AsString(), "disk");
        EXPECT_EQ(e.MessageArgs()[1].AsInteger(), 7);
    }
    struct TPlainCase {
        const char* Command;
        const char* RemoteClass;
        const char* Message;
    };
    for (const TPlainCase& c : {TPlainCase{"Relayed", "EFarAway", "relayed text"}, TPlainCase{"Plain", "Exception", "plain text"}}) {
        SCOPED_TRACE(c.Command);
        try {
            Client.Channel->SendRequest(c.Command, nullptr, 5);
            ADD_FAILURE();
        } catch (const EKWRemoteKWException&) {
            ADD_FAILURE() << "coded";
        } catch (const EKWRemoteException& e) {
            EXPECT_EQ(e.RemoteClassName(), c.RemoteClass);
            EXPECT_EQ(e.RemoteMessage(), c.Message);
        }
    }
    try {
        Client.Channel->SendRequest("RelayedCoded", nullptr, 5);
        ADD_FAILURE();
    } catch (const EKWRemoteKWException& e) {
        EXPECT_EQ(e.RemoteClassName(), "EFarCoded");
        EXPECT_EQ(e.MessageCode(), 0x7FFF0003);
        EXPECT_EQ(e.Message(), "far text");
    }
    // After four error answers the same link still serves an ordinary request.
    EXPECT_EQ(Client.Channel->SendRequest("Fine", nullptr, 5)->ReadInteger("OK"), 1);
}

// The client asks Outer, and the server's handler asks Inner back before answering. Inner doubles
// 20 to 40 and the outer handler adds 1, which gives 41.
TEST_F(TChannelPairTest, HandlerOnTheReaderThreadCallsThePeerOnTheSameLink) {
    std::atomic<uint32_t> outerThread{0};
    Start(
        [&](const IKWTCPChannelRequestPtr& r) {
            outerThread = GetCurrentThreadId();
            // This runs on the thread that normally reads the link. The wait has to go on reading
            // by itself, or the answer to Inner would stay unread until the 5 seconds are over.
            IKWDataPtr inner = r->GetChannel()->SendRequest("Inner", Tree("Q", 20), 5);
            r->SendResponse(Tree("V", inner->ReadInteger("V") + 1));
        },
        nullptr,
        [](const IKWTCPChannelRequestPtr& r) { r->SendResponse(Tree("V", r->GetData()->ReadInteger("Q") * 2)); });
    EXPECT_EQ(Client.Channel->SendRequest("Outer", nullptr, 5)->ReadInteger("V"), 41);
    EXPECT_EQ(outerThread.load(), Server.Channel->ThreadID());
}

TEST_F(TChannelPairTest, DatagramsArriveWithCommandDataAndSize) {
    std::atomic<int> count{0};
    std::string command;
    int64_t size = 0;
    int32_t value = 0;
    TWinEvent arrived(true, false);
    Start(nullptr, [&](const IKWTCPChannelDatagramPtr& d) {
        command = d->GetCommand();
        value = d->GetData()->ReadInteger("N");
        size = d->GetMessageSize();
        ++count;
        arrived.SetEvent();
    });
    IKWDataPtr data = Tree("N", 9);
    Client.Channel->SendDatagram("Notify", data);
    // The handler sets the event last, so after this wait its plain variables can be read without
    // a lock.
    ASSERT_EQ(WaitForSingleObject(arrived, 30000), WAIT_OBJECT_0);
    EXPECT_EQ(command, "Notify");
    EXPECT_EQ(value, 9);
    // The reported size is that of the whole command tree, with the command included, not of the
    // data tree alone.
    EXPECT_EQ(size, CommandTree("Notify", data)->GetSize());
    Client.Channel->SendNoop();
    // The server has no request handler: the request is still answered, with an error.
    EXPECT_THROW(Client.Channel->SendRequest("Ping", nullptr, 5), EKWRemoteKWException);
}

// The channel keeps its send and receive buffers between messages: messages that grow, shrink and
// grow again, requests and datagrams mixed, each arrive with exactly their own bytes.
TEST_F(TChannelPairTest, MessagesOfChangingSizesKeepTheirExactBytes) {
    std::mutex lock;
    std::vector<std::vector<uint8_t>> datagrams;
    TWinEvent arrived(false, false);
    Start([](const IKWTCPChannelRequestPtr& r) { r->SendResponse(r->GetData()); },
          [&](const IKWTCPChannelDatagramPtr& d) {
              std::lock_guard<std::mutex> guard(lock);
              datagrams.push_back(d->GetData()->ReadRawData("Block"));
              arrived.SetEvent();
          });
    // Large and small sizes alternate, so a buffer left over from 300000 bytes is used again for
    // far fewer. A length taken from the old message would bring stale bytes along.
    const std::vector<size_t> sizes = {70000, 0, 3, 300000, 16 * 1024, 16 * 1024 - 40, 1, 1 << 20, 200};
    for (size_t i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE(sizes[i]);
        std::vector<uint8_t> block(sizes[i]);
        // The round number shifts the pattern, so bytes left from another round differ at the same
        // offset: at offset 10 round 0 has 70 and round 3 has 73.
        for (size_t k = 0; k < block.size(); ++k) block[k] = static_cast<uint8_t>(k * 7 + i);
        IKWDataPtr data = CreateKWData();
        data->WriteRawData("Block", block);
        IKWDataPtr answer = Client.Channel->SendRequest("Echo", data, 20);
        EXPECT_EQ(answer->ReadRawData("Block"), block);
        EXPECT_EQ(answer->SaveToBytes(), data->SaveToBytes());
        Client.Channel->SendDatagram("Block", data);
        // Waiting for each datagram before the next round keeps the count exact: after round i
        // there are i + 1.
        ASSERT_EQ(WaitForSingleObject(arrived, 20000), WAIT_OBJECT_0);
        std::lock_guard<std::mutex> guard(lock);
        ASSERT_EQ(datagrams.size(), i + 1);
        EXPECT_EQ(datagrams.back(), block);
    }
}

// Large blocks of requests and answers are views of the receive buffer: a block kept by its
// receiver keeps its bytes while later messages arrive, on both ends, whoever read it.
TEST_F(TChannelPairTest, KeptLargeBlocksKeepTheirBytesWhileMoreMessagesArrive) {
    std::mutex lock;
    std::vector<IKWDataPtr> requests;  // kept by the server
    Start([&](const IKWTCPChannelRequestPtr& r) {
        {
            std::lock_guard<std::mutex> guard(lock);
            // Holding the tree keeps its block alive, and with it the receive buffer the block is
            // a view of. The channel must then read later messages into another one.
            requests.push_back(r->GetData());
        }
        r->SendResponse(r->GetData());
    });
    auto blockOf = [](int i) {
        // Sizes grow from 65536 bytes by 999 a round, to 70531 in the last, and the bytes are
        // shifted by the round number. A block overwritten by a later message would therefore not
        // compare equal.
        std::vector<uint8_t> block(64 * 1024 + i * 999);
        for (size_t k = 0; k < block.size(); ++k) block[k] = static_cast<uint8_t>(k * 13 + i);
        return block;
    };
    std::vector<IKWDataPtr> answers;  // kept by the client
    for (int i = 0; i < 6; ++i) {
        IKWDataPtr data = CreateKWData();
        data->WriteRawData("Block", blockOf(i));
        answers.push_back(Client.Channel->SendRequest("Echo", data, 20));
        // Dropping one answer mixes a buffer that may be used again with others that may not, so
        // both paths run while the remaining answers are held.
        if (i == 0) answers.back() = nullptr;  // the first buffer is free again
    }
    auto* view = dynamic_cast<TKWMem*>(answers.back()->ReadKWMem("Block").Get());
    ASSERT_TRUE(view);
    // Shows that the block really is a view. If it were a copy, the comparisons below would pass
    // without testing the reuse of buffers.
    EXPECT_EQ(view->MemType(), mtMappedMem);
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(requests.size(), 6u);
    // Starts at 1 because the first answer was dropped above. The blocks are compared only after
    // all six messages have passed, when an overwritten buffer would show.
    for (int i = 1; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(answers[static_cast<size_t>(i)]->ReadRawData("Block"), blockOf(i));
        EXPECT_EQ(requests[static_cast<size_t>(i)]->ReadRawData("Block"), blockOf(i));
    }
}

}  // namespace
