/*
 * Queues copies of command trees from PostCommand and hands them one at a time to the derived
 * class's ProcessCommand, either on the calling thread or on a worker that makes a single pass.
 * The queue holds heap objects, so whoever pops one owns it and must delete it. The state and the
 * stop flag are changed under workerMutex_ and followed by a notify, which the waiting worker
 * depends on.
 */
#include "legacy/lib1x/alarm/SubDevice.h"

namespace NBase {

CSubDevice::CSubDevice(const std::string& name) : name_(name) {
  commands_ = new CSynchronBuffer(kQueueLog2, 0, (name_ + "_Commands").c_str());
  SetState(sdReady);
}

CSubDevice::~CSubDevice() {
  previousState_ = state_.load();
  SetState(sdDestroying);
  StopThread();
  Drain();
  delete commands_;
  commands_ = nullptr;
  if (eventStream_)
    eventStream_->UnregisterSubDevice(streamRegistrationId_);
}

void CSubDevice::Drain() {
  while (CKWData* command = TakeCommand())
    delete command;
}

void CSubDevice::SetState(int32_t state) {
  {
    // The store is made under the mutex although state_ is atomic: otherwise it could fall between
    // the worker's test of its condition and its sleep, and the wake-up would be lost.
    std::lock_guard<std::mutex> lock(workerMutex_);
    state_.store(state);
  }
  workerWake_.notify_all();
}

CKWData* CSubDevice::TakeCommand() {
  return commands_ && commands_->count.load() >= 1 ? static_cast<CKWData*>(commands_->Pop()) : nullptr;
}

bool CSubDevice::SendResponseOK(int32_t commandId, const CKWData& reply) {
  if (!connectionManager_)
    return false;
  connectionManager_->SendResponseOK(commandId, reply);
  return true;
}

bool CSubDevice::SendResponseFail(int32_t commandId, const CKWData& reply) {
  if (!connectionManager_)
    return false;
  connectionManager_->SendResponseFail(commandId, reply);
  return true;
}

bool CSubDevice::PostCommand(CKWData& reply, const CKWData& command) {
  reply.AddBoolean("NoAnswer", true);
  if (!commands_) {
    LogF("SUB_DEV: Command buffer not valid!\n");
    return false;
  }
  auto* copy = new CKWData(command);
  if (!commands_->Push(copy)) {
    LogF("SUB_DEV: Command buffer full!\n");
    delete copy;
    return false;
  }
  LogF("SUB_DEV: Add ok.\n");
  return true;
}

void CSubDevice::ProcessCommands() {
  while (!StopRequested() && commands_ && commands_->count.load() >= 1) {
    CKWData* command = static_cast<CKWData*>(commands_->Pop());
    if (!command) {
      LogF("ALARM_MGR: Error! Invalid KWData in ProcessCommands()!\n");
      continue;
    }
    // Frees the command on every way out of the loop body, also when ProcessCommand throws.
    struct Deleted {
      CKWData* c;
      ~Deleted() { delete c; }
    } deleted{command};
    ProcessCommand(*command);
  }
}

void CSubDevice::Work() {
  {
    std::unique_lock<std::mutex> lock(workerMutex_);
    workerWake_.wait(lock, [&] { return stop_.load() || state_.load() == sdReady; });
    if (stop_.load())
      return;
  }
  ProcessCommands();
}

void CSubDevice::StartThread() {
  if (worker_.joinable())
    return;
  // Cleared before the thread starts, so that a device stopped earlier can be started again; with
  // the flag still set, Work would return at once.
  stop_.store(false);
  worker_ = std::thread([this] { Work(); });
}

void CSubDevice::StopThread() {
  if (!worker_.joinable())
    return;
  {
    std::lock_guard<std::mutex> lock(workerMutex_);
    stop_.store(true);
  }
  workerWake_.notify_all();
  if (worker_.get_id() == std::this_thread::get_id())
    worker_.detach(); // asked from a command the worker runs: it ends when that command returns
  else
    worker_.join();
}

} // namespace NBase
