#pragma once
// The keyed collections the managers publish (devices, video sources, audio sources, detectors)
// and the events collection of the playback manager. A collection is filled by its manager right
// after creation and read-only afterwards, so readers on any thread need no lock.

#include <cstdint>
#include <utility>
#include <vector>

#include "sdk/nonvisual/SDKBase.h"

namespace kw::sdk {

// IDs to the position of the first item of each, in one array of slots (open addressing): a
// lookup reads a slot or two of a block a few hundred kilobytes long, where a hashed map reads a
// bucket and a node of its own, each somewhere in a large site's model. Managers look up one item
// for each of tens of thousands as they publish a site.
class TIDIndex {
public:
    // Room for ACount IDs without growing.
    void Reserve(size_t ACount) {
        if (2 * ACount > FSlots.size()) Rehash(ACount);
    }
    // False, with nothing changed, when the ID is there already (the first keeps its position).
    bool Insert(const GUID& AID, size_t APosition) { return Emplace(AID, APosition).second; }
    // The ID's position, APosition when it was not there yet (and true).
    std::pair<size_t, bool> Emplace(const GUID& AID, size_t APosition) {
        Reserve(FCount + 1);
        Slot& slot = FSlots[SlotOf(AID)];
        if (slot.Position != 0) return {static_cast<size_t>(slot.Position - 1), false};
        slot = {AID, static_cast<uint64_t>(APosition) + 1};
        ++FCount;
        return {APosition, true};
    }
    static constexpr size_t cNone = SIZE_MAX;
    // The position of the ID's first item, or cNone.
    size_t Find(const GUID& AID) const {
        if (FSlots.empty()) return cNone;
        const Slot& slot = FSlots[SlotOf(AID)];
        return slot.Position != 0 ? static_cast<size_t>(slot.Position - 1) : cNone;
    }

private:
    struct Slot {
        GUID ID{};
        uint64_t Position = 0;  // the item's position + 1; 0 for an empty slot
    };

    // The ID's slot, or the empty one where it would go. The table is never more than half full.
    size_t SlotOf(const GUID& AID) const {
        const uint64_t h = std::hash<GUID>{}(AID);
        const size_t mask = FSlots.size() - 1;
        for (size_t i = static_cast<size_t>(((h ^ h >> 32) * 0x9E3779B97F4A7C15ull) >> FShift);; i = (i + 1) & mask)
            if (FSlots[i].Position == 0 || FSlots[i].ID == AID) return i;
    }
    void Rehash(size_t ACount) {
        size_t size = 16;
        int bits = 4;
        while (size < 2 * ACount) size *= 2, ++bits;
        std::vector<Slot> old(size);
        old.swap(FSlots);
        FShift = 64 - bits;
        for (const Slot& slot : old)
            if (slot.Position != 0) FSlots[SlotOf(slot.ID)] = slot;
    }

    std::vector<Slot> FSlots;
    size_t FCount = 0;
    int FShift = 64;
};

// ItemEx: the extension interface of the items held; Item: the published one; GetID: the
// published getter of an item's ID (nullptr for a collection without by-ID lookup).
template <class ItemEx, class Item, HRESULT (Item::*GetID)(GUID*)>
class TSDKCollection : public TDisconnectable {
public:
    explicit TSDKCollection(const char* ATreeName) : FTreeName(ATreeName) {}

    size_t ItemCount() const { return FItems.size(); }
    // Calls AVisit with each item, in order.
    template <class Visit>
    void ForEachItem(Visit&& AVisit) const {
        for (const ComPtr<ItemEx>& item : FItems) AVisit(item.Get());
    }
    // Room for ACount items, so that filling a collection of a large site's thousands of items
    // neither moves its list nor rebuilds its index as it grows.
    void Reserve(size_t ACount) {
        FItems.reserve(ACount);
        if constexpr (GetID != nullptr)
            if (ACount > cScanned) FIndex.Reserve(ACount);
    }

    // Inherited, then every item that can be disconnected is, in order.
    void Disconnect() override {
        TDisconnectable::Disconnect();
        for (const ComPtr<ItemEx>& item : FItems)
            if (ComPtr<IDisconnectable> d = item.template As<IDisconnectable>()) d->Disconnect();
    }

