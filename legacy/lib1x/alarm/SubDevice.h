#pragma once
// The frame the 1.x alarm manager is built in: a sub-device of a device connection. It takes
// commands into a bounded queue (8 waiting at most), runs them one at a time in arrival order on
// the thread that calls ProcessCommands (a worker or the caller), answers through a connection
// manager and may stream over a connection of its own.
//
// Threads: PostCommand may run on any thread while a worker drains the queue (the queue has its own
// mutex). The worker is stopped cooperatively: StopThread raises a flag, wakes it and joins it; a
// ProcessCommands loop asks StopRequested between commands. The worker calls the derived class's
// overrides, so a derived class stops it in its own destructor.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "legacy/lib1x/base/DataTree.h"
#include "legacy/lib1x/base/Sync.h"

namespace NBase {

class CSubDevice;

// The stream connection a sub-device sends datagrams over.
class IDeviceConnection : public CMutex {
public:
  IDeviceConnection() : CMutex("DevConnLock") {}
  ~IDeviceConnection() override = default;
  virtual bool SendNetBuffer(const void* buffer) = 0;
  virtual bool SendDatagram(const CKWData& datagram) = 0;
  virtual bool ProcessInput(const void* input) = 0;
  virtual bool RegisterSubDevice(CSubDevice* subDevice) = 0;
  virtual bool UnregisterSubDevice(int32_t registrationId) = 0;
  virtual bool ReleaseSubDeviceDependencies() = 0;
  virtual void Close() = 0;
  virtual int32_t GetId() { return id_; }
  virtual void SetId(int32_t id) { id_ = id; }

private:
  int32_t id_ = 0;
};

// Where a sub-device's responses go and its streams come from. GUIDs are 16 bytes.
class IConnectionManager : public CMutex {
public:
  IConnectionManager() : CMutex("ConnectionManager") {}
  ~IConnectionManager() override = default;
  virtual bool CreateServer(const uint8_t guid[16]) = 0;
  virtual bool CreateClient(const uint8_t guid[16], const char* host, int32_t port) = 0;
  virtual bool IsWaitingSessions() = 0;
  virtual bool IsValidWaitingSession(const void* session) = 0;
  virtual bool RegisterStream(const uint8_t guid[16], const void* stream) = 0;
  virtual bool CancelSession(const void* session) = 0;
  virtual bool CancelSession(const uint8_t guid[16]) = 0;
  virtual bool CloseStream(const uint8_t guid[16]) = 0;
  virtual IDeviceConnection* GetConnection(const uint8_t streamId[16]) = 0;
  virtual bool SendResponse(bool flag, int32_t commandId, const CKWData& reply) = 0;
  virtual bool SendResponseOK(int32_t commandId, const CKWData& reply) = 0;
  virtual bool SendResponseFail(int32_t commandId, const CKWData& reply) = 0;
};

class CSubDevice {
public:
  enum TState : int32_t { sdConstructing = 0, sdReady = 1, sdMonitoring = 2, sdDestroying = 255 };
  static constexpr int kQueueLog2 = 3;

  explicit CSubDevice(const std::string& name);
  CSubDevice(const CSubDevice&) = delete;
  CSubDevice& operator=(const CSubDevice&) = delete;
  // Stops the worker, drops the commands still queued, unregisters from the event stream.
  virtual ~CSubDevice();

  virtual bool ProcessCommand(const CKWData& command) = 0;
  // False without a connection manager; else passed on, true.
  virtual bool SendResponseOK(int32_t commandId, const CKWData& reply);
  virtual bool SendResponseFail(int32_t commandId, const CKWData& reply);
  // Adds "NoAnswer" = true to the reply and queues a copy of the command: false (logged) when the
  // queue is full, the copy dropped.
  virtual bool PostCommand(CKWData& reply, const CKWData& command);
  virtual int32_t GetSubDeviceType() { return 0; }
  virtual int32_t GetState() { return state_.load(); }
  virtual bool OnConnectionLost() = 0;
  // Runs the queued commands in arrival order until the queue is empty (or a stop is asked for).
  virtual void ProcessCommands();
  // A worker that waits for the ready state, runs ProcessCommands once and ends.
  virtual void StartThread();
  // Returns once the worker has left.
  virtual void StopThread();
  virtual void SetConnection(IConnectionManager* manager) { connectionManager_ = manager; }
  virtual IConnectionManager* GetConnection() { return connectionManager_; }

  const std::string& GetName() const { return name_; }
  int QueuedCommands() const { return commands_ ? commands_->count.load() : 0; }
  bool HasWorker() const { return worker_.joinable(); }

protected:
  void SetState(int32_t state);
  bool StopRequested() const { return stop_.load(); }
  // The oldest queued command (owned by the caller), nullptr when none.
  CKWData* TakeCommand();

  std::atomic<int32_t> state_{sdConstructing};
  int32_t previousState_ = sdConstructing;
  CSynchronBuffer* commands_ = nullptr;
  IDeviceConnection* eventStream_ = nullptr;
  IConnectionManager* connectionManager_ = nullptr;
  std::string name_;
  int32_t registrationId_ = -1;
  int32_t streamRegistrationId_ = -1;

private:
  void Drain();
  void Work();

  std::thread worker_;
  std::mutex workerMutex_;
  std::condition_variable workerWake_;
  std::atomic<bool> stop_{false};
};

} // namespace NBase
