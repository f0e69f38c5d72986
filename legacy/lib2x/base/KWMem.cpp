/*
 * Keeps blocks of bytes as checked windows on shared, reference-counted buffers. Copying and Map
 * only re-point a window, so a write through one view shows in the others on that buffer, while
 * SetSize moves to a fresh buffer when the old one lacks room. Range checks run before a pointer,
 * offset or size changes, so a refused call leaves the block's content as it was. LoadFromFile
 * reads a whole image into a temporary block and hands it to LoadFromFileImage, which sizes the
 * view and copies the content in.
 */
#include "legacy/lib2x/base/KWMem.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "legacy/lib2x/base/Exception.h"

namespace ynq {
namespace {

[[noreturn]] void InvalidRange(int line) { throw CException("Invalid range", "kwmem", line); }

// The low byte comes first on any host: hex 14 00 00 00 gives 20. A set top bit gives a negative
// number, which the callers' test against 16 refuses.
int ReadLe32(const unsigned char* p) {
  return static_cast<int>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                          static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// Reads up to n bytes; the count read (short only at the end of the file or on an error).
long ReadAll(int fd, unsigned char* out, long n) {
  long done = 0;
  while (done < n) {
    const ssize_t got = read(fd, out + done, static_cast<size_t>(n - done));
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      break;
    done += got;
  }
  return done;
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0)
      close(fd);
  }
};

} // namespace

CSharedMem::CSharedMem(int n) {
  // malloc(0) may answer null; a zero-byte buffer still has an address.
  data = n >= 0 ? static_cast<unsigned char*>(std::malloc(n > 0 ? static_cast<size_t>(n) : 1)) : nullptr;
  size = data ? n : 0;
}

CSharedMem::~CSharedMem() {
  if (owned)
    std::free(data);
}

CKWMem::CKWMem() = default;

CKWMem::CKWMem(int n) {
  if (n < 0)
    InvalidRange(__LINE__);
  auto* buffer = new CSharedMem(n);
  if (!buffer->data) {
    // No reference holds the buffer yet, so it is deleted by hand before the throw.
    delete buffer;
    throw CException("Using null-pointer", "kwmem", __LINE__);
  }
  m_buffer = buffer;
  m_data = buffer->data;
  m_size = n;
}

CKWMem CKWMem::Over(const void* bytes, int n) {
  if (n < 0)
    InvalidRange(__LINE__);
  CKWMem block;
  if (!bytes || n == 0)
    return block;
  auto* buffer = new CSharedMem(static_cast<unsigned char*>(const_cast<void*>(bytes)), n);
  block.m_buffer = buffer;
  block.m_data = buffer->data;
  block.m_size = n;
  return block;
}

CKWMem::CKWMem(const CKWMem& other)
    : m_buffer(other.m_buffer), m_offset(other.m_offset), m_size(other.m_size), m_data(other.m_data) {}

CKWMem& CKWMem::operator=(const CKWMem& other) {
  if (this != &other) {
    m_buffer = other.m_buffer;
    m_offset = other.m_offset;
    m_size = other.m_size;
    m_data = other.m_data;
    m_replaced = false;
  }
  return *this;
}

CKWMem::~CKWMem() = default;

void CKWMem::Reset() {
  m_buffer = nullptr;
  m_offset = 0;
  m_size = 0;
  m_data = nullptr;
  m_replaced = false;
}

void CKWMem::Map(const CKWMem& source, int offset, int size) {
  if (!source.m_buffer) {
    Reset();
    return;
  }
  if (offset < 0 || size < 0)
    InvalidRange(__LINE__);
  // The sums are 64-bit because offset and size may each be near INT_MAX. Past the test, start is
  // at most the buffer's size and fits an int again.
  const int64_t start = static_cast<int64_t>(source.m_offset) + offset;
  if (start + size > source.m_buffer->size)
    InvalidRange(__LINE__);
  // Taken before the old reference goes: source may be this block or share its buffer.
  TCRefPtr<CSharedMem> buffer = source.m_buffer;
  m_buffer = buffer;
  m_data = buffer->data;
  m_offset = static_cast<int>(start);
  m_size = size;
}

void CKWMem::SetSize(int n) {
  if (n < 0)
    InvalidRange(__LINE__);
  m_replaced = false;
  // Room runs from the view's offset to the buffer's end: a view at offset 10 of 100 bytes can
  // grow to 90 in place.
  const int64_t room = m_buffer ? static_cast<int64_t>(m_buffer->size) - m_offset : 0;
  if (n <= room) {
    m_size = n;
    return;
  }
  CKWMem moved(n);
  if (GetSize() > 0)
    std::memcpy(moved.m_data, GetPtr(), static_cast<size_t>(GetSize()));
  *this = moved;
  // Set after the assignment, which clears the flag.
  m_replaced = true;
}

void CKWMem::CopyTo(void* out, int n) const {
  if (n < 0 || n > GetSize())
    InvalidRange(__LINE__);
  if (n > 0)
    std::memcpy(out, GetPtr(), static_cast<size_t>(n));
}

void CKWMem::CopyFrom(const void* in, int n) {
  if (n < 0 || n > GetSize())
    InvalidRange(__LINE__);
  // The input may lie in this same buffer and overlap the view, hence memmove.
  if (n > 0)
    std::memmove(GetPtr(), in, static_cast<size_t>(n));
}

void CKWMem::CopyTo(CKWMem& other) const {
  if (other.GetSize() < GetSize())
    InvalidRange(__LINE__);
  if (GetSize() > 0)
    std::memmove(other.GetPtr(), GetPtr(), static_cast<size_t>(GetSize()));
}

CKWMem CKWMem::Clone() const {
  CKWMem copy(GetSize());
  if (GetSize() > 0)
    std::memcpy(copy.GetPtr(), GetPtr(), static_cast<size_t>(GetSize()));
  return copy;
}

void CKWMem::LoadFromFile(const char* path) {
  Fd file{path ? open(path, O_RDONLY | O_CLOEXEC) : -1};
  struct stat info {};
  if (file.fd < 0 || fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode))
    throw CException("Cannot open the block file", "kwmem", __LINE__);
  unsigned char header[16];
  if (ReadAll(file.fd, header, 16) != 16)
    InvalidRange(__LINE__);
  const int total = ReadLe32(header + 4);
  // The length is tested against the file before any buffer is made for it.
  if (total < 16 || total > info.st_size)
    InvalidRange(__LINE__);
  CKWMem image(total);
  std::memcpy(image.GetPtr(), header, 16);
  if (ReadAll(file.fd, image.GetPtr() + 16, total - 16) != total - 16)
    InvalidRange(__LINE__);
  LoadFromFileImage(image);
}

void CKWMem::LoadFromFileImage(const CKWMem& image) {
  if (image.GetSize() < 16)
    InvalidRange(__LINE__);
  const int total = ReadLe32(image.GetPtr() + 4);
  if (total < 16 || total > image.GetSize())
    InvalidRange(__LINE__);
  // Holds the image's bytes while this block may be re-pointed (it can be the image itself).
  const CKWMem source = image;
  // The view is sized first because CopyFrom checks against it. When a 40-byte image loads onto
  // itself, the view shrinks to 24 in place and bytes 16 to 39 slide down to 0.
  SetSize(total - 16);
  CopyFrom(source.GetPtr() + 16, total - 16);
}

} // namespace ynq