    // Inherited, then a tree named after the collection with each item's tree under its ID.
    IKWDataPtr GetDebugData() override {
        IKWDataPtr data = TDisconnectable::GetDebugData();
        IKWDataPtr items = data->WriteKWData(FTreeName);
        for (size_t i = 0; i < FItems.size(); ++i) {
            ComPtr<IDebugObject> debug = FItems[i].template As<IDebugObject>();
            if (!debug) continue;
            if constexpr (GetID != nullptr) {
                GUID id{};
                (static_cast<Item*>(FItems[i].Get())->*GetID)(&id);
                items->WriteKWData(id, debug->GetDebugData());
            } else {
                items->WriteKWData(IntToStr(static_cast<int64_t>(i)), debug->GetDebugData());
            }
        }
        return data;
    }

protected:
    // Past a few items an item's ID is read once here: a lookup by ID asks the index, not every
    // item (a manager looks up one item for each of tens of thousands on a large site). A few
    // items, as each device's own groups hold, are asked in turn: an index's table would be most
    // of such a collection's memory, for every device of the site.
    void AddItem(ItemEx* AItem) {
        if (!AItem) throw EOleSysError("Invalid pointer operation", E_POINTER);
        FItems.emplace_back(AItem);
        if constexpr (GetID != nullptr) {
            if (FItems.size() == cScanned + 1)
                for (size_t i = 0; i < cScanned; ++i) Index(i);
            if (FItems.size() > cScanned) Index(FItems.size() - 1);
        }
    }

    HRESULT CountOf(LONG* Value) {
        return ComGet(Value, [&] { return static_cast<LONG>(FItems.size()); });
    }

    HRESULT ItemAt(LONG Index, Item** Value) {
        return ComGet(Value, [&] {
            CheckListIndex(Index, FItems.size());
            return ComPtr<Item>(FItems[static_cast<size_t>(Index)].Get());
        });
    }

    // The first item whose ID equals *AID (all 16 bytes); null and S_OK when none does. The item
    // found is asked for its ID once more: one that can no longer give it ends the lookup with
    // its failure, and one whose ID changed sends the lookup through every item.
    HRESULT ItemByID(const GUID* AID, Item** Value) {
        if (!Value) return ComFailure(E_POINTER, "Invalid pointer operation");
        *Value = nullptr;
        if (!AID) return ComFailure(E_POINTER, "Invalid pointer operation");
        auto found = [&](size_t AIndex) {
            *Value = FItems[AIndex].Get();
            (*Value)->AddRef();
            return S_OK;
        };
        if (FItems.size() <= cScanned) return ScanByID(*AID, Value);
        auto idOf = [&](size_t AIndex, GUID& AItemID) { return (static_cast<Item*>(FItems[AIndex].Get())->*GetID)(&AItemID); };
        GUID id{};
        if (const size_t position = FIndex.Find(*AID); position != TIDIndex::cNone) {
            const HRESULT hr = idOf(position, id);
            if (Failed(hr)) return hr;  // the item published its error information
            if (id != *AID) return ScanByID(*AID, Value);
            // An item added before it that could not give its ID then may be the first now.
            for (size_t index : FUnindexed) {
                if (index > position) break;
                if (Succeeded(idOf(index, id)) && id == *AID) return found(index);
            }
            return found(position);
        }
        for (size_t index : FUnindexed) {
            const HRESULT hr = idOf(index, id);
            if (Failed(hr)) return hr;
            if (id == *AID) return found(index);
        }
        return S_OK;
    }

private:
    static constexpr size_t cScanned = 8;  // collections of at most this many items keep no index

    void Index(size_t AIndex) {
        GUID id{};
        if (Succeeded((static_cast<Item*>(FItems[AIndex].Get())->*GetID)(&id)))
            FIndex.Insert(id, AIndex);  // the first keeps it
        else
            FUnindexed.push_back(AIndex);
    }

