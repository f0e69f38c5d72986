/*
 * Drives an alarm manager in-process, with a virtual tracker and a virtual connection around it,
 * through static calls that exchange trees serialized in memory blocks. AddTrackerInfo and
 * AddFrame bring in the boxes and the picture, and both set the shared time now_. DetectAlarm then
 * runs the detectors on that state and returns the report together with the datagrams the stream
 * connection has collected. The entry points do their work inside NBase::ExportFrame, where null
 * pointers and unreadable blocks are raised as exceptions.
 */
#include "legacy/lib1x/alarm/VirtualAlarmManager.h"

#include <cstring>
#include <new>

#include "legacy/lib1x/api/ExportFrame.h"

namespace {

using NBase::CKWData;
using NBase::CKWMem;

// The line argument is a number chosen for each check, not a source line: 1 is the manager in
// AddTrackerInfo and 2 its tree. Keep the numbers distinct, so that an exception tells which check
// failed.
CVirtualAlarmManager& Checked(CVirtualAlarmManager* manager, int line) {
  if (!manager)
    throw NBase::ENullPtr(NBase::TSourceLocation::At("VirtualAlarmManager", line));
  return *manager;
}

// The tree of a block; EFormat when the block holds no complete tree.
CKWData Read(const CKWMem* block, int line) {
  CKWData tree;
  if (!block || !block->Block() || !tree.LoadFromBuffer(block->Size(), block->GetPtr(0)))
    throw NBase::EFormat(NBase::TSourceLocation::At("VirtualAlarmManager", line));
  return tree;
}

// A null target raises ENullPtr, while a tree that cannot be saved into the block raises ERange.
void Write(const CKWData& tree, CKWMem* block, int line) {
  if (!block)
    throw NBase::ENullPtr(NBase::TSourceLocation::At("VirtualAlarmManager", line));
  if (!tree.SaveToKWMem(*block))
    throw NBase::ERange(NBase::TSourceLocation::At("VirtualAlarmManager", line));
}

} // namespace

const uint8_t CVirtualAlarmManager::kVirtualStreamId[16] = {'{', '0', '1', '0', '1', '0', '1', '0',
                                                            '1', '-', '0', '2', '0', '2', '-', '0'};

CVirtualAlarmManager::CVirtualAlarmManager(int32_t width, int32_t height)
    : alarms_(std::make_unique<CAlarmManager>()),
      tracker_(std::make_unique<NBase::NTracker::CVirtualTracker>(width, height)) {
  // The frame the detectors see before any AddFrame: black (all samples 0) YUV of the frame size.
  frame_.CreateBySizeInSamples(NBase::pfYUV, width, height);
  // Without an image implementation there is nothing to clear, and the SetImage below is skipped
  // as well. Rows are cleared one by one, each from its own start pointer.
  if (const NBase::CKWImageImplBase* impl = frame_.Impl())
    for (int y = 0; y < impl->GetDyInSamples() && impl->GetRowSize() > 0; ++y)
      std::memset(impl->GetPtr(0, y), 0, static_cast<size_t>(impl->GetRowSize()));
  alarms_->SetTracker(tracker_.get());
  if (frame_.Impl())
    images_.SetImage(frame_);
  connections_ = std::make_unique<NBase::CVirtualConnectionManager>(true);
  stream_ = connections_->GetConnection(kVirtualStreamId);
  alarms_->SetConnection(connections_.get());
  // Starts event monitoring with the same kind of command a remote client would send. No worker is
  // started here, so ProcessCommands runs it on this thread before the constructor returns.
  // SetConnection has to come first, so that the command finds its connection manager.
  CKWData request, command, reply;
  request.AddGUID("StreamID", kVirtualStreamId);
  command.AddInteger("CommandID", 0);
  command.AddString("Command", "StartEventMonitoringTCP");
  command.AddKWData("Request", &request);
  alarms_->PostCommand(reply, command);
  alarms_->ProcessCommands();
}

CVirtualAlarmManager::~CVirtualAlarmManager() {
  // The alarm manager goes first because it holds plain pointers to the tracker and the
  // connections, and its base destructor still unregisters from the event stream.
  alarms_.reset();
  tracker_.reset();
  connections_.reset();
}

