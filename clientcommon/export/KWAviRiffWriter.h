#pragma once
// A small AVI 1.0 (RIFF) muxer: a fixed header area that is filled in when the file is closed,
// one "movi" list of chunks written as they come, and the "idx1" index at the end. Streams may
// be added after chunks were written, as long as their headers fit the header area.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kw {

constexpr uint32_t AVIIF_KEYFRAME = 0x10;

class TKWAviRiffWriter {
public:
    struct TStreamInfo {
        uint32_t fccType = 0;
        uint32_t fccHandler = 0;
        uint32_t dwScale = 1;
        uint32_t dwRate = 0;
        uint32_t dwSuggestedBufferSize = 0;
        uint32_t dwQuality = 0xFFFFFFFF;
        uint32_t dwSampleSize = 0;
        int16_t rcFrame[4] = {0, 0, 0, 0};
        std::vector<uint8_t> Format;  // the "strf" bytes
        std::string Name;             // the "strn" text; none when empty
    };

    TKWAviRiffWriter() = default;
    ~TKWAviRiffWriter();
    TKWAviRiffWriter(const TKWAviRiffWriter&) = delete;
    TKWAviRiffWriter& operator=(const TKWAviRiffWriter&) = delete;

    // Writes to the open file (taking the descriptor over); false when it cannot.
    bool Open(int AFd);
    bool IsOpen() const { return FFile != nullptr; }
    // The stream's index, or -1 when its header does not fit (or too many streams).
    int CreateStream(const TStreamInfo& AInfo);
    // Writes ASamples samples at position AStart of the stream. A stream of whole frames
    // (dwSampleSize 0) that is written beyond its end gets empty chunks for the missing frames.
    // False when the write failed or the file would outgrow the 32-bit offsets of the format.
    bool Write(int AStream, int64_t AStart, int64_t ASamples, const void* AData, size_t ASize, uint32_t AFlags);
    // Bytes of the last Write, chunk headers included.
    int64_t LastWriteBytes() const { return FLastWriteBytes; }
    int64_t StreamLength(int AStream) const { return FStreams.at(AStream).Length; }
    // Writes the index and the headers; false when any of that failed.
    bool Close();
    // Closes without finishing the file.
    void Abandon();
    // The errno of the first write that failed since Open (ENOSPC: the disk is full; EFBIG: the
    // file-size limit); 0 when none did.
    int Error() const { return FError; }

    // Main header values, taken from the video stream when there is one.
    void SetMainHeader(uint32_t AMicroSecPerFrame, uint32_t AWidth, uint32_t AHeight) {
        FMicroSecPerFrame = AMicroSecPerFrame;
        FWidth = AWidth;
        FHeight = AHeight;
    }

    static constexpr uint32_t kHeaderArea = 8192;

private:
    struct TStream {
        TStreamInfo Info;
        uint32_t ChunkID = 0;
        int64_t Length = 0;
        uint32_t MaxChunk = 0;
    };
    struct TIndexEntry {
        uint32_t ChunkID, Flags, Offset, Size;
    };
    size_t HeaderBytes(size_t AStreamCount, const TStreamInfo* AExtra) const;
    bool WriteChunk(uint32_t AID, const void* AData, uint32_t ASize, uint32_t AFlags);
    bool WriteHeaders();

    std::FILE* FFile = nullptr;
    std::vector<char> FBuffer;
    std::vector<TStream> FStreams;
    std::vector<TIndexEntry> FIndex;
    uint64_t FPos = 0;  // file offset of the next chunk
    int64_t FLastWriteBytes = 0;
    bool FFailed = false;
    int FError = 0;
    void Failed();
    uint32_t FMicroSecPerFrame = 0, FWidth = 0, FHeight = 0;
};

}  // namespace kw
