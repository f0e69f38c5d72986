/*
 * Streams chunks to disk in the order they arrive while their index entries collect in memory.
 * Open reserves the header area, CreateStream admits a stream only if its headers will fit there,
 * and Write appends chunks and tracks each stream's length and largest chunk. Close turns those
 * totals into the index and headers, so without it the file stays unfinished. A failed write sets
 * a lasting flag that stops further chunks and keeps the first errno.
 */
#include "clientcommon/export/KWAviRiffWriter.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "clientcommon/export/KWBaseAVWriter.h"

namespace kw {

namespace {

constexpr uint32_t kMoviList = TKWAviRiffWriter::kHeaderArea;  // offset of the "movi" list
// With the list at 8192, "movi" stands at 8200 and the first chunk at 8204, so that chunk's index
// offset is 4.
constexpr uint32_t kMoviOffset = kMoviList + 8;                 // index offsets count from "movi"
constexpr uint64_t kMaxFileSize = 0xFFFFFFFFull - 0x100000;     // room for the index's own chunk header
constexpr uint32_t AVIF_HASINDEX = 0x10;

// Collects header bytes in memory so that sizes can be patched once their contents are known.
// Numbers are copied in the machine's byte order, which has to be little-endian as RIFF requires.
class TBytes {
public:
    void U16(uint16_t v) { Put(&v, 2); }
    void U32(uint32_t v) { Put(&v, 4); }
    void FourCC(const char* s) { Put(s, 4); }
    void Put(const void* p, size_t n) {
        auto b = static_cast<const uint8_t*>(p);
        FBytes.insert(FBytes.end(), b, b + n);
    }
    size_t Size() const { return FBytes.size(); }
    void PatchU32(size_t at, uint32_t v) { std::memcpy(FBytes.data() + at, &v, 4); }
    const std::vector<uint8_t>& Bytes() const { return FBytes; }
    void Pad() {
        if (FBytes.size() & 1) FBytes.push_back(0);
    }

private:
    std::vector<uint8_t> FBytes;
};

// Two decimal digits hold the stream's number, so stream 12 with sound becomes "12wb".
// CreateStream's limit of 100 streams keeps the digits valid.
uint32_t StreamChunkID(size_t AIndex, uint32_t AType) {
    // "NNdc" for video, "NNwb" for audio.
    char a = char('0' + AIndex / 10), b = char('0' + AIndex % 10);
    return AType == MakeFourCC('v', 'i', 'd', 's') ? MakeFourCC(a, b, 'd', 'c') : MakeFourCC(a, b, 'w', 'b');
}

// Must agree with what WriteHeaders emits for a stream, or the fit check in CreateStream means
// nothing. A name is stored with its closing zero and padded to even: 4 letters take 5 bytes,
// rounded up to 6.
size_t StreamListBytes(const TKWAviRiffWriter::TStreamInfo& S) {
    size_t n = 12 + 8 + 56 + 8 + ((S.Format.size() + 1) & ~size_t(1));
    if (!S.Name.empty()) n += 8 + ((S.Name.size() + 2) & ~size_t(1));
    return n;
}

}  // namespace

TKWAviRiffWriter::~TKWAviRiffWriter() { Abandon(); }

// Owns the descriptor from here on, also on failure, when it is closed.
bool TKWAviRiffWriter::Open(int AFd) {
    Abandon();
    FError = 0;
    FFile = AFd < 0 ? nullptr : ::fdopen(AFd, "wb");
    if (!FFile) {
        // Saved before close() can change errno.
        FError = AFd < 0 ? 0 : errno;  // no descriptor: the reason is the caller's
        if (AFd >= 0) ::close(AFd);
        return false;
    }
    FBuffer.resize(1 << 20);
    // The buffer has to be set before the first write and must outlive the stream, hence a member.
    // Because of it a full disk may be noticed only by a later write or by fclose.
    std::setvbuf(FFile, FBuffer.data(), _IOFBF, FBuffer.size());
    FStreams.clear();
    FIndex.clear();
    FFailed = false;
    FError = 0;
    // The header area is written when the file is closed; the "movi" list follows it.
    std::vector<uint8_t> zero(kHeaderArea + 12, 0);
    std::memcpy(zero.data() + kMoviList, "LIST", 4);
    std::memcpy(zero.data() + kMoviList + 8, "movi", 4);
    if (std::fwrite(zero.data(), 1, zero.size(), FFile) != zero.size()) Failed();
    FPos = zero.size();
    return !FFailed;
}

size_t TKWAviRiffWriter::HeaderBytes(size_t AStreamCount, const TStreamInfo* AExtra) const {
    // RIFF + "AVI " + LIST hdrl + avih, the stream lists, and a JUNK chunk header for the rest.
    size_t n = 12 + 12 + 8 + 56 + 8;
    for (size_t i = 0; i < AStreamCount; ++i) n += StreamListBytes(FStreams[i].Info);
    if (AExtra) n += StreamListBytes(*AExtra);
    return n;
}

int TKWAviRiffWriter::CreateStream(const TStreamInfo& AInfo) {
    // Keeping the total within the header area also keeps the JUNK size in WriteHeaders from going
    // below zero.
    if (!FFile || FStreams.size() >= 100 || HeaderBytes(FStreams.size(), &AInfo) > kHeaderArea) return -1;
    TStream s;
    s.Info = AInfo;
    s.ChunkID = StreamChunkID(FStreams.size(), AInfo.fccType);
    FStreams.push_back(std::move(s));
    return int(FStreams.size() - 1);
}

bool TKWAviRiffWriter::WriteChunk(uint32_t AID, const void* AData, uint32_t ASize, uint32_t AFlags) {
    uint64_t total = 8 + uint64_t(ASize) + (ASize & 1);
    // Counts 16 index bytes for each chunk so far and for this one. Hitting the limit does not set
    // FFailed, so Close can still finish the file with what it holds.
    if (FFailed || FPos + total + 16 * (FIndex.size() + 1) > kMaxFileSize) return false;
    uint32_t head[2] = {AID, ASize};
    bool ok = std::fwrite(head, 1, 8, FFile) == 8 && (ASize == 0 || std::fwrite(AData, 1, ASize, FFile) == ASize);
    if (ok && (ASize & 1)) ok = std::fputc(0, FFile) != EOF;
    if (!ok) {
        Failed();
        return false;
    }
    // The offset is taken before FPos moves on, and the size leaves out the pad byte.
    FIndex.push_back({AID, AFlags, uint32_t(FPos - kMoviOffset), ASize});
    FPos += total;
    FLastWriteBytes += int64_t(total);
    return true;
}

bool TKWAviRiffWriter::Write(int AStream, int64_t AStart, int64_t ASamples, const void* AData, size_t ASize,
                             uint32_t AFlags) {
    FLastWriteBytes = 0;
    if (!FFile || AStream < 0 || size_t(AStream) >= FStreams.size() || ASize > 0x7FFFFFFF) return false;
    auto& s = FStreams[AStream];
    if (s.Info.dwSampleSize == 0) {
        // Frames not written in between stay empty (shown as the previous one).
        while (s.Length < AStart) {
            if (!WriteChunk(s.ChunkID, nullptr, 0, 0)) return false;
            ++s.Length;
        }
    }
    if (!WriteChunk(s.ChunkID, AData, uint32_t(ASize), AFlags)) return false;
    // A start before the current end overwrites nothing: the chunk is appended and the length
    // grows from the end.
    s.Length = std::max(s.Length, AStart) + ASamples;
    s.MaxChunk = std::max(s.MaxChunk, uint32_t(ASize));
    return true;
}

bool TKWAviRiffWriter::WriteHeaders() {
    TBytes h;
    h.FourCC("RIFF");
    h.U32(0);  // patched below
    h.FourCC("AVI ");
    h.FourCC("LIST");
    size_t hdrlSizeAt = h.Size();
    h.U32(0);
    h.FourCC("hdrl");
    uint32_t totalFrames = 0, maxChunk = 0;
    for (auto& s : FStreams) {
        if (s.Info.fccType == MakeFourCC('v', 'i', 'd', 's') && totalFrames == 0) totalFrames = uint32_t(s.Length);
        maxChunk = std::max(maxChunk, s.MaxChunk);
    }
    h.FourCC("avih");
    h.U32(56);
    h.U32(FMicroSecPerFrame);
    h.U32(0);  // max bytes per second
    h.U32(0);  // padding granularity
    h.U32(AVIF_HASINDEX);
    h.U32(totalFrames);
    h.U32(0);  // initial frames
    h.U32(uint32_t(FStreams.size()));
    h.U32(maxChunk + 8);
    h.U32(FWidth);
    h.U32(FHeight);
    for (int i = 0; i < 4; ++i) h.U32(0);
    for (auto& s : FStreams) {
        const auto& I = s.Info;
        h.FourCC("LIST");
        size_t listAt = h.Size();
        h.U32(0);
        h.FourCC("strl");
        h.FourCC("strh");
        h.U32(56);
        h.U32(I.fccType);
        h.U32(I.fccHandler);
        h.U32(0);  // flags
        h.U16(0);  // priority
        h.U16(0);  // language
        h.U32(0);  // initial frames
        h.U32(I.dwScale);
        h.U32(I.dwRate);
        h.U32(0);  // start
        h.U32(uint32_t(s.Length));
        h.U32(std::max(I.dwSuggestedBufferSize, s.MaxChunk));
        h.U32(I.dwQuality);
        h.U32(I.dwSampleSize);
        for (int16_t v : I.rcFrame) h.U16(uint16_t(v));
        h.FourCC("strf");
        h.U32(uint32_t(I.Format.size()));
        h.Put(I.Format.data(), I.Format.size());
        h.Pad();
        if (!I.Name.empty()) {
            h.FourCC("strn");
            h.U32(uint32_t(I.Name.size() + 1));
            h.Put(I.Name.c_str(), I.Name.size() + 1);
            h.Pad();
        }
        // A list's size counts from behind its own size field, hence the 4.
        h.PatchU32(listAt, uint32_t(h.Size() - listAt - 4));
    }
    h.PatchU32(hdrlSizeAt, uint32_t(h.Size() - hdrlSizeAt - 4));
    // The rest of the header area is a JUNK chunk.
    h.FourCC("JUNK");
    // Headers of 198 bytes, this chunk's 8 included, give 8192 - 194 - 4 = 7994, which ends
    // exactly at the "movi" list.
    h.U32(uint32_t(kMoviList - h.Size() - 4));
    uint64_t fileSize = FPos + 8 + 16 * uint64_t(FIndex.size());
    h.PatchU32(4, uint32_t(fileSize - 8));
    std::vector<uint8_t> area(kMoviList + 8, 0);
    std::memcpy(area.data(), h.Bytes().data(), h.Size());
    std::memcpy(area.data() + kMoviList, "LIST", 4);
    // Counts the word "movi" and the chunks: one chunk of 10 bytes moves FPos from 8204 to 8222
    // and gives 22.
    uint32_t moviSize = uint32_t(FPos - kMoviList - 8);
    std::memcpy(area.data() + kMoviList + 4, &moviSize, 4);
    return std::fseek(FFile, 0, SEEK_SET) == 0 && std::fwrite(area.data(), 1, area.size(), FFile) == area.size();
}

bool TKWAviRiffWriter::Close() {
    if (!FFile) return false;
    bool ok = !FFailed;
    if (ok) {
        // The index goes first, while the file position is still at the end; WriteHeaders then
        // seeks to the start.
        uint32_t head[2] = {MakeFourCC('i', 'd', 'x', '1'), uint32_t(16 * FIndex.size())};
        ok = std::fwrite(head, 1, 8, FFile) == 8 &&
             (FIndex.empty() || std::fwrite(FIndex.data(), sizeof(TIndexEntry), FIndex.size(), FFile) == FIndex.size());
        ok = ok && WriteHeaders();
        if (!ok) Failed();
    }
    // Flushes what is still buffered, so this can be the first call to meet a full disk.
    if (std::fclose(FFile) != 0) {
        Failed();
        ok = false;
    }
    FFile = nullptr;
    FIndex.clear();
    FIndex.shrink_to_fit();
    return ok;
}

void TKWAviRiffWriter::Failed() {
    FFailed = true;
    // Later errors do not replace the first one; EIO stands in when errno is 0.
    if (FError == 0) FError = errno ? errno : EIO;
}

// Harmless when nothing is open, so Open and the destructor call it unconditionally.
void TKWAviRiffWriter::Abandon() {
    if (FFile) std::fclose(FFile);
    FFile = nullptr;
    FIndex.clear();
}

}  // namespace kw
