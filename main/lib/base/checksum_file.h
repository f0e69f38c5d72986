// CChecksumFile: a binary file whose payload is guarded by an additive checksum in an 8-byte
// header: "CCS", version 1, then a signed 32-bit little-endian checksum of 218 (the sum of the
// first four header bytes) plus every payload byte taken as a signed 8-bit value (wrapping).
//
// Positions given to and returned by the seek and tell operations count from the start of the
// payload, so the header stays invisible. Every operation records its outcome in Status()
// instead of throwing:
//    0 success                -1 no file opened yet       -2 cannot open / missing / stream failed
//   -3 bad magic or < 4 bytes -4 version is not 1         -5 stored checksum differs
//   -6 the mode lacks the stream, it is not open, or a positioning failed
// One object is used by one thread at a time; different objects are independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace kwlib {

class CChecksumFile {
public:
    enum Mode { kRead = 1, kWrite = 2, kUpdate = 4 };  // update implies write
    enum Direction { kFromStart, kFromCurrent, kFromEnd };

    static constexpr int kHeaderSize = 8;
    static constexpr int32_t kHeaderSum = 218;

    CChecksumFile();
    CChecksumFile(const char* path, int mode);
    CChecksumFile(const std::string& path, int mode);
    // Copies transfer the status only; the copy has no open file.
    CChecksumFile(const CChecksumFile& other);
    CChecksumFile& operator=(const CChecksumFile& other);
    // Closes the streams without writing the checksum.
    ~CChecksumFile();

    // Update (4) and read-only (1) opens of an existing file verify it first and keep its
    // contents; a write open without update (2, 3) recreates the file with a new header; a
    // missing file is created when the mode writes. Reading starts at the payload, writing at
    // the end of the file.
    int Open(const char* path, int mode);
    int Open(const std::string& path, int mode);
    // 0 after closing the open streams, -6 when none was open.
    int Close();
    // True for a valid file; the running checksum is then the one computed from the file.
    bool Verify(const std::string& path);
    static bool Exists(const std::string& path);

    bool Eof();
    int SeekRead(int64_t payloadPosition);
    int SeekWrite(int64_t payloadPosition);
    void SeekRead(int64_t offset, Direction direction);
    void SeekWrite(int64_t offset, Direction direction);
    int64_t TellRead();   // -1 on failure
    int64_t TellWrite();  // -1 on failure

    void AddToChecksum(const void* bytes, std::size_t count);
    void AddToChecksum(uint8_t byte);
    // Stores the running checksum in the header; the writing position is kept.
    void WriteChecksum();

    // Payload access. Write stores the bytes at the writing position, keeps the running
    // checksum right (bytes it overwrites are taken out of it) and updates the header, so the
    // file is valid after every successful Write. A Write that fails (a full disk) leaves the
    // file as it was before it, still valid, and gives false with -6. Read returns the number
    // of bytes read.
    bool Write(const void* data, std::size_t count);
    std::size_t Read(void* data, std::size_t count);

    int Status() const { return m_status; }
    int Mode() const { return m_mode; }
    int32_t Checksum() const { return m_checksum; }

private:
    void CloseStreams();
    // The mode has the stream's bit and the stream is open and not failed.
    bool ReadUsable() const;
    bool WriteUsable() const;
    void RollBack(std::streampos at, std::streamoff end, const std::vector<uint8_t>& old);

    int m_status = -1;
    int m_mode = kRead | kWrite | kUpdate;
    std::ifstream m_read;
    std::fstream m_write;
    std::string m_path;
    int32_t m_checksum = 0;
};

}  // namespace kwlib
