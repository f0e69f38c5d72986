#pragma once
// The export engine: one exporter per exported camera (or audio source) turns what an export run
// of playback delivers into an export file. It chooses the file writer by export type, groups
// video frames so that every written frame can be decoded, packs frames of the system's own codec
// into data-tree records with their analytics data, notices resolution changes and the file-size
// limit, and reports TKWExportResult values. A camera with privacy zones this user may not see
// through gets its masked pictures encoded again instead of its recorded blocks (see
// KWMaskedVideoEncoder); other cameras' blocks are written as recorded.
//
// The exporter is a hidden window of the thread that creates it: frames, audio and clearing reach
// it as sent messages, handled on that thread (which must pump while another thread calls in).
// The export loop runs on that same thread, so its calls are handled at once.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <deque>
#include <vector>

#include "clientcommon/managers/KWClientAlarmManager.h"
#include "clientcommon/managers/KWClientCameraMgr.h"
#include "clientcommon/managers/KWClientPTZController.h"
#include "clientcommon/site/KWConnectionMgr.h"
#include "clientcommon/managers/KWExportSubDevices.h"
#include "clientcommon/export/KWAudioFileWriter.h"
#include "clientcommon/export/KWAviWriter.h"
#include "clientcommon/export/KWBaseAVWriter.h"
#include "clientcommon/media/KWVideoFrame.h"
#include "common/KWWindow.h"

namespace kw {

class TKWZKC3FileWriter;
class TKWMaskedH264Encoder;

enum TKWExportType : uint8_t { etFrame = 0, etFrames = 1, etVideo = 2, etZKC = 3, etMP4 = 4, etMPA = 5, etWAV = 6 };

// ".jpg", ".jpg", ".avi", ".zkc3", ".mp4", ".mpa", ".wav".
const char* ExportFileExtension(TKWExportType AType);
// The decimal number with zeros in front up to ALength + 1 digits (a longer number as it is):
// split files count "001", "002"..., frame files twelve digits.
std::string CreateCountedFileName(int64_t ACounter, int32_t ALength);

// Analytics settings handed to the export by its caller; the engine carries them.
using TKWMotionInfoWithSettingsArray = std::vector<IKWDataPtr>;

struct TKWExportVideoOptions {
    int32_t Fps = 0;                 // frame rate written into video files
    bool DrawOSD = false;            // carried
    int32_t Quality = 0;             // carried
    int32_t FileCount = 0;           // number of the next split file
    TUTCTime ExportEnd = 0;
    int32_t ScaleDown = 1;           // divisor of the picture size a writer sees (below 1 counts as 1)
    std::string SaveTarget;          // the file (for etFrames the folder) written now
    TKWExportType ExportType = etFrame;
    TUTCTime ExportStart = 0;        // advanced when a file is split
    int32_t TargetWidth = 0;         // the ZKC file's picture size, from its first key frame
    int32_t TargetHeight = 0;
    TKWMotionInfoWithSettingsArray MotionInfos;  // carried
    std::string ExportFormat;        // file extension of etFrames
    int64_t CounterStart = 0;        // number in the name of etFrames files
    bool SaveMetaData = false;       // carried
    TKWDXRect FrameZoomRect;         // carried
    uint32_t FileSizeLimit = 0;      // split limit in megabytes; 0: none
    TUTCTime GUIExportStart = 0;     // start of the progress percentages
    int64_t LimitFrameCount = 0;     // carried
    bool IncludeTimeStamp = false;   // carried
    std::string OriginalSaveTarget;  // the name split names derive from
    bool ProcessClientAdjustment = false;  // carried
    int32_t HighSpeedPlaybackKeyDistanceInSec = 0;
    int32_t HighSpeedPlaybackFPS = 0;  // the video writers' fixed export frame rate
    std::string FirstFileNameOnFramesExport;  // carried
    // A run that fails (a site lost midway) leaves what it wrote under the temporary name
    // ("<target>.part") instead of deleting it; the target name is never a partial file.
    bool KeepPartialFile = false;

