#include "legacy/lib1x/alarm/AlarmManager.h"

#include <cstring>
#include <mutex>
#include <new>

#include "legacy/lib1x/alarm/DetectorFactories.h"
#include "legacy/lib1x/base/Texts.h"

namespace {

using NBase::CKWData;
using NBase::LogF;

const uint8_t kZeroGuid[16] = {};

CAlarmManager::TGuid ToGuid(const uint8_t* g) {
  CAlarmManager::TGuid out{};
  if (g)
    std::memcpy(out.data(), g, 16);
  return out;
}

CAlarmManager::TGuid ReadGuid(const CKWData& tree, const char* name) { return ToGuid(tree.ReadGUID(name, kZeroGuid)); }

} // namespace

CAlarmManager::CAlarmManager() : CSubDevice("Alarm_Manager") {
  map_.reserve(16);
  LogF("activating R-class detectors\n");
}

CAlarmManager::~CAlarmManager() {
  StopThread();
  NBase::CSyncLock lock(&mapLock_);
  while (!assigned_.empty()) {
    const TGuid guid = assigned_.front();
    CDetector* detector = Find(guid.data());
    if (!UnregisterDetector(guid.data()))
      assigned_.erase(assigned_.begin());
    delete detector;
  }
  tracker_ = nullptr;
}

CDetectorFactoryRegistry& CAlarmManager::DetectorFactories() {
  static CDetectorFactoryRegistry registry(BuiltInDetectorFactories());
  return registry;
}

void CAlarmManager::SetDetectorFactory(int32_t kind, TFactory factory) { DetectorFactories().Set(kind, std::move(factory)); }

void RestoreBuiltInDetectorFactories() { CAlarmManager::DetectorFactories().RestoreBuiltIns(); }

CDetector* CAlarmManager::Find(const uint8_t guid[16]) {
  for (auto& [g, detector] : map_)
    if (std::memcmp(g.data(), guid, 16) == 0)
      return detector;
  return nullptr;
}

std::vector<CAlarmManager::TGuid> CAlarmManager::AssignedGuids() {
  NBase::CSyncLock lock(&mapLock_);
  return assigned_;
}

bool CAlarmManager::Respond(bool ok, bool respond, int32_t commandId, const CKWData& reply) {
  if (respond)
    ok ? SendResponseOK(commandId, reply) : SendResponseFail(commandId, reply);
  return ok;
}

bool CAlarmManager::ProcessCommand(const CKWData& command) {
  const int32_t id = command.ReadInteger("CommandID", 0);
  const std::string word = command.ReadStdString("Command", "");
  const CKWData& request = command.ReadKWData("Request");
  CKWData reply;
  if (word == "GetDetectorClasses") {
    GetDetectorClasses(reply);
    SendResponseOK(id, reply);
  } else if (word == "GetDetectors") {
    GetDetectors(reply);
    SendResponseOK(id, reply);
  } else if (word == "GetDetector") {
    GetDetector(request, reply, true, id);
  } else if (word == "SetDetector") {
    SetDetector(request, reply, true, id);
  } else if (word == "CreateDetector") {
    CreateDetector(request, reply, true, id);
  } else if (word == "DeleteDetector") {
    DeleteDetector(request, reply, true, id);
  } else if (word == "StartEventMonitoringTCP") {
    CMD_StartEventMonitoringTCP(id, request);
  } else if (word == "StopEventMonitoring") {
    CMD_StopEventMonitoring(id, request);
  } else if (word == "SynchronizeDetectors") {
    Respond(SynchronizeDetectors(request, reply), true, id, reply);
  }
  return true;
}

bool CAlarmManager::GetDetectorClasses(CKWData& reply) {
  CKWData classes;
  for (const TDetectorClassInfo& info : GetDetectorClassRegistry()) {
    if (!info.enabled)
      continue;
    CKWData entry, dependencies;
    for (const std::string& d : info.dependencies)
      dependencies.AppendString(d);
    entry.AddString("Class", info.name);
    entry.AddInteger("Version", info.version);
    entry.AddKWData("Dependencies", &dependencies);
    classes.AppendKWData(&entry);
  }
  reply.AddKWData("Classes", &classes);
  return true;
}

bool CAlarmManager::GetDetectors(CKWData& reply) {
  CKWData list;
  for (const TGuid& g : AssignedGuids())
    list.AppendGUID(g.data());
  reply.AddKWData("Detectors", &list);
  return true;
}

bool CAlarmManager::GetDetector(const CKWData& request, CKWData& reply, bool respond, int32_t commandId) {
  NBase::CSyncLock lock(&mapLock_);
  CDetector* detector = Find(ReadGuid(request, "DetectorID").data());
  CKWData parameters;
  if (detector && detector->SaveConfig(parameters)) {
    reply.AddKWData("Parameters", &parameters);
    return Respond(true, respond, commandId, reply);
  }
  reply.AddString("ExceptionClass", "AlarmManager");
  reply.AddString("ErrorMessage", detector ? "Error in CMD_GetDetector!" : "Error in CMD_GetDetector! Invalid DetectorID!");
  return Respond(false, respond, commandId, reply);
}

