/*
 * Exercises a sub-device's queue, worker and responses through a small derived class that
 * remembers the ids of the commands it ran, then checks what the virtual connection classes log
 * and collect. The worker tests hold the device in the constructing state to keep the worker
 * waiting, or slow its commands down so that a stop arrives while some are still queued. The
 * connection tests compare whole log lists, so both the wording and the order of the lines count.
 */
#include "legacy/lib1x/alarm/SubDevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "legacy/lib1x/alarm/VirtualConnection.h"

namespace {

using NBase::CKWData;

// Records the "CommandID" of every command it runs, each taking delayMs.
class CScripted : public NBase::CSubDevice {
public:
  explicit CScripted(int delayMs = 0) : CSubDevice("Scripted"), delayMs_(delayMs) {}
  // The worker has to be gone before this class's members are: the base destructor also stops it,
  // but by then ran and mutex_ no longer exist and ProcessCommand is no longer this override.
  ~CScripted() override { StopThread(); }
  bool ProcessCommand(const CKWData& command) override {
    // Sleeps before taking the lock, so that a test can call Ran while a command is still in
    // progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_));
    std::lock_guard<std::mutex> lock(mutex_);
    ran.push_back(command.ReadInteger("CommandID", -1));
    return true;
  }
  bool OnConnectionLost() override { return true; }
  std::vector<int> Ran() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ran;
  }
  using CSubDevice::SetState;

private:
  int delayMs_;
  std::mutex mutex_;
  std::vector<int> ran;
};

CKWData Command(int id) {
  CKWData c;
  c.AddInteger("CommandID", id);
  c.AddString("Command", "GetDetectors");
  return c;
}

std::string LastLogLine() {
  NBase::CLogger* logger = NBase::GetLogger();
  const size_t n = logger->HistorySize();
  return n ? logger->HistoryText(n - 1) : "";
}

