#pragma once
// An append-only store of byte blocks in an anonymous shared memory section, so that decoded
// pictures of a whole group of pictures can be parked outside the heap and mapped in only while
// they are written or read. Blocks are never freed one by one; the section goes with the container.
//
// Every operation reports failure by returning false and never raises. Reserving space
// (MapWrite, AddContent) may run on several threads at once; blocks already written are read
// without a lock.

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "common/KWClasses.h"

namespace kw {

class IKWMMFContainer : public virtual IInterface {
public:
    KW_IID("{4B4BAEE9-297F-4043-AF63-4F350AADD4BB}");
    virtual int64_t GetSize() = 0;
    virtual int64_t GetAvailableBytes() = 0;
    virtual int64_t GetWriteOffset() = 0;
    virtual void SetWriteOffset(int64_t AValue) = 0;
    // A read-only view of ACount bytes at APosition; AData points at the block.
    virtual bool MapRead(uint32_t APosition, uint32_t ACount, const void*& AData) = 0;
    // Reserves ACount bytes at the write offset and maps them writable.
    virtual bool MapWrite(uint32_t ACount, uint32_t& APosition, void*& AData) = 0;
    // Ends a view of MapRead or MapWrite (nil is ignored); always true.
    virtual bool UnMap(const void* AData) = 0;
    virtual bool AddContent(const void* AData, uint32_t ACount, uint32_t& APosition) = 0;
    virtual bool GetContent(uint32_t APosition, uint32_t ACount, void* AData) = 0;
};
using IKWMMFContainerPtr = IPtr<IKWMMFContainer>;

class TKWMMFContainer : public TKWInterfacedObject, public IKWMMFContainer {
    KW_INTERFACES(TKWInterfacedObject, IKWMMFContainer)
public:
    // A section of ASize bytes; when it cannot be made (size 0, no memory) that is logged once and
    // every map operation returns false.
    explicit TKWMMFContainer(uint32_t ASize);

    int64_t GetSize() override { return FSize; }
    int64_t GetAvailableBytes() override;
    int64_t GetWriteOffset() override;
    void SetWriteOffset(int64_t AValue) override;
    bool MapRead(uint32_t APosition, uint32_t ACount, const void*& AData) override;
    bool MapWrite(uint32_t ACount, uint32_t& APosition, void*& AData) override;
    bool UnMap(const void* AData) override;
    bool AddContent(const void* AData, uint32_t ACount, uint32_t& APosition) override;
    bool GetContent(uint32_t APosition, uint32_t ACount, void* AData) override;

    // The system's granularity of view offsets.
    static int64_t AllocationGranularity();

protected:
    ~TKWMMFContainer() override;

private:
    // A view over [APosition, APosition + ACount) starting at the granularity boundary below it.
    void* MapView(int64_t APosition, uint32_t ACount, bool AWritable, const char* AWhat);

    int64_t FSize;
    std::mutex FLock;
    int FHandle = -1;
    int64_t FWriteOffset = 0;
    // Open views: block address -> (view start, view length).
    std::mutex FViewsLock;
    std::map<const void*, std::pair<void*, size_t>> FViews;
};

}  // namespace kw