bool CAlarmManager::SetDetector(const CKWData& request, CKWData& reply, bool respond, int32_t commandId) {
  NBase::CSyncLock lock(&mapLock_);
  CDetector* detector = Find(ReadGuid(request, "DetectorID").data());
  if (!detector) {
    LogF("ALARM_MGR: Invalid DetectorID!\n");
    reply.AddString("ExceptionClass", "AlarmManager");
    reply.AddString("ErrorMessage", "Error in CMD_SetDetector! Invalid Detector ID!");
    return Respond(false, respond, commandId, reply);
  }
  // The answer follows the load: a caller told OK has a detector that took its parameters.
  return Respond(detector->LoadConfig(request.ReadKWData("Parameters"), commandId), respond, commandId, reply);
}

bool CAlarmManager::CreateDetector(const CKWData& request, CKWData& reply, bool respond, int32_t commandId) {
  NBase::CSyncLock lock(&mapLock_);
  const std::string name = request.ReadStdString("Class", "");
  const TGuid guid = ReadGuid(request, "DetectorID");
  const TDetectorClassInfo* info = FindDetectorClass(name, request.ReadInteger("Version", 0));
  const TFactory factory = info ? DetectorFactories().Find(info->kind) : TFactory();
  if (!info || !factory) {
    LogF("ALARM_MGR: Error! Invalid detector class/version, or camera firmware type (T/B/E)!\n");
    reply.AddString("Description", "Error in CMD_CreateDetector! Invalid detector class/version or camera type. (T/B/E)");
    return Respond(false, respond, commandId, reply);
  }
  if (Find(guid.data())) {
    LogF("ALARM_MGR: Error: A detector already exists with guid: ");
    reply.AddString("Description", "Error: A detector already exists with guid: " + NBase::GuidToString(guid.data()));
    return Respond(false, respond, commandId, reply);
  }
  if (!info->dependencies.empty() && !tracker_) {
    LogF("ALARM_MGR: Error: No tracker set\n");
    reply.AddString("Description", info->missingTrackerText);
    return Respond(false, respond, commandId, reply);
  }
  CDetector* detector = nullptr;
  try {
    detector = factory(this, *info);
  } catch (const std::bad_alloc&) {
    detector = nullptr;
  }
  if (!detector) {
    LogF("ALARM_MGR: ... New failure!\n");
    reply.AddString("Description", "Error in CMD_Creatingetector! C++ New failure.");
    return Respond(false, respond, commandId, reply);
  }
  if (!RegisterDetector(guid.data(), detector)) {
    delete detector;
    reply.AddString("Description", "Error: A detector already exists with guid: " + NBase::GuidToString(guid.data()));
    return Respond(false, respond, commandId, reply);
  }
  detector->SetClass(info->name, info->version);
  return Respond(true, respond, commandId, reply);
}

bool CAlarmManager::DeleteDetector(const CKWData& request, CKWData& reply, bool respond, int32_t commandId) {
  NBase::CSyncLock lock(&mapLock_);
  const TGuid guid = ReadGuid(request, "DetectorID");
  CDetector* detector = Find(guid.data());
  if (!detector || !UnregisterDetector(guid.data())) {
    LogF("ALARM_MGR: Delete error!\n");
    reply.AddString("Description", "Invalid Guid: " + NBase::GuidToString(guid.data()));
    return Respond(false, respond, commandId, reply);
  }
  delete detector;
  return Respond(true, respond, commandId, reply);
}

bool CAlarmManager::SynchronizeDetectors(const CKWData& request, CKWData& reply) {
  bool ok = true;
  // Runs an operation on every tree of a list; the replies of those that fail, each with the
  // element's "DetectorID", go under the failure list's name when there are any.
  auto eachTree = [&](const char* listName, const char* failedName,
                      bool (CAlarmManager::*operation)(const CKWData&, CKWData&, bool, int32_t)) {
    if (request.IndexOf(listName) < 0)
      return;
    const CKWData& list = request.ReadKWData(listName);
    CKWData failed;
    for (int i = 0; i < list.GetCount(); ++i) {
      const CKWData& item = list.GetKWDataAt(i);
      CKWData itemReply;
      if (!(this->*operation)(item, itemReply, false, 0)) {
        itemReply.AddGUID("DetectorID", ReadGuid(item, "DetectorID").data());
        failed.AppendKWData(&itemReply);
      }
    }
    if (failed.GetCount()) {
      reply.AddKWData(failedName, &failed);
      ok = false;
    }
  };
  eachTree("CreateList", "CreateFailed", &CAlarmManager::CreateDetector);
  if (request.IndexOf("DeleteList") >= 0) {
    const CKWData& list = request.ReadKWData("DeleteList");
    CKWData failed;
    for (int i = 0; i < list.GetCount(); ++i) {
      const TGuid guid = ToGuid(list.GetGUIDAt(i, kZeroGuid));
      CKWData item, itemReply;
      item.AddGUID("DetectorID", guid.data());
      if (!DeleteDetector(item, itemReply, false))
        failed.AppendGUID(guid.data());
    }
    if (failed.GetCount()) {
      reply.AddKWData("DeleteFailed", &failed);
      ok = false;
    }
  }
  eachTree("SetList", "SetFailed", &CAlarmManager::SetDetector);
  return ok;
}