    // SaveTarget; for etFrames the counted frame file inside the SaveTarget folder.
    std::string GetFileName() const;
    // OriginalSaveTarget with "_" and the counted FileCount before its extension; FileCount grows.
    std::string GetNextFileName();
    void SetSaveTarget(const std::string& AValue) { SaveTarget = AValue; }
    void SetExportStart(TUTCTime AValue) { ExportStart = AValue; }
    void SetGUIExportStart(TUTCTime AValue) { GUIExportStart = AValue; }
    void SetFirstFileNameOnFramesExport(const std::string& AValue) { FirstFileNameOnFramesExport = AValue; }
    // Also restarts the split numbering at 1.
    void SetOriginalSaveTarget(const std::string& AValue);
    int32_t ScaleDownDivisor() const { return ScaleDown < 1 ? 1 : ScaleDown; }
};

// The default per-camera detectors whose analytics data exports carry.
extern const TGUID KWTrackingDetectorID;    // {9382B5E9-7672-4720-A4C9-27ECE8992E27}
extern const TGUID KWMonitoringDetectorID;  // {26797F20-DF5A-4966-BFF4-7F4EC18490E2}
extern const TGUID KWRecordingDetectorID;   // {D920ADD3-361D-4F4B-85DE-2E18F98A04C0}
extern const TGUID KWOSDDetectorID;         // {F0D7B480-DD3C-4A2E-9A8C-6407FCB8CBA5}
extern const TGUID KWPlateReaderDetectorID; // {79B982C8-E0F0-4C54-BACE-5FA2E099D75D}
// The name of a detector the alarm manager does not know: the default detectors' names, else
// "Unknow detector".
std::string BuiltInDetectorName(const TGUID& ADetectorID);

// What an exporter knows of its source: the site (its ID, display name and alarm manager) and the
// camera (nil for an audio export).
struct TKWExportSource {
    TGUID SiteID;
    std::string SiteName;
    IKWClientAlarmManagerPtr AlarmMgr;
    IKWCameraPtr Camera;
    // The source as the site connection of ASiteID knows it; empty parts when there is none.
    static TKWExportSource Find(const IKWConnectionManagerPtr& AConnectionManager, const TGUID& ACameraID,
                                const TGUID& ASiteID);
};

class TKWVideoExporterBase : public TKWWindowBase {
public:
    // Window messages.
    static constexpr uint32_t WM_EXPORT_VIDEO = WM_USER + 1;
    static constexpr uint32_t WM_EXPORT_AUDIO = WM_USER + 2;
    static constexpr uint32_t WM_EXPORT_CLEAR = WM_USER + 3;

    TKWVideoExporterBase(const IKWConnectionManagerPtr& AConnectionManager, const TGUID& ACameraID,
                         const TGUID& ASiteID, std::vector<TKWExportSubDeviceData> AAudioIDs,
                         const TKWExportVideoOptions& AExportOptions, const TKWAviCompressOptions* ACompressionSettings,
                         bool ATargetCodecIsKW);
    TKWVideoExporterBase(TKWExportSource ASource, std::vector<TKWExportSubDeviceData> AAudioIDs,
                         const TKWExportVideoOptions& AExportOptions, const TKWAviCompressOptions* ACompressionSettings,
                         bool ATargetCodecIsKW);
    // Closes the file being written.
    ~TKWVideoExporterBase() override;

    void Initalize() {}
    // The first frame of a run.
    TKWExportResult Initalize(const IKWVideoFramePtr& AVideoFrame, const IKWVideoFramePtr& AKeyFrame);
    TKWExportResult AddFrame(const IKWVideoFramePtr& AVideoFrame, const IKWVideoFramePtr& AKeyFrame,
                             TUTCTime ARefTime, bool APreviewFrame);
    TKWExportResult AddFrame(const IKWVideoFramePtr& AVideoFrame, const IKWVideoFramePtr& AKeyFrame, bool AInit);
    TKWExportResult AddAudioFrame(const TGUID& AAudioSourceID, const IKWAudioFramesPtr& AFrame);
    // Every audio source's first frames are in: the audio file of etMPA or etWAV is made.
    void AudioInitSegmentsFilled();
    // Writes the frames collected since the last flush; types that collect none have nothing to write.
    TKWExportResult FlushExportingGroup();
    // The file must be closed and another started: a format change, or the size limit reached.
    bool ExceedFileLimit();
    // Queued for the next frame of an etZKC file; ignored otherwise.
    void AddEvent(const IKWEventPtr& AEvent);
    // Closes the file and readies the exporter for the next one (over the SaveTarget set then).
    void Clear();
    // Drops the file being written, so that no part of it is left (a cancelled export).
    void Discard();
    // Closes the file being written, which then stands under its name; the closing's result.
    TKWExportResult FinishFile();
    // The run failed: the file is dropped, or with KeepPartialFile completed under its temporary name.
    void FinishFailedFile();

    TGUID GetSourceSiteID() const { return FSource.SiteID; }
    TGUID GetSourceSubDeviceID();
    std::string GetSourceDisplayname();
    // The AVI writer's compression settings; nil for other writers.
    const TKWAviCompressOptions* GetCompressionSettings() const;

    TKWExportVideoOptions& Options() { return FExportOptions; }
    const TKWExportVideoOptions& Options() const { return FExportOptions; }
    // Progress reports carry no picture: nothing sets it.
    const void* LastBitmap() const { return nullptr; }
    bool TargetCodecIsKW() const { return FTargetCodecIsKW; }
    const std::vector<TKWExportSubDeviceData>& AudioIDs() const { return FAudioIDs; }
    bool DataReceived() const { return FDataReceived; }
    // The errno of the first write to an export file that failed (ENOSPC: the disk is full;
    // EFBIG: larger than the file-size limit allows); 0 when none did.
    int WriteError() const { return FWriteError ? FWriteError : FAVWriter ? FAVWriter->WriteError() : 0; }
    int64_t FrameCounter() const { return FFrameCounter; }
    const IKWCameraPtr& Camera() const { return FSource.Camera; }
    const IKWClientAlarmManagerPtr& AlarmMgr() const { return FSource.AlarmMgr; }

