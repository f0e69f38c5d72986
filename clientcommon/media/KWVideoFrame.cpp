/*
 * Turns recorded and live stream records into video frames and decodes their pictures on demand.
 * FillLive or FillPlayback reads a record into FData and links the frame to its reference and key
 * frame. A picture request then goes from GetImageByRequest through RawImageByRequest to
 * DecodeLocked, which feeds the block to a decoder handed along the reference chain and stores the
 * result in a slot chosen by rotation, pixel format and scale step. With reordered streams the
 * picture that comes out may belong to another block, so it is placed by image time. Frame locks
 * are recursive and are nested from newer to older frames. Raw pictures stay in the slots, and
 * callers outside get them through Viewable, which draws the privacy masks on a copy.
 */
#include "clientcommon/media/KWVideoFrame.h"

#include <algorithm>
#include <cstdio>
#include <deque>

#include "clientcommon/media/KWAVCodecVideoDecoder.h"
#include "clientcommon/media/KWAVFilterGraph.h"
#include "clientcommon/media/KWMMFImage.h"
#include "clientcommon/media/KWStreamParameters.h"
#include "clientcommon/media/KWVideoCodec.h"
#include "common/KWDebugOptions.h"
#include "common/KWDebugOutput.h"
#include "common/KWFiles.h"
#include "common/KWProcess.h"
#include "platform/DateUtils.h"