bool CAlarmManager::CMD_StartEventMonitoringTCP(int32_t commandId, const CKWData& request) {
  LogF("ALARM_MGR: CMD_StartEventMonitoringTCP().\n");
  if (GetState() == sdMonitoring) {
    LogF("ALARM_MGR: Alarm monitoring is already started!\n");
    return true;
  }
  const TGuid stream = ReadGuid(request, "StreamID");
  eventStream_ = connectionManager_ ? connectionManager_->GetConnection(stream.data()) : nullptr;
  const CKWData empty;
  if (!eventStream_) {
    SendResponseFail(commandId, empty);
    LogF("ALARM_MGR: Connection manager returned an invalid stream!\n");
    return false;
  }
  eventStream_->RegisterSubDevice(this);
  SendResponseOK(commandId, empty);
  LogF("ALARM_MGR: Alarm service started over TCP.\n");
  previousState_ = GetState();
  SetState(sdMonitoring);
  return true;
}

bool CAlarmManager::CMD_StopEventMonitoring(int32_t commandId, const CKWData&) {
  LogF("ALARM_MGR: CMD_StopEventMonitoring().\n");
  const CKWData empty;
  if (GetState() != sdMonitoring) {
    SendResponseOK(commandId, empty);
    return false;
  }
  previousState_ = sdMonitoring;
  SetState(sdReady);
  LogF("ALARM_MGR: Alarm service stopped.\n");
  SendResponseOK(commandId, empty);
  return true;
}

bool CAlarmManager::OnConnectionLost() {
  LogF("ALARM_MGR: Connection disconnected!\n");
  previousState_ = GetState();
  SetState(sdReady);
  eventStream_ = nullptr;
  return true;
}

bool CAlarmManager::DetectAll(CKWData& report, CKWData& detecting, NBase::CImageManager* images, int64_t time,
                              const CKWData& frameInfo) {
  NBase::CSyncLock lock(&mapLock_);
  const size_t count = assigned_.size();
  for (size_t i = 0; i < count && i < assigned_.size(); ++i) {
    const TGuid guid = assigned_[i];
    CDetector* detector = Find(guid.data());
    if (!detector) {
      LogF("Invalid guid in 'assigned_guids_' list!\n Index = %i, Guid = %s\n", static_cast<int>(i),
           NBase::GuidToString(guid.data()).c_str());
      continue;
    }
    if (detector->Detect(report, images, time, frameInfo))
      detecting.AppendGUID(guid.data());
  }
  return true;
}

bool CAlarmManager::SendEvent(const uint8_t guid[16], int64_t, const NEvents::CBaseEvent& event, const CKWData& information) {
  if (GetState() != sdMonitoring)
    return false;
  CKWData data, datagram, message;
  data.AddGUID("DetectorID", guid);
  event.WriteToKWData(data);
  data.AddKWData("EventInfo", &information);
  datagram.AddString("StreamClass", "Event");
  datagram.AddKWData("Data", &data);
  message.AddString("Command", "Stream");
  message.AddKWData("Datagram", &datagram);
  if (!eventStream_) {
    LogF("ALARM_MGR: Invalid stream!\n");
    return false;
  }
  // A stream that keeps refusing would hold every detector (and the map's lock) here for good.
  for (int attempt = 0; attempt < kSendAttempts; ++attempt)
    if (eventStream_->SendDatagram(message))
      return true;
  LogF("ALARM_MGR: Event datagram dropped: the stream refused it %i times!\n", kSendAttempts);
  return false;
}

bool CAlarmManager::RegisterDetector(const uint8_t guid[16], CDetector* detector) {
  NBase::CSyncLock lock(&mapLock_);
  if (Find(guid) || GetState() == sdDestroying) {
    LogF("ALARM_MGR: ...Failed!\n");
    return false;
  }
  map_.emplace_back(ToGuid(guid), detector);
  detector->SetGuid(guid);
  assigned_.push_back(ToGuid(guid));
  return true;
}

bool CAlarmManager::UnregisterDetector(const uint8_t guid[16]) {
  NBase::CSyncLock lock(&mapLock_);
  auto it = map_.begin();
  while (it != map_.end() && std::memcmp(it->first.data(), guid, 16) != 0)
    ++it;
  if (it == map_.end()) {
    LogF("ALARM_MGR: Error! Invalid detector GUID!\n");
    return false;
  }
  if (!it->second) {
    LogF("ALARM_MGR: Unregistering detector failed!\n");
    return false;
  }
  it->second->SetGuid(nullptr);
  map_.erase(it);
  const TGuid g = ToGuid(guid);
  for (size_t i = 0; i < assigned_.size(); ++i)
    if (assigned_[i] == g) {
      assigned_[i] = assigned_.back();
      assigned_.pop_back();
      break;
    }
  return true;
}