    // The record of a frame as AVI and ZKC files store it (with AFramesForDecode when given). A
    // masked frame's record holds its masked picture as an own MJPEG key frame, nothing to decode
    // before it.
    IKWDataPtr BuildFrameRecord(const IKWVideoFramePtr& AFrame, const std::vector<IKWVideoFramePtr>* AFramesForDecode,
                                bool AFirst, bool AWithMotionInfo);

protected:
    void Dispatch(TMessage& AMessage) override;
    virtual TKWExportResult ProcessFrame(const IKWVideoFramePtr& AVideoFrame, const IKWVideoFramePtr& AKeyFrame,
                                         bool AInit, TUTCTime ARefTime, bool APreviewFrame);
    // The file writer of the export type over SaveTarget (etMPA and etWAV excepted).
    virtual std::unique_ptr<TKWBaseAVWriter> CreateVideoFileWriter();
    // The audio file of etMPA or etWAV.
    virtual std::unique_ptr<TKWBaseAVWriter> CreateAudioFileWriter();
    TKWBaseAVWriter* Writer() { return FAVWriter.get(); }

private:
    struct TAddFrameData {
        bool FInit = false;
        TKWExportResult FResult = erFail;
        TUTCTime FRefTime = 0;
        IKWVideoFramePtr FKeyFrame;
        IKWVideoFramePtr FVideoFrame;
        bool FPreviewFrame = false;
        IKWAudioFramesPtr FAudioFrame;
        TGUID FAudioSourceID;
    };

    TKWExportResult SendVideo(const IKWVideoFramePtr& AVideoFrame, const IKWVideoFramePtr& AKeyFrame, TUTCTime ARefTime,
                              bool APreviewFrame, bool AInit);
    void HandleVideo();
    void HandleAudio();
    void HandleClear();
    TKWExportResult CreateWriter(const IKWVideoFramePtr& AKeyFrame);
    bool WriterExists() const;
    TKWBaseVideoWriter* VideoWriter();
    void AddAnalytics(const IKWDataPtr& ARecord, const IKWVideoFramePtr& AFrame, bool AFirst);
    TKWExportResult CloseWriters(bool AKeep);
    // What the MP4 writer gets of a frame: its recorded block, or in a masked file its masked
    // picture encoded again.
    TKWExportVideoFrame WriterFrame(const IKWVideoFramePtr& AFrame);
    std::vector<TKWExportVideoFrame> WriterFrames(const std::vector<IKWVideoFramePtr>& AFrames);
    // False when AFrame belongs in another MP4 file than the one being written (its masking differs).
    bool SameMasking(const IKWVideoFramePtr& AFrame);
    int32_t ScaledWidth(const IKWVideoFramePtr& AFrame);
    int32_t ScaledHeight(const IKWVideoFramePtr& AFrame);

    int64_t FSize = 0;
    bool FCreated = false;
    int FWriteError = 0;
    TKWExportSource FSource;
    std::vector<TKWExportSubDeviceData> FAudioIDs;
    IKWVideoFramePtr FLastFrame;
    IKWVideoFramePtr FLastKeyFrame;
    std::unique_ptr<TKWZKC3FileWriter> FZKCExporter;
    bool FFormatChange = false;
    std::vector<IKWVideoFramePtr> FGroupingList;
    // MP4: frames played (in display order) that wait for the frame they are decoded on, so that
    // the file holds the stream in its own order (B-frames); the times of the latest written.
    std::vector<IKWVideoFramePtr> FStreamHeld;
    std::deque<TUTCTime> FStreamWritten;
    // FStreamHeld's frames that may go now, in the stream's order.
    std::vector<IKWVideoFramePtr> TakeInStreamOrder();
    void MarkStreamWritten(const IKWVideoFramePtr& AFrame);
    bool FFirstFrameWritten = false;
    TKWAviCompressOptions FCompressionSettings{};
    int32_t FFramesBetweenKeyFrames = 0;
    int64_t FCounter = 0;
    std::unique_ptr<TKWBaseAVWriter> FAVWriter;
    int64_t FFrameCounter = 0;
    bool FDataReceived = false;
    TAddFrameData FAddFrameData;
    TKWExportVideoOptions FExportOptions;
    bool FTargetCodecIsKW = false;
    TKWAudioInitFrames FAudioInitSegments;
    // etMP4: the audio batches that came before the writer, handed to it when it is made.
    std::vector<std::pair<TGUID, TKWExportAudioFrames>> FAudioBeforeWriter;
    // etMP4: whether the file's first frame was masked, and the encoder of such a file.
    bool FMaskingKnown = false;
    std::unique_ptr<TKWMaskedH264Encoder> FMaskedEncoder;
};

}  // namespace kw