    // Every item in order, as before the index.
    HRESULT ScanByID(const GUID& AID, Item** Value) {
        for (const ComPtr<ItemEx>& item : FItems) {
            GUID id{};
            const HRESULT hr = (static_cast<Item*>(item.Get())->*GetID)(&id);
            if (Failed(hr)) return hr;
            if (id == AID) {
                *Value = item.Get();
                (*Value)->AddRef();
                return S_OK;
            }
        }
        return S_OK;
    }

    const char* FTreeName;
    std::vector<ComPtr<ItemEx>> FItems;
    TIDIndex FIndex;                          // an item's ID to the first item of that ID
    std::vector<size_t> FUnindexed;           // items that could not give their ID when added, in order
};

class TDevices final : public TSDKCollection<IDeviceEx, IDevice, &IDevice::get_DeviceID>, public IDevicesEx {
    KW_DUAL_OBJECT(TDisconnectable, IDevicesEx, IDevices)
    TDevices() : TSDKCollection("Devices") {}

    HRESULT get_Count(LONG* Value) override { return CountOf(Value); }
    HRESULT get_Device(LONG Index, IDevice** Value) override { return ItemAt(Index, Value); }
    HRESULT get_DeviceByID(const GUID* DeviceID, IDevice** Result) override { return ItemByID(DeviceID, Result); }
    void Add(IDeviceEx* ADevice) override { AddItem(ADevice); }
};

class TVideoSources final : public TSDKCollection<IVideoSourceEx, IVideoSource, &IVideoSource::get_VideoSourceID>,
                            public IVideoSourcesEx {
    KW_DUAL_OBJECT(TDisconnectable, IVideoSourcesEx, IVideoSources)
    TVideoSources() : TSDKCollection("VideoSources") {}

    HRESULT get_Count(LONG* Value) override { return CountOf(Value); }
    HRESULT get_VideoSource(LONG Index, IVideoSource** Value) override { return ItemAt(Index, Value); }
    HRESULT get_VideoSourceByID(const GUID* VideoSourceID, IVideoSource** Value) override {
        return ItemByID(VideoSourceID, Value);
    }
    void Add(IVideoSourceEx* AVideoSource) override { AddItem(AVideoSource); }
};

class TAudioSources final : public TSDKCollection<IAudioSourceEx, IAudioSource, &IAudioSource::get_AudioSourceID>,
                            public IAudioSourcesEx {
    KW_DUAL_OBJECT(TDisconnectable, IAudioSourcesEx, IAudioSources)
    TAudioSources() : TSDKCollection("AudioSources") {}

    HRESULT get_Count(LONG* Value) override { return CountOf(Value); }
    HRESULT get_AudioSource(LONG Index, IAudioSource** Value) override { return ItemAt(Index, Value); }
    HRESULT get_AudioSourceByID(const GUID* AudioSourceID, IAudioSource** Value) override {
        return ItemByID(AudioSourceID, Value);
    }
    void Add(IAudioSourceEx* AAudioSource) override { AddItem(AAudioSource); }
};

class TDetectors final : public TSDKCollection<IDetectorEx, IDetector, &IDetector::get_DetectorID>,
                         public IDetectorsEx {
    KW_DUAL_OBJECT(TDisconnectable, IDetectorsEx, IDetectors)
    TDetectors() : TSDKCollection("Detectors") {}

    HRESULT get_Count(LONG* Value) override { return CountOf(Value); }
    HRESULT get_Detector(LONG Index, IDetector** Value) override { return ItemAt(Index, Value); }
    HRESULT get_DetectorByID(const GUID* DetectorID, IDetector** Value) override { return ItemByID(DetectorID, Value); }
    void Add(IDetectorEx* ADetector) override { AddItem(ADetector); }
};

// The playback manager's event list: by index only.
class TEvents final : public TSDKCollection<IEventEx, IEvent, nullptr>, public IEventsEx {
    KW_DUAL_OBJECT(TDisconnectable, IEventsEx, IEvents)
    TEvents() : TSDKCollection("Events") {}

    HRESULT get_Count(LONG* Value) override { return CountOf(Value); }
    HRESULT get_Event(LONG Index, IEvent** Value) override { return ItemAt(Index, Value); }
    void Add(IEventEx* AEvent) override { AddItem(AEvent); }
};

}  // namespace kw::sdk
