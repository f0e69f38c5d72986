/*
 * Holds what the export writers share: locating the codec bytes in a camera frame, making track
 * titles, handling the partial file and placing video packets in time. The partial file's life
 * runs from CreateTempFile to either CommitTempFile or RemoveTempFile, with FTempCreated marking
 * it as this object's to delete. FCreateError keeps the number of the first failure, so later
 * errors do not hide the cause.
 */
#include "clientcommon/export/KWBaseAVWriter.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/KWFiles.h"

namespace kw {

namespace {
std::string Trim(const std::string& S) {
    size_t b = 0, e = S.size();
    while (b < e && std::isspace(static_cast<unsigned char>(S[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(S[e - 1]))) --e;
    return S.substr(b, e - b);
}
}  // namespace

std::string AudioTrackTitle(const std::string& ADisplayName) {
    static constexpr std::string_view kSuffix = "(Audio)";
    // Trimmed first so that trailing blanks cannot hide the suffix, and again at the end because
    // cutting 7 characters from "Door mic (Audio)" leaves a space behind "mic". The match is
    // case-sensitive.
    std::string s = Trim(ADisplayName);
    if (s.size() >= kSuffix.size() && s.compare(s.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0)
        s.resize(s.size() - kSuffix.size());
    return Trim(s);
}

// The result points into AFrame.Data, so the frame must outlive it and stay unmodified.
TKWPayload UnpackVideoPayload(const TKWExportVideoFrame& AFrame) {
    const auto& d = AFrame.Data;
    constexpr size_t kWrapperSize = 16, kHeaderSize = 112;
    if (d.size() > kWrapperSize && std::memcmp(d.data(), "FRM", 3) == 0 && d[3] == 1) {
        int32_t fmt = int32_t(uint32_t(d[4]) | uint32_t(d[5]) << 8 | uint32_t(d[6]) << 16 | uint32_t(d[7]) << 24);
        // A wrapped block with a number below 0x8000 falls through to the header case: 116 bytes
        // marked 0x7FFF yield the 4 bytes from offset 112 on.
        if (fmt >= 0x8000) return {d.data() + kWrapperSize, d.size() - kWrapperSize};
    }
    if (d.size() > kHeaderSize) return {d.data() + kHeaderSize, d.size() - kHeaderSize};
    return {};
}

// ---- TKWBaseAVWriter -----------------------------------------------------------------------

TKWBaseAVWriter::TKWBaseAVWriter(const std::string& AFileName) : FFileName(AFileName) {}

TKWBaseAVWriter::~TKWBaseAVWriter() = default;

int64_t TKWBaseAVWriter::GetFileSize() { return FFileSize; }

int TKWBaseAVWriter::CreateTempFile() {
    if (!ForceTargetDirectory()) {
        if (FCreateError == 0) FCreateError = errno ? errno : ENOTDIR;
        return -1;
    }
    const int fd = CreateNewFile(TempFileName());
    if (fd < 0) {
        if (FCreateError == 0) FCreateError = errno;
        return -1;
    }
    // Set only once the file was really made, so when another file already holds the name,
    // RemoveTempFile leaves that one alone.
    FTempCreated = true;
    return fd;
}

TKWExportResult TKWBaseAVWriter::CommitTempFile() {
    if (FKeepUnderTempName) {
        FTempCreated = false;  // it stays for the caller
        return erOk;
    }
    std::error_code ec;
    std::filesystem::rename(TempFileName(), FFileName, ec);
    if (ec) {
        if (FCreateError == 0) FCreateError = ec.value();
        // FTempCreated is still true here, which is what lets this call delete the partial file.
        RemoveTempFile();
        return erCannotCreateFile;
    }
    FTempCreated = false;
    return erOk;
}

void TKWBaseAVWriter::RemoveTempFile() {
    if (!FTempCreated) return;
    FTempCreated = false;
    std::error_code ec;
    std::filesystem::remove(TempFileName(), ec);
}

bool TKWBaseAVWriter::ForceTargetDirectory() {
    std::error_code ec;
    auto dir = std::filesystem::path(FFileName).parent_path();
    if (dir.empty()) return true;
    std::filesystem::create_directories(dir, ec);
    // An error does not count when the folder is there anyway.
    if (ec && !std::filesystem::is_directory(dir)) {
        if (FCreateError == 0) FCreateError = ec.value();
        return false;
    }
    return true;
}

// ---- TKWBaseVideoWriter --------------------------------------------------------------------

TKWBaseVideoWriter::TKWBaseVideoWriter(const std::string& AFileName, int32_t AFPS, int32_t AFixFPSExport)
    : TKWBaseAudioWriter(AFileName), FFPS(AFPS), FFixFPSExport(AFixFPSExport) {}

// A writer overrides the overloads for the frame forms it takes; a call with another form ends in
// an exception, not in an error result.
TKWExportResult TKWBaseVideoWriter::AddFrame(const std::vector<uint8_t>&, int32_t, int32_t, TUTCTime) {
    throw EAVWriterException("Not implemented");
}
TKWExportResult TKWBaseVideoWriter::AddFrame(const IKWDataPtr&, int32_t, int32_t, bool) {
    throw EAVWriterException("Not implemented");
}
TKWExportResult TKWBaseVideoWriter::AddFrame(const TKWExportVideoFrame&, int32_t, int32_t, const std::string&,
                                             const std::string&) {
    throw EAVWriterException("Not implemented");
}
TKWExportResult TKWBaseVideoWriter::AddFrame(const TKWExportVideoFrame&, const std::vector<TKWExportVideoFrame>*) {
    throw EAVWriterException("Not implemented");
}

int64_t TKWBaseVideoWriter::VideoPacketPosition(TUTCTime AImageTime, double AUnitsPerSecond) {
    if (FFixFPSExport > 0) {
        // Frames are placed at a fixed rate: the running time in milliseconds is kept in the last
        // position and converted to the stream's units.
        if (!FVideoOriginKnown) {
            FVideoOriginKnown = true;
            FVideoLastPacketPos = 0;
            FVideoLastPacketTime = 0;
            return 0;
        }
        // AImageTime plays no part in this mode. At 25 fps the stored time runs 0, 40, 80 ms, and
        // with 90000 units per second the returned positions are 0, 3600, 7200.
        FVideoLastPacketPos = RoundHalfEven(double(FVideoLastPacketPos) + 1000.0 / FFixFPSExport);
        return RoundHalfEven(double(FVideoLastPacketPos) * AUnitsPerSecond / 1000.0);
    }
    int64_t pos;
    if (FFirstPacket == 0 && FVideoLastPacketPos < 0) {
        FFirstPacket = AImageTime;
        pos = 0;
    } else {
        if (FFirstPacket == 0) FFirstPacket = AImageTime;  // audio came first and set no origin
        // With 25 units per second, a frame 40 ms after the origin gets 1; the next one at 50 ms
        // also rounds to 1 and is moved to 2.
        pos = RoundHalfEven(double(AImageTime - FFirstPacket) * AUnitsPerSecond / 1000.0);
        // Two packets never share a position, and time never runs backwards in the stream.
        if (FVideoLastPacketPos >= 0 && (pos < 0 || pos <= FVideoLastPacketPos)) pos = FVideoLastPacketPos + 1;
        // Still negative only for the first video packet when it is stamped before an origin
        // already set: 200 ms early at 25 units per second gives -5, which becomes 0.
        if (pos < 0) pos = 0;
    }
    FVideoLastPacketPos = pos;
    FVideoLastPacketTime = AImageTime;
    return pos;
}

}  // namespace kw
