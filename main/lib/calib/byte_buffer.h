// A shared buffer of bytes with a read position, and its file form: the bytes from the read
// position on, as they are.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace kwlib {

class CByteBuffer {
public:
    using Handle = std::shared_ptr<CByteBuffer>;
    // The read position is 32-bit, so no larger buffer can be read back from a file.
    static constexpr std::size_t kMaxFileSize = INT32_MAX;

    std::vector<uint8_t>& Bytes() noexcept { return m_bytes; }
    const std::vector<uint8_t>& Bytes() const noexcept { return m_bytes; }
    int32_t ReadPosition() const noexcept { return m_position; }
    void SetReadPosition(int32_t position) noexcept { m_position = position; }

    // Writes the bytes from the read position to the end as one block; false for a null file
    // or buffer, an empty remainder, a read position outside the bytes or a failed write.
    static bool Write(const Handle& buffer, std::FILE* file);
    // Writes as Write does into a temporary file beside `path` and renames it over `path`, so
    // a failed save leaves the old file whole. An empty remainder puts an empty file in place
    // and returns false. `error`, when given, receives the reason of a false result.
    static bool SaveToFile(const Handle& buffer, const std::string& path, std::string* error = nullptr);
    // Empties the buffer and sets the read position to 0, then reads the whole file into it.
    // A file that cannot be opened or read, that is larger than kMaxFileSize or that ends before
    // its size (cut while being read) is refused: false, and the buffer stays empty.
    static bool LoadFromFile(const Handle& buffer, const std::string& path, std::string* error = nullptr);

private:
    std::vector<uint8_t> m_bytes;
    int32_t m_position = 0;
};

}  // namespace kwlib