CVirtualAlarmManager* CVirtualAlarmManager::CreateVirtualAlarmManager(int width, int height) {
  return NBase::ExportFrame([&]() -> CVirtualAlarmManager* {
    // Only a failed allocation becomes a null result here; other exceptions pass on to
    // ExportFrame.
    try {
      return new CVirtualAlarmManager(width, height);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  });
}

void CVirtualAlarmManager::DestroyVirtualAlarmManager(CVirtualAlarmManager* manager) {
  NBase::ExportFrame([&] { delete manager; });
}

void CVirtualAlarmManager::AddTrackerInfo(CVirtualAlarmManager* manager, CKWMem* trackerInfo, int time) {
  NBase::ExportFrame([&] {
    CVirtualAlarmManager& m = Checked(manager, 1);
    // Read before anything is changed, so a block that is refused leaves both the time and the
    // tracker as they were.
    const CKWData tree = Read(trackerInfo, 2);
    m.now_ = time;
    m.tracker_->UpdateFromKWData(tree, time);
  });
}

void CVirtualAlarmManager::AddFrame(CVirtualAlarmManager* manager, CKWMem* frame, int time) {
  NBase::ExportFrame([&] {
    CVirtualAlarmManager& m = Checked(manager, 3);
    if (!frame)
      throw NBase::ENullPtr(NBase::TSourceLocation::At("VirtualAlarmManager", 4));
    // Read into a fresh image first: a refused block leaves the frame as it was.
    NBase::CKWImage loaded;
    loaded.LoadFromKWMem(*frame);
    m.now_ = time;
    NBase::CKWImage::Copy(m.frame_, loaded);
    m.images_.SetImage(m.frame_);
  });
}

void CVirtualAlarmManager::DetectAlarm(CVirtualAlarmManager* manager, CKWMem* reports, CKWMem* events) {
  NBase::ExportFrame([&] {
    CVirtualAlarmManager& m = Checked(manager, 5);
    CKWData frameInfo, report, detecting, eventTree;
    frameInfo.AddInteger("Histogram_WP", 128);
    frameInfo.AddInteger("Gain", 20);
    m.alarms_->DetectAll(report, detecting, &m.images_, m.now_, frameInfo);
    auto& connection = m.connections_->Connection();
    // Taken after the detectors have run, so it holds this run's events and also those sent since
    // the previous call, such as by SynchronizeDetectors. Clearing the logs and the collected
    // responses keeps them from growing with every frame.
    connection.TakeLastData(eventTree);
    connection.ClearLog();
    m.connections_->ClearLastData();
    m.connections_->ClearLog();
    Write(report, reports, 6);
    Write(eventTree, events, 7);
  });
}

void CVirtualAlarmManager::SynchronizeDetectors(CVirtualAlarmManager* manager, CKWMem* request, CKWMem* reply) {
  NBase::ExportFrame([&] {
    CVirtualAlarmManager& m = Checked(manager, 8);
    const CKWData tree = Read(request, 9);
    CKWData answer;
    m.alarms_->SynchronizeDetectors(tree, answer);
    Write(answer, reply, 10);
  });
}

// The reply of a query without request.
namespace {
// Takes two numbers per query, line for the manager check and line + 1 for writing the reply, so
// callers step by two: 11 and 12, then 13 and 14.
template <class Query>
void Answered(CVirtualAlarmManager* manager, CKWMem* reply, int line, Query query) {
  NBase::ExportFrame([&] {
    CKWData answer;
    query(Checked(manager, line), answer);
    Write(answer, reply, line + 1);
  });
}
} // namespace

void CVirtualAlarmManager::GetDetectorClasses(CVirtualAlarmManager* manager, CKWMem* reply) {
  Answered(manager, reply, 11, [](CVirtualAlarmManager& m, CKWData& answer) { m.alarms_->GetDetectorClasses(answer); });
}

void CVirtualAlarmManager::GetDetectors(CVirtualAlarmManager* manager, CKWMem* reply) {
  Answered(manager, reply, 13, [](CVirtualAlarmManager& m, CKWData& answer) { m.alarms_->GetDetectors(answer); });
}

void CVirtualAlarmManager::GetDetector(CVirtualAlarmManager* manager, const uint8_t* detectorId, CKWMem* reply) {
  NBase::ExportFrame([&] {
    CVirtualAlarmManager& m = Checked(manager, 15);
    if (!detectorId)
      throw NBase::ENullPtr(NBase::TSourceLocation::At("VirtualAlarmManager", 16));
    // The alarm manager takes the id inside a request tree, so the plain 16 bytes are wrapped in
    // one first.
    CKWData request, answer;
    request.AddGUID("DetectorID", detectorId);
    m.alarms_->GetDetector(request, answer, false);
    Write(answer, reply, 17);
  });
}

namespace NCompress::NKWVideoCodec {
// Both functions return a constant; no blocks are counted or measured here.
int GetUsedBlockCount() { return 1; }
int GetUsedBlockSize() { return 1; }
} // namespace NCompress::NKWVideoCodec
