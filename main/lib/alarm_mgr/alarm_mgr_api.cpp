/*
 * Exposes the alarm manager as C functions over a table that maps each live manager pointer to a
 * record of its command dispatcher, virtual frame and event subscribers. Create fills the table
 * and destroy empties it; the other calls look the handle up before they touch the manager.
 * Request trees are decoded from memory blocks, passed to the manager or its commander, and
 * answers are written back into the caller's block. The record's frame is shared between calls:
 * configuration passes it to the manager, and each detector run stamps it with a new time before
 * using it.
 */
#include "main/lib/alarm_mgr/alarm_mgr_api.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "main/lib/alarm_mgr/alarm_mgr_win.h"
#include "main/lib/alarm_mgr/alarm_tree_bytes.h"
#include "main/lib/alarm_mgr/alarm_tree_items.h"
#include "main/lib/base/exception.h"
#include "main/lib/base/export_frame.h"
#include "main/lib/base/kwmem.h"
#include "main/lib/subdev/camera_commander.h"

using kwlib::CAlarmMgrWin;
using kwlib::CData;
using kwlib::CGuid;
using kwlib::CKWMem;
using kwlib::ExportFrame;
using kwlib::ExportFrameVoid;

namespace {

constexpr const char* kSourceFile = "main/target/windll/alarmmgr_api";

// What the interface keeps beside each manager.
struct CManagerRecord {
    kwlib::CCameraCommander commander;
    // Lives as long as the handle, so a detector run works on the same frame context that
    // configuration used, with only its times replaced.
    kwlib::CVirtualFrameContext frame;
    std::vector<std::pair<void*, kwlib_alarmmgr_event_callback>> subscribers;
};

// Built on first use. The returned reference carries no lock of its own, so callers hold
// HandlesLock() while they use it.
std::map<CAlarmMgrWin*, std::unique_ptr<CManagerRecord>>& Handles() {
    static std::map<CAlarmMgrWin*, std::unique_ptr<CManagerRecord>> handles;
    return handles;
}

// Hosts run managers on threads of their own (one a camera): the table of handles is shared by
// all of them, while each manager is its caller's.
std::mutex& HandlesLock() {
    static std::mutex lock;
    return lock;
}

// The pointer serves only as a key and is not dereferenced, so null or unknown handles simply give
// null. The lock covers the look-up alone: the returned record stays valid until destroy erases
// it, so a call on a handle must not overlap that handle's destroy.
CManagerRecord* Find(CAlarmMgrWin* handle) {
    std::lock_guard guard(HandlesLock());
    auto found = Handles().find(handle);
    return found == Handles().end() ? nullptr : found->second.get();
}

// The view's bytes as a tree; CDataException when they are none.
bool ReadInto(const CKWMem& memory, CData& tree) { return kwlib::ReadTreeBytes(tree, memory.GetPtr(0), memory.GetSize()); }

// No memory block means an empty tree, while a malformed one throws, which makes the calling
// export return its failure value.
CData ReadTree(const CKWMem* memory) {
    CData tree;
    if (memory && !ReadInto(*memory, tree)) throw kwlib::CDataException(0u);
    return tree;
}

// Reads exactly CGuid::kSize bytes, so the caller's buffer must hold that many; null leaves the id
// as constructed.
CGuid GuidFrom(const uint8_t* bytes) {
    CGuid id;
    if (bytes) std::memcpy(id.Bytes(), bytes, CGuid::kSize);
    return id;
}

}  // namespace

