// The 2.x memory block: a view (offset, size) on a reference-counted byte buffer, so blocks are
// copied and cut into pieces without copying bytes. Views never reach outside their buffer, and
// negative offsets and sizes are refused with "Invalid range".
#pragma once

#include "legacy/lib2x/base/RefCounter.h"

namespace ynq {

class CSharedMem : public CRefCounter {
public:
  // n bytes from the C heap; when the heap refuses, the size is 0 and data null.
  explicit CSharedMem(int n);
  // A caller's n bytes, never freed here.
  CSharedMem(unsigned char* foreign, int n) : size(n), data(foreign), owned(false) {}
  ~CSharedMem() override;
  CSharedMem(const CSharedMem&) = delete;
  CSharedMem& operator=(const CSharedMem&) = delete;

  int size = 0;
  unsigned char* data = nullptr;
  bool owned = true;
};

class CKWMem {
public:
  // An empty block: no buffer, offset 0, size 0.
  CKWMem();
  // A new owned buffer of n bytes, all in view. A negative n raises "Invalid range", a buffer the
  // heap cannot give "Using null-pointer": a block never claims bytes it does not have.
  explicit CKWMem(int n);
  // A block over a caller's n bytes, which it neither owns nor frees: they must outlive every view
  // of it. A negative n raises "Invalid range"; null or 0 bytes give an empty block.
  static CKWMem Over(const void* bytes, int n);
  // A view on the same buffer, offset and size.
  CKWMem(const CKWMem& other);
  CKWMem& operator=(const CKWMem& other);
  virtual ~CKWMem();

  // This block shows size bytes of the source's buffer from the source's offset plus offset; the
  // end must lie within the buffer (not only the source's view). A source without a buffer
  // empties this block.
  void Map(const CKWMem& source, int offset, int size);
  // Drops the buffer: empty, replaced flag off.
  void Reset();

  unsigned char* GetPtr() const { return m_buffer ? m_data + m_offset : nullptr; }
  int GetSize() const { return m_buffer ? m_size : 0; }
  int GetOffset() const { return m_offset; }
  bool IsReplaced() const { return m_replaced; }
  bool HasBuffer() const { return static_cast<bool>(m_buffer); }
  // The buffer's reference count; 1 for an empty block.
  int GetRefCount() const { return m_buffer ? static_cast<int>(m_buffer->GetRefCount()) : 1; }
  bool IsShared() const { return m_buffer && m_buffer->GetRefCount() > 1; }

  // Grows or shrinks the view. Without room in the buffer the view moves to a new buffer of n
  // bytes holding the old view's bytes at its start, and the replaced flag is set; other views on
  // the old buffer keep the old bytes.
  void SetSize(int n);

  // n bytes out of or into the view's start; n past the view raises "Invalid range".
  void CopyTo(void* out, int n) const;
  void CopyFrom(const void* in, int n);
  // This view's bytes into the other block's view, which must be as large.
  void CopyTo(CKWMem& other) const;
  // A new buffer holding a copy of this view's bytes.
  CKWMem Clone() const;

  // A block file: a 16-byte header whose bytes 4..7 are the file's total length T (header
  // included), then T - 16 bytes of content. A file that cannot be read, is shorter than T or has
  // a T below 16 raises; the block then holds the content.
  void LoadFromFile(const char* path);
  // The same from a file image in memory; nothing is read past the image's view.
  void LoadFromFileImage(const CKWMem& image);

private:
  TCRefPtr<CSharedMem> m_buffer;
  int m_offset = 0;
  int m_size = 0;
  unsigned char* m_data = nullptr;
  bool m_replaced = false;
};

} // namespace ynq
