/*
 * Implements views on shared memory blocks. A view's block comes from a new allocation, from
 * caller memory or from another view, and offsets and sizes are checked before any member changes,
 * so a refused call leaves the view as it was. The tree functions read and write through the same
 * block.
 */
#include "main/lib/base/kwmem.h"

#include <cstdint>

#include "main/lib/base/exception.h"

namespace kwlib {

namespace {

constexpr const char* kSourceFile = "main/lib/base/kwmem";

std::shared_ptr<WinBlock> NewOwnedBlock(int size, const char* function) {
    if (size < 0) KWLIB_RAISE(CException, kSourceFile, function, "Invalid memory block size");
    // new char[0] still yields a distinct non-null pointer.
    std::unique_ptr<char[]> data(new char[static_cast<std::size_t>(size)]);
    // The unique_ptr frees the bytes if make_shared throws; release follows once the block owns
    // them, so they are deleted exactly once.
    auto block = std::make_shared<WinBlock>(data.get(), size, true);
    data.release();
    return block;
}

bool WithinBlock(int offset, int size, int blockSize) {
    // Widened to 64 bits because offset + size near INT_MAX would overflow an int.
    return offset >= 0 && size >= 0 && static_cast<int64_t>(offset) + size <= blockSize;
}

}  // namespace

CKWMem::CKWMem(int size) : m_block(NewOwnedBlock(size, "CKWMem")), m_offset(0), m_size(size) {}

void CKWMem::Attach(void* pointer, int offset, int size) {
    // A null pointer passes only with size 0.
    if (!WithinBlock(offset, size, size) || (!pointer && size > 0))
        KWLIB_RAISE(CException, kSourceFile, "Attach", "Memory view outside its block");
    m_block = std::make_shared<WinBlock>(static_cast<char*>(pointer), size, false);
    m_offset = offset;
    m_size = size;
}

void CKWMem::Map(const CKWMem& source, int offset, int size) {
    if (!WithinBlock(offset, size, source.m_block->size))
        KWLIB_RAISE(CException, kSourceFile, "Map", "Memory view outside its block");
    m_block = source.m_block;
    m_offset = offset;
    m_size = size;
}

char* CKWMem::GetPtr(int extra) const {
    // extra equal to the size is allowed and gives the end pointer, which must not be
    // dereferenced.
    if (extra < 0 || extra > m_size) KWLIB_RAISE(CException, kSourceFile, "GetPtr", "Memory view outside its block");
    return m_block->data + m_offset + extra;
}

void CKWMem::SetSize(int size) {
    m_block = NewOwnedBlock(size, "SetSize");
    m_offset = 0;
    m_size = size;
}

bool CKWMem::ReadCData(CData& target) const {
    // A weak function that is not linked has a null address, so calling it untested would crash.
    if (!CDataSerialRead) KWLIB_RAISE(CException, kSourceFile, "ReadCData", "Data tree serial form not available");
    return CDataSerialRead(target, m_block->data, static_cast<unsigned>(m_block->size), 0);
}

void CKWMem::WriteCData(const CData& source) {
    if (!CDataSerialSize || !CDataSerialWrite)
        KWLIB_RAISE(CException, kSourceFile, "WriteCData", "Data tree serial form not available");
    SetSize(CDataSerialSize(source));
    CDataSerialWrite(source, GetPtr(0));
}

}  // namespace kwlib
