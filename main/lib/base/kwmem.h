// Memory block: the byte container that crosses the exported interface.
//
// A CKWMem is a view (offset, size) on a shared WinBlock; views of one block share its bytes
// (no copy on write), and only SetSize gives a view a block of its own. A block made by Attach
// wraps caller memory and never frees it. The reference count is thread-safe; the bytes are not
// protected.
//
// Every view lies within its block: the constructor, Attach, Map, SetSize and GetPtr check
// offsets and sizes and raise CException for anything outside (the exports turn that into
// their failure value).
//
// The serial form of a CData tree travels in a block (ReadCData / WriteCData); those two use
// CDataSerialRead/Size/Write of the data-tree unit, and raise while that unit is not linked.
#pragma once

#include <cstdint>
#include <memory>

namespace kwlib {

class CData;

// Serial form of a data tree, provided by the data-tree unit.
bool CDataSerialRead(CData& data, const char* bytes, unsigned size, uint16_t skipMask) __attribute__((weak));
int CDataSerialSize(const CData& data) __attribute__((weak));
char* CDataSerialWrite(const CData& data, char* out) __attribute__((weak));

struct WinBlock {
    char* data = nullptr;
    int size = 0;
    bool owned = false;

    WinBlock(char* d, int s, bool o) : data(d), size(s), owned(o) {}
    ~WinBlock() {
        if (owned) delete[] data;
    }
    WinBlock(const WinBlock&) = delete;
    WinBlock& operator=(const WinBlock&) = delete;
};

class CKWMem {
public:
    // A new owned block of `size` bytes (contents undefined); 0 gives a valid empty block with
    // a non-null pointer. A negative size raises.
    explicit CKWMem(int size = 0);
    CKWMem(const CKWMem& other) = default;  // shares the block, same offset and size
    CKWMem& operator=(const CKWMem& other) = default;

    // Wraps caller memory of `size` bytes as a block that is not owned; the view starts at
    // `offset` and is `size` bytes long, so only offset 0 lies within the block.
    void Attach(void* pointer, int offset, int size);
    // Shares the source's block; `offset` counts from the start of the block, not of the
    // source's view.
    void Map(const CKWMem& source, int offset, int size);
    // Block data + view offset + extra; extra may range over 0..GetSize().
    char* GetPtr(int extra = 0) const;
    int GetSize() const { return m_size; }
    int GetOffset() const { return m_offset; }
    // A new owned block of `size` bytes, offset 0; the previous contents are not carried over
    // and other views keep the old block. On failure the view keeps its block.
    void SetSize(int size);

    // Reads the serial form from the whole block, whatever the view; false when malformed.
    bool ReadCData(CData& target) const;
    // Writes the serial form of `source` into a new block of exactly its size.
    void WriteCData(const CData& source);

    // How many views share this view's block (for tests and diagnostics).
    long UseCount() const { return m_block.use_count(); }

private:
    std::shared_ptr<WinBlock> m_block;
    int m_offset = 0;
    int m_size = 0;
};

}  // namespace kwlib
