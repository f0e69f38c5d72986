/*
 * Takes recorded video and audio frames and writes them to one export file at a time: AVI, MP4,
 * ZKC or pure audio. The public calls fill FAddFrameData and send a window message to the object's
 * own handle; the handlers open the writer when the first usable data arrives and collect video
 * frames in FGroupingList. FlushExportingGroup turns the collected frames into one write, so it
 * has to run before FinishFile, which drops what is still collected. A change of resolution,
 * masking or audio format sets FFormatChange, ExceedFileLimit reports it, and Clear resets it for
 * the next file.
 */
#include "clientcommon/export/KWVideoExporterBase.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "clientcommon/site/KWSiteConnection.h"
#include "clientcommon/managers/KWVirtualDeviceCommon.h"
#include "clientcommon/export/KWMaskedVideoEncoder.h"
#include "clientcommon/export/KWMp4Writer.h"
#include "platform/WinDebug.h"
#include "resources/KWResourceString.h"
#include "resources/KWResourceStrings.h"

namespace kw {

// A frame's motion infos are matched against these ids, so a changed value would make
// BuiltInDetectorName fall through to its last line. The tracking id also selects the detector
// whose settings are saved as "Tracker".
const TGUID KWTrackingDetectorID = KW_GUID("{9382B5E9-7672-4720-A4C9-27ECE8992E27}");
const TGUID KWMonitoringDetectorID = KW_GUID("{26797F20-DF5A-4966-BFF4-7F4EC18490E2}");
const TGUID KWRecordingDetectorID = KW_GUID("{D920ADD3-361D-4F4B-85DE-2E18F98A04C0}");
const TGUID KWOSDDetectorID = KW_GUID("{F0D7B480-DD3C-4A2E-9A8C-6407FCB8CBA5}");
const TGUID KWPlateReaderDetectorID = KW_GUID("{79B982C8-E0F0-4C54-BACE-5FA2E099D75D}");

const char* ExportFileExtension(TKWExportType AType) {
    // Indexed by the enum value, so the entries have to stay in the order of TKWExportType, with
    // etWAV as the last one covered.
    static const char* const kExtensions[] = {".jpg", ".jpg", ".avi", ".zkc3", ".mp4", ".mpa", ".wav"};
    return AType <= etWAV ? kExtensions[AType] : "";
}

// Pads with zeros to ALength + 1 digits, one more than the argument says: 7 with length 2 gives
// "007". A longer number is kept whole, so 12345 with length 2 stays "12345".
std::string CreateCountedFileName(int64_t ACounter, int32_t ALength) {
    std::string digits = std::to_string(ACounter);
    if (int64_t(digits.size()) <= int64_t(ALength) + 1) digits.insert(0, size_t(ALength + 1) - digits.size(), '0');
    return digits;
}

// Fallback for ids the alarm manager has no name for; AddAnalytics asks here last.
std::string BuiltInDetectorName(const TGUID& ADetectorID) {
    if (ADetectorID == KWTrackingDetectorID) return LoadResString(rsTracking);
    if (ADetectorID == KWMonitoringDetectorID) return LoadResString(rsMonitoring);
    if (ADetectorID == KWRecordingDetectorID) return LoadResString(rsRecording);
    if (ADetectorID == KWOSDDetectorID) return LoadResString(rsOSD);
    if (ADetectorID == KWPlateReaderDetectorID) return LoadResString(rsADLPRName);
    return "Unknow detector";
}

// ---- TKWExportVideoOptions -----------------------------------------------------------------

std::string TKWExportVideoOptions::GetFileName() const {
    if (ExportType != etFrames) return SaveTarget;
    // For etFrames the target is a folder and the name is the counter padded to 12 digits: a
    // CounterStart of 5 gives "000000000005" followed by ExportFormat, which has to bring its own
    // dot.
    return (std::filesystem::path(SaveTarget) / (CreateCountedFileName(CounterStart, 11) + ExportFormat)).string();
}

// Builds the name of a follow-up file from the original target, not from the current one, so
// suffixes do not pile up: "gate.mp4" gives "gate_001.mp4", then "gate_002.mp4". SaveTarget itself
// is not changed; the caller has to store the result there.
std::string TKWExportVideoOptions::GetNextFileName() {
    std::filesystem::path p(OriginalSaveTarget);
    std::string ext = p.extension().string();
    // The extension is cut off the string by its length, which keeps the folder part as it was
    // given.
    std::string stem = p.has_extension() ? OriginalSaveTarget.substr(0, OriginalSaveTarget.size() - ext.size())
                                         : OriginalSaveTarget;
    std::string name = stem + "_" + CreateCountedFileName(FileCount, 2) + ext;
    ++FileCount;
    return name;
}

void TKWExportVideoOptions::SetOriginalSaveTarget(const std::string& AValue) {
    OriginalSaveTarget = AValue;
    // Numbering starts over with a new target, so its first follow-up file gets 001.
    FileCount = 1;
}

// ---- TKWExportSource -----------------------------------------------------------------------

TKWExportSource TKWExportSource::Find(const IKWConnectionManagerPtr& AConnectionManager, const TGUID& ACameraID,
                                      const TGUID& ASiteID) {
    // A missing connection manager or an unknown site yields a source with nothing but the site id
    // filled in. Users of the result therefore test Camera and AlarmMgr before using them.
    TKWExportSource s;
    s.SiteID = ASiteID;
    IKWSiteConnectionPtr site = AConnectionManager ? AConnectionManager->GetSiteConnection(ASiteID) : nullptr;
    if (!site) return s;
    s.SiteName = site->GetDisplayName();
    s.AlarmMgr = site->Manager(TKWSiteManagerKind::AlarmMgr).Query<IKWClientAlarmManager>();
    // An empty camera id means an export of audio alone and leaves Camera null.
    if (ACameraID != TGUID{})
        if (auto cameras = site->Manager(TKWSiteManagerKind::CameraMgr).Query<IKWClientCameraManager>())
            s.Camera = cameras->GetCamera(ACameraID);
    return s;
}

// ---- TKWVideoExporterBase ------------------------------------------------------------------

TKWVideoExporterBase::TKWVideoExporterBase(const IKWConnectionManagerPtr& AConnectionManager, const TGUID& ACameraID,
                                           const TGUID& ASiteID, std::vector<TKWExportSubDeviceData> AAudioIDs,
                                           const TKWExportVideoOptions& AExportOptions,
                                           const TKWAviCompressOptions* ACompressionSettings, bool ATargetCodecIsKW)
    : TKWVideoExporterBase(TKWExportSource::Find(AConnectionManager, ACameraID, ASiteID), std::move(AAudioIDs),
                           AExportOptions, ACompressionSettings, ATargetCodecIsKW) {}

// Opens no file; that waits for the first data. The options and the compression settings are
// copied, so the caller's objects may go away after the call.
TKWVideoExporterBase::TKWVideoExporterBase(TKWExportSource ASource, std::vector<TKWExportSubDeviceData> AAudioIDs,
                                           const TKWExportVideoOptions& AExportOptions,
                                           const TKWAviCompressOptions* ACompressionSettings, bool ATargetCodecIsKW)
    : FSource(std::move(ASource)),
      FAudioIDs(std::move(AAudioIDs)),
      FCounter(AExportOptions.CounterStart),
      FExportOptions(AExportOptions),
      FTargetCodecIsKW(ATargetCodecIsKW) {
    if (ACompressionSettings) FCompressionSettings = *ACompressionSettings;
}

// Closes a file that is still open and keeps it. To get rid of the file, Discard has to be called
// before the object is destroyed.
TKWVideoExporterBase::~TKWVideoExporterBase() {
    FAudioInitSegments.clear();
    FGroupingList.clear();
    CloseWriters(true);
    OutputDebugString("TKWVideoExporterBase Destroyed");
}

// Ends the current file, keeping it or throwing it away, and is harmless without a writer: the
// result is then erOk. It also forgets the masking decision, so the next file makes its own.
TKWExportResult TKWVideoExporterBase::CloseWriters(bool AKeep) {
    TKWExportResult r = erOk;
    if (FZKCExporter) {
        // The writer is destroyed before the file is removed. The error code overload is used so
        // that a failed removal does not throw.
        FZKCExporter.reset();
        if (!AKeep) {
            std::error_code ec;
            std::filesystem::remove(FExportOptions.SaveTarget, ec);
        }
    }
    if (FAVWriter) {
        // Exceptions end here because the destructor comes through this method too, and one
        // leaving a destructor would terminate the program.
        try {
            if (AKeep) r = FAVWriter->Close();
            else FAVWriter->Discard();
        } catch (const std::exception& e) {
            OutputDebugString(std::string("TKWVideoExporterBase: closing the export file failed: ") + e.what());
            r = erFail;
        }
        // Read before the writer goes away, and stored only while no error is recorded, so the
        // first write error is the one that stays.
        if (FWriteError == 0) FWriteError = FAVWriter->WriteError();
        FAVWriter.reset();
    }
    FMaskingKnown = false;
    FMaskedEncoder.reset();
    return r;
}

bool TKWVideoExporterBase::WriterExists() const {
    // The two kinds of writer live in separate members; the export type tells which one counts.
    return FExportOptions.ExportType == etZKC ? FZKCExporter != nullptr : FAVWriter != nullptr;
}

// Null when no writer is open or when the open one is not a video writer, so results have to be
// tested where the type does not settle it.
TKWBaseVideoWriter* TKWVideoExporterBase::VideoWriter() { return dynamic_cast<TKWBaseVideoWriter*>(FAVWriter.get()); }

int32_t TKWVideoExporterBase::ScaledWidth(const IKWVideoFramePtr& AFrame) {
    // Integer division drops the remainder: a rotated width of 1921 with divisor 2 gives 960.
    // CompareVideoResolution and the own-codec writes use the same calculation, so their sizes
    // agree.
    return AFrame->GetRotatedWidth() / FExportOptions.ScaleDownDivisor();
}
int32_t TKWVideoExporterBase::ScaledHeight(const IKWVideoFramePtr& AFrame) {
    return AFrame->GetRotatedHeight() / FExportOptions.ScaleDownDivisor();
}

// The camera comes first; without one the first audio source stands for the export, and without
// that the id is empty. GetSourceDisplayname chooses in the same order.
TGUID TKWVideoExporterBase::GetSourceSubDeviceID() {
    if (FSource.Camera) return FSource.Camera->GetCameraID();
    return FAudioIDs.empty() ? TGUID{} : FAudioIDs.front().SubDeviceID;
}

std::string TKWVideoExporterBase::GetSourceDisplayname() {
    if (FSource.Camera) return FSource.Camera->GetDisplayName();
    return FAudioIDs.empty() ? std::string() : FAudioIDs.front().DisplayName;
}

const TKWAviCompressOptions* TKWVideoExporterBase::GetCompressionSettings() const {
    // The settings are offered while the open writer is an AVI writer; before it is opened and for
    // other formats the result is null.
    return dynamic_cast<const TKWAviWriter*>(FAVWriter.get()) ? &FCompressionSettings : nullptr;
}

// ---- Entry points --------------------------------------------------------------------------

TKWExportResult TKWVideoExporterBase::SendVideo(const IKWVideoFramePtr& AVideoFrame, const IKWVideoFramePtr& AKeyFrame,
                                                TUTCTime ARefTime, bool APreviewFrame, bool AInit) {
    // The arguments travel in a member because the message carries none. SendMessage returns after
    // the handler has run, so the result can be read from the same place. As there is one
    // FAddFrameData, callers on different threads have to take turns.
    FAddFrameData.FInit = AInit;
    // Preset to failure, so a handler that leaves early reports erFail without setting it.
    FAddFrameData.FResult = erFail;
    FAddFrameData.FRefTime = ARefTime;
    FAddFrameData.FKeyFrame = AKeyFrame;
    FAddFrameData.FVideoFrame = AVideoFrame;
    FAddFrameData.FPreviewFrame = APreviewFrame;
    SendMessage(Handle(), WM_EXPORT_VIDEO, 0, 0);
    // Releases the references to the frames, which would otherwise be held until the next call.
    FAddFrameData.FKeyFrame = nullptr;
    FAddFrameData.FVideoFrame = nullptr;
    return FAddFrameData.FResult;
}

TKWExportResult TKWVideoExporterBase::Initalize(const IKWVideoFramePtr& AVideoFrame, const IKWVideoFramePtr& AKeyFrame) {
    // Sends a frame with AInit set, which makes ProcessFrame reset its group state and write or
    // queue the frame as the start of a stream.
    return SendVideo(AVideoFrame, AKeyFrame, 0, true, true);
}

TKWExportResult TKWVideoExporterBase::AddFrame(const IKWVideoFramePtr& AVideoFrame, const IKWVideoFramePtr& AKeyFrame,
                                               TUTCTime ARefTime, bool APreviewFrame) {
    return SendVideo(AVideoFrame, AKeyFrame, ARefTime, APreviewFrame, false);
}

TKWExportResult TKWVideoExporterBase::AddFrame(const IKWVideoFramePtr& AVideoFrame, const IKWVideoFramePtr& AKeyFrame,
                                               bool AInit) {
    return SendVideo(AVideoFrame, AKeyFrame, 0, false, AInit);
}

TKWExportResult TKWVideoExporterBase::AddAudioFrame(const TGUID& AAudioSourceID, const IKWAudioFramesPtr& AFrame) {
    FAddFrameData.FAudioSourceID = AAudioSourceID;
    FAddFrameData.FAudioFrame = AFrame;
    // Preset to erOk, unlike for video: audio that is empty, not wanted by the type or still
    // waiting for the file is no error.
    FAddFrameData.FResult = erOk;
    SendMessage(Handle(), WM_EXPORT_AUDIO, 0, 0);
    FAddFrameData.FAudioFrame = nullptr;
    return FAddFrameData.FResult;
}

// The reset runs in HandleClear by way of a message, in the same manner as the frames, so it does
// not run in between the steps of a frame being handled.
void TKWVideoExporterBase::Clear() { SendMessage(Handle(), WM_EXPORT_CLEAR, 0, 0); }

// Closes the file and keeps it. Frames still in FGroupingList are dropped unwritten, so the last
// group has to be flushed before this call.
TKWExportResult TKWVideoExporterBase::FinishFile() {
    FGroupingList.clear();
    FCreated = false;
    return CloseWriters(true);
}

void TKWVideoExporterBase::FinishFailedFile() {
    // Without KeepPartialFile a failed file is thrown away like a cancelled one.
    if (!FExportOptions.KeepPartialFile) return Discard();
    FGroupingList.clear();
    FCreated = false;
    // Has to come before CloseWriters, which closes and releases the writer.
    if (FAVWriter) FAVWriter->KeepUnderTemporaryName();
    // Noted now because CloseWriters resets the pointer; the rename below needs the writer gone
    // first.
    const bool zkc = FZKCExporter != nullptr;
    CloseWriters(true);
    // The ZKC writer writes at the target name itself: what it wrote moves aside.
    if (zkc) {
        std::error_code ec;
        std::filesystem::rename(FExportOptions.SaveTarget, FExportOptions.SaveTarget + ".part", ec);
    }
}

void TKWVideoExporterBase::Discard() {
    FGroupingList.clear();
    CloseWriters(false);
    FCreated = false;
}

void TKWVideoExporterBase::Dispatch(TMessage& AMessage) {
    switch (AMessage.Msg) {
        case WM_EXPORT_VIDEO: HandleVideo(); break;
        case WM_EXPORT_AUDIO: HandleAudio(); break;
        case WM_EXPORT_CLEAR: HandleClear(); break;
        // Messages that are not about the export go to the base class.
        default: TKWWindowBase::Dispatch(AMessage);
    }
}

// ---- Video ---------------------------------------------------------------------------------

TKWExportResult TKWVideoExporterBase::CreateWriter(const IKWVideoFramePtr& AKeyFrame) {
    // Opens the file for the first video frame. Exceptions from the writers become
    // erCannotCreateFile, so HandleVideo needs to test just the result.
    try {
        if (FExportOptions.ExportType == etZKC) {
            // ZKC files get a fixed rate of 15 and the key frame's full rotated size;
            // ScaleDownDivisor is not applied.
            FExportOptions.Fps = 15;
            FExportOptions.TargetWidth = AKeyFrame->GetRotatedWidth();
            FExportOptions.TargetHeight = AKeyFrame->GetRotatedHeight();
            FZKCExporter = std::make_unique<TKWZKC3FileWriter>(FExportOptions.SaveTarget, FExportOptions.TargetWidth,
                                                               FExportOptions.TargetHeight, FExportOptions.Fps);
            // From here on the ZKC branches handle the frames; the flag would send an opening key
            // frame down the own-codec path in ProcessFrame.
            FTargetCodecIsKW = false;
        } else if (!FAVWriter) {
            // The audio that arrived before the file could be opened is written first, in order of
            // arrival, with the export range passed along as for later batches. The list is then
            // emptied so that a next file does not get it again.
            FAVWriter = CreateVideoFileWriter();
            for (const auto& [source, frames] : FAudioBeforeWriter)
                FAVWriter->AddAudioFrame(source, frames, FExportOptions.ExportStart, FExportOptions.ExportEnd);
            FAudioBeforeWriter.clear();
        }
    } catch (const std::exception& e) {
        OutputDebugString(std::string("TKWVideoExporterBase: cannot create the export file: ") + e.what());
        return erCannotCreateFile;
    }
    FCreated = WriterExists();
    return FCreated ? erOk : erCannotCreateFile;
}

std::unique_ptr<TKWBaseAVWriter> TKWVideoExporterBase::CreateVideoFileWriter() {
    const auto& o = FExportOptions;
    // The MP4 writer gets the first batch of each source because its audio tracks are decided from
    // these. Types other than etMP4 get an AVI writer here.
    if (o.ExportType == etMP4)
        return std::make_unique<TKWMp4Writer>(o.SaveTarget, o.Fps, o.HighSpeedPlaybackFPS, FAudioIDs,
                                              FAudioInitSegments);
    return std::make_unique<TKWAviWriter>(o.SaveTarget, o.Fps, o.HighSpeedPlaybackFPS, &FCompressionSettings,
                                          FAudioIDs);
}

std::unique_ptr<TKWBaseAVWriter> TKWVideoExporterBase::CreateAudioFileWriter() {
    const auto& o = FExportOptions;
    // Types other than etMPA get a WAV writer; the one caller lets just these two types through.
    if (o.ExportType == etMPA)
        return std::make_unique<TKWMPAAudioFileCreator>(o.SaveTarget, FAudioIDs, FAudioInitSegments, false);
    return std::make_unique<TKWWAVAudioFileCreator>(o.SaveTarget, FAudioIDs, FAudioInitSegments);
}

// Handles one video frame in four steps: open the file if needed, test for a resolution change,
// test for a masking change, then pass the frame to ProcessFrame. A frame that requires a new file
// is answered with erOk but not written; callers learn about it from ExceedFileLimit.
void TKWVideoExporterBase::HandleVideo() {
    TAddFrameData& d = FAddFrameData;
    const TKWExportType type = FExportOptions.ExportType;
    if (!d.FVideoFrame) return;  // nothing to write: erFail
    if (type == etVideo || type == etZKC || type == etMP4) {
        if (!WriterExists()) {
            // A key frame frame that came alone serves as its own.
            IKWVideoFramePtr key = d.FKeyFrame ? d.FKeyFrame : (d.FVideoFrame->GetIsKeyFrame() ? d.FVideoFrame : nullptr);
            // A file has to begin with something decodable, so frames are refused with erFail
            // until a key frame is at hand.
            if (!key) return;
            if (CreateWriter(key) != erOk) return;
        }
        // Null for ZKC, which skips the resolution comparison below.
        TKWBaseVideoWriter* writer = VideoWriter();
        if (FFormatChange ||
            (writer && !writer->CompareVideoResolution(ScaledWidth(d.FVideoFrame), ScaledHeight(d.FVideoFrame)))) {
            d.FResult = erOk;
            // Stays set until Clear, so later frames are turned away as well, even if their size
            // fits the open file again.
            FFormatChange = true;
            OutputDebugString("Resolution change during export. Start new file.");
            return;
        }
        if (type == etMP4) {
            bool same = false;
            try {
                same = SameMasking(d.FVideoFrame);
            } catch (const std::exception& e) {
                // Masks that cannot be read let no picture of the frame out.
                OutputDebugString(std::string("TKWVideoExporterBase: the privacy masks cannot be read: ") + e.what());
                return;
            }
            if (!same) {
                d.FResult = erOk;
                FFormatChange = true;
                OutputDebugString("Privacy masking change during export. Start new file.");
                return;
            }
        }
    }
    // Stays the result for combinations not processed below, such as etVideo with a codec other
    // than the own one.
    d.FResult = erFail;
    if (type == etZKC || type == etMP4 || (type == etVideo && FTargetCodecIsKW)) {
        // Handling may send the frame again, which refills the call's data.
        const IKWVideoFramePtr frame = d.FVideoFrame, key = d.FKeyFrame;
        const bool init = d.FInit, preview = d.FPreviewFrame;
        const TUTCTime refTime = d.FRefTime;
        TKWExportResult result;
        try {
            result = ProcessFrame(frame, key, init, refTime, preview);
        } catch (const std::exception&) {
            result = erSourceFormatInvalid;
        }
        // Written through the member after ProcessFrame, since a nested SendVideo has used the
        // same field in the meantime.
        FAddFrameData.FResult = result;
    }
}

// The first frame of a file decides whether the file is masked, and the presence of FMaskedEncoder
// records the decision. With an unmasked first frame, a masked one later returns false and leads
// to a new file.
bool TKWVideoExporterBase::SameMasking(const IKWVideoFramePtr& AFrame) {
    const bool masked = FrameIsMasked(AFrame);
    if (!FMaskingKnown) {
        FMaskingKnown = true;
        if (masked) FMaskedEncoder = std::make_unique<TKWMaskedH264Encoder>();
        return true;
    }
    // One file is one stream: recorded blocks or pictures encoded again, never both.
    return masked == (FMaskedEncoder != nullptr);
}

// Copies a frame into the writer's form: the recorded bytes, or a newly encoded picture if the
// file is masked. A frame without a block comes back with empty Data.
TKWExportVideoFrame TKWVideoExporterBase::WriterFrame(const IKWVideoFramePtr& AFrame) {
    TKWExportVideoFrame f;
    f.VideoFormat = AFrame->GetVideoFormat();
    f.KeyFrame = AFrame->GetIsKeyFrame();
    f.ImageTime = AFrame->GetImageTime();
    if (FMaskedEncoder) {
        // A camera the file cannot take as recorded is refused masked too (no data: the writer
        // refuses its format).
        if (!TKWMp4Writer::IsAcceptedVideoFormat(f.VideoFormat)) return f;
        return FMaskedEncoder->Encode(AFrame);
    }
    if (IKWMemPtr mem = AFrame->GetFrame(); mem && mem->GetSize() > 0)
        f.Data.assign(mem->GetBytePtr(), mem->GetBytePtr() + mem->GetSize());
    return f;
}

std::vector<TKWExportVideoFrame> TKWVideoExporterBase::WriterFrames(const std::vector<IKWVideoFramePtr>& AFrames) {
    std::vector<TKWExportVideoFrame> out;
    out.reserve(AFrames.size());
    // Converted one after another in list order, which is also the order in which a masked file's
    // encoder receives the pictures.
    for (const auto& f : AFrames) out.push_back(WriterFrame(f));
    return out;
}

namespace {

bool SameFrame(const IKWVideoFramePtr& A, const IKWVideoFramePtr& B) {
    // Compares by image time, because two objects can stand for one recorded frame. If either is
    // null the answer is false, so any key frame differs from an unset FLastKeyFrame.
    return A && B && A->GetImageTime() == B->GetImageTime();
}

// The frames between AKeyFrame and AFrame that decoding AFrame needs, oldest first, after the key
// frame itself. A chain that never reaches the key frame ends at its first frame without reference.
std::vector<IKWVideoFramePtr> DecodeList(const IKWVideoFramePtr& AFrame, const IKWVideoFramePtr& AKeyFrame) {
    // AKeyFrame must not be null. For key K and frames P1, P2, P3, each referring to the one
    // before, DecodeList(P3, K) starts with K, inserts P2, then P1 in front of it, and returns K,
    // P1, P2. P3 itself is not in the list.
    std::vector<IKWVideoFramePtr> list{AKeyFrame};
    const TUTCTime keyTime = AKeyFrame->GetImageTime();
    IKWVideoFramePtr current = AFrame;
    while (IKWVideoFramePtr ref = current->GetReferenceFrame()) {
        if (ref->GetImageTime() == keyTime || ref->GetIsKeyFrame()) break;
        // Position 1 is right behind the key frame; walking backwards, each older reference pushes
        // the newer ones back, which gives the decoding order.
        list.insert(list.begin() + 1, ref);
        current = ref;
    }
    return list;
}

}  // namespace

// With AInit a stream begins: the group state is reset and a frame from inside a group is written
// at once with its decode chain. Otherwise the frame is just added to FGroupingList and reaches
// the file with FlushExportingGroup.
TKWExportResult TKWVideoExporterBase::ProcessFrame(const IKWVideoFramePtr& AVideoFrame,
                                                   const IKWVideoFramePtr& AKeyFrame, bool AInit, TUTCTime ARefTime,
                                                   bool) {
    const TKWExportType type = FExportOptions.ExportType;
    try {
        if (AInit) {
            FLastFrame = nullptr;
            FLastKeyFrame = nullptr;
            FFramesBetweenKeyFrames = 0;
            // Held frames and written times belong to the stream before; kept, they could release
            // or hold back frames of the new one wrongly.
            FStreamHeld.clear();
            FStreamWritten.clear();
            if (AVideoFrame->GetIsKeyFrame()) {
                // It opens the first group, written by the next flush.
                if (type == etMP4 || FTargetCodecIsKW) return SendVideo(AVideoFrame, nullptr, ARefTime, true, false);
                if (type == etZKC) FZKCExporter->AddFrame(BuildFrameRecord(AVideoFrame, nullptr, true, true));
            } else {
                // Without its key frame a dependent frame cannot be decoded, so it cannot open a
                // stream.
                if (!AKeyFrame) return erSourceFormatInvalid;
                std::vector<IKWVideoFramePtr> list = DecodeList(AVideoFrame, AKeyFrame);
                if (type == etMP4) {
                    auto decode = WriterFrames(list);
                    if (VideoWriter()->AddFrame(WriterFrame(AVideoFrame), &decode) != erOk) return erFail;
                    // TakeInStreamOrder has to know these frames are in the file, or later frames
                    // referring to them could be held back.
                    for (const IKWVideoFramePtr& f : list) MarkStreamWritten(f);
                    MarkStreamWritten(AVideoFrame);
                } else if (type == etZKC) {
                    FZKCExporter->AddFrame(BuildFrameRecord(AVideoFrame, &list, true, true));
                } else if (FTargetCodecIsKW) {
                    // The record carries its whole decode chain, so it stands as a key frame.
                    IKWDataPtr record = BuildFrameRecord(AVideoFrame, &list, true, true);
                    if (VideoWriter()->AddFrame(record, ScaledWidth(AVideoFrame), ScaledHeight(AVideoFrame), true) !=
                        erOk)
                        return erFail;
                }
                FLastFrame = AVideoFrame;
                FLastKeyFrame = AKeyFrame;
            }
        } else if (AVideoFrame->GetIsKeyFrame()) {
            // A key frame does not clear the list, so frames collected before it still go out with
            // the same flush.
            FGroupingList.push_back(AVideoFrame);
            FLastKeyFrame = AVideoFrame;
            FFramesBetweenKeyFrames = 0;
        } else if (AKeyFrame && !SameFrame(AKeyFrame, FLastKeyFrame)) {
            // A key frame the group does not hold yet goes first, so the frame can be decoded.
            FGroupingList.push_back(AKeyFrame);
            FGroupingList.push_back(AVideoFrame);
            FLastFrame = AVideoFrame;
            FLastKeyFrame = AKeyFrame;
            return erOk;
        } else {
            // Reached when the frame's key frame is the last one seen or when none was passed, so
            // the frame alone is enough.
            FGroupingList.push_back(AVideoFrame);
            FLastFrame = AVideoFrame;
            ++FFramesBetweenKeyFrames;
        }
    } catch (const std::exception& e) {
        OutputDebugString(std::string("TKWVideoExporterBase.ProcessFrame: ") + e.what());
        return erFail;
    }
    ++FFrameCounter;
    FDataReceived = true;
    return erOk;
}

// Writes the collected frames in one call: the last is the frame itself, those before it go along
// for decoding. K, P1, P2 become one write of P2 with K and P1. Nothing collected, or no writer
// yet, counts as erOk, and in the latter case the frames stay collected.
TKWExportResult TKWVideoExporterBase::FlushExportingGroup() {
    const TKWExportType type = FExportOptions.ExportType;
    if (FGroupingList.empty() || !WriterExists() || !(FTargetCodecIsKW || type == etZKC || type == etMP4))
        return erOk;
    std::vector<IKWVideoFramePtr> group;
    // Swapped out before the work starts, so the list is empty afterwards even if writing fails,
    // and a failed group is not sent twice.
    group.swap(FGroupingList);
    IKWVideoFramePtr last = group.back();
    group.pop_back();
    try {
        if (type == etZKC) {
            FZKCExporter->AddFrame(BuildFrameRecord(last, &group, true, true));
            return erOk;
        }
        TKWBaseVideoWriter* writer = VideoWriter();
        if (!writer) return erFail;
        if (type == etMP4) {
            // The file holds the stream as the camera sent it.
            FStreamHeld.insert(FStreamHeld.end(), group.begin(), group.end());
            FStreamHeld.push_back(last);
            group = TakeInStreamOrder();
            // Not an error: the frames wait in FStreamHeld for a reference that a later flush may
            // bring.
            if (group.empty()) return erOk;
            last = group.back();
            group.pop_back();
            // The earlier frames are converted before the last one, so a masked file's encoder
            // sees them in file order.
            auto decode = WriterFrames(group);
            return writer->AddFrame(WriterFrame(last), &decode);
        }
        IKWDataPtr record = BuildFrameRecord(last, group.empty() ? nullptr : &group, true, true);
        // The key flag is read from the record, not the frame: a masked picture is marked as a key
        // frame even if the recorded frame was not.
        return writer->AddFrame(record, ScaledWidth(last), ScaledHeight(last), record->ReadBoolean("KeyFrame"));
    } catch (const std::exception& e) {
        OutputDebugString(std::string("TKWVideoExporterBase.FlushExportingGroup: ") + e.what());
        return erFail;
    }
}

void TKWVideoExporterBase::MarkStreamWritten(const IKWVideoFramePtr& AFrame) {
    FStreamWritten.push_back(AFrame->GetImageTime());
    // The list is limited to the last 256 times. A reference that has dropped out does not block
    // its frame as long as it is shown earlier and is not itself held.
    if (FStreamWritten.size() > 256) FStreamWritten.pop_front();
}

// Moves out of FStreamHeld the frames that can be written now, turning playing order into decoding
// order. Frames whose reference has yet to come stay behind for the next call. Each pass takes one
// frame, so the loop ends when none is ready.
std::vector<IKWVideoFramePtr> TKWVideoExporterBase::TakeInStreamOrder() {
    std::vector<IKWVideoFramePtr> out;
    const auto written = [&](const IKWVideoFramePtr& AFrame) {
        return std::find(FStreamWritten.begin(), FStreamWritten.end(), AFrame->GetImageTime()) != FStreamWritten.end();
    };
    const auto held = [&](const IKWVideoFramePtr& AFrame) {
        return std::any_of(FStreamHeld.begin(), FStreamHeld.end(),
                           [&](const IKWVideoFramePtr& F) { return F->GetImageTime() == AFrame->GetImageTime(); });
    };
    const auto take = [&](size_t AIndex) {
        // Marked as it is taken, so that frames referring to it become ready in the next pass.
        MarkStreamWritten(FStreamHeld[AIndex]);
        out.push_back(FStreamHeld[AIndex]);
        FStreamHeld.erase(FStreamHeld.begin() + ptrdiff_t(AIndex));
    };
    for (;;) {
        // A key frame begins the next group: what still waits of the one before goes first.
        size_t key = FStreamHeld.size();
        // The loop condition stops at the first key frame; key equal to the size means that none
        // is held.
        for (size_t i = 0; i < FStreamHeld.size() && key == FStreamHeld.size(); ++i)
            if (FStreamHeld[i]->GetIsKeyFrame()) key = i;
        // The first frame as played that waits for no reference shown after it (a B-frame's):
        // frames decoded on one reference keep their order, before the next reference decoded
        // on it. Without B-frames that is every frame as it comes (one whose reference was
        // skipped too).
        size_t next = FStreamHeld.size();
        for (size_t i = 0; i < FStreamHeld.size() && next == FStreamHeld.size(); ++i) {
            const IKWVideoFramePtr& frame = FStreamHeld[i];
            const IKWVideoFramePtr reference = frame->GetReferenceFrame();
            // With a key frame waiting, the frames before it are released whatever their
            // reference, since they have to leave before the next group begins.
            if (i == key || (i < key && key < FStreamHeld.size()) || !reference || written(reference) ||
                (reference->GetImageTime() < frame->GetImageTime() && !held(reference)))
                next = i;
        }
        if (next == FStreamHeld.size()) break;
        take(next);
    }
    return out;
}

bool TKWVideoExporterBase::ExceedFileLimit() {
    if (FFormatChange) return true;
    // FileSizeLimit counts units of 1048576 bytes and 0 means no limit: 700 gives 734003200. It is
    // widened to 64 bits before the multiplication, because 4096 would already overflow 32 bits.
    // The size is taken from FAVWriter, so ZKC files are not limited.
    const uint64_t limit = uint64_t(FExportOptions.FileSizeLimit) * 1048576u;
    return limit > 0 && FAVWriter && uint64_t(FAVWriter->GetFileSize()) >= limit;
}

void TKWVideoExporterBase::AddEvent(const IKWEventPtr& AEvent) {
    // Events go into ZKC files; for other types, or before the file is open, the call does
    // nothing.
    if (FExportOptions.ExportType == etZKC && FZKCExporter && AEvent) FZKCExporter->AddEvent(AEvent);
}

// ---- Audio ---------------------------------------------------------------------------------

void TKWVideoExporterBase::HandleAudio() {
    // Audio takes one of three ways: into the open writer, into a new AVI file it opens itself, or
    // into the waiting lists until a writer exists.
    TAddFrameData& d = FAddFrameData;
    const TKWExportType type = FExportOptions.ExportType;
    d.FResult = erOk;
    if (!d.FAudioFrame || d.FAudioFrame->GetCount() <= 0) return;
    // No writer takes the audio of these types.
    if (type == etFrame || type == etFrames || type == etZKC) return;
    TKWExportAudioFrames frames;
    frames.reserve(size_t(d.FAudioFrame->GetCount()));
    // Null entries are left out, so the writers get a list without gaps.
    for (int32_t i = 0; i < d.FAudioFrame->GetCount(); ++i)
        if (IKWAudioFramePtr f = d.FAudioFrame->GetFrame(i)) frames.push_back(f);
    if (frames.empty()) return;
    // An AVI file does not need video to begin, so the audio may open it; a later video frame then
    // finds the writer in place.
    if (type == etVideo && !FAVWriter) {
        try {
            FAVWriter = CreateVideoFileWriter();
            FCreated = true;
        } catch (const std::exception&) {
            d.FResult = erCannotCreateFile;
            return;
        }
    }
    if (!FAVWriter) {
        // Before the writer exists the first batch of each source decides its track. The MP4
        // file opens only with the first video frame: its audio waits for it, so that it is
        // written too.
        FAudioInitSegments.emplace(d.FAudioSourceID, frames);
        if (type == etMP4) {
            FAudioBeforeWriter.emplace_back(d.FAudioSourceID, std::move(frames));
            // At most 64 batches wait, counted over the sources together; the 65th pushes out the
            // oldest.
            if (FAudioBeforeWriter.size() > 64) FAudioBeforeWriter.erase(FAudioBeforeWriter.begin());
        }
        return;
    }
    try {
        d.FResult = FAVWriter->AddAudioFrame(d.FAudioSourceID, frames, FExportOptions.ExportStart,
                                             FExportOptions.ExportEnd);
    } catch (const std::exception& e) {
        OutputDebugString(std::string("TKWVideoExporterBase.AddAudioFrame: ") + e.what());
        d.FResult = erFail;
    }
    // Only a new file clears a format change: a later batch must not hide one.
    if (d.FResult == erFormatChanged) FFormatChange = true;
    // Set only if the writer reports data, as a batch can be accepted without anything having been
    // written.
    if (FAVWriter->DataReceived()) FDataReceived = true;
}

// For pure audio files the caller signals here that the first batches are in, and the file is
// opened with tracks made from them. Other types, or a writer already open, make it a no-op. A
// failure is just logged and leaves FAVWriter null.
void TKWVideoExporterBase::AudioInitSegmentsFilled() {
    const TKWExportType type = FExportOptions.ExportType;
    if ((type != etMPA && type != etWAV) || FAVWriter) return;
    try {
        FAVWriter = CreateAudioFileWriter();
        FCreated = true;
    } catch (const std::exception& e) {
        OutputDebugString(std::string("TKWVideoExporterBase: cannot create the audio file: ") + e.what());
    }
}

// Closes and keeps the current file, then resets the state of the run, including a recorded format
// change. The audio waiting for a file is dropped as well.
void TKWVideoExporterBase::HandleClear() {
    CloseWriters(true);
    FCreated = false;
    FLastFrame = nullptr;
    FLastKeyFrame = nullptr;
    FFrameCounter = 0;
    FFormatChange = false;
    // Lets the first record of the next file carry the full analytics context again.
    FFirstFrameWritten = false;
    FFramesBetweenKeyFrames = 0;
    FSize = 0;
    FCounter = 0;
    FGroupingList.clear();
    FAudioInitSegments.clear();
    FAudioBeforeWriter.clear();
}

// ---- Frame records -------------------------------------------------------------------------

IKWDataPtr TKWVideoExporterBase::BuildFrameRecord(const IKWVideoFramePtr& AFrame,
                                                  const std::vector<IKWVideoFramePtr>* AFramesForDecode, bool AFirst,
                                                  bool AWithMotionInfo) {
    // The recorded block of a masked camera shows its zones: the masked picture stands alone.
    const bool masked = FrameIsMasked(AFrame);
    IKWDataPtr r = CreateKWData();
    if (masked) r->WriteKWMem("Frame", MaskedOwnCodecFrame(AFrame));
    else if (IKWMemPtr frame = AFrame->GetFrame()) r->WriteKWMem("Frame", frame);
    else r->WriteRawData("Frame", nullptr, 0);
    r->WriteText("SiteName", FSource.SiteName);
    r->WriteText("CameraName", FSource.Camera ? FSource.Camera->GetDisplayName() : std::string());
    r->WriteString("FrameType", "Image");
    // A masked picture is decodable by itself, so it is marked as a key frame, without a reference
    // and without frames for decoding.
    r->WriteBoolean("KeyFrame", masked || AFrame->GetIsKeyFrame());
    r->WriteUTCTime("ImageTime", AFrame->GetImageTime());
    r->WriteBoolean("ReferenceFrame", !masked && AFrame->GetIsReferenceFrame());
    r->WriteUTCTime("ReferenceFrameTime", masked ? 0 : AFrame->GetReferenceFrameTime());
    IKWDataPtr display = AFrame->GetDisplaySettings();
    r->WriteKWData("DisplaySettings", display ? display->Clone() : CreateKWData());
    if (AFramesForDecode && !masked) {
        IKWDataPtr list = r->WriteKWData("FramesForDecode");
        // Passing nullptr ends the nesting after one level. These records are built before the
        // outer record's analytics, so in a new file the first of them gets the full context and
        // sets FFirstFrameWritten.
        for (const auto& f : *AFramesForDecode) list->AddKWData(BuildFrameRecord(f, nullptr, true, true));
    }
    if (AWithMotionInfo) AddAnalytics(r, AFrame, AFirst);
    return r;
}

namespace {
// The frame's analytics tree of a detector (a copy, since the frame keeps its own), or an "Empty" one.
IKWDataPtr DetectorData(const IKWDataPtr& AData) {
    if (AData) return AData->Clone();
    IKWDataPtr d = CreateKWData();
    // The marker keeps a detector listed in the first record even when the frame has no data of
    // it.
    d->WriteBoolean("Empty", true);
    return d;
}
}  // namespace

// Writes the detector data of a frame into its record. The first record also gets class, names and
// settings of the camera's detectors; later ones hold just the infos the frame itself has.
void TKWVideoExporterBase::AddAnalytics(const IKWDataPtr& ARecord, const IKWVideoFramePtr& AFrame, bool AFirst) {
    TKWVideoFrameMotionInfos infos = AFrame->GetMotionInfos();
    const IKWCameraPtr& camera = FSource.Camera;
    // No AV writer counts as nothing written, which is the case for ZKC; there FFirstFrameWritten
    // alone decides.
    const bool nothingWritten = !FAVWriter || FAVWriter->FrameCount() == 0;
    if (AFirst && !FFirstFrameWritten && nothingWritten) {
        // The first record of a file carries the whole analytics context.
        IKWDataPtr motionInfos = ARecord->WriteKWData("MotionInfos");
        TKWAlarmDetectorArray detectors;
        if (FSource.AlarmMgr && camera) detectors = FSource.AlarmMgr->GetDetectorsByCameraID(camera->GetCameraID());
        for (const auto& det : detectors) {
            IKWDataPtr d = DetectorData(infos.GetMotionInfoData(det->GetItemID()));
            d->WriteString("Class", det->GetDetectorClass());
            d->WriteText("DisplayName", det->GetDisplayName());
            motionInfos->WriteKWData(det->GetItemID().ToString(), d);
        }
        TKWVideoFrameMotionInfos client;
        if (camera && camera->GetClientMotionInfo(FSource.SiteID, client)) {
            const std::vector<TGUID> clientIDs = client.GetMotionInfoIDs();
            for (int32_t i = 0; i < int32_t(clientIDs.size()); ++i) {
                // Objects and ids are matched by position, so the index has to run over the
                // unfiltered id list; an id without an object is skipped.
                IKWMotionInfoPtr object = client.GetMotionInfoByIndex(i);
                if (!object) continue;
                const TGUID& id = clientIDs[size_t(i)];
                IKWDataPtr d = DetectorData(infos.GetMotionInfoData(id));
                d->WriteString("Class", object->GetMotionInfoClass());
                d->WriteText("DisplayName", "");
                motionInfos->WriteKWData(id.ToString(), d);
            }
        }
        IKWDataPtr configs = ARecord->WriteKWData("Configs");
        // Tracker and calibration settings are saved for this device class alone; "Configs" itself
        // is written in either case.
        if (camera && camera->GetDeviceClass() == "Bralvino") {
            if (auto tracker = camera->GetDefaultDetector(FSource.SiteID, KWTrackingDetectorID))
                if (IKWDataPtr t = tracker->SaveToKWData()) configs->WriteKWData("Tracker", t);
            if (IKWDataPtr calibration = camera->GetCalibration(FSource.SiteID))
                configs->WriteKWData("Calibration", calibration->Clone());
        }
        IKWDataPtr detectorConfigs = configs->WriteKWData("Detectors");
        for (const auto& det : detectors)
            if (IKWDataPtr c = det->SaveToKWData()) detectorConfigs->WriteKWData(det->GetItemID().ToString(), c);
        // Set at the end, so an exception on the way leaves the flag clear and the next record
        // tries the full context again.
        FFirstFrameWritten = true;
        return;
    }
    IKWDataPtr motionInfos = ARecord->WriteKWData("MotionInfos");
    const std::vector<TGUID> ids = infos.GetMotionInfoIDs();
    for (int32_t i = 0; i < int32_t(ids.size()); ++i) {
        IKWDataPtr d = DetectorData(infos.GetMotionInfoDataByIndex(i));
        std::string name;
        if (FSource.AlarmMgr)
            if (auto det = FSource.AlarmMgr->GetDetector(ids[size_t(i)])) name = det->GetDisplayName();
        // An id the alarm manager does not know, or one with an empty name, gets the built-in
        // name.
        if (name.empty()) name = BuiltInDetectorName(ids[size_t(i)]);
        d->WriteText("DisplayName", name);
        motionInfos->WriteKWData(ids[size_t(i)].ToString(), d);
    }
}

}  // namespace kw
