/*
 * Keeps byte blocks in one fixed-size memfd section and hands out mmap views of them. AddContent
 * and GetContent are a map, a memcpy and an UnMap; both kinds of map go through MapView, which
 * records the view in FViews so that UnMap can find its real start and length from the block
 * address alone. FLock guards the write offset and FViewsLock the view table. MapWrite takes
 * FViewsLock while it holds FLock, so code holding FViewsLock must not ask for FLock.
 */
#include "clientcommon/media/KWMMFContainer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/KWDebugOutput.h"

namespace kw {

int64_t TKWMMFContainer::AllocationGranularity() {
    // Queried once per process; 4096 stands in when sysconf reports no page size, so the divisions
    // in MapView never meet zero.
    static const int64_t granularity = [] {
        const long page = sysconf(_SC_PAGESIZE);
        return page > 0 ? static_cast<int64_t>(page) : int64_t(4096);
    }();
    return granularity;
}

TKWMMFContainer::TKWMMFContainer(uint32_t ASize) : FSize(ASize) {
    // An anonymous section the kernel may page out, never linked into the file system.
    int fd = ASize > 0 ? memfd_create("KWMMFContainer", MFD_CLOEXEC) : -1;
    // A new memfd has length 0, so it must be stretched to ASize before any page of it can be
    // touched.
    if (fd >= 0 && ftruncate(fd, static_cast<off_t>(ASize)) != 0) {
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        DebugPrint("MMFContainer create failed with size: " + std::to_string(ASize));
        return;
    }
    // Set only once the section has its full size, so FHandle < 0 is the one test for a container
    // without a section.
    FHandle = fd;
}

TKWMMFContainer::~TKWMMFContainer() {
    // A mapping outlives its descriptor, so closing FHandle alone would leave forgotten views
    // mapped. Block pointers still held by callers end here.
    for (auto& [block, view] : FViews) munmap(view.first, view.second);
    if (FHandle >= 0) close(FHandle);
}

int64_t TKWMMFContainer::GetAvailableBytes() {
    std::lock_guard<std::mutex> guard(FLock);
    return FSize - FWriteOffset;
}

int64_t TKWMMFContainer::GetWriteOffset() {
    std::lock_guard<std::mutex> guard(FLock);
    return FWriteOffset;
}

void TKWMMFContainer::SetWriteOffset(int64_t AValue) {
    std::lock_guard<std::mutex> guard(FLock);
    // The value is not checked here; MapView refuses the next write if it does not fit. Moving the
    // offset back makes later writes reuse the bytes of earlier blocks.
    FWriteOffset = AValue;
}

void* TKWMMFContainer::MapView(int64_t APosition, uint32_t ACount, bool AWritable, const char* AWhat) {
    const int64_t granularity = AllocationGranularity();
    // mmap accepts only page-aligned offsets, so the view starts at the boundary below the block.
    // With 4096-byte pages, position 5000 and count 1000 give fileOffset 4096, pageOffset 904 and
    // length 1904, and the caller gets view + 904.
    const int64_t fileOffset = (APosition / granularity) * granularity;
    const int64_t pageOffset = APosition - fileOffset;
    const size_t length = static_cast<size_t>(pageOffset + ACount);
    void* view = MAP_FAILED;
    int error = 0;
    // A block must lie inside the section: the kernel would map pages past its end and fault on
    // their first touch instead of refusing.
    if (APosition >= 0 && ACount > 0 && APosition + int64_t(ACount) <= FSize) {
        view = mmap(nullptr, length, AWritable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, FHandle,
                    static_cast<off_t>(fileOffset));
        if (view == MAP_FAILED) error = errno;
    } else {
        // No system call was made on this path, so the code is chosen here: EINVAL for an empty
        // block, ENOSPC for one outside the section.
        error = ACount == 0 ? EINVAL : ENOSPC;
    }
    if (view == MAP_FAILED) {
        DebugPrint(std::string("TKWMMFContainer.") + AWhat + "() ERROR. Error Code = " + std::to_string(error));
        DebugPrint("WriteOffset     = " + std::to_string(FWriteOffset));
        DebugPrint("ContentSize     = " + std::to_string(ACount));
        DebugPrint("FileOffset      = " + std::to_string(fileOffset));
        DebugPrint("FileLockCount   = " + std::to_string(length));
        DebugPrint("PageOffset      = " + std::to_string(pageOffset));
        DebugPrint("MapSize         = " + std::to_string(FSize));
        return nullptr;
    }
    void* block = static_cast<uint8_t*>(view) + pageOffset;
    std::lock_guard<std::mutex> guard(FViewsLock);
    // Each open view has its own address range, so two reads of the same block get separate
    // entries and are unmapped separately.
    FViews[block] = {view, length};
    return block;
}

bool TKWMMFContainer::MapRead(uint32_t APosition, uint32_t ACount, const void*& AData) {
    AData = nullptr;
    if (FHandle < 0) return false;
    AData = MapView(APosition, ACount, false, "MapRead");
    return AData != nullptr;
}

bool TKWMMFContainer::MapWrite(uint32_t ACount, uint32_t& APosition, void*& AData) {
    AData = nullptr;
    if (FHandle < 0) return false;
    // Held across the mapping so that the offset moves only after success: a refused block leaves
    // no gap, and two threads cannot get the same range.
    std::lock_guard<std::mutex> guard(FLock);
    AData = MapView(FWriteOffset, ACount, true, "MapWrite");
    if (!AData) return false;
    APosition = static_cast<uint32_t>(FWriteOffset);
    FWriteOffset += ACount;
    return true;
}

bool TKWMMFContainer::UnMap(const void* AData) {
    if (!AData) return true;
    std::pair<void*, size_t> view{nullptr, 0};
    {
        std::lock_guard<std::mutex> guard(FViewsLock);
        auto it = FViews.find(AData);
        if (it == FViews.end()) return true;
        view = it->second;
        // The entry goes before munmap: once the range is free, another thread's mmap may get the
        // same address, and erasing later would drop that thread's new entry.
        FViews.erase(it);
    }
    munmap(view.first, view.second);
    return true;
}

bool TKWMMFContainer::AddContent(const void* AData, uint32_t ACount, uint32_t& APosition) {
    void* block = nullptr;
    if (!MapWrite(ACount, APosition, block)) return false;
    // The range is already reserved and FLock released, so several threads can copy at the same
    // time.
    std::memcpy(block, AData, ACount);
    return UnMap(block);
}

bool TKWMMFContainer::GetContent(uint32_t APosition, uint32_t ACount, void* AData) {
    const void* block = nullptr;
    if (!MapRead(APosition, ACount, block)) return false;
    std::memcpy(AData, block, ACount);
    return UnMap(block);
}

}  // namespace kw