extern "C" {

KWLibAlarmMgr* kwlib_alarmmgr_create(void) {
    return ExportFrame("kwlib_alarmmgr_create", kSourceFile, __LINE__, static_cast<CAlarmMgrWin*>(nullptr), [] {
        auto manager = std::make_unique<CAlarmMgrWin>();
        // Declared after the manager so that, if registering the handlers throws, the record and
        // its commander are destroyed first, the same order destroy keeps.
        auto record = std::make_unique<CManagerRecord>();
        manager->RegisterCommandHandlers(record->commander, 0);
        CAlarmMgrWin* handle = manager.release();
        std::lock_guard guard(HandlesLock());
        Handles().emplace(handle, std::move(record));
        return handle;
    });
}

void kwlib_alarmmgr_destroy(KWLibAlarmMgr* handle) {
    ExportFrameVoid("kwlib_alarmmgr_destroy", kSourceFile, __LINE__, [handle] {
        {
            std::lock_guard guard(HandlesLock());
            auto found = Handles().find(handle);
            if (found == Handles().end()) return;
            // The commander's handlers refer to the manager: it goes first.
            Handles().erase(found);
        }
        // Runs after the lock is released, so tearing down one manager does not hold up look-ups
        // of others. A second destroy of the same handle has already returned above, as its entry
        // is gone.
        delete handle;
    });
}

void kwlib_alarmmgr_processCommand(KWLibAlarmMgr* handle, KWLibAlarmMem* response, const char* command,
                                   const KWLibAlarmMem* request) {
    ExportFrameVoid("kwlib_alarmmgr_processCommand", kSourceFile, __LINE__, [=] {
        CManagerRecord* record = Find(handle);
        if (!record || !command) return;
        CData input;
        if (request && !ReadInto(*request, input)) input.Clear();  // a malformed request travels as an empty one
        CData answer;
        if (!kwlib::ProcessAlarmManagerCommand(record->commander, command, input, answer)) return;
        if (response) response->WriteCData(answer);
    });
}

void kwlib_alarmmgr_configureVirtual(KWLibAlarmMgr* handle, KWLibAlarmMem* response,
                                     const KWLibAlarmMem* configuration) {
    ExportFrameVoid("kwlib_alarmmgr_configureVirtual", kSourceFile, __LINE__, [=] {
        CManagerRecord* record = Find(handle);
        if (!record) {
            if (response) response->WriteCData(CData());
            return;
        }
        // A malformed configuration throws here and leaves the response unwritten, whereas one the
        // manager rejects still gets an answer with Success false.
        const CData request = ReadTree(configuration);
        const kwlib::CommandResult result = handle->ConfigureVirtual(request, record->frame.Frame());
        CData answer;
        answer.Add(kwlib::tk::Success, kwlib::Succeeded(result));
        answer.AddData(kwlib::tk::Details);
        if (response) response->WriteCData(answer);
    });
}

bool kwlib_alarmmgr_setVirtualMappings(KWLibAlarmMgr* handle, const KWLibAlarmMem* mappings) {
    return ExportFrame("kwlib_alarmmgr_setVirtualMappings", kSourceFile, __LINE__, false, [=] {
        // Looked up like every other handle: a stale or foreign one is refused, not dereferenced.
        if (!Find(handle)) return false;
        return handle->SetVirtualMappings(ReadTree(mappings));
    });
}

bool kwlib_alarmmgr_virtualDoDetectors(KWLibAlarmMgr* handle, const KWLibAlarmMem* metadata, int64_t time) {
    return ExportFrame("kwlib_alarmmgr_virtualDoDetectors", kSourceFile, __LINE__, false, [=] {
        CManagerRecord* record = Find(handle);
        if (!record) return false;
        const CData tree = ReadTree(metadata);
        const int64_t t = kwlib::FromUtcItem(time);
        // One converted time fills all three stamps, in the record's own frame, before the run
        // reads it.
        record->frame.times = kwlib::CTimestampSet{t, t, t};
        const bool result = handle->VirtualRun(tree, record->frame);
        // Events are taken and delivered even when the run returned false.
        const kwlib::AlarmEventList events = handle->TakeEvents();
        // Callbacks may unsubscribe, which would invalidate iteration over the live list, so
        // delivery walks a copy. A subscriber that unsubscribes during the first of two events is
        // therefore still called for the second.
        const auto subscribers = record->subscribers;
        for (const auto& [event, eventTree] : events)
            for (const auto& [context, callback] : subscribers) callback(context, eventTree.get());
        return result;
    });
}

int64_t kwlib_alarmmgr_getMaxVirtualAlarmLatency(KWLibAlarmMgr* handle, const uint8_t* detectorId) {
    // The return type is spelled out because the body returns both int and int64_t values. An
    // exception yields 0, unlike the -1 for a missing detector or time.
    return ExportFrame("kwlib_alarmmgr_getMaxVirtualAlarmLatency", kSourceFile, __LINE__, int64_t{0}, [=]() -> int64_t {
        if (!Find(handle)) return -1;
        kwlib::DetectorIdFairy request;
        CData tree;
        tree.Add(kwlib::tk::DetectorID, new CGuid(GuidFrom(detectorId)));
        request.FromCData(tree);
        CData response;
        if (!kwlib::Succeeded(handle->GetDetector(request, response))) return -1;
        // The index check comes first, so a response without a configuration ends in -1.
        const CData* config = response.FindData(kwlib::tk::Config) >= 0 ? response.GetData(kwlib::tk::Config) : nullptr;
        // The detectors' own item is "ViolationTimeMs"; "ViolationTime" is read first for a
        // configuration that carries it under that name.
        const CData::CValue* item = config ? kwlib::ItemOfType(*config, kwlib::tk::ViolationTime, CData::dtInt64) : nullptr;
        if (!item && config) item = kwlib::ItemOfType(*config, kwlib::tk::ViolationTimeMs, CData::dtInt64);
        if (!item) return -1;
        const int64_t violation = item->GetInt64();
        // 5000 gives 25000 and 0 gives 20000, while -1 gives -1; a huge value stops at the type's
        // limit instead of wrapping. A negative value under the first name is final: the second
        // name is not tried.
        return violation < 0 ? -1 : kwlib::SaturatingAdd(violation, int64_t{20000});
    });
}

int kwlib_alarmmgr_reset(KWLibAlarmMgr* handle, const uint8_t* detectorId) {
    return ExportFrame("kwlib_alarmmgr_reset", kSourceFile, __LINE__, 0, [=] {
        if (!Find(handle)) return 0;
        return kwlib::Succeeded(handle->ResetDetector(GuidFrom(detectorId))) ? 1 : 0;
    });
}

void kwlib_alarmmgr_subscribeEvent(KWLibAlarmMgr* handle, void* context, kwlib_alarmmgr_event_callback callback) {
    ExportFrameVoid("kwlib_alarmmgr_subscribeEvent", kSourceFile, __LINE__, [=] {
        CManagerRecord* record = Find(handle);
        if (!record || !callback) return;
        // Context and callback together identify a subscriber, so one callback with two contexts
        // counts as two.
        const std::pair<void*, kwlib_alarmmgr_event_callback> entry{context, callback};
        if (std::find(record->subscribers.begin(), record->subscribers.end(), entry) == record->subscribers.end())
            record->subscribers.push_back(entry);
    });
}

void kwlib_alarmmgr_unsubscribeEvent(KWLibAlarmMgr* handle, void* context, kwlib_alarmmgr_event_callback callback) {
    ExportFrameVoid("kwlib_alarmmgr_unsubscribeEvent", kSourceFile, __LINE__, [=] {
        CManagerRecord* record = Find(handle);
        if (!record) return;
        auto found = std::find(record->subscribers.begin(), record->subscribers.end(), std::make_pair(context, callback));
        // Removing one entry is enough because subscribing keeps pairs unique; a pair that is not
        // subscribed changes nothing.
        if (found != record->subscribers.end()) record->subscribers.erase(found);
    });
}

}  // extern "C"
