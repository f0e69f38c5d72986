#pragma once
// The export file writers' common ground: the results they report, the frame and audio records
// they take, and the abstract writers the export engine drives.
//
// The writers never write under the target name directly: they fill "<target>.part" and rename
// it when the file is closed with data in it, so a failed or cancelled export leaves nothing
// (and an earlier file of that name stays as it was until a new one is complete). The partial
// file is always made new: a symbolic link or any other file already at its name is neither
// written through nor replaced nor removed, and the export fails with "File exists".

#include <cstdint>
#include <string>
#include <vector>

#include "clientcommon/managers/KWExportSubDevices.h"
#include "clientcommon/audio/KWAudioFrame.h"
#include "common/KWData.h"
#include "common/KWException.h"
#include "common/KWUTCTime.h"
#include "platform/Guid.h"
#include "platform/Rounding.h"

namespace kw {

enum TKWExportResult : int32_t {
    erOk = 0,
    erFail = 1,
    erFormatChanged = 2,
    erSourceFormatInvalid = 3,
    erCannotCreateFile = 4,
    erAddFrameError = 5,
    erCreateStreamError = 6,
    erFileLimitReached = 7,
    erDisconnected = 8,
};

KW_DECLARE_EXCEPTION(EAVWriterException, KWException);

// ---- Audio records -------------------------------------------------------------------------

// A batch of audio frames of one source, oldest first; never empty when handed to a writer.
using TKWExportAudioFrames = std::vector<IKWAudioFramePtr>;

// An exported audio source is an export sub-device entry: SubDeviceID and the DisplayName users
// know it by are what the writers read.

// An audio source's name as a track title: without a trailing "(Audio)", trimmed.
std::string AudioTrackTitle(const std::string& ADisplayName);

// ---- Video records -------------------------------------------------------------------------

// A compressed camera frame as received: VideoFormat is the frame's format number (0..7 own
// header, $8000 and up inside the "FRM" wrapper), Data the whole block the frame holds.
struct TKWExportVideoFrame {
    int32_t VideoFormat = -1;
    bool KeyFrame = false;
    TUTCTime ImageTime = 0;
    std::vector<uint8_t> Data;
};

// The codec payload of a frame: after the 16-byte "FRM" wrapper, or after the 112-byte frame
// header; an empty span when the block is too short for either.
struct TKWPayload {
    const uint8_t* Data = nullptr;
    size_t Size = 0;
};
TKWPayload UnpackVideoPayload(const TKWExportVideoFrame& AFrame);

// A four-character code, the first character in the lowest byte.
constexpr uint32_t MakeFourCC(char A, char B, char C, char D) {
    return uint32_t(uint8_t(A)) | (uint32_t(uint8_t(B)) << 8) | (uint32_t(uint8_t(C)) << 16) |
           (uint32_t(uint8_t(D)) << 24);
}

// ---- Writers -------------------------------------------------------------------------------

class TKWBaseAVWriter {
public:
    explicit TKWBaseAVWriter(const std::string& AFileName);
    virtual ~TKWBaseAVWriter();
    TKWBaseAVWriter(const TKWBaseAVWriter&) = delete;
    TKWBaseAVWriter& operator=(const TKWBaseAVWriter&) = delete;

    virtual int64_t GetFileSize();
    virtual TKWExportResult AddAudioFrame(const TGUID& AAudioSourceID, const TKWExportAudioFrames& AAudioFrames,
                                          TUTCTime AExportStart, TUTCTime AExportEnd) = 0;
    // Closes the file and, when it holds data, moves it to the target name.
    virtual TKWExportResult Close() = 0;
    // Drops what was written: no file is left under the target name.
    virtual void Discard() = 0;

    const std::string& FileName() const { return FFileName; }
    // The name written to until the file is complete.
    std::string TempFileName() const { return FFileName + ".part"; }
    // The next Close completes the file but leaves it under its temporary name (a failed
    // export whose caller keeps what was written).
    void KeepUnderTemporaryName() { FKeepUnderTempName = true; }
    int32_t FrameCount() const { return FFrameCount; }
    bool DataReceived() const { return FDataReceived; }
    // The errno of the first write to the file that failed (ENOSPC, EFBIG, ...), or of making or
    // renaming it (EROFS, EEXIST, ...); 0: none did.
    virtual int WriteError() const { return FCreateError; }

protected:
    // Makes the temporary file new in the target's folder (made first when missing); its
    // descriptor, or -1 with the reason kept for WriteError.
    int CreateTempFile();
    // The name under which ffmpeg opens the descriptor's own file, whatever the temporary name
    // leads to by then.
    static std::string DescriptorURL(int AFd) { return "file:/proc/self/fd/" + std::to_string(AFd); }
    // Moves the finished temporary file to the target name (replacing an older file).
    TKWExportResult CommitTempFile();
    // Removes the temporary file when this writer made it.
    void RemoveTempFile();
    // Creates the target's folder with every missing parent; false when it cannot.
    bool ForceTargetDirectory();

    int64_t FFileSize = 0;
    std::string FFileName;
    int32_t FFrameCount = 0;
    TUTCTime FFirstPacket = 0;
    bool FDataReceived = false;
    bool FKeepUnderTempName = false;
    bool FTempCreated = false;  // the temporary file is this writer's own
    int FCreateError = 0;
};

class TKWBaseAudioWriter : public TKWBaseAVWriter {
public:
    using TKWBaseAVWriter::TKWBaseAVWriter;
};

class TKWBaseVideoWriter : public TKWBaseAudioWriter {
public:
    TKWBaseVideoWriter(const std::string& AFileName, int32_t AFPS, int32_t AFixFPSExport);

    // A picture as 32-bit rows, top row first (Width * Height * 4 bytes).
    virtual TKWExportResult AddFrame(const std::vector<uint8_t>& ABitmap, int32_t AWidth, int32_t AHeight,
                                     TUTCTime AImageTime);
    // A frame of the system's own codec as a data-tree record.
    virtual TKWExportResult AddFrame(const IKWDataPtr& AData, int32_t AWidth, int32_t AHeight, bool AIsKeyFrame);
    // A frame to be packed into a record by the writer.
    virtual TKWExportResult AddFrame(const TKWExportVideoFrame& AVideoFrame, int32_t AWidth, int32_t AHeight,
                                     const std::string& ASiteName, const std::string& ACameraName);
    // A compressed frame with the earlier frames needed to decode it.
    virtual TKWExportResult AddFrame(const TKWExportVideoFrame& AVideoFrame,
                                     const std::vector<TKWExportVideoFrame>* AFramesForDecode);
    virtual bool CompareVideoResolution(int32_t AWidth, int32_t AHeight) = 0;

protected:
    // Position of a video packet stamped AImageTime in units of AUnitsPerSecond (the frame rate
    // for AVI, the track's time scale for MP4); see the writers for the two modes.
    int64_t VideoPacketPosition(TUTCTime AImageTime, double AUnitsPerSecond);

    int32_t FFPS = 0;
    int32_t FWidth = -1;
    int32_t FHeight = -1;
    int32_t FFixFPSExport = 0;
    int64_t FVideoLastPacketPos = -1;
    TUTCTime FVideoLastPacketTime = 0;
    bool FVideoOriginKnown = false;
};

}  // namespace kw
