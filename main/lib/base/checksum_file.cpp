#include "main/lib/base/checksum_file.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

namespace kwlib {

namespace {

constexpr char kMagic[3] = {'C', 'C', 'S'};
constexpr uint8_t kVersion = 1;

std::ios::seekdir SeekDir(CChecksumFile::Direction direction) {
    switch (direction) {
        case CChecksumFile::kFromCurrent: return std::ios::cur;
        case CChecksumFile::kFromEnd: return std::ios::end;
        default: return std::ios::beg;
    }
}

int32_t AddSigned(int32_t sum, const uint8_t* p, std::size_t count) {
    uint32_t s = static_cast<uint32_t>(sum);
    for (std::size_t i = 0; i < count; ++i) s += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(p[i])));
    return static_cast<int32_t>(s);
}

// Seeks relative to the payload; a position inside the header (or a failed seek) puts the
// stream at the payload start and gives -6.
template <class SeekFn, class TellFn>
int SeekChecked(std::ios& stream, int64_t offset, CChecksumFile::Direction direction, SeekFn seek, TellFn tell) {
    stream.clear();
    if (direction == CChecksumFile::kFromStart) offset += CChecksumFile::kHeaderSize;
    seek(static_cast<std::streamoff>(offset), SeekDir(direction));
    const std::streamoff position = stream.fail() ? -1 : tell();
    if (position < CChecksumFile::kHeaderSize || stream.fail()) {
        stream.clear();
        seek(CChecksumFile::kHeaderSize, std::ios::beg);
        return -6;
    }
    return 0;
}

}  // namespace

CChecksumFile::CChecksumFile() = default;

CChecksumFile::CChecksumFile(const char* path, int mode) { Open(path, mode); }

CChecksumFile::CChecksumFile(const std::string& path, int mode) { Open(path, mode); }

CChecksumFile::CChecksumFile(const CChecksumFile& other) : m_status(other.m_status) {}

CChecksumFile& CChecksumFile::operator=(const CChecksumFile& other) {
    if (this != &other) {
        CloseStreams();
        m_status = other.m_status;
    }
    return *this;
}

CChecksumFile::~CChecksumFile() { CloseStreams(); }

void CChecksumFile::CloseStreams() {
    if (m_write.is_open()) m_write.close();
    if (m_read.is_open()) m_read.close();
}

bool CChecksumFile::Exists(const std::string& path) { return std::ifstream(path, std::ios::binary).is_open(); }

int CChecksumFile::Open(const char* path, int mode) { return Open(std::string(path ? path : ""), mode); }

int CChecksumFile::Open(const std::string& path, int mode) {
    CloseStreams();
    m_read.clear();
    m_write.clear();
    m_checksum = 0;
    m_status = 0;
    m_mode = (mode & kUpdate) ? (mode | kWrite) : mode;
    m_path = path;
    const bool read = m_mode & kRead;
    const bool write = m_mode & kWrite;
    const bool exists = Exists(path);

    bool keep = false;
    if (exists && ((m_mode & kUpdate) || !write)) {
        if (!Verify(path)) return m_status;
        keep = true;
    } else if (!exists && !write) {
        return m_status = -2;
    } else if (!exists && read) {
        std::ofstream(path, std::ios::binary | std::ios::trunc);  // so that reading can open it
    }

    if (read) m_read.open(path, std::ios::binary | std::ios::in);
    if (write) {
        if (!keep) std::ofstream(path, std::ios::binary | std::ios::trunc);
        m_write.open(path, std::ios::binary | std::ios::in | std::ios::out);
        if (m_write.is_open()) m_write.seekp(0, std::ios::end);
    }
    if ((read && !m_read.good()) || (write && !m_write.good())) return m_status = -2;

    if (!keep) {
        const char header[kHeaderSize] = {kMagic[0], kMagic[1], kMagic[2], static_cast<char>(kVersion), 0, 0, 0, 0};
        m_write.write(header, kHeaderSize);
        m_checksum += kHeaderSum;
        WriteChecksum();
        if (!m_write.good()) return m_status = -2;
    }
    if (read) m_read.seekg(kHeaderSize, std::ios::beg);
    return m_status;
}

int CChecksumFile::Close() {
    const bool any = m_write.is_open() || m_read.is_open();
    CloseStreams();
    return m_status = any ? 0 : -6;
}

bool CChecksumFile::Verify(const std::string& path) {
    m_checksum = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        m_status = -2;
        return false;
    }
    uint8_t head[4] = {};
    in.read(reinterpret_cast<char*>(head), 4);
    if (in.gcount() < 4 || std::memcmp(head, kMagic, 3) != 0) {
        m_status = -3;
    } else if (head[3] != kVersion) {
        m_status = -4;
    } else {
        m_checksum += kHeaderSum;
        uint8_t stored[4] = {};
        in.read(reinterpret_cast<char*>(stored), 4);
        const bool complete = in.gcount() == 4;
        const int32_t storedSum = static_cast<int32_t>(static_cast<uint32_t>(stored[0]) | static_cast<uint32_t>(stored[1]) << 8 |
                                                       static_cast<uint32_t>(stored[2]) << 16 | static_cast<uint32_t>(stored[3]) << 24);
        char chunk[4096];
        while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
            m_checksum = AddSigned(m_checksum, reinterpret_cast<const uint8_t*>(chunk), static_cast<std::size_t>(in.gcount()));
        m_status = complete && storedSum == m_checksum ? 0 : -5;
    }
    return m_status == 0;
}

bool CChecksumFile::Eof() {
    if (!m_read.is_open()) {
        m_status = -6;
        return false;
    }
    m_status = 0;
    return m_read.eof();
}