namespace kw {
namespace {

const char* const kUnableToDecode = "Unable to decode videoframe";

const char* const kHeldBack = "The videoframe's picture comes with a later frame (B-frames)";

[[noreturn]] void RaiseUnableToDecode() { throw EKWVideoMonitoringException(kUnableToDecode); }
[[noreturn]] void RaiseHeldBack() { throw EKWVideoFramePictureHeldBack(kHeldBack); }

// A record item the readers below read: by name, or at the index a walk over the record found
// for that name beforehand.
struct TItemName {
    // Implicit on purpose of use: the readers below are called with plain string literals, which
    // become a lookup by name.
    TItemName(const char* AName) : Name(AName) {}
    // Found means that the search was already made, not that the item exists. An Index of -1 with
    // Found set says the item is absent and spares another walk over the record.
    TItemName(std::string_view AName, int32_t AIndex) : Name(AName), Index(AIndex), Found(true) {}
    std::string_view Name;
    int32_t Index = -1;
    bool Found = false;
};

// The index of a record item of the expected type; -1 when absent or (logged) of another type.
int32_t ItemOfType(const IKWDataPtr& AData, const TItemName& AName, TKWDataType AType) {
    // With Found set the stored index is used even when it is -1, so an absent item costs no
    // lookup.
    const int32_t i = AName.Found ? AName.Index : AData->IndexOf(AName.Name);
    if (i < 0) return -1;
    const TKWDataType type = AData->GetDataTypeByIndex(i);
    // Text items are accepted where a string is asked for; other types must match exactly.
    if (type == AType || (AType == dtString && type == dtText)) return i;
    DebugPrint("Video frame record: item \"" + std::string(AName.Name) + "\" is " + GetKWDataTypeText(type) +
               ", expected " + GetKWDataTypeText(AType));
    return -1;
}

bool ReadBool(const IKWDataPtr& AData, const TItemName& AName, bool ADefault = false) {
    const int32_t i = ItemOfType(AData, AName, dtBoolean);
    return i < 0 ? ADefault : AData->ReadBoolean(i);
}
int32_t ReadInt(const IKWDataPtr& AData, const TItemName& AName, int32_t ADefault) {
    const int32_t i = ItemOfType(AData, AName, dtInteger);
    return i < 0 ? ADefault : AData->ReadInteger(i);
}
TUTCTime ReadTime(const IKWDataPtr& AData, const TItemName& AName, TUTCTime ADefault) {
    const int32_t i = ItemOfType(AData, AName, dtUTCTime);
    return i < 0 ? ADefault : AData->ReadUTCTime(i);
}
TGUID ReadID(const IKWDataPtr& AData, const TItemName& AName) {
    const int32_t i = ItemOfType(AData, AName, dtGUID);
    return i < 0 ? TGUID{} : AData->ReadGUID(i);
}
std::string ReadStr(const IKWDataPtr& AData, const TItemName& AName, std::string_view ADefault) {
    const int32_t i = ItemOfType(AData, AName, dtString);
    return i < 0 ? std::string(ADefault) : AData->ReadString(i);
}
template <class E>
E ReadEnumItem(const IKWDataPtr& AData, const TItemName& AName, E ADefault) {
    // Enum values travel as their names. A missing item, an item of another type and a name the
    // enum does not have give the default, so a record with a new enum name still loads.
    const int32_t i = ItemOfType(AData, AName, dtString);
    if (i < 0) return ADefault;
    const int32_t v = GetEnumValue(TypeInfo<E>(), AData->ReadString(i));
    return v < 0 ? ADefault : static_cast<E>(v);
}
IKWDataPtr ReadTree(const IKWDataPtr& AData, const TItemName& AName) {
    const int32_t i = ItemOfType(AData, AName, dtKWData);
    return i < 0 ? nullptr : AData->ReadKWData(i);
}
// Gives null for a missing block, while a present block may still be empty; the callers test both
// the pointer and the size.
IKWMemPtr ReadBlock(const IKWDataPtr& AData, const TItemName& AName) {
    const int32_t i = ItemOfType(AData, AName, dtRawData);
    return i < 0 ? nullptr : AData->ReadKWMem(i);
}

// The items of a live record that the frame reads itself, found in one walk over the record by
// the rule of a lookup by name (the first item of exactly that name, else the first that differs
// only in case). A lookup by name walks every item, twice for a missing name, and most of these
// are missing from a live record.
class TLiveItems {
public:
    // The order must match kNames entry by entry, because a value serves as index into both kNames
    // and FIndex. Count stays last, since it sizes the arrays.
    enum TItem {
        SiteID, CameraID, ImageTime, ReceiveTime, OriginalSize, OriginalSpeedInBps, FrameType, LossType, FrameID,
        PostAlarm, FieldType, KeyFrame, TemporalID, ReferenceFrame, ToStoreFrame, ReducedFPS, EPTZTurnedOn, Frame,
        Alerts, Log, Count
    };
    explicit TLiveItems(const IKWDataPtr& AData) {
        // Holds the first match that differs in case, kept apart so that an exact match later in
        // the record can still win. With "siteid" at 0 and "SiteID" at 3, folded holds 0, FIndex
        // holds 3, and 3 is the result.
        int32_t folded[Count];
        std::fill(std::begin(FIndex), std::end(FIndex), -1);
        std::fill(std::begin(folded), std::end(folded), -1);
        // A plain reference to the tree: AData has to stay alive and unchanged in its item order
        // while the indexes found here are in use.
        TKWData& tree = *AData->GetThisKWData();
        const int32_t n = tree.GetCount();
        for (int32_t i = 0; i < n; ++i) {
            const std::string_view name = tree.NameView(i);
            for (int k = 0; k < Count; ++k) {
                // The length test rejects most names cheaply, and an item whose exact name was
                // already met is left alone, so the first of several duplicates counts.
                if (kNames[k].size() != name.size() || FIndex[k] >= 0) continue;
                if (name == kNames[k])
                    FIndex[k] = i;
                else if (folded[k] < 0 && SameText(name, kNames[k]))
                    folded[k] = i;
            }
        }
        // The case-insensitive match is used where no exact one turned up; if there is none
        // either, -1 remains and means absent.
        for (int k = 0; k < Count; ++k)
            if (FIndex[k] < 0) FIndex[k] = folded[k];
    }
    // Builds a TItemName with Found set, also for -1, so the readers go straight to the default
    // for a missing item.
    TItemName operator()(TItem AItem) const { return {kNames[AItem], FIndex[AItem]}; }

private:
    // Same order as TItem. The string views point to literals, so the names handed out by
    // operator() outlive this object.
    static constexpr std::string_view kNames[Count] = {
        "SiteID",   "CameraID",  "ImageTime",  "ReceiveTime",    "OriginalSize", "OriginalSpeedInBps", "FrameType",
        "LossType", "FrameID",   "PostAlarm",  "FieldType",      "KeyFrame",     "TemporalID",         "ReferenceFrame",
        "ToStoreFrame", "ReducedFPS", "EPTZTurnedOn", "Frame", "Alerts", "Log"};
    int32_t FIndex[Count];
};

// A record without display settings, or with a rotation name that is not known, counts as not
// rotated.
TKWRotationType ReadRotation(const IKWDataPtr& AData) {
    IKWDataPtr settings = ReadTree(AData, "DisplaySettings");
    return settings ? ReadEnumItem(settings, "RotationType", TKWRotationType::rt0) : TKWRotationType::rt0;
}

// Camera frames log: the names written so far by this process, oldest first.
struct TFramesLogState {
    // Guards Files and is held through deletion and saving as well, so two receiving threads
    // cannot trim the list at the same time.
    std::mutex Lock;
    std::deque<std::string> Files;
};
TFramesLogState& FramesLog() {
    // Built at the first call; the language makes that initialisation thread-safe.
    static TFramesLogState state;
    return state;
}

// Saves one live record to disk when the debug option is on. A failure to create the folder raises
// to the caller of the fill.
void WriteCameraFramesLog(const IKWDataPtr& ARecord, const TGUID& ACameraID) {
    const auto& options = DebugOptions.CameraFramesLog;
    const int32_t maxFiles = options.MaxFileNumber.load();
    if (!options.Enabled.load() || maxFiles < 1) return;
    IKWDataPtr record = ARecord;
    if (options.RemoveFrameFromFrame.load()) {
        // The item is removed from a clone, because the caller's record must keep its frame block.
        record = ARecord->Clone();
        record->Remove("Frame");
    }
    // Each camera has its own folder, but the limit on the number of files counts the files of the
    // cameras together.
    const std::string folder = ApplicationDatasPath() + "CameraFramesLog/" + ACameraID.ToString();
    if (!ForceDirectories(folder)) throw EOSError("Cannot create folder " + folder);
    // In this format string nn stands for minutes and zzz for milliseconds.
    const std::string file = folder + "/" + FormatDateTime("hh-nn-ss_zzz", Now()) + ".kwd";
    TFramesLogState& state = FramesLog();
    std::lock_guard<std::mutex> guard(state.Lock);
    // Makes room before the new file is written: with a limit of 3 and three names in the list,
    // the oldest file is deleted and the save below brings the count back to 3. The name leaves
    // the list after its file is gone.
    while (static_cast<int32_t>(state.Files.size()) >= maxFiles) {
        if (std::remove(state.Files.front().c_str()) != 0) break;
        state.Files.pop_front();
    }
    record->SaveToFile(file);
    state.Files.push_back(file);
}

// Hands out one of four trees built once and shared by the frames, which saves a tree per frame.
// Callers must treat it as read-only: a write would show in the settings of every frame with that
// rotation.
IKWDataPtr DisplaySettingsTree(TKWRotationType ARotation) {
    static const std::array<IKWDataPtr, 4> trees = [] {
        std::array<IKWDataPtr, 4> made;
        for (int r = 0; r < 4; ++r) {
            made[r] = CreateKWData();
            made[r]->WriteEnum("RotationType", static_cast<TKWRotationType>(r));
        }
        return made;
    }();
    // The mask keeps the index within the four trees whatever value the enum carries.
    return trees[static_cast<int>(ARotation) & 3];
}

// Guards the factory below, which does no locking itself: both SetDecoderFactory and CreateDecoder
// take this lock before they touch it.
std::mutex& FactoryLock() {
    static std::mutex lock;
    return lock;
}
TKWVideoFrame::TDecoderFactory& Factory() {
    static TKWVideoFrame::TDecoderFactory factory;
    return factory;
}

// Owns one reference to the pool, taken in GetDefaultPool when the pointer is published and given
// back by the finalizer below.
std::atomic<IKWVideoFramePool*> gDefaultPool{nullptr};
struct TDefaultPoolFinalizer {
    ~TDefaultPoolFinalizer() {
        // The exchange takes the pointer and its reference in one step, so the reference is given
        // back once. Shutdown has to come before the release, while the pool is certain to exist.
        if (IKWVideoFramePool* pool = gDefaultPool.exchange(nullptr)) {
            pool->Shutdown();
            pool->_Release();
        }
    }
} gDefaultPoolFinalizer;

// Gives null for a null frame and for a frame of another implementation. The result carries no
// reference of its own, so the smart pointer it came from must stay alive while it is used.
TKWVideoFrame* Own(const IKWVideoFramePtr& AFrame) { return AFrame ? dynamic_cast<TKWVideoFrame*>(AFrame.Get()) : nullptr; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Records that travel with a frame

bool TKWVideoFrameAlerts::IsAlerting(const TGUID& ADetectorID) const {
    return std::find(Alerts.begin(), Alerts.end(), ADetectorID) != Alerts.end();
}

// Lock and entries exist from the start, because the methods dereference both without a test. A
// frame replaces the lock with its own in Initialize.
TKWVideoFrameMotionInfos::TKWVideoFrameMotionInfos()
    : FLock(std::make_shared<TLock>()), FEntries(std::make_shared<TEntries>()) {}

// The three lists run parallel, one position per detector, so they are emptied together. The
// callback that supplies the frame is kept.
void TKWVideoFrameMotionInfos::Clear() {
    std::lock_guard<TLock> guard(*FLock);
    FEntries->MotionInfos.clear();
    FEntries->MotionInfoIDs.clear();
    FEntries->MotionInfoIDNames.clear();
}

// The caller holds the lock. With duplicate IDs the first entry is found; -1 means none.
int32_t TKWVideoFrameMotionInfos::IndexLocked(const TGUID& ADetectorID) const {
    const auto& ids = FEntries->MotionInfoIDs;
    auto it = std::find(ids.begin(), ids.end(), ADetectorID);
    return it == ids.end() ? -1 : static_cast<int32_t>(it - ids.begin());
}

bool TKWVideoFrameMotionInfos::Exists(const TGUID& ADetectorID) const { return IndexOfMotionInfo(ADetectorID) >= 0; }

int32_t TKWVideoFrameMotionInfos::IndexOfMotionInfo(const TGUID& ADetectorID) const {
    // Entries change under the lock only; a short hold keeps the lookup consistent.
    std::lock_guard<TLock> guard(*FLock);
    // The index is valid for the moment of the call: a later Clear can make it point past the end,
    // which the methods taking an index answer with null or an empty string.
    return IndexLocked(ADetectorID);
}

// Appends without looking for an entry of the same ID, so a duplicate is stored but lookups by ID
// keep finding the earlier one. The null beside the data means that the motion info object has not
// been built yet.
void TKWVideoFrameMotionInfos::AddMotionInfoData(const TGUID& ADetectorID, const std::string& ADetectorIDName,
                                                 const IKWDataPtr& AMotionInfoData) {
    std::lock_guard<TLock> guard(*FLock);
    FEntries->MotionInfos.push_back({AMotionInfoData, nullptr});
    FEntries->MotionInfoIDs.push_back(ADetectorID);
    FEntries->MotionInfoIDNames.push_back(ADetectorIDName);
}

// Replaces the entry in place, ID included, so that its position in the lists stays the same.
void TKWVideoFrameMotionInfos::UpdateMotionInfo(const TGUID& ADetectorID, const TGUID& ANewDetectorID,
                                                const std::string& ANewDetectorIDName,
                                                const IKWDataPtr& ANewMotionInfoData) {
    std::lock_guard<TLock> guard(*FLock);
    const int32_t i = IndexLocked(ADetectorID);
    if (i < 0) {
        // Takes the lock a second time on this thread, which works because the lock is recursive.
        AddMotionInfoData(ANewDetectorID, ANewDetectorIDName, ANewMotionInfoData);
        return;
    }
    FEntries->MotionInfoIDs[i] = ANewDetectorID;
    FEntries->MotionInfoIDNames[i] = ANewDetectorIDName;
    // The null drops the object built from the old data; the next request builds one from the new
    // data.
    FEntries->MotionInfos[i] = {ANewMotionInfoData, nullptr};
}

std::vector<TGUID> TKWVideoFrameMotionInfos::GetMotionInfoIDs() const {
    std::lock_guard<TLock> guard(*FLock);
    // The list is copied while the lock is held, so the caller can walk it without the lock.
    return FEntries->MotionInfoIDs;
}

int32_t TKWVideoFrameMotionInfos::MotionInfoCount() const {
    std::lock_guard<TLock> guard(*FLock);
    return static_cast<int32_t>(FEntries->MotionInfoIDs.size());
}

// Builds the motion info object at the first request and keeps it in the entry, so later calls get
// the same object. The caller holds the lock. The range test also covers the -1 of a failed lookup
// by ID.
IKWMotionInfoPtr TKWVideoFrameMotionInfos::MotionInfoAt(int32_t AIndex) {
    if (AIndex < 0 || AIndex >= static_cast<int32_t>(FEntries->MotionInfos.size())) return nullptr;
    TItem& item = FEntries->MotionInfos[AIndex];
    if (!item.MotionInfo) {
        // An entry stored without data gets an empty tree here, and keeps it, so after this call
        // GetMotionInfoData no longer gives null for it.
        if (!item.Data) item.Data = CreateKWData();
        // The callback gives a raw pointer to the owning frame. It is taken away when the frame is
        // finalised, and the object is then built without a source.
        IKWVideoFrame* source = FEntries->OnRequestVideoFrame ? FEntries->OnRequestVideoFrame() : nullptr;
        item.MotionInfo = CreateMotionInfo(item.Data, source);
    }
    return item.MotionInfo;
}

IKWMotionInfoPtr TKWVideoFrameMotionInfos::GetMotionInfo(const TGUID& ADetectorID) {
    std::lock_guard<TLock> guard(*FLock);
    return MotionInfoAt(IndexLocked(ADetectorID));
}

IKWMotionInfoPtr TKWVideoFrameMotionInfos::GetMotionInfoByIndex(int32_t AIndex) {
    std::lock_guard<TLock> guard(*FLock);
    return MotionInfoAt(AIndex);
}

IKWDataPtr TKWVideoFrameMotionInfos::GetMotionInfoData(const TGUID& ADetectorID) const {
    std::lock_guard<TLock> guard(*FLock);
    // The outer lock keeps the index from going stale between the lookup and the read; the inner
    // call locks again recursively.
    return GetMotionInfoDataByIndex(IndexLocked(ADetectorID));
}

// Null has two meanings here: an index out of range, or an entry that was stored without data.
IKWDataPtr TKWVideoFrameMotionInfos::GetMotionInfoDataByIndex(int32_t AIndex) const {
    std::lock_guard<TLock> guard(*FLock);
    if (AIndex < 0 || AIndex >= static_cast<int32_t>(FEntries->MotionInfos.size())) return nullptr;
    return FEntries->MotionInfos[AIndex].Data;
}

std::string TKWVideoFrameMotionInfos::GetMotionInfoIDName(const TGUID& ADetectorID) const {
    std::lock_guard<TLock> guard(*FLock);
    return GetMotionInfoIDNameByIndex(IndexLocked(ADetectorID));
}

std::string TKWVideoFrameMotionInfos::GetMotionInfoIDNameByIndex(int32_t AIndex) const {
    std::lock_guard<TLock> guard(*FLock);
    // An index out of range, including -1 for an unknown detector, gives an empty name.
    if (AIndex < 0 || AIndex >= static_cast<int32_t>(FEntries->MotionInfoIDNames.size())) return {};
    return FEntries->MotionInfoIDNames[AIndex];
}

// Writes the entries under their ID names, the layout ReadMotionInfos parses back, where each item
// name must be a GUID text.
IKWDataPtr TKWVideoFrameMotionInfos::SaveToKWData() const {
    std::lock_guard<TLock> guard(*FLock);
    IKWDataPtr tree = CreateKWData();
    for (size_t i = 0; i < FEntries->MotionInfos.size(); ++i)
        tree->WriteKWData(FEntries->MotionInfoIDNames[i], FEntries->MotionInfos[i].Data);
    return tree;
}

IKWDataPtr TKWVideoFrameMotionInfos::SaveToKWData(const std::vector<TGUID>& AMotionInfoEnabled) const {
    std::lock_guard<TLock> guard(*FLock);
    IKWDataPtr tree = CreateKWData();
    // The output follows the order of the requested IDs, not the stored order. Unknown IDs and
    // entries without data are left out.
    for (const TGUID& id : AMotionInfoEnabled) {
        const int32_t i = IndexLocked(id);
        if (i < 0 || !FEntries->MotionInfos[i].Data) continue;
        tree->WriteKWData(FEntries->MotionInfoIDNames[i], FEntries->MotionInfos[i].Data);
    }
    return tree;
}

// Maps a scale factor to the index of a cache step, rounding down to a power of two: 2 and 3 give
// 1, 4 to 7 give 2, 8 and above give 3. Zero and negative factors count as full size. The step's
// own factor is 1 << step, so a request for 6 is served at 4.
int32_t ScaleDownToStep(int32_t AScaleDown) {
    if (AScaleDown <= 1) return 0;
    if (AScaleDown < 4) return 1;
    if (AScaleDown < 8) return 2;
    return 3;
}

// ---------------------------------------------------------------------------------------------
// Pools

TKWVideoFramePool::TKWVideoFramePool(int32_t AMaxCapacity) : TKWInterfacePool(GetDefaultHeap(), AMaxCapacity) {}

// Frames are created as TKWVideoFrame, which is what lets Own reach the implementation behind the
// interface.
IKWVideoFramePtr TKWVideoFramePool::GetVideoFrame() { return GetPooled<TKWVideoFrame, IKWVideoFrame>(); }

// Creates the shared pool at the first call without a lock. Several threads may each build one,
// but one pool is published and the others take that one.
IKWVideoFramePoolPtr TKWVideoFramePool::GetDefaultPool() {
    IKWVideoFramePool* pool = gDefaultPool.load(std::memory_order_acquire);
    if (pool) return IKWVideoFramePoolPtr(pool);
    IKWVideoFramePoolPtr made(Create<TKWVideoFramePool>(KWVideoFramePoolDefaultCapacity));
    IKWVideoFramePool* expected = nullptr;
    // The published pointer owns one reference; a loser of the race drops its own pool.
    if (gDefaultPool.compare_exchange_strong(expected, made.Get(), std::memory_order_acq_rel)) {
        // This reference belongs to gDefaultPool; without it the pool would go away with the
        // caller's pointer while still published.
        made->_AddRef();
        return made;
    }
    // A failed exchange has written the winner's pointer into expected.
    return IKWVideoFramePoolPtr(expected);
}

// ---------------------------------------------------------------------------------------------
// The frame

TKWVideoFrame::TKWVideoFrame(IKWInterfacePoolPtr APool) : TKWInterfacedPoolObject(std::move(APool)) {}

// Returns the factory that was in place, so a caller can put it back later. An empty factory
// brings back the built-in choice in CreateDecoder.
TKWVideoFrame::TDecoderFactory TKWVideoFrame::SetDecoderFactory(TDecoderFactory AFactory) {
    std::lock_guard<std::mutex> guard(FactoryLock());
    std::swap(Factory(), AFactory);
    return AFactory;
}

// Prepares a frame for a new life when it leaves the pool, and is the counterpart of Finalize.
void TKWVideoFrame::Initialize() {
    FPerfData = TKWAcquirePerformance{};
    // FData is empty: a new frame's is, and Finalize empties it whenever the frame goes back.
    // A lock of its own for every life: a recycled frame is newer than frames it was older than
    // before, and its locks are taken newer to older.
    FLock = std::make_shared<std::recursive_mutex>();
    FMotionInfos = TKWVideoFrameMotionInfos{};
    // The motion infos share the frame's lock, so a change to the frame and its motion infos can
    // be made in one hold and no second lock enters the lock order.
    FMotionInfos.SetLock(FLock);
    // Captures a bare pointer, as a counted one would make the frame keep itself alive. That is
    // why Finalize has to take the callback away.
    FMotionInfos.SetOnRequestVideoFrame([this]() -> IKWVideoFrame* { return this; });
}

// Strips the frame before it goes back to the pool: no picture, link or motion info may reach its
// next user.
void TKWVideoFrame::Finalize() {
    FFrame = nullptr;
    FUnpackedCustomFrame = nullptr;
    // Copies of the record may outlive the frame: they keep their entries but lose the frame.
    FMotionInfos.SetOnRequestVideoFrame(nullptr);
    FMotionInfos.Clear();
    // Moved out first: releasing older frames may finalise them in turn. The caches' block comes
    // back emptied.
    std::unique_ptr<TCaches> caches = std::move(FData.FCaches);
    {
        // The old data is moved to a local and FData is reset before the local dies at the end of
        // the block. Whatever the release of linked frames sets off then finds this frame already
        // empty.
        TData old = std::move(FData);
        FData = TData{};
    }
    if (caches) {
        // The block of slots is kept for the frame's next life to save an allocation, so it has to
        // be emptied first.
        caches->Clear();
        FData.FCaches = std::move(caches);
    }
}

namespace {
template <class T>
void ReleaseSet(IPtr<T>& ASlot) {
    // The local takes over the reference, so the slot is already null when the object is released.
    if (ASlot) IPtr<T> released = std::move(ASlot);
}
// Calls itself for nested arrays until it reaches the single pointers, so one function serves
// tables of different depth.
template <class A, size_t N>
void ReleaseSet(std::array<A, N>& AArray) {
    for (A& a : AArray) ReleaseSet(a);
}
}  // namespace

void TKWVideoFrame::TCaches::Clear() {
    ReleaseSet(FImages);
    ReleaseSet(FDecoders);
    ReleaseSet(FMMFs);
    // Resets the held-back marks; a mark left over would make the next frame in this block refuse
    // to decode.
    FHeldBack = {};
}

// Allocates the slots at the first use, since many frames are never decoded. Code that merely
// wants to look tests FData.FCaches first, so that it does not allocate. The caller holds the
// lock.
TKWVideoFrame::TCaches& TKWVideoFrame::Caches() {
    if (!FData.FCaches) FData.FCaches = std::make_unique<TCaches>();
    return *FData.FCaches;
}

IKWDataPoolPtr TKWVideoFrame::GetKWDataPool() { return FData.FKWDataPool ? FData.FKWDataPool : GetDefaultKWDataPool(); }

// A key frame has no FKeyFrame link and answers with its own time. A dependent frame whose
// reference was missing gives 0.
TUTCTime TKWVideoFrame::GetKeyFrameTime() {
    if (FData.FKeyFrame) return FData.FKeyFrame->GetImageTime();
    return FData.FIsKeyFrame ? FData.FImageTime : 0;
}

TUTCTime TKWVideoFrame::GetReferenceFrameTime() {
    return FData.FReferenceFrame ? FData.FReferenceFrame->GetImageTime() : 0;
}

// The format is determined at the first request, and vfNone marks it as open. While the frame has
// no data it stays open, so a later call tries again.
TKWVideoFormat TKWVideoFrame::GetVideoFormat() {
    std::lock_guard<std::recursive_mutex> guard(*FLock);
    if (FData.FVideoFormat == vfNone) {
        IKWMemPtr frame = GetFrameLocked();
        if (frame && frame->GetSize() > 0) FData.FVideoFormat = GetVideoFormatOfFrame(frame);
    }
    return FData.FVideoFormat;
}

// Gives the stored block or, for a frame received as separate layers, composes one and keeps it.
// Without either the result is an empty block rather than null, so callers have to test the size.
// The caller holds the lock.
IKWMemPtr TKWVideoFrame::GetFrameLocked() {
    if (FFrame) return FFrame;
    if (!FData.FLayers.empty() && FData.FHeldLayers) {
        IKWMemPtr composed;
        ComposeFrameFromLayers(FData.FLayers, composed);
        if (composed) {
            // Assigned directly rather than through SetFrame, which would also replace the format
            // and the sizes.
            FFrame = composed;
            return FFrame;
        }
    }
    return CreateKWMem();
}

IKWMemPtr TKWVideoFrame::GetFrame() {
    std::lock_guard<std::recursive_mutex> guard(*FLock);
    return GetFrameLocked();
}

// Takes over a block and derives format and sizes from it. It takes no lock: the fill methods call
// it before the frame is handed to anyone else.
void TKWVideoFrame::SetFrame(const IKWMemPtr& AFrame) {
    FFrame = AFrame;
    FUnpackedCustomFrame = nullptr;
    if (!AFrame) {
        FData.FVideoFormat = vfNone;
        // Negative sizes mean not known yet; ComputeSizesLocked works them out on demand.
        FData.FOriginalWidth = FData.FOriginalHeight = FData.FRotatedWidth = FData.FRotatedHeight = -1;
        return;
    }
    TKWVideoFormat format = vfNone;
    int32_t width = 0, height = 0;
    IKWMemPtr payload;
    // A wrapped frame carries its format and dimensions in front of the payload. The payload is
    // kept separately, because that is what the decoders are fed, while FFrame stays the block as
    // received.
    if (UnpackCustomFrame(AFrame, format, width, payload, height)) {
        FData.FVideoFormat = format;
        FData.FOriginalWidth = width;
        FData.FOriginalHeight = height;
        FUnpackedCustomFrame = payload;
    } else {
        // A negative original size is copied as it is, which leaves the rotated size open for
        // ComputeSizesLocked too.
        FData.FRotatedWidth = FData.FOriginalWidth;
        FData.FRotatedHeight = FData.FOriginalHeight;
        FData.FVideoFormat = GetVideoFormatOfFrame(AFrame);
    }
}

// The known flag is separate from the list because an empty list is a valid answer and would
// otherwise be computed again at each call. Sizes of layers received separately were already
// filled in by ReadLayers.
std::vector<int32_t> TKWVideoFrame::GetLayerSizes() {
    std::lock_guard<std::recursive_mutex> guard(*FLock);
    if (!FData.FLayerSizesKnown) {
        if (IsWrapped()) {
            FData.FLayerSizes = {FUnpackedCustomFrame ? static_cast<int32_t>(FUnpackedCustomFrame->GetSize()) : 0};
        } else if (!FData.FHeldLayers && FFrame) {
            GetFrameLayerSizes(FFrame, 0, FData.FLayerSizes);
        }
        FData.FLayerSizesKnown = true;
    }
    return FData.FLayerSizes;
}

std::vector<IKWMemPtr> TKWVideoFrame::GetLayers() {
    std::lock_guard<std::recursive_mutex> guard(*FLock);
    if (!FData.FLayersKnown) {
        if (IsWrapped()) {
            FData.FLayers = {FUnpackedCustomFrame};
        } else if (!FData.FHeldLayers && FFrame) {
            // The sizes are asked for first, since their number tells how many layers to cut the
            // block into. GetLayerSizes locks again on the same thread, which the recursive lock
            // allows.
            DecomposeFrameToLayers(FFrame, static_cast<int32_t>(GetLayerSizes().size()), FData.FLayers);
        }
        FData.FLayersKnown = true;
    }
    return FData.FLayers;
}

// The number of layers the frame was encoded with, according to its header. It can be larger than
// the number held here when layers were dropped on the way.
int32_t TKWVideoFrame::GetOriginalLayerCount() {
    std::lock_guard<std::recursive_mutex> guard(*FLock);
    if (FData.FOriginalLayerCount < 0)
        FData.FOriginalLayerCount = IsWrapped() ? 1 : GetFrameLayerCount(GetFrameLocked());
    return FData.FOriginalLayerCount;
}

// Works out how much smaller the held picture is than the encoded one, and by how much a decoder
// may scale it down further. Both results are written together, so a shift of 0 or more shows that
// both are valid.
void TKWVideoFrame::ComputeShiftLocked() {
    if (FData.FScaleDownShift >= 0) return;
    int32_t shift = 0, maxScale = 8;
    if (IsWrapped()) {
        shift = 0;
        maxScale = 8;
    } else if (FData.FHeldLayers) {
        // With three layers encoded and two held, the shift is 3 - 2 = 1 and the largest factor is
        // 1 << 1 = 2. One held layer allows no further reduction.
        const int32_t held = static_cast<int32_t>(FData.FLayers.size());
        // Layers dropped before transport each halved the resolution.
        shift = std::max(0, GetOriginalLayerCount() - held);
        maxScale = 1 << std::clamp(held - 1, 0, 3);
    } else {
        const int32_t count = GetOriginalLayerCount();
        // One layer can be scaled by the decoder itself, down to 8. Several layers offer one
        // halving for each layer left out, so three give 4.
        maxScale = count <= 1 ? 8 : 1 << std::clamp(count - 1, 0, 3);
    }
    FData.FMaxScaleDown = maxScale;
    FData.FScaleDownShift = shift;
}

int32_t TKWVideoFrame::GetScaleDownShift() {
    std::lock_guard<std::recursive_mutex> guard(*FLock);
    ComputeShiftLocked();
    return FData.FScaleDownShift;
}

int32_t TKWVideoFrame::GetMaxScaleDown() {
    std::lock_guard<std::recursive_mutex> guard(*FLock);
    ComputeShiftLocked();
    return FData.FMaxScaleDown;
}

// Fills in whichever sizes are still negative. The original size comes first, because the rotated
// one is derived from it. The caller holds the lock.
void TKWVideoFrame::ComputeSizesLocked() {
    if (FData.FOriginalWidth < 0 || FData.FOriginalHeight < 0) {
        int32_t w = 0, h = 0;
        try {
            IKWMemPtr frame = GetFrameLocked();
            TSize size;
            GetFrameSize(frame, size);
            const int32_t shift = GetScaleDownShift();
            // The header states the encoded size: 1920 x 1080 with a shift of 1 becomes 960 x 540.
            w = size.cx >> shift;
            h = size.cy >> shift;
        } catch (const std::exception&) {
            // A frame that cannot be measured gets 0 x 0 rather than staying negative, so the
            // failing attempt is not repeated at each request.
            w = h = 0;
        }
        FData.FOriginalWidth = std::max(0, w);
        FData.FOriginalHeight = std::max(0, h);
    }
    if (FData.FRotatedWidth < 0 || FData.FRotatedHeight < 0) {
        // A quarter turn swaps the sides; a half turn leaves them as they are.
        const bool quarter =
            FData.FRotationType == TKWRotationType::rt90 || FData.FRotationType == TKWRotationType::rt270;
        FData.FRotatedWidth = quarter ? FData.FOriginalHeight : FData.FOriginalWidth;
        FData.FRotatedHeight = quarter ? FData.FOriginalWidth : FData.FOriginalHeight;
    }
}

int32_t TKWVideoFrame::GetOriginalWidth() {
    std::lock_guard<std::recursive_mutex> guard(*FLock);
    ComputeSizesLocked();
    return FData.FOriginalWidth;
}

int32_t TKWVideoFrame::GetOriginalHeight() {
    std::lock_guard<std::recursive_mutex> guard(*FLock);
    ComputeSizesLocked();
    return FData.FOriginalHeight;
}

int32_t TKWVideoFrame::GetRotatedWidth() {
    std::lock_guard<std::recursive_mutex> guard(*FLock);
    ComputeSizesLocked();
    return FData.FRotatedWidth;
}

int32_t TKWVideoFrame::GetRotatedHeight() {
    std::lock_guard<std::recursive_mutex> guard(*FLock);
    ComputeSizesLocked();
    return FData.FRotatedHeight;
}

// Widened before the multiplication, so that large pictures do not overflow 32 bits.
int64_t TKWVideoFrame::GetResolution() { return int64_t(GetOriginalWidth()) * GetOriginalHeight(); }

IKWDataPtr TKWVideoFrame::GetDisplaySettings() { return DisplaySettingsTree(FData.FRotationType); }

void TKWVideoFrame::AddMotionInfo(const TGUID& ADetectorID, const std::string& ADetectorIDName,
                                  const IKWDataPtr& AMotionInfoData, bool AReplace) {
    std::lock_guard<std::recursive_mutex> guard(*FLock);
    // Replacing keeps one entry per detector. Plain adding would leave the old entry in front,
    // where lookups by ID find it first. The frame's lock is held over the test and the change,
    // and the motion infos lock it again.
    if (AReplace && FMotionInfos.Exists(ADetectorID))
        FMotionInfos.UpdateMotionInfo(ADetectorID, ADetectorID, ADetectorIDName, AMotionInfoData);
    else
        FMotionInfos.AddMotionInfoData(ADetectorID, ADetectorIDName, AMotionInfoData);
    if (ADetectorID == KWPrivacyMaskEntryID) {
        // Masked again with the new entry at the next hand-out.
        FData.FMasks = nullptr;
        FData.FMaskedImages.clear();
    }
}

void TKWVideoFrame::SetCameraID(const TGUID& ACameraID) {
    std::lock_guard<std::recursive_mutex> guard(*FLock);
    FData.FCameraID = ACameraID;
    // The masks depend on the camera, so both the combined masks and the pictures painted with
    // them are dropped.
    FData.FMasks = nullptr;
    FData.FMaskedImages.clear();
}

// Tells whether the blocks of this format build on earlier ones inside the decoder. For these a
// lost decoder can be rebuilt by feeding the group again from its key frame, which is how
// DecodeLocked and GetImageByRequest use the answer.
bool TKWVideoFrame::IsInterFrameCodec() {
    switch (GetVideoFormat()) {
        case vfCustomVideoMPEG4:
        case vfCustomVideoH264:
        case vfCustomVideoMPEG2:
        case vfH264InterlacedFullFrame:
        case vfCustomVideoH265:
        case vfH265InterlacedFullFrame:
        case vfMPEG4_:
        case vfH264_: return true;
        default: return false;
    }
}

bool TKWVideoFrame::HasFlags(TKWVideoFrameFlags AFlags) {
    std::lock_guard<std::recursive_mutex> guard(*FLock);
    return FData.FFlags.ContainsAll(AFlags);
}

void TKWVideoFrame::AddFlags(TKWVideoFrameFlags AFlags) {
    std::lock_guard<std::recursive_mutex> guard(*FLock);
    FData.FFlags = FData.FFlags + AFlags;
}

// Updates the stream figures and, on a key frame, the link to the earlier group whose decoder it
// may take over. A dependent frame gets its decoder along its reference chain, so its link is
// cleared.
void TKWVideoFrame::SetStreamInfo(int32_t ASpeedInBps, const IKWVideoFramePtr& AReferenceFrame, double AFPS) {
    IKWVideoFramePtr reference;
    {
        std::lock_guard<std::recursive_mutex> guard(*FLock);
        FData.FCurrentFPS = AFPS;
        FData.FCurrentSpeedInBps = ASpeedInBps;
        FData.FOriginalSpeedInBps = ASpeedInBps;
        if (FData.FIsKeyFrame) {
            FData.FDecodersReferenceFrame = AReferenceFrame;
            reference = AReferenceFrame;
        } else {
            FData.FDecodersReferenceFrame = nullptr;
        }
    }
    // Outside this frame's lock: two frames that are each other's reference in turn (stepping
    // back and forth) never hold their locks in both orders.
    if (reference) reference->ReleaseDecodersReferenceFrame();
}

// ---------------------------------------------------------------------------------------------
// Filling

void TKWVideoFrame::AttachReference(const IKWVideoFramePtr& AReference) {
    // The key frame link points straight to the start of the group, so no walk is needed later: a
    // frame after a key frame links to it, and the next frame copies that link. A null reference
    // leaves the key frame link untouched.
    FData.FReferenceFrame = AReference;
    if (AReference) FData.FKeyFrame = AReference->GetIsKeyFrame() ? AReference : AReference->GetKeyFrame();
}

void TKWVideoFrame::ReadImageItems(const IKWDataPtr& AData) {
    // Read before the picture below, since the rotation selects the slot it is stored in.
    FData.FRotationType = ReadRotation(AData);
    FData.FRotatedWidth = FData.FRotatedHeight = -1;
    if (IKWMemPtr serialized = ReadBlock(AData, "Image"); serialized && serialized->GetSize() > 0) {
        IKWImagePtr image = CreateKWImage(serialized);
        // A format outside the cached range would give an index outside the slot table. The
        // picture goes to step 0, the full-size one, where later requests find it without
        // decoding.
        if (image && ValidFormat(image->GetPixelFormat()) && image->GetWidthInPixels() > 0)
            ImageSlot(FData.FRotationType, image->GetPixelFormat(), 0) = image;
    }
}

// Takes over layers that arrive as separate items. Their sizes are stored in step with them, so
// both lists count as known.
void TKWVideoFrame::ReadLayers(const IKWDataPtr& AData) {
    IKWDataPtr layers = ReadTree(AData, "Layers");
    if (!layers) return;
    // Set as soon as the item exists, even with no usable layer in it. From then on the layers are
    // not cut out of the frame block.
    FData.FHeldLayers = true;
    for (int32_t i = 0; i < layers->GetCount(); ++i) {
        if (layers->GetDataTypeByIndex(i) != dtRawData) continue;
        IKWMemPtr layer = layers->ReadKWMem(i);
        FData.FLayers.push_back(layer);
        FData.FLayerSizes.push_back(static_cast<int32_t>(layer->GetSize()));
    }
    FData.FLayersKnown = FData.FLayerSizesKnown = true;
}

void TKWVideoFrame::ReadMotionInfos(const IKWDataPtr& AData) {
    // The item named MetaData is read when there is no MotionInfos item. If MotionInfos exists
    // with the wrong type, the result is no entries rather than the other item.
    IKWDataPtr infos = AData->IndexOf("MotionInfos") >= 0 ? ReadTree(AData, "MotionInfos") : ReadTree(AData, "MetaData");
    for (int32_t i = 0; infos && i < infos->GetCount(); ++i) {
        const std::string name = infos->GetName(i);
        // A name that is no GUID text raises to the caller, who drops the frame.
        const TGUID id = TGUID::Parse(name);
        // An entry that is not a tree is kept without data; MotionInfoAt gives it an empty tree
        // when it is asked for.
        IKWDataPtr data = infos->GetDataTypeByIndex(i) == dtKWData ? infos->ReadKWData(i) : nullptr;
        FMotionInfos.AddMotionInfoData(id, name, data);
    }
}

// Fills a frame from a record of a running stream. Where the record has no time, sizes, speeds or
// number, the values passed in by the receiver stand in.
void TKWVideoFrame::FillLive(const IKWDataPtr& AData, TGUID& ASiteID, const IKWVideoFramePtr& ADecodersReferenceFrame,
                             double AFPS, int32_t ASpeedInBps, int32_t AMessageSize, bool AFrameIDResyncRequired,
                             int32_t ANextFrameID, TUTCTime AFrameTime,
                             const std::function<IKWVideoFramePtr(int32_t)>& AGetLastReferenceFrame,
                             TGUID& ACameraID) {
    const TLiveItems items(AData);
    // The IDs are handed to the caller first, so they are available even if something later in the
    // record raises.
    ASiteID = ReadID(AData, items(TLiveItems::SiteID));
    ACameraID = ReadID(AData, items(TLiveItems::CameraID));
    FData.FCameraID = ACameraID;
    FData.FImageTime = ReadTime(AData, items(TLiveItems::ImageTime), AFrameTime);
    // With B-frames a block gives an earlier block's picture: it goes to the frame taken then.
    FData.FPicturesByOrder = FData.FLiveRun = true;
    FData.FReceiveTime = ReadTime(AData, items(TLiveItems::ReceiveTime), GetUTCTime());
    FData.FOriginalSize = ReadInt(AData, items(TLiveItems::OriginalSize), AMessageSize);
    FData.FCurrentSize = AMessageSize;
    FData.FOriginalSpeedInBps = ReadInt(AData, items(TLiveItems::OriginalSpeedInBps), ASpeedInBps);
    FData.FCurrentSpeedInBps = ASpeedInBps;
    FData.FCurrentFPS = AFPS;
    // A live record without this item counts as an image, unlike a recorded one in FillPlayback.
    FData.FFrameType = ReadStr(AData, items(TLiveItems::FrameType), "Image") == "Image" ? vftImage : vftLossOfSignal;
    if (FData.FFrameType != vftImage) {
        FData.FLossType = ReadEnumItem(AData, items(TLiveItems::LossType), vflLossOfCamera);
        // A loss of signal has no picture, so nothing below applies and the frame gets no links.
        return;
    }
    FData.FFrameID = ReadInt(AData, items(TLiveItems::FrameID), ANextFrameID);
    // A buffered frame replayed before an alarm does not advance the numbering.
    FData.FIsPreAlarmFrame = !AFrameIDResyncRequired && FData.FFrameID < ANextFrameID;
    FData.FIsPostAlarmFrame = ReadBool(AData, items(TLiveItems::PostAlarm));
    FData.FFieldType = ReadEnumItem(AData, items(TLiveItems::FieldType), vffFullFrame);
    FData.FIsKeyFrame = ReadBool(AData, items(TLiveItems::KeyFrame));
    FData.FTemporalID = ReadInt(AData, items(TLiveItems::TemporalID), 0);
    if (FData.FIsKeyFrame) {
        FData.FReferenceFrame = nullptr;
        // The earlier group is kept reachable because its decoder can carry on with this key
        // frame.
        FData.FDecodersReferenceFrame = ADecodersReferenceFrame;
        // At most one earlier group stays reachable.
        if (ADecodersReferenceFrame) ADecodersReferenceFrame->ReleaseDecodersReferenceFrame();
    } else {
        FData.FDecodersReferenceFrame = nullptr;
        IKWVideoFramePtr reference;
        // The receiver chooses the reference for this temporal layer. A pre-alarm frame gets none,
        // as the last frames received are not the ones it was encoded against.
        if (!FData.FIsPreAlarmFrame && AGetLastReferenceFrame) reference = AGetLastReferenceFrame(FData.FTemporalID);
        AttachReference(reference);
    }
    FData.FIsReferenceFrame = ReadBool(AData, items(TLiveItems::ReferenceFrame));
    FData.FToStoreFrame = ReadBool(AData, items(TLiveItems::ToStoreFrame));
    FData.FReducedFPS = ReadBool(AData, items(TLiveItems::ReducedFPS));
    FData.FEPTZTurnedOn = ReadBool(AData, items(TLiveItems::EPTZTurnedOn));
    // Comes before SetFrame, because it resets the rotated size that SetFrame may then write.
    ReadImageItems(AData);
    // An empty block is passed over, so the frame may still be composed from layers.
    if (IKWMemPtr frame = ReadBlock(AData, items(TLiveItems::Frame)); frame && frame->GetSize() > 0) SetFrame(frame);
    ReadLayers(AData);
    if (IKWDataPtr alerts = ReadTree(AData, items(TLiveItems::Alerts)))
        for (int32_t i = 0; i < alerts->GetCount(); ++i)
            if (alerts->GetDataTypeByIndex(i) == dtGUID) FData.FAlerts.Alerts.push_back(alerts->ReadGUID(i));
    ReadMotionInfos(AData);
    if (IKWDataPtr log = ReadTree(AData, items(TLiveItems::Log))) FData.FLog = log;
    // Runs last and on the record as received. With the option off it returns right after reading
    // its settings.
    WriteCameraFramesLog(AData, ACameraID);
}

// Fills a frame from a recorded record. The previous frame of the recording serves as reference
// unless this is a key frame.
void TKWVideoFrame::FillPlayback(const IKWDataPtr& AData, const IKWVideoFramePtr& APreviousFrame) {
    FData.FKWDataPool = AData->GetPool();
    // A frame of no known camera belongs to the camera of the frame it is decoded from.
    if (FData.FCameraID.IsEmpty() && APreviousFrame)
        if (TKWVideoFrame* previous = Own(APreviousFrame)) FData.FCameraID = previous->GetCameraID();
    FData.FImageTime = ReadTime(AData, "TimeStamp", GetUTCTime());
    FData.FPicturesByOrder = true;
    // A recorded record without this item counts as a loss of signal.
    FData.FFrameType = ReadStr(AData, "FrameType", "") == "Image" ? vftImage : vftLossOfSignal;
    if (FData.FFrameType != vftImage) return;
    FData.FFieldType = ReadEnumItem(AData, "FieldType", vffFullFrame);
    FData.FIsKeyFrame = ReadBool(AData, "KeyFrame");
    FData.FIsReferenceFrame = ReadBool(AData, "ReferenceFrame");
    // A key frame starts a group, so the frame before it is deliberately not linked, which lets
    // the earlier group be released.
    AttachReference(FData.FIsKeyFrame ? nullptr : APreviousFrame);
    FData.FIsPreAlarmFrame = ReadBool(AData, "PreAlarm");
    FData.FIsPostAlarmFrame = ReadBool(AData, "PostAlarm");
    FData.FReducedFPS = ReadBool(AData, "ReducedFPS");
    FData.FEPTZTurnedOn = ReadBool(AData, "EPTZTurnedOn");
    FData.FRotationType = ReadRotation(AData);
    if (IKWMemPtr frame = ReadBlock(AData, "Frame"); frame && frame->GetSize() > 0) SetFrame(frame);
    ReadLayers(AData);
    // Comes after the layers are read, because GetFrame may have to compose the block from them
    // before its size is known.
    FData.FOriginalSize = FData.FCurrentSize = static_cast<int32_t>(GetFrame()->GetSize());
    ReadMotionInfos(AData);
}

void LoadLiveVideoFrame(const IKWVideoFramePoolPtr& APool, const IKWDataPtr& AData, TGUID& ASiteID,
                        IKWVideoFramePtr& AFrame, const IKWVideoFramePtr& ADecodersReferenceFrame, double AFPS,
                        int32_t ASpeedInBps, int32_t AMessageSize, bool AFrameIDResyncRequired, int32_t ANextFrameID,
                        TUTCTime AFrameTime, const std::function<IKWVideoFramePtr(int32_t)>& AGetLastReferenceFrame,
                        TGUID& ACameraID) {
    // The output is cleared first and assigned after a complete fill. If the fill raises, the
    // caller holds no half-filled frame.
    AFrame = nullptr;
    IKWVideoFramePtr frame = (APool ? APool : TKWVideoFramePool::GetDefaultPool())->GetVideoFrame();
    Own(frame)->FillLive(AData, ASiteID, ADecodersReferenceFrame, AFPS, ASpeedInBps, AMessageSize,
                         AFrameIDResyncRequired, ANextFrameID, AFrameTime, AGetLastReferenceFrame, ACameraID);
    AFrame = frame;
}

void LoadPlaybackVideoFrame(const TGUID& ACameraID, const IKWDataPtr& AData, const IKWVideoFramePtr& APreviousFrame,
                            IKWVideoFramePtr& AFrame) {
    AFrame = nullptr;
    IKWVideoFramePtr frame = TKWVideoFramePool::GetDefaultPool()->GetVideoFrame();
    // Must precede the fill, which takes the previous frame's camera when it finds the ID empty.
    Own(frame)->SetCameraID(ACameraID);
    Own(frame)->FillPlayback(AData, APreviousFrame);
    AFrame = frame;
}

void LoadPlaybackVideoFrame(const IKWDataPtr& AData, const IKWVideoFramePtr& APreviousFrame, IKWVideoFramePtr& AFrame) {
    // The empty ID makes the fill adopt the camera of the previous frame.
    LoadPlaybackVideoFrame(TGUID{}, AData, APreviousFrame, AFrame);
}

void TKWVideoFrame::SetDecodedNext(const IKWVideoFramePtr& ANext) {
    // Declared before the guard and so destroyed after it: the frame that was linked before is
    // released when this frame's lock is no longer held.
    IKWVideoFramePtr old;
    std::lock_guard<std::recursive_mutex> guard(*FLock);
    old = std::move(FData.FDecodedNext);
    FData.FDecodedNext = ANext;
}

// Tells whether a whole run of frames can be let go, by comparing each frame's reference count
// with the references that come from inside. For a key frame K and a frame P on it, K has three:
// the list and P's key and reference links. P has two: the list and K's link to the next decoded
// frame. One more on either means an outside holder.
bool TKWVideoFrame::IsRunUnused(const std::vector<IKWVideoFramePtr>& ARun, const IKWVideoFramePtr& ANextKey) {
    // The references the run's frames may have from inside: its list, and each frame's key frame,
    // reference frame, decoders' reference frame and the frame decoded next on it.
    using TCount = std::pair<const IKWVideoFrame*, int32_t>;
    std::vector<TCount> inside;
    inside.reserve(ARun.size());
    for (const IKWVideoFramePtr& f : ARun) {
        // A frame of another implementation cannot be counted, so the run is taken as in use.
        if (!Own(f)) return false;
        inside.emplace_back(f.Get(), 0);
    }
    // Sorted by address so that the lookup below can search by halves; the list must not change
    // its order or size after this.
    std::sort(inside.begin(), inside.end());
    const auto entry = [&inside](const IKWVideoFramePtr& AFrame) -> TCount* {
        auto it = std::lower_bound(inside.begin(), inside.end(), AFrame.Get(),
                                   [](const TCount& A, const IKWVideoFrame* B) { return A.first < B; });
        return it == inside.end() || it->first != AFrame.Get() ? nullptr : &*it;
    };
    // Links that lead out of the run are not counted; the result tells whether the target was
    // inside.
    const auto count = [&entry](const IKWVideoFramePtr& ATo) {
        TCount* e = ATo ? entry(ATo) : nullptr;
        if (e) ++e->second;
        return e != nullptr;
    };
    // The list itself holds one reference to each frame.
    for (const IKWVideoFramePtr& f : ARun) count(f);
    if (TKWVideoFrame* next = Own(ANextKey)) {
        // The key frame that follows may hold a link into this run for its decoder. That link
        // counts as one from inside.
        std::lock_guard<std::recursive_mutex> guard(*next->FLock);
        // A link to a frame of another run is not this check's to drop.
        if (next->FData.FDecodersReferenceFrame && !count(next->FData.FDecodersReferenceFrame)) return false;
    }
    for (const IKWVideoFramePtr& f : ARun) {
        TKWVideoFrame* own = Own(f);
        // One frame is locked at a time, so this walk from oldest to newest does not break the
        // lock order.
        std::lock_guard<std::recursive_mutex> guard(*own->FLock);
        count(own->FData.FKeyFrame);
        count(own->FData.FReferenceFrame);
        count(own->FData.FDecodersReferenceFrame);
        count(own->FData.FDecodedNext);
    }
    // Anyone else reaches the run only through a frame of it that it holds, and moves only to the
    // older frames it depends on: read newest first, such a holder shows on the frame it holds.
    for (auto f = ARun.rbegin(); f != ARun.rend(); ++f)
        if (Own(*f)->RefCount() != entry(*f)->second) return false;
    // Nobody else can decode them now: a decoder they keep stays as it is.
    for (const IKWVideoFramePtr& f : ARun) {
        TKWVideoFrame* own = Own(f);
        std::lock_guard<std::recursive_mutex> guard(*own->FLock);
        if (!own->FData.FCaches) continue;
        for (const auto& formats : own->FData.FCaches->FDecoders)
            for (const IKWVideoDecoderPtr& decoder : formats)
                if (decoder) return false;
    }
    return true;
}

IKWVideoFramePtr TKWVideoFrame::GetDecodedNext() {
    std::lock_guard<std::recursive_mutex> guard(*FLock);
    return FData.FDecodedNext;
}

void TKWVideoFrame::SetEndsRun() {
    std::lock_guard<std::recursive_mutex> guard(*FLock);
    // A second call has nothing to do, as the decoder was already drained or is drained when the
    // frame is decoded.
    if (FData.FEndsRun) return;
    FData.FEndsRun = true;
    // Without caches nothing was decoded yet, and the flag alone makes DecodeLocked drain when it
    // gets here.
    if (!FData.FCaches || FData.FIsKeyFrame) return;
    // Decoded before its run was known to end: what the decoder still holds back comes out now.
    // A reference frame took the decoder along; another left it with its reference (whose lock
    // comes after this newer frame's).
    TKWVideoFrame* ref = FData.FIsReferenceFrame ? this : Own(FData.FReferenceFrame);
    if (!ref) return;
    std::lock_guard<std::recursive_mutex> refGuard(*ref->FLock);
    for (int32_t f = 0; f < kPixelFormats; ++f)
        for (int32_t step = 0; step < kSteps; ++step) {
            const auto format = static_cast<TKWPixelFormat>(f + kMinPixelFormat);
            // Formats and steps without a decoder have nothing held back.
            if (!ref->FData.FCaches || !ref->DecoderSlot(format, step)) continue;
            TKWRotationType rot = TKWRotationType::rt0;
            // Draining makes sense if this frame's block was fed to that decoder: either its
            // picture is marked as held back, or a picture of it is in a slot. In the second case
            // its rotation is used for the pictures that come out.
            bool decoded = FData.FCaches->FHeldBack[size_t(f)][size_t(step)];
            for (int32_t r = 0; r < kRotations && !decoded; ++r)
                if (ImageSlot(static_cast<TKWRotationType>(r), format, step)) {
                    rot = static_cast<TKWRotationType>(r);
                    decoded = true;
                }
            if (decoded && DrainAndPlaceLocked(ref->DecoderSlot(format, step), rot, format, step))
                ref->DecoderSlot(format, step) = nullptr;
        }
}

// Tells how many pictures the stream may hold back for reordering, read from the parameters in the
// key frame's data. A dependent frame gives 0, so callers ask the key frame.
int32_t TKWVideoFrame::GetReorderDepth() {
    std::lock_guard<std::recursive_mutex> guard(*FLock);
    if (FData.FReorderDepth >= 0) return FData.FReorderDepth;
    // Stored before the attempt, so an unsupported format or a failure leaves 0 and the data is
    // not parsed again.
    FData.FReorderDepth = 0;
    const TKWVideoFormat format = FData.FVideoFormat;
    const bool hevc = format == vfCustomVideoH265 || format == vfH265InterlacedFullFrame;
    const bool h264 = format == vfCustomVideoH264 || format == vfH264InterlacedFullFrame || format == vfPrentilH264;
    // The access unit: a wrapped frame's payload (a field pair behind its length), or what
    // follows the own frame header.
    constexpr int64_t kFrameHeaderSize = 112;
    const IKWMemPtr unit = (hevc || h264) ? FUnpackedCustomFrame : format == vfH264_ ? FFrame : nullptr;
    const int64_t skip = format == vfPrentilH264 ? 4 : format == vfH264_ ? kFrameHeaderSize : 0;
    // The size must exceed the skipped bytes, so that at least one byte is left to parse.
    if (FData.FIsKeyFrame && unit && unit->GetSize() > skip) {
        const auto* data = static_cast<const uint8_t*>(unit->GetPtr()) + skip;
        FData.FReorderDepth =
            std::max(0, ReadStreamParameters(data, size_t(unit->GetSize() - skip), hevc).ReorderDelay);
    }
    return FData.FReorderDepth;
}

// Frees pictures of a live run that were shown long enough ago, so a long group does not keep them
// all in memory. Decoders are left alone.
void TKWVideoFrame::ReleaseShownLocked(int64_t AOrder, TKWPixelFormat AFormat, int32_t AScale, int32_t AStep) {
    TKWVideoFrame* key = FData.FIsKeyFrame ? this : Own(FData.FKeyFrame);
    // The pictures a subscriber may still ask for: those the reordering holds, and as many
    // again that went out just before.
    const int32_t kept = 2 * ((key ? key->GetReorderDepth() : 0) + 1);
    int32_t behind = 0;
    // Walks from this frame back to the key frame, newer to older, which is also the permitted
    // order for nesting the locks.
    for (TKWVideoFrame* f = this; f; f = f->FData.FIsKeyFrame ? nullptr : Own(f->FData.FReferenceFrame)) {
        std::lock_guard<std::recursive_mutex> guard(*f->FLock);
        // Frames not earlier than the picture just placed are passed over, as are frames without a
        // stored picture; neither uses up the allowance.
        if (f->FData.FImageTime >= AOrder || !f->FData.FCaches || !f->ImageSlot(TKWRotationType::rt0, AFormat, AStep))
            continue;
        if (++behind > kept) f->ReleaseImage(AScale, AFormat, false, false);
    }
}

// Makes the reference point forward to the frame decoded on it, so a held-back picture can be
// found by decoding ahead. Together with the frame's link back this forms a cycle of references,
// which UnlinkDecodedNext has to break before the frames can be freed.
void LinkDecodedNext(const IKWVideoFramePtr& AReference, const IKWVideoFramePtr& AFrame) {
    if (TKWVideoFrame* reference = Own(AReference))
        if (AFrame) reference->SetDecodedNext(AFrame);
}

void UnlinkDecodedNext(const IKWVideoFramePtr& AFrame) {
    TKWVideoFrame* frame = Own(AFrame);
    if (!frame) return;
    frame->SetDecodedNext(nullptr);
    // The reference may meanwhile point to another frame, and that link must stay.
    if (TKWVideoFrame* reference = Own(frame->GetReferenceFrame()))
        if (reference->GetDecodedNext().Get() == AFrame.Get()) reference->SetDecodedNext(nullptr);
}

// Picks the power of two by which a picture can be reduced without falling below the target in
// either direction. 1920 x 1080 for 400 x 300 gives 2: the next halving would leave 270 lines,
// fewer than 300.
int32_t GetScaleDownFromImageSizes(TSize AOriginalImageSize, TSize ATargetSize, bool AOptForPerformance) {
    int32_t e = 0;
    int32_t w = AOriginalImageSize.cx, h = AOriginalImageSize.cy;
    // If the target is at least as large in one direction, the full size is needed.
    if (ATargetSize.cx < w && ATargetSize.cy < h) {
        while (e < 4) {
            if (w >= ATargetSize.cx && w / 2 < ATargetSize.cx) break;
            if (h >= ATargetSize.cy && h / 2 < ATargetSize.cy) break;
            ++e;
            w /= 2;
            h /= 2;
        }
    }
    if (e < 3 && AOptForPerformance) {
        // For speed one more halving is accepted if the picture then needs enlarging by less than
        // half. In the example above d is 1920 >> 2 = 480, wider than the target of 400, so the
        // factor becomes 4.
        const int32_t d = AOriginalImageSize.cx >> (e + 1);
        if (d > 0 && double(ATargetSize.cx - d) / d < 0.5) ++e;
    }
    return 1 << e;
}

}  // namespace kw

// ---------------------------------------------------------------------------------------------
// Images and decoding

namespace kw {

// Position of a format in the slot tables. It can be negative or too large, so callers test
// ValidFormat first.
int32_t TKWVideoFrame::FormatIndex(TKWPixelFormat APixelFormat) { return static_cast<int32_t>(APixelFormat) - kMinPixelFormat; }

bool TKWVideoFrame::ValidFormat(TKWPixelFormat APixelFormat) {
    const int32_t i = FormatIndex(APixelFormat);
    return i >= 0 && i < kPixelFormats;
}

// Gives the slot itself, so callers can both read and assign it. The rotation and the step are
// forced into range, but the format is not. The call allocates the caches if there are none, and
// the lock must be held.
IKWImagePtr& TKWVideoFrame::ImageSlot(TKWRotationType ARotation, TKWPixelFormat AFormat, int32_t AStep) {
    return Caches().FImages[static_cast<int32_t>(ARotation) & 3][FormatIndex(AFormat)][std::clamp(AStep, 0, kSteps - 1)];
}

IKWVideoDecoderPtr& TKWVideoFrame::DecoderSlot(TKWPixelFormat AFormat, int32_t AStep) {
    return Caches().FDecoders[FormatIndex(AFormat)][std::clamp(AStep, 0, kSteps - 1)];
}

void TKWVideoFrame::ReleaseImages(int32_t AScaleDown, const std::vector<TKWPixelFormat>& APixelFormats,
                                  bool AIncludeReference, bool AReleaseDecoders) {
    // The older frames are released first and without this frame's lock. Each call goes on to its
    // own reference, so the whole chain is covered.
    if (AIncludeReference) {
        IKWVideoFramePtr reference;
        {
            std::lock_guard<std::recursive_mutex> guard(*FLock);
            // Copied under the lock, so the reference stays alive while it is worked on.
            reference = FData.FReferenceFrame;
        }
        if (reference) reference->ReleaseImages(AScaleDown, APixelFormats, true, AReleaseDecoders);
    }
    std::lock_guard<std::recursive_mutex> guard(*FLock);
    const int32_t step = ScaleDownToStep(AScaleDown);
    for (TKWPixelFormat format : APixelFormats) {
        if (!ValidFormat(format) || !FData.FCaches) continue;  // nothing of it was decoded
        if (AReleaseDecoders) {
            FData.FCaches->FMMFs[FormatIndex(format)][step] = nullptr;
            // The mark goes together with the decoder: the decoder that held the picture back is
            // gone, and the next request has to decode anew.
            FData.FCaches->FHeldBack[FormatIndex(format)][step] = false;
            DecoderSlot(format, step) = nullptr;
        }
        for (int r = 0; r < kRotations; ++r) ImageSlot(static_cast<TKWRotationType>(r), format, step) = nullptr;
    }
    // Comes after the slots are emptied, because it finds the painted copies whose original is no
    // longer in a slot.
    DropStaleMaskedLocked();
}

void TKWVideoFrame::ReleaseImage(int32_t AScaleDown, TKWPixelFormat APixelFormat, bool AIncludeReference,
                                 bool AReleaseDecoders) {
    ReleaseImages(AScaleDown, {APixelFormat}, AIncludeReference, AReleaseDecoders);
}

void TKWVideoFrame::ReleaseAllScaleDownImages(const std::vector<TKWPixelFormat>& APixelFormats, bool AIncludeReference) {
    // One factor for each of the four cache steps.
    for (int32_t scale : {1, 2, 4, 8}) ReleaseImages(scale, APixelFormats, AIncludeReference, true);
}

void TKWVideoFrame::ReleaseAllScaleDownImage(TKWPixelFormat APixelFormat, bool AIncludeReference) {
    ReleaseAllScaleDownImages({APixelFormat}, AIncludeReference);
}

void TKWVideoFrame::ReleaseDecodedImages(const std::vector<TKWPixelFormat>& APixelFormats) {
    // A reference frame keeps its own pictures and decoder, since later frames build on them, and
    // clears the chain before it. That is skipped when its reference lies in a lower temporal
    // layer. Other frames clear just their own.
    if (FData.FIsReferenceFrame) {
        IKWVideoFramePtr reference = FData.FReferenceFrame;
        if (reference && reference->GetTemporalID() >= FData.FTemporalID)
            reference->ReleaseAllScaleDownImages(APixelFormats, true);
        return;
    }
    ReleaseAllScaleDownImages(APixelFormats, false);
}

bool TKWVideoFrame::HasDecodersReferenceFrame() {
    std::lock_guard<std::recursive_mutex> guard(*FLock);
    return FData.FDecodersReferenceFrame != nullptr;
}

// The link to the earlier group sits on the key frame, so a dependent frame passes the call on to
// it.
void TKWVideoFrame::ReleaseDecodersReferenceFrame() {
    IKWVideoFramePtr dropped, keyFrame;
    {
        std::lock_guard<std::recursive_mutex> guard(*FLock);
        if (FData.FIsKeyFrame)
            dropped = std::move(FData.FDecodersReferenceFrame);
        else
            keyFrame = FData.FKeyFrame;
    }
    // Dropped outside the lock: the earlier group may go with it.
    dropped = nullptr;
    if (keyFrame) keyFrame->ReleaseDecodersReferenceFrame();
}

// Looks for a decoder here and then back along the references, so the newest one on the chain is
// found. With ARemove the slot is emptied and the caller takes the decoder over; the state of a
// decoder moves on with each block, so two groups must not feed the same one.
IKWVideoDecoderPtr TKWVideoFrame::GetDecoder(TKWPixelFormat APixelFormat, int32_t AStep, bool ARemove) {
    IKWVideoFramePtr reference;
    {
        std::lock_guard<std::recursive_mutex> guard(*FLock);
        if (!ValidFormat(APixelFormat) || AStep < 0 || AStep >= kSteps) return nullptr;
        IKWVideoDecoderPtr& slot = DecoderSlot(APixelFormat, AStep);
        if (slot) {
            IKWVideoDecoderPtr decoder = slot;
            if (ARemove) slot = nullptr;
            return decoder;
        }
        // Copied under the lock, and followed after the lock is released.
        reference = FData.FReferenceFrame;
    }
    return reference ? reference->GetDecoder(APixelFormat, AStep, ARemove) : nullptr;
}

IKWImagePtr TKWVideoFrame::GetAvailableImage(TKWPixelFormat APixelFormat, bool ARotated) {
    return GetAvailableImageByFormats({APixelFormat}, ARotated);
}

IKWImagePtr TKWVideoFrame::GetAvailableImageByFormats(const std::vector<TKWPixelFormat>& APixelFormats, bool ARotated) {
    // Fetched before the lock is taken, because collecting masks leaves the frame to ask for those
    // of the camera.
    const TMasksPtr masks = Masks();
    std::lock_guard<std::recursive_mutex> guard(*FLock);
    const TKWRotationType rot = EffectiveRotation(ARotated);
    // The larger pictures come first, and within a size the formats in the order the caller listed
    // them. Nothing is decoded here.
    for (int32_t step = 0; step < kSteps; ++step)
        for (TKWPixelFormat format : APixelFormats)
            if (ValidFormat(format))
                if (IKWImagePtr image = ImageSlot(rot, format, step)) return Viewable(image, rot, *masks);
    return nullptr;
}

IKWImagePtr TKWVideoFrame::GetImage(TKWPixelFormat APixelFormat, bool ARotated) {
    // Takes a picture that is already there, even a reduced one, and decodes at full size if there
    // is none.
    if (IKWImagePtr image = GetAvailableImage(APixelFormat, ARotated)) return image;
    return GetImageScaleDown(1, APixelFormat, ARotated, false, true);
}

// Combines the camera's masks with those the frame itself carries and keeps the result. The lock
// is released while the camera's masks are collected, so that no other lock is taken under it.
TKWVideoFrame::TMasksPtr TKWVideoFrame::Masks() {
    TGUID camera;
    IKWDataPtr entry;
    {
        std::lock_guard<std::recursive_mutex> guard(*FLock);
        if (FData.FMasks) return FData.FMasks;
        camera = FData.FCameraID;
        entry = FMotionInfos.GetMotionInfoData(KWPrivacyMaskEntryID);
    }
    auto masks = std::make_shared<TKWPrivacyMasks>(CameraPrivacyMasks(camera));
    masks->Add(TKWPrivacyMasks(entry));
    std::lock_guard<std::recursive_mutex> guard(*FLock);
    // Another thread may have stored its masks in the meantime; those stay and are what both
    // callers get.
    if (!FData.FMasks) FData.FMasks = std::move(masks);
    return FData.FMasks;
}

bool TKWVideoFrame::HasPrivacyMasks() { return Masks()->ContainDataToDraw(); }

bool TKWVideoFrame::IsCachedLocked(const IKWImagePtr& AImage) const {
    if (!FData.FCaches) return false;
    for (const auto& rotation : FData.FCaches->FImages)
        for (const auto& format : rotation)
            for (const IKWImagePtr& image : format)
                if (image == AImage) return true;
    return false;
}

void TKWVideoFrame::DropStaleMaskedLocked() {
    // Painted copies live as long as the cached picture they were made from. Without this they
    // would keep the memory of released pictures.
    std::erase_if(FData.FMaskedImages, [this](const auto& APair) { return !IsCachedLocked(APair.first); });
}

TKWPrivacyMasks TKWVideoFrame::Turned(const TKWPrivacyMasks& AMasks, TKWRotationType ARot) {
    TKWPrivacyMasks turned = AMasks;
    // The masks are stored for the unrotated picture and have to be turned to fit a rotated one.
    if (ARot != TKWRotationType::rt0) turned.Rotate(ARot, GetRotatedWidth(), GetRotatedHeight());
    return turned;
}

TKWPrivacyMasks TKWVideoFrame::GetPrivacyMasks(TKWRotationType ARotation) {
    const TMasksPtr masks = Masks();
    return Turned(*masks, ARotation);
}

// The last step before a picture leaves the frame. Without masks the cached picture itself is
// returned; otherwise the painting goes onto a copy, as the original serves later decoding,
// rotation and scaling. The caller holds the lock.
IKWImagePtr TKWVideoFrame::Viewable(const IKWImagePtr& AImage, TKWRotationType ARot, const TKWPrivacyMasks& AMasks) {
    if (!AImage || !AMasks.ContainDataToDraw()) return AImage;
    // A picture painted before is returned as it is, so repeated requests cost one copy.
    for (const auto& [cached, masked] : FData.FMaskedImages)
        if (cached == AImage) return masked;
    const TKWPrivacyMasks turned = Turned(AMasks, ARot);
    IKWImagePtr copy = Create<TKWImage, IKWImage>(AImage, AImage->GetPixelFormat());
    // A picture that cannot be painted (one on the graphics card) does not leave unmasked.
    if (!copy->GetPtr()) throw EKWImage("The image could not be copied to draw its privacy masks.");
    copy->SetRotationType(AImage->GetRotationType());
    turned.DrawToImage(copy);
    // A copy is remembered if its original sits in a slot, since DropStaleMaskedLocked would throw
    // any other out.
    if (IsCachedLocked(AImage)) FData.FMaskedImages.emplace_back(AImage, copy);
    return copy;
}

IKWImagePtr TKWVideoFrame::GetImageScaleDown(int32_t AScaleDown, TKWPixelFormat APixelFormat, bool ARotated,
                                             bool AForceDecompress, bool AReleaseReferenceImage) {
    TKWDecompressData request(AScaleDown, APixelFormat, ARotated, AForceDecompress, AReleaseReferenceImage, -1);
    // No output format means the picture keeps the one it was decoded to.
    request.OutputFrameFormat = TKWPixelFormat::pfNone;
    return GetImageByRequest(request, nullptr);
}

IKWImagePtr TKWVideoFrame::GetImageBySize(TSize ATargetSize, TKWPixelFormat APixelFormat, bool ARotated) {
    // Checked up front, since the size of an empty frame says nothing about a suitable factor.
    if (GetFrame()->GetSize() == 0) RaiseUnableToDecode();
    const TSize size = ARotated ? TSize{GetRotatedWidth(), GetRotatedHeight()} : TSize{GetOriginalWidth(), GetOriginalHeight()};
    return GetImageScaleDown(GetScaleDownFromImageSizes(size, ATargetSize, false), APixelFormat, ARotated, true, true);
}

IKWImagePtr TKWVideoFrame::GetImageByWidth(int32_t AWidth, TKWPixelFormat APixelFormat, bool ARotated) {
    if (GetFrame()->GetSize() == 0) RaiseUnableToDecode();
    const int32_t width = ARotated ? GetRotatedWidth() : GetOriginalWidth();
    int32_t d = 1;
    if (AWidth > 0)
        while (d < (1 << 20) && width / (d * 2) >= AWidth) d *= 2;
    return GetImageScaleDown(d, APixelFormat, ARotated, true, true);
}

// Picks the decoder for the first block of a group: an installed factory first, then by the kind
// of block. The result may be null when the format or factor is not supported, and the caller has
// to test for it.
IKWVideoDecoderPtr TKWVideoFrame::CreateDecoder(const IKWMemPtr& AData, TKWPixelFormat AFormat, int32_t AScale) {
    TDecoderFactory factory;
    {
        std::lock_guard<std::mutex> guard(FactoryLock());
        // The factory is copied under its lock and called without it, so it may itself replace the
        // factory.
        factory = Factory();
    }
    if (factory) return factory(*this, AData, AFormat, AScale);
    IKWVideoDecoderPtr decoder;
    if (IsWrapped())
        CreateCustomVideoDecoder(FUnpackedCustomFrame, FData.FVideoFormat, AFormat, decoder, AScale);
    else if (IsMJPEGHeaderFrame(FFrame))
        decoder = CreateMJPEGVideoDecoder(AFormat, AScale);
    else
        CreateVideoDecoder(AData, AFormat, AScale, decoder);
    return decoder;
}

void TKWVideoFrame::LogDecodeFailure(const std::exception& AError) {
    std::string when = "[??:??:??.???]";
    // The time is decoration for the log line. If formatting it fails, the placeholder stays and
    // the decoding error is still reported.
    try {
        when = "[" + FormatDateTime("hh:nn:ss.zzz", UTCTimeToDateTime(FData.FImageTime)) + "]";
    } catch (const std::exception&) {
    }
    DebugPrint("ExFrameTime = " + when + ", " + AError.what());
}

// Decodes this frame's block with the decoder kept by ADecoderOwner, which is this frame itself
// when it is a reference frame and its reference otherwise. The locks of both are held by the
// caller.
IKWImagePtr TKWVideoFrame::DecodeWithStoredDecoder(TKWVideoFrame& ADecoderOwner, const IKWMemPtr& AData,
                                                   const TKWDecompressData& ARequest, TKWRotationType ARot,
                                                   int32_t AScale, int32_t AStep) {
    const TKWPixelFormat format = ARequest.PixelFormat;
    IKWVideoDecoderPtr decoder = ADecoderOwner.DecoderSlot(format, AStep);
    if (!decoder) {
        // A decoder can be started on a key frame alone; at a dependent frame the state of the
        // earlier blocks would be missing.
        if (!ADecoderOwner.FData.FIsKeyFrame) RaiseUnableToDecode();
        // Decoding the key frame leaves its decoder in the slot, and that is what this request is
        // made for.
        TKWDecompressData own(AScale, format, false, true, true, ARequest.TargetDirectXAdapter);
        try {
            ADecoderOwner.RawImageByRequest(own, nullptr);
        } catch (const EKWVideoFramePictureHeldBack&) {
            // Its decoder is set up all the same.
        }
        decoder = ADecoderOwner.DecoderSlot(format, AStep);
        if (!decoder) RaiseUnableToDecode();
    }
    // FPerfData carries this block's order in and brings back the order of the picture that came
    // out, which the caller uses to place it.
    IKWImagePtr image = decoder->DecodeFrame(AData, ARot, &FPerfData);
    if (!image) RaiseUnableToDecode();
    return image;
}

// Stores a picture with the frame whose image time equals its order. If the block stamped 120
// makes the decoder give out the picture stamped 80, that picture goes to the frame of time 80,
// and the slot of this frame stays empty.
void TKWVideoFrame::PlaceByOrderLocked(const IKWImagePtr& APicture, int64_t AOrder, TKWRotationType ARot,
                                       TKWPixelFormat AFormat, int32_t AStep) {
    if (!APicture) return;
    // Without an order the picture is taken to be this frame's own.
    if (AOrder == KWNoPictureOrder) AOrder = FData.FImageTime;
    // The chain back to the key frame holds every block fed before this one, so the frame whose
    // picture came out is among them; one that has its picture already keeps it.
    for (TKWVideoFrame* f = this; f; f = f->FData.FIsKeyFrame ? nullptr : Own(f->FData.FReferenceFrame)) {
        std::lock_guard<std::recursive_mutex> guard(*f->FLock);
        if (f->FData.FImageTime != AOrder) continue;
        if (IKWImagePtr& slot = f->ImageSlot(ARot, AFormat, AStep); !slot) {
            slot = APicture;
            // The picture has come, so a request for that frame is no longer turned away.
            f->Caches().FHeldBack[FormatIndex(AFormat)][AStep] = false;
        }
        return;
    }
}

// Feeds the group once more, from the key frame up to this frame, to a new decoder. With ADrain
// the pictures still held are taken out and the decoder is dropped; without it the decoder is left
// in this frame's slot for the frames that follow.
void TKWVideoFrame::ReplayChainLocked(const TKWDecompressData& ARequest, TKWRotationType ARot, int32_t AScale,
                                      int32_t AStep, bool ADrain) {
    const TKWPixelFormat format = ARequest.PixelFormat;
    std::vector<TKWVideoFrame*> chain;
    for (TKWVideoFrame* f = this; f; f = f->FData.FIsKeyFrame ? nullptr : Own(f->FData.FReferenceFrame)) chain.push_back(f);
    // The chain always contains this frame, so back() exists. A chain that breaks off before a key
    // frame, or starts with a corrupt one, cannot be decoded.
    if (chain.back()->FData.FCorrupt || !chain.back()->FData.FIsKeyFrame) RaiseUnableToDecode();
    // Collected from newest to oldest, but the decoder needs the blocks in the order they were
    // encoded.
    std::reverse(chain.begin(), chain.end());
    IKWVideoDecoderPtr decoder;
    for (TKWVideoFrame* f : chain) {
        IKWMemPtr data;
        TKWAcquirePerformance perf;
        {
            std::lock_guard<std::recursive_mutex> guard(*f->FLock);
            const IKWMemPtr frame = f->GetFrameLocked();
            if (!frame || frame->GetSize() == 0) RaiseUnableToDecode();
            data = f->IsWrapped() && f->FUnpackedCustomFrame ? f->FUnpackedCustomFrame : frame;
            // Works on a copy, so feeding the older frames again does not change their own
            // records.
            perf = f->FPerfData;
            if (!decoder) {
                // Made from the first block of the chain, the key frame, which describes the
                // stream.
                decoder = f->CreateDecoder(data, format, AScale << f->GetScaleDownShift());
                if (decoder) decoder->SetTargetDirectXAdapter(ARequest.TargetDirectXAdapter);
            }
        }
        if (!decoder) RaiseUnableToDecode();
        perf.KeyFrame = f->FData.FIsKeyFrame;
        perf.Order = perf.PictureOrder = f->FData.FImageTime;
        IKWImagePtr image;
        try {
            image = decoder->DecodeFrame(data, ARot, &perf);
        } catch (const EKWVideoDecoderPictureHeldBack&) {
            // Normal at the start of a reordered stream: the block is in the decoder, and its
            // picture comes with a later one or with the drain.
            continue;
        }
        PlaceByOrderLocked(image, perf.PictureOrder, ARot, format, AStep);
    }
    if (!ADrain) {
        DecoderSlot(format, AStep) = decoder;
        return;
    }
    DrainAndPlaceLocked(decoder, ARot, format, AStep);
}

// Takes out what a reordering decoder still holds and stores each picture with its frame. True
// means the stream in this decoder has ended, and callers that keep it in a slot then empty that
// slot. False means that nothing was drained and the decoder can go on.
bool TKWVideoFrame::DrainAndPlaceLocked(const IKWVideoDecoderPtr& ADecoder, TKWRotationType ARot,
                                        TKWPixelFormat AFormat, int32_t AStep) {
    const auto reordering = ADecoder.Query<IKWReorderingVideoDecoder>();
    std::vector<TKWOrderedPicture> held;
    if (!reordering || !reordering->DrainPictures(ARot, held)) return false;
    for (const TKWOrderedPicture& p : held) PlaceByOrderLocked(p.Image, p.Order, ARot, AFormat, AStep);
    return true;
}

// Feeds this frame's block to the right decoder and ends with the picture in its slot or with an
// exception. A key frame takes over or creates a decoder, and a dependent frame uses the one its
// reference chain has. The caller holds the lock; the reference's lock is added below, newer
// before older.
void TKWVideoFrame::DecodeLocked(const TKWDecompressData& ARequest, TKWRotationType ARot, int32_t AScale, int32_t AStep) {
    const TKWPixelFormat format = ARequest.PixelFormat;
    IKWMemPtr frame = GetFrameLocked();
    // A frame that failed once is refused here, so the decoder does not get the bad block again.
    if (!frame || frame->GetSize() == 0 || FData.FCorrupt) RaiseUnableToDecode();
    // Blocks that may be reordered are identified by their image time; for others the order stays
    // open and the picture is taken as the frame's own.
    FPerfData.Order = FData.FPicturesByOrder ? FData.FImageTime : KWNoPictureOrder;
    FPerfData.PictureOrder = FPerfData.Order;
    // No decoder takes the format or factor asked: the request is refused, the frame stays usable
    // (a frame whose data fails to decode fails at once from then on).
    bool refused = false;
    try {
        const IKWMemPtr data = IsWrapped() && FUnpackedCustomFrame ? FUnpackedCustomFrame : frame;
        if (FData.FIsKeyFrame) {
            ComputeSizesLocked();
            // A frame rate of 0 is replaced by 25.0 and a speed of 0 by 2.0. The speed is
            // otherwise divided by 131072.0, so 262144 also gives 2.0.
            FPerfData.New(GetVideoFormat(), TSize{FData.FOriginalWidth, FData.FOriginalHeight}, true,
                          FData.FCurrentFPS != 0 ? FData.FCurrentFPS : 25.0,
                          FData.FOriginalSpeedInBps != 0 ? FData.FOriginalSpeedInBps / 131072.0 : 2.0);
            // The previous group's decoder carries on when it is at hand.
            IKWVideoDecoderPtr decoder;
            // The move uses up the link, so the earlier group is no longer held by this frame
            // after its decoder was taken out.
            if (IKWVideoFramePtr previous = std::move(FData.FDecodersReferenceFrame))
                decoder = previous->GetDecoder(format, AStep, true);
            // The header describes the full-resolution frame.
            if (!decoder) decoder = CreateDecoder(data, format, AScale << GetScaleDownShift());
            if (!decoder) {
                refused = true;
                RaiseUnableToDecode();
            }
            decoder->SetTargetDirectXAdapter(ARequest.TargetDirectXAdapter);
            IKWImagePtr image;
            try {
                image = decoder->DecodeFrame(data, ARot, &FPerfData);
            } catch (const EKWVideoDecoderPictureHeldBack&) {
                // The group's later frames go on with it.
                DecoderSlot(format, AStep) = decoder;
                throw;
            }
            if (!image) RaiseUnableToDecode();
            DecoderSlot(format, AStep) = decoder;
            PlaceByOrderLocked(image, FPerfData.PictureOrder, ARot, format, AStep);
            // The decoder may have answered with another block's picture, which leaves this slot
            // empty although decoding succeeded.
            if (!ImageSlot(ARot, format, AStep)) throw EKWVideoDecoderPictureHeldBack(kHeldBack);
            IKWMMFContainerPtr& container = Caches().FMMFs[FormatIndex(format)][AStep];
            if (FData.FFlags.Contains(vffUseMMF) && !container) {
                // Computed in 64 bits, because the container takes a 32-bit size: a group that
                // would exceed it gets no container and its pictures stay in ordinary memory.
                const int64_t size = int64_t(image->Width()) * image->Height() * FData.FGOPSize * 2;
                if (size > 0 && size <= 0xFFFFFFFFLL)
                    container = IKWMMFContainerPtr(Create<TKWMMFContainer>(static_cast<uint32_t>(size)));
            }
            return;
        }
        IKWVideoFramePtr reference = FData.FReferenceFrame;
        TKWVideoFrame* ref = Own(reference);
        if (!ref) RaiseUnableToDecode();
        // Held until the block is decoded, so no other thread can feed or take the reference's
        // decoder in between.
        std::lock_guard<std::recursive_mutex> refGuard(*ref->FLock);
        FPerfData.KeyFrame = false;
        if (!ref->DecoderSlot(format, AStep)) {
            // The marks are passed down before the reference is decoded, so frames decoded merely
            // to reach this one park their pictures as well if this frame uses the shared
            // container.
            ref->FData.FFlags = ref->FData.FFlags + TKWVideoFrameFlags{vffPreDecompress} + FData.FFlags;
            TKWDecompressData chain = ARequest;
            chain.ScaleDown = AScale;
            chain.ForceDecompress = !FData.FFlags.Contains(vffReversePlayback);
            // Down the chain to the key frame.
            try {
                ref->RawImageByRequest(chain, nullptr);
            } catch (const EKWVideoFramePictureHeldBack&) {
                // The reference's block is in the decoder, its picture to come.
            }
        }
        // A recorded reference that has its picture but no decoder any more (the stream was
        // drained, or its decoder let go): the decoder's state is built again from the key frame.
        if (FData.FPicturesByOrder && !ref->DecoderSlot(format, AStep) && ref->IsInterFrameCodec()) {
            TKWDecompressData chain = ARequest;
            chain.ScaleDown = AScale;
            ref->ReplayChainLocked(chain, ARot, AScale, AStep, false);
        }
        // In this format a block is a difference to a picture, so a new decoder has to be given
        // the reference's picture as its base.
        if (GetVideoFormat() == vfSTDMJPEGDIFF && !ref->DecoderSlot(format, AStep)) {
            TKWDecompressData base(AScale, format, false, false, true, ARequest.TargetDirectXAdapter);
            IKWImagePtr baseImage = ref->RawImageByRequest(base, nullptr);
            IKWVideoDecoderPtr decoder;
            CreateVideoDecoder(ref->GetFrameLocked(), format, AScale, decoder);
            if (auto zkc = decoder.Query<IKWZKCVideoDecoder>()) zkc->SetBaseImage(baseImage);
            ref->DecoderSlot(format, AStep) = decoder;
        }
        if (FData.FIsReferenceFrame) {
            // The decoder state moves along one temporal layer.
            DecoderSlot(format, AStep) = ref->DecoderSlot(format, AStep);
            const bool sameLayer = ref->FData.FTemporalID == FData.FTemporalID;
            // Within a layer the decoder moves on and the reference gives it up. Across layers
            // both slots keep it, so that other frames of the lower layer still find it there.
            if (sameLayer) ref->DecoderSlot(format, AStep) = nullptr;
            const IKWImagePtr image = DecodeWithStoredDecoder(*this, data, ARequest, ARot, AScale, AStep);
            // A recorded stream that reorders its pictures (B-frames) may still have earlier ones
            // to show: they stay.
            const auto reorders = [&] {
                const auto reordering = DecoderSlot(format, AStep).Query<IKWReorderingVideoDecoder>();
                return reordering && reordering->Reorders();
            };
            if (ARequest.ReleaseReferenceImage && sameLayer && !(FData.FPicturesByOrder && reorders()))
                ref->ReleaseImage(AScale, format, true, true);
            // Follows the release of the reference's pictures, so a picture placed now is not
            // thrown out again.
            PlaceByOrderLocked(image, FPerfData.PictureOrder, ARot, format, AStep);
            if (FData.FLiveRun && reorders()) ReleaseShownLocked(FPerfData.PictureOrder, format, AScale, AStep);
            // A live run that ends on a reference frame (a stopped stream): its last pictures come out.
            if (FData.FLiveRun && FData.FEndsRun &&
                DrainAndPlaceLocked(DecoderSlot(format, AStep), ARot, format, AStep))
                DecoderSlot(format, AStep) = nullptr;
        } else {
            // No later frame builds on this one, so the decoder stays with the reference, where
            // the next frame looks for it.
            const IKWImagePtr image = DecodeWithStoredDecoder(*ref, data, ARequest, ARot, AScale, AStep);
            PlaceByOrderLocked(image, FPerfData.PictureOrder, ARot, format, AStep);
            if (FData.FLiveRun)
                if (const auto reordering = ref->DecoderSlot(format, AStep).Query<IKWReorderingVideoDecoder>();
                    reordering && reordering->Reorders())
                    ReleaseShownLocked(FPerfData.PictureOrder, format, AScale, AStep);
            // The last block of a run (a group, a stopped live stream): what the decoder holds back
            // comes out now.
            if (FData.FPicturesByOrder && EndsRunLocked() &&
                DrainAndPlaceLocked(ref->DecoderSlot(format, AStep), ARot, format, AStep))
                ref->DecoderSlot(format, AStep) = nullptr;
        }
        if (!ImageSlot(ARot, format, AStep)) throw EKWVideoDecoderPictureHeldBack(kHeldBack);
    } catch (const EKWVideoDecoderPictureHeldBack&) {
        // Remembered, so that another request does not feed the same block a second time;
        // RawImageByRequest tests the mark before it decodes.
        Caches().FHeldBack[FormatIndex(format)][AStep] = true;
        RaiseHeldBack();
    } catch (const std::exception& e) {
        LogDecodeFailure(e);
        if (!refused) FData.FCorrupt = true;
        throw;
    }
}

// Moves a decoded picture into the container kept by the group's key frame. On success both the
// slot and AImage refer to the parked picture; without a container nothing changes.
void TKWVideoFrame::ParkInKeyFrameContainer(TKWVideoFrame& AKeyFrame, TKWRotationType ARot, TKWPixelFormat AFormat,
                                            int32_t AStep, IKWImagePtr& AImage) {
    IKWMMFContainerPtr container;
    {
        std::lock_guard<std::recursive_mutex> guard(*AKeyFrame.FLock);
        // The pointer is copied under the key frame's lock, which then need not be held while the
        // picture is written.
        if (AKeyFrame.FData.FCaches) container = AKeyFrame.FData.FCaches->FMMFs[FormatIndex(AFormat)][AStep];
    }
    if (!container) return;
    try {
        IKWImagePtr parked(Create<TKWMMFImage>(AImage, container));
        ImageSlot(ARot, AFormat, AStep) = parked;
        AImage = parked;
    } catch (const std::exception& e) {
        // The picture stays in memory.
        DebugPrintException(e);
    }
}

// Limits the request to what the frame can deliver before the step is chosen: asking for 8 where 2
// is the largest factor gives step 1.
int32_t TKWVideoFrame::StepOf(const TKWDecompressData& ARequest) {
    return ScaleDownToStep(std::max(1, std::min(ARequest.ScaleDown, GetMaxScaleDown())));
}

bool TKWVideoFrame::HasPictureFor(const TKWDecompressData& ARequest) {
    std::lock_guard<std::recursive_mutex> guard(*FLock);
    return ImageSlot(EffectiveRotation(ARequest.EnableRotation), ARequest.PixelFormat, StepOf(ARequest)) != nullptr;
}

// Serves the requests from outside. Besides decoding it waits out the reordering: first the frames
// linked behind this one are decoded, and if that does not bring the picture, the group is
// replayed and drained.
IKWImagePtr TKWVideoFrame::GetImageByRequest(const TKWDecompressData& ARequest, SwsContext** AScaler) {
    if (!ValidFormat(ARequest.PixelFormat)) RaiseUnableToDecode();
    const TMasksPtr masks = Masks();
    IKWVideoFramePtr next;
    {
        std::lock_guard<std::recursive_mutex> guard(*FLock);
        try {
            return Viewable(RawImageByRequest(ARequest, AScaler), EffectiveRotation(ARequest.EnableRotation), *masks);
        } catch (const EKWVideoFramePictureHeldBack&) {
            // Without placing by image time, later frames could not deliver this picture, so the
            // exception goes to the caller.
            if (!FData.FPicturesByOrder) throw;
            next = FData.FDecodedNext;
        }
    }
    // A recorded frame whose picture the stream's reordering holds back: the frames decoded on it
    // are decoded ahead, each picture going to its own frame, until this one's comes. They are
    // newer, so this frame's lock is not held meanwhile.
    TKWDecompressData ahead = ARequest;
    // The pictures of the later frames are a by-product: they are not converted, and the reference
    // pictures must not be released, as the one wanted here may be among them.
    ahead.OutputFrameFormat = TKWPixelFormat::pfNone;
    ahead.ForceDecompress = true;
    ahead.ReleaseReferenceImage = false;
    constexpr int32_t kMostHeldBack = 16;  // the deepest reordering H.264 and HEVC allow
    for (int32_t i = 0; next && i < kMostHeldBack && !HasPictureFor(ARequest); ++i) {
        TKWVideoFrame* later = Own(next);
        if (!later) break;
        // A held-back result here is expected and the walk goes on; any other failure ends it, and
        // the replay below gets its turn.
        try {
            later->RawImageByRequest(ahead, nullptr);
        } catch (const EKWVideoFramePictureHeldBack&) {
        } catch (const std::exception&) {
            break;
        }
        next = later->GetDecodedNext();
    }
    std::lock_guard<std::recursive_mutex> guard(*FLock);
    // Tested again under the lock, since another thread may have brought the picture meanwhile.
    if (!HasPictureFor(ARequest) && IsInterFrameCodec()) {
        // The frames after it are not here (yet): the group up to this frame is decoded once more
        // and drained.
        const int32_t step = StepOf(ARequest);
        try {
            ReplayChainLocked(ARequest, EffectiveRotation(ARequest.EnableRotation), 1 << step, step, true);
        } catch (const std::exception& e) {
            LogDecodeFailure(e);
            RaiseUnableToDecode();
        }
    }
    // Normally finds the picture in its slot now. If it is still missing, the exception of this
    // call tells the caller.
    return Viewable(RawImageByRequest(ARequest, AScaler), EffectiveRotation(ARequest.EnableRotation), *masks);
}

// Gives the unmasked picture, trying the cheapest source first: the slot, a larger picture if the
// request allows it, the same picture at another rotation, and decoding last. Calls for masked
// pictures go through GetImageByRequest.
IKWImagePtr TKWVideoFrame::RawImageByRequest(const TKWDecompressData& ARequest, SwsContext** AScaler) {
    const TKWPixelFormat format = ARequest.PixelFormat;
    if (!ValidFormat(format)) RaiseUnableToDecode();
    std::lock_guard<std::recursive_mutex> guard(*FLock);
    const TKWRotationType rot = EffectiveRotation(ARequest.EnableRotation);
    // Decoders scale by powers of two only: a step's own factor, whatever factor of the step was asked.
    const int32_t step = StepOf(ARequest);
    const int32_t scale = 1 << step;
    // A reference to the slot, so that a picture rebuilt from the container below replaces the
    // parked one in it.
    if (IKWImagePtr& hit = ImageSlot(rot, format, step)) {
        // A parked picture comes back into memory while it is in use.
        if (IKWMMFImagePtr parked = hit.Query<IKWMMFImage>())
            if (IKWImagePtr rebuilt = parked->GetKWImage()) hit = rebuilt;
        return hit;
    }
    if (!ARequest.ForceDecompress)
        for (int32_t s = step - 1; s >= 0; --s)
            if (IKWImagePtr larger = ImageSlot(rot, format, s)) return larger;
    if (DecoderSlot(format, step)) {
        // Decoded before at another rotation: turn that picture instead of decoding again.
        for (int r = 0; r < kRotations; ++r) {
            const auto from = static_cast<TKWRotationType>(r);
            IKWImagePtr source = ImageSlot(from, format, step);
            if (!source) continue;
            // A rotation that fails gives null, and the loop tries the next stored one before the
            // block is decoded.
            if (IKWImagePtr turned = TKWAVFilterGraph::RotateImageTo(source, from, rot)) {
                ImageSlot(rot, format, step) = turned;
                return turned;
            }
        }
    }
    // The block is already in the decoder; feeding it again would disturb the decoder's state.
    if (FData.FCaches && FData.FCaches->FHeldBack[FormatIndex(format)][step]) RaiseHeldBack();
    DecodeLocked(ARequest, rot, scale, step);
    IKWImagePtr image = ImageSlot(rot, format, step);
    if (!image) RaiseUnableToDecode();
    // Both marks are needed: the container is in use, and the picture was decoded ahead rather
    // than for immediate display.
    if (FData.FFlags.ContainsAll({vffUseMMF, vffPreDecompress}))
        if (TKWVideoFrame* key = Own(FData.FKeyFrame)) ParkInKeyFrameContainer(*key, rot, format, step, image);
    if (ARequest.OutputFrameFormat != TKWPixelFormat::pfNone) {
        // A hardware picture has to be brought into main memory in the wanted format; if that
        // gives nothing, the hardware picture is returned. The converted one is not stored in the
        // slot.
        if (image->IsHWImage()) {
            if (IKWImagePtr software = image->BuildSWImage(ARequest, AScaler)) image = software;
        } else if (image->PixelFormat() != ARequest.OutputFrameFormat) {
            image->SetPixelFormat(ARequest.OutputFrameFormat);
        }
    }
    return image;
}

// Gives the frame as a block anyone may see: the original data at full size without masks,
// otherwise a picture decoded, masked and encoded as MJPEG. The encoded block is kept per scale
// step.
IKWMemPtr TKWVideoFrame::GetRecompressedFrame(int32_t AScaleDown) {
    int32_t maxScale;
    {
        std::lock_guard<std::recursive_mutex> guard(*FLock);
        // Zero marks the limit as not worked out yet, as the result is at least 1.
        if (FData.FMaxRecompressScaleDown == 0) {
            int32_t m = 1;
            int32_t w = GetOriginalWidth() / 16, h = GetOriginalHeight() / 16;
            // Halves as long as both sides, counted in units of 16 pixels, stay even. 1920 x 1088
            // gives 120 x 68, then 60 x 34, then 30 x 17, so the limit is 4 if the frame can be
            // scaled that far. 1920 x 1080 gives 120 x 67 and stays at 1.
            while (m < GetMaxScaleDown() && w % 2 == 0 && h % 2 == 0) {
                m *= 2;
                w /= 2;
                h /= 2;
            }
            FData.FMaxRecompressScaleDown = m;
        }
        maxScale = FData.FMaxRecompressScaleDown;
    }
    const int32_t scale = std::max(1, std::min(AScaleDown, maxScale));
    // Read before the frame's lock is taken (the masks' source reaches the camera lists).
    const bool masked = HasPrivacyMasks();
    // With masks even the full size has to be encoded anew, because the original data shows what
    // they cover.
    if (scale == 1 && !masked) return GetFrame();
    const int32_t index = ScaleDownToStep(scale);
    {
        std::lock_guard<std::recursive_mutex> guard(*FLock);
        // Spares decoding and encoding when the same step was asked for before.
        if (IKWMemPtr done = FData.FRecompressedFrames[index]) return done;
    }
    // Not under this frame's lock: a picture held back is decoded ahead through later frames,
    // whose locks come before this one's.
    IKWImagePtr image = GetImageScaleDown(scale, TKWPixelFormat::pfYUYV, false, true, true);
    IKWMemPtr encoded;
    EncodeImageToMJPEG(image, 85, encoded);
    std::lock_guard<std::recursive_mutex> guard(*FLock);
    // One made meanwhile by another caller stays: every caller gets the same block.
    IKWMemPtr& done = FData.FRecompressedFrames[index];
    if (!done) done = encoded;
    return done;
}

}  // namespace kw