bool EndsWith(const std::string& s, const std::string& end) {
  // The size test comes first because the unsigned subtraction would wrap around for an s shorter
  // than end.
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

struct Lib1xSubDevice : ::testing::Test {
  void SetUp() override {
    // LastLogLine uses the logger without a null test, so one must exist before a test body runs.
    if (!NBase::GetLogger())
      NBase::CreateLogger();
  }
};

TEST_F(Lib1xSubDevice, QueueHoldsEightRunsThemInOrderAndDropsTheNinth) {
  CScripted device;
  EXPECT_EQ(device.GetState(), NBase::CSubDevice::sdReady);
  for (int i = 0; i < 9; ++i) {
    CKWData reply;
    // kQueueLog2 is 3, which gives 8 places: ids 0 to 7 are accepted and id 8 is refused.
    // "NoAnswer" is expected for the refused one too, since PostCommand adds it before it tries
    // the queue.
    EXPECT_EQ(device.PostCommand(reply, Command(i)), i < 8) << i;
    EXPECT_TRUE(reply.ReadBoolean("NoAnswer", false));
    EXPECT_TRUE(EndsWith(LastLogLine(), i < 8 ? "SUB_DEV: Add ok.\n" : "SUB_DEV: Command buffer full!\n")) << LastLogLine();
  }
  device.ProcessCommands();
  EXPECT_EQ(device.Ran(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(device.QueuedCommands(), 0);
  // Commands left queued at destruction are freed with it (the leak checker watches).
  CScripted other;
  CKWData reply;
  other.PostCommand(reply, Command(1));
}

TEST_F(Lib1xSubDevice, WorkerWaitsForReadyAndStopsBetweenCommands) {
  {
    CScripted device;
    // The constructor has already set the ready state, so it is taken back here; otherwise the
    // worker would run the command at once.
    device.SetState(NBase::CSubDevice::sdConstructing);
    CKWData reply;
    device.PostCommand(reply, Command(1));
    device.StartThread();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(device.Ran().empty()); // not ready: the worker waits
    device.SetState(NBase::CSubDevice::sdReady);
    // Polls for about a second at most (200 times 5 ms) and leaves as soon as the command has been
    // recorded.
    for (int i = 0; i < 200 && device.Ran().empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(device.Ran(), std::vector<int>{1});
    device.StopThread();
    EXPECT_FALSE(device.HasWorker());
  }
  {
    // A running worker: StopThread returns once it has left, the rest still queued.
    CScripted device(30);
    CKWData reply;
    for (int i = 0; i < 8; ++i)
      device.PostCommand(reply, Command(i));
    device.StartThread();
    // The count drops below 8 when the worker pops its first command, before that command's 30 ms
    // sleep, so the stop usually arrives while it is running.
    while (device.QueuedCommands() == 8)
      std::this_thread::yield();
    device.StopThread();
    EXPECT_FALSE(device.HasWorker());
    const size_t ran = device.Ran().size();
    // The stop flag is looked at only between commands, so the one already popped is finished and
    // recorded before the join returns.
    EXPECT_GE(ran, 1u);
    // No command is lost or run twice: if one has run, seven are still queued.
    EXPECT_EQ(ran + static_cast<size_t>(device.QueuedCommands()), 8u);
    // 60 ms is the time of two commands, enough for a worker that had not really stopped to show
    // itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(device.Ran().size(), ran); // nothing runs after the stop
  }
  {
    // Destroyed while its worker still waits for the ready state.
    CScripted device;
    // Only the stop flag can release this worker, since the destroying state does not satisfy its
    // wait; Work then returns without running any command.
    device.SetState(NBase::CSubDevice::sdConstructing);
    device.StartThread();
  }
}

TEST_F(Lib1xSubDevice, ResponsesGoThroughTheConnectionManager) {
  CScripted device;
  CKWData reply;
  reply.AddString("Text", "x");
  // No connection manager is set yet, so both calls report false.
  EXPECT_FALSE(device.SendResponseOK(1, reply));
  EXPECT_FALSE(device.SendResponseFail(1, reply));
  NBase::CVirtualConnectionManager manager(true);
  device.SetConnection(&manager);
  EXPECT_EQ(device.GetConnection(), &manager);
  EXPECT_TRUE(device.SendResponseOK(4, reply));
  EXPECT_TRUE(device.SendResponseFail(5, reply));
  EXPECT_TRUE(manager.SendResponse(true, 6, reply));
  CKWData taken;
  manager.TakeLastData(taken);
  ASSERT_EQ(taken.GetCount(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ(taken.GetName(i), std::to_string(i).c_str());
    EXPECT_EQ(taken.GetKWDataAt(i).ReadStdString("Text", ""), "x");
  }
  manager.SendResponseOK(7, reply);
  // The tree is replaced, not extended: taken held three items before this call and holds one
  // after it.
  manager.TakeLastData(taken);
  ASSERT_EQ(taken.GetCount(), 1);
  EXPECT_STREQ(taken.GetName(0), "0"); // numbering starts again
  NBase::TLogLines log;
  manager.GetLog(log);
  EXPECT_EQ(log, (NBase::TLogLines{"Response OK sent:id:4", "Response FAIL sent:id:5", "Response sent:flag:1, id:6",
                                   "Response OK sent:id:7"}));
  // GetLog appends to the list it is given, so the four lines from the first call remain and none
  // is added.
  manager.GetLog(log);
  EXPECT_EQ(log.size(), 4u); // the log was emptied by the first GetLog
}

TEST_F(Lib1xSubDevice, VirtualConnectionsLogExactLines) {
  uint8_t guid[16];
  for (int i = 0; i < 16; ++i)
    guid[i] = static_cast<uint8_t>(i);
  // The first three groups are printed as little-endian numbers, so bytes 00 01 02 03 appear as
  // 03020100 and 04 05 as 0504; the last eight bytes keep their order.
  const std::string text = "{03020100-0504-0706-0809-0A0B0C0D0E0F}";
  NBase::CVirtualConnectionManager manager(true);
  EXPECT_TRUE(manager.CreateServer(guid));
  EXPECT_TRUE(manager.CreateClient(guid, std::string(100, 'h').c_str(), 8080));
  EXPECT_TRUE(manager.RegisterStream(guid, nullptr));
  EXPECT_TRUE(manager.CancelSession(guid));
  EXPECT_TRUE(manager.CancelSession(static_cast<const void*>(nullptr)));
  EXPECT_TRUE(manager.CloseStream(guid));
  EXPECT_TRUE(manager.IsWaitingSessions());
  EXPECT_TRUE(manager.IsValidWaitingSession(nullptr));
  NBase::TLogLines log;
  manager.GetLog(log);
  // The host of 100 characters comes back as an entry of its own, cut to 79, and the port does not
  // appear in the lines.
  EXPECT_EQ(log, (NBase::TLogLines{"CreateServer: " + text, "CreateClient: " + text + ": ", std::string(79, 'h'),
                                   "RegisterStream: " + text, "CancelSession: " + text, "CancelSession",
                                   "CloseStream:" + text, "IsWaitingSessions", "IsValidWaitingSession"}));

  NBase::IDeviceConnection* connection = manager.GetConnection(guid);
  // GetConnection hands out the manager's own connection object, so what is sent through the
  // pointer can be read back through Connection().
  ASSERT_EQ(connection, &manager.Connection());
  CKWData datagram;
  datagram.AddString("Command", "Stream");
  EXPECT_TRUE(connection->SendDatagram(datagram));
  EXPECT_TRUE(connection->SendDatagram(datagram));
  EXPECT_TRUE(connection->RegisterSubDevice(nullptr));
  EXPECT_TRUE(connection->UnregisterSubDevice(-1));
  connection->Close();
  CKWData taken;
  manager.Connection().TakeLastData(taken);
  EXPECT_EQ(taken.GetCount(), 2);
  EXPECT_STREQ(taken.GetName(1), "1");
  NBase::TLogLines lines;
  manager.Connection().GetLog(lines);
  EXPECT_EQ(lines, (NBase::TLogLines{"Sent datagram", "Sent datagram", "Subdev registered", "Subdev unregistered",
                                     "Connection closed"}));

  // Logging off: nothing logged, everything still collected.
  NBase::CVirtualConnectionManager quiet(false);
  quiet.SendResponseOK(1, datagram);
  quiet.GetConnection(guid)->SendDatagram(datagram);
  quiet.CloseStream(guid);
  NBase::TLogLines none;
  quiet.GetLog(none);
  quiet.Connection().GetLog(none);
  EXPECT_TRUE(none.empty());
  quiet.TakeLastData(taken);
  EXPECT_EQ(taken.GetCount(), 1);
  quiet.Connection().TakeLastData(taken);
  EXPECT_EQ(taken.GetCount(), 1);
}

} // namespace