bool CChecksumFile::ReadUsable() const { return (m_mode & kRead) && m_read.is_open() && !m_read.fail(); }

bool CChecksumFile::WriteUsable() const { return (m_mode & kWrite) && m_write.is_open() && !m_write.fail(); }

int CChecksumFile::SeekRead(int64_t payloadPosition) {
    if (!ReadUsable() || payloadPosition < 0) return m_status = -6;
    m_read.seekg(payloadPosition + kHeaderSize, std::ios::beg);
    return m_status = m_read.fail() ? -6 : 0;
}

int CChecksumFile::SeekWrite(int64_t payloadPosition) {
    if (!WriteUsable() || payloadPosition < 0) return m_status = -6;
    m_write.seekp(payloadPosition + kHeaderSize, std::ios::beg);
    return m_status = m_write.fail() ? -6 : 0;
}

void CChecksumFile::SeekRead(int64_t offset, Direction direction) {
    m_status = !(m_mode & kRead) || !m_read.is_open()
                   ? -6
                   : SeekChecked(
                         m_read, offset, direction, [&](std::streamoff o, std::ios::seekdir d) { m_read.seekg(o, d); },
                         [&] { return static_cast<std::streamoff>(m_read.tellg()); });
}

void CChecksumFile::SeekWrite(int64_t offset, Direction direction) {
    m_status = !(m_mode & kWrite) || !m_write.is_open()
                   ? -6
                   : SeekChecked(
                         m_write, offset, direction, [&](std::streamoff o, std::ios::seekdir d) { m_write.seekp(o, d); },
                         [&] { return static_cast<std::streamoff>(m_write.tellp()); });
}

int64_t CChecksumFile::TellRead() {
    m_status = ReadUsable() ? 0 : -6;
    return m_status ? -1 : static_cast<int64_t>(m_read.tellg()) - kHeaderSize;
}

int64_t CChecksumFile::TellWrite() {
    m_status = WriteUsable() ? 0 : -6;
    return m_status ? -1 : static_cast<int64_t>(m_write.tellp()) - kHeaderSize;
}

void CChecksumFile::AddToChecksum(const void* bytes, std::size_t count) {
    if (count) m_checksum = AddSigned(m_checksum, static_cast<const uint8_t*>(bytes), count);
}

void CChecksumFile::AddToChecksum(uint8_t byte) { AddToChecksum(&byte, 1); }

void CChecksumFile::WriteChecksum() {
    if (!m_write.is_open()) {
        m_status = -6;
        return;
    }
    // The position is remembered per call, so files updated at the same time do not disturb
    // each other.
    const std::streampos remembered = m_write.tellp();
    const uint32_t sum = static_cast<uint32_t>(m_checksum);
    const char bytes[4] = {static_cast<char>(sum), static_cast<char>(sum >> 8), static_cast<char>(sum >> 16),
                           static_cast<char>(sum >> 24)};
    m_write.seekp(4, std::ios::beg);
    m_write.write(bytes, 4);
    m_write.flush();
    m_write.seekp(remembered);
}

bool CChecksumFile::Write(const void* data, std::size_t count) {
    if (!WriteUsable()) {
        m_status = -6;
        return false;
    }
    if (count == 0) return (m_status = 0) == 0;
    // Bytes being overwritten leave the checksum before the new ones enter it.
    const std::streampos at = m_write.tellp();
    m_write.seekg(0, std::ios::end);
    const std::streamoff end = m_write.tellg();
    const std::streamoff overlap = std::min<std::streamoff>(static_cast<std::streamoff>(count), end - at);
    std::vector<uint8_t> old(static_cast<std::size_t>(std::max<std::streamoff>(overlap, 0)));
    if (!old.empty()) {
        m_write.seekg(at);
        m_write.read(reinterpret_cast<char*>(old.data()), overlap);
        if (m_write.gcount() != overlap) {
            m_write.clear();
            m_status = -6;
            return false;
        }
    }
    const int32_t before = m_checksum;
    for (uint8_t b : old) m_checksum = static_cast<int32_t>(static_cast<uint32_t>(m_checksum) - static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(b))));
    m_write.seekp(at);
    m_write.write(static_cast<const char*>(data), static_cast<std::streamsize>(count));
    m_write.flush();  // a full disk shows here, not at some later write
    AddToChecksum(data, count);
    if (m_write.good()) WriteChecksum();
    if (m_write.good()) return (m_status = 0) == 0;
    m_checksum = before;
    RollBack(at, end, old);
    m_status = -6;
    return false;
}

void CChecksumFile::RollBack(std::streampos at, std::streamoff end, const std::vector<uint8_t>& old) {
    // The stream may still hold bytes it could not write: drop it, cut the file back to its old
    // end, put back what was overwritten and the old checksum.
    m_write.close();
    m_write.clear();
    std::error_code ec;
    std::filesystem::resize_file(m_path, static_cast<std::uintmax_t>(end), ec);
    m_write.open(m_path, std::ios::binary | std::ios::in | std::ios::out);
    if (!m_write.is_open()) return;
    m_write.seekp(at);
    if (!old.empty()) m_write.write(reinterpret_cast<const char*>(old.data()), static_cast<std::streamsize>(old.size()));
    WriteChecksum();
    m_write.seekp(at);
}

std::size_t CChecksumFile::Read(void* data, std::size_t count) {
    if (!(m_mode & kRead) || !m_read.is_open()) {
        m_status = -6;
        return 0;
    }
    m_read.read(static_cast<char*>(data), static_cast<std::streamsize>(count));
    m_status = 0;
    return static_cast<std::size_t>(m_read.gcount());
}

}  // namespace kwlib
