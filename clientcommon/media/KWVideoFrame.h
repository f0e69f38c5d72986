#pragma once
// The video frame every live and recorded picture travels as: one pooled TKWVideoFrame reached
// through IKWVideoFrame. It carries the compressed frame (one block or the codec's layers), its
// times, identifiers and flags, the key frame and reference frame it depends on, the detectors
// alerting on it, the per-detector analytics data and a cache of decoded images.
//
// The visual library calls IKWVideoFrame of frames made here, so the member order of the
// interface is fixed: add nothing in between, change no signature.
//
// Every image the frame hands out (GetImage, GetAvailableImage..., GetImageScaleDown,
// GetImageByRequest, GetImageBySize, GetImageByWidth, and the pictures GetRecompressedFrame
// encodes) has the privacy masks of the frame's camera (CameraPrivacyMasks) and of its own
// privacy-mask entry filled in, in a copy the frame keeps beside the decoded picture: decoders
// and reference chains go on working on the pictures as decoded, and no caller has to mask.
//
// Filling (LoadLiveVideoFrame, LoadPlaybackVideoFrame) happens on one thread before the frame is
// shared. Afterwards any thread may call it: derived values and caches are guarded by the frame's
// lock, simple getters read plain fields. Decoding an inter frame takes the frame's lock and then
// its reference frame's, newer to older.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clientcommon/media/KWMMFContainer.h"
#include "clientcommon/media/KWMotionInfo.h"
#include "clientcommon/media/KWPrivacyMasks.h"
#include "clientcommon/media/KWVideoDecoder.h"
#include "common/KWData.h"
#include "common/KWInterfacePool.h"
#include "common/KWUTCTime.h"

namespace kw {

KW_DECLARE_EXCEPTION(EKWVideoMonitoringException, Exception);
// A frame of a stream with B-frames whose block the decoder took before the first picture in
// display order was complete (the first frames a decoder gets): it has no picture of its own to
// hand out, and the frames after it decode as usual.
KW_DECLARE_EXCEPTION(EKWVideoFramePictureHeldBack, EKWVideoMonitoringException);

enum TKWVideoFrameType : int32_t { vftImage, vftLossOfSignal };
enum TKWVideoFrameLossType : int32_t { vflLossOfCamera, vflLossOfServer };
enum TKWVideoFrameFieldType : int32_t { vffFullFrame, vffOddField, vffEvenField };
enum TKWVideoFrameFlag : int32_t { vffReversePlayback, vffUseMMF, vffPreDecompress, vffDropped };
enum TKWStreamUsageType : int32_t { suMonitoring, suMonitoringLow, suRecording };

// A set of TKWVideoFrameFlag.
class TKWVideoFrameFlags {
public:
    constexpr TKWVideoFrameFlags() = default;
    constexpr TKWVideoFrameFlags(std::initializer_list<TKWVideoFrameFlag> AFlags) {
        for (TKWVideoFrameFlag f : AFlags) FBits |= Bit(f);
    }
    constexpr bool Contains(TKWVideoFrameFlag AFlag) const { return (FBits & Bit(AFlag)) != 0; }
    constexpr bool ContainsAll(TKWVideoFrameFlags AFlags) const { return (FBits & AFlags.FBits) == AFlags.FBits; }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr TKWVideoFrameFlags operator+(TKWVideoFrameFlags A) const { return FromBits(FBits | A.FBits); }
    constexpr TKWVideoFrameFlags operator-(TKWVideoFrameFlags A) const { return FromBits(FBits & ~A.FBits); }
    friend constexpr bool operator==(TKWVideoFrameFlags, TKWVideoFrameFlags) = default;

private:
    static constexpr uint32_t Bit(TKWVideoFrameFlag f) { return 1u << static_cast<uint32_t>(f); }
    static constexpr TKWVideoFrameFlags FromBits(uint32_t ABits) {
        TKWVideoFrameFlags r;
        r.FBits = ABits;
        return r;
    }
    uint32_t FBits = 0;
};

// The detectors alerting on a frame.
struct TKWVideoFrameAlerts {
    std::vector<TGUID> Alerts;
    bool IsAlerting(const TGUID& ADetectorID) const;
};

// The per-detector analytics data of a frame: ID, ID name (the text the record named it by) and
// data tree, index-aligned, with the typed object made on first request. Copies share the
// owner's lock and entries.
class TKWVideoFrameMotionInfos {
public:
    using TLock = std::recursive_mutex;
    using TLockPtr = std::shared_ptr<TLock>;
    using TOnRequestVideoFrame = std::function<IKWVideoFrame*()>;

    TKWVideoFrameMotionInfos();

    void SetLock(TLockPtr ALock) { FLock = std::move(ALock); }
    const TLockPtr& GetLock() const { return FLock; }
    // The frame handed to CreateMotionInfo (the owning frame sets it).
    void SetOnRequestVideoFrame(TOnRequestVideoFrame AProc) { FEntries->OnRequestVideoFrame = std::move(AProc); }

    void Clear();
    bool Exists(const TGUID& ADetectorID) const;
    int32_t IndexOfMotionInfo(const TGUID& ADetectorID) const;
    void AddMotionInfoData(const TGUID& ADetectorID, const std::string& ADetectorIDName,
                           const IKWDataPtr& AMotionInfoData);
    // Replaces ID, name and data of the first entry of ADetectorID (its typed object is made
    // again); appends when there is none.
    void UpdateMotionInfo(const TGUID& ADetectorID, const TGUID& ANewDetectorID, const std::string& ANewDetectorIDName,
                          const IKWDataPtr& ANewMotionInfoData);
    std::vector<TGUID> GetMotionInfoIDs() const;
    int32_t MotionInfoCount() const;
    // Nil for an unknown ID or index, or a class nobody registered.
    IKWMotionInfoPtr GetMotionInfo(const TGUID& ADetectorID);
    IKWMotionInfoPtr GetMotionInfoByIndex(int32_t AIndex);
    IKWDataPtr GetMotionInfoData(const TGUID& ADetectorID) const;
    IKWDataPtr GetMotionInfoDataByIndex(int32_t AIndex) const;
    std::string GetMotionInfoIDName(const TGUID& ADetectorID) const;
    std::string GetMotionInfoIDNameByIndex(int32_t AIndex) const;
    // One nested tree per entry, named by the entry's name.
    IKWDataPtr SaveToKWData() const;
    // The same for the listed IDs, in the list's order; unknown IDs and entries without data are left out.
    IKWDataPtr SaveToKWData(const std::vector<TGUID>& AMotionInfoEnabled) const;

private:
    struct TItem {
        IKWDataPtr Data;
        IKWMotionInfoPtr MotionInfo;
    };
    struct TEntries {
        std::vector<TItem> MotionInfos;
        std::vector<TGUID> MotionInfoIDs;
        std::vector<std::string> MotionInfoIDNames;
        TOnRequestVideoFrame OnRequestVideoFrame;
    };
    int32_t IndexLocked(const TGUID& ADetectorID) const;
    IKWMotionInfoPtr MotionInfoAt(int32_t AIndex);

    TLockPtr FLock;
    std::shared_ptr<TEntries> FEntries;
};

// Scale-down factor -> image cache step: 1 -> 0, 2, 3 -> 1, 4..7 -> 2, 8 -> 3 (below 1 as 1, above 8 as 8).
int32_t ScaleDownToStep(int32_t AScaleDown);

class IKWVideoFrame;
using IKWVideoFramePtr = IPtr<IKWVideoFrame>;

class IKWVideoFrame : public virtual IInterface {
public:
    KW_IID("{94D60AC6-6F88-475F-8DC8-911B3ABAFB13}");
    virtual IKWDataPoolPtr GetKWDataPool() = 0;
    virtual TUTCTime GetImageTime() = 0;
    virtual TUTCTime GetReceiveTime() = 0;
    virtual int32_t GetFrameID() = 0;
    virtual bool GetIsPreAlarmFrame() = 0;
    virtual bool GetIsPostAlarmFrame() = 0;
    virtual TKWVideoFrameType GetFrameType() = 0;
    virtual TKWVideoFrameLossType GetLossType() = 0;
    virtual TKWVideoFrameFieldType GetFieldType() = 0;
    virtual IKWVideoFramePtr GetKeyFrame() = 0;
    virtual IKWVideoFramePtr GetReferenceFrame() = 0;
    virtual TUTCTime GetKeyFrameTime() = 0;
    virtual TUTCTime GetReferenceFrameTime() = 0;
    virtual TKWVideoFormat GetVideoFormat() = 0;
    virtual int32_t GetTemporalID() = 0;
    // The compressed frame, composed from the layers when only they are held; an empty block when
    // the frame holds no data.
    virtual IKWMemPtr GetFrame() = 0;
    virtual int32_t GetOriginalWidth() = 0;
    virtual int32_t GetOriginalHeight() = 0;
    virtual int32_t GetRotatedWidth() = 0;
    virtual int32_t GetRotatedHeight() = 0;
    virtual bool GetIs2CIF() = 0;
    virtual int64_t GetResolution() = 0;
    virtual TKWVideoFrameAlerts GetAlerts() = 0;
    virtual TKWVideoFrameMotionInfos GetMotionInfos() = 0;
    virtual int32_t GetOriginalSize() = 0;
    virtual int32_t GetCurrentSize() = 0;
    virtual int32_t GetOriginalSpeedInBps() = 0;
    virtual int32_t GetCurrentSpeedInBps() = 0;
    virtual double GetCurrentFPS() = 0;
    virtual int32_t GetLayerCount() = 0;
    virtual std::vector<int32_t> GetLayerSizes() = 0;
    virtual std::vector<IKWMemPtr> GetLayers() = 0;
    virtual int32_t GetMaxScaleDown() = 0;
    virtual bool GetEPTZTurnedOn() = 0;
    virtual IKWDataPtr GetDisplaySettings() = 0;
    virtual TKWRotationType GetRotationType() = 0;
    virtual void AddMotionInfo(const TGUID& ADetectorID, const std::string& ADetectorIDName,
                               const IKWDataPtr& AMotionInfoData, bool AReplace) = 0;
    // The zones its pictures of ARotation have filled in (its camera's and its own entry's), for
    // whoever draws over such a picture: the drawing must not show through them either.
    virtual TKWPrivacyMasks GetPrivacyMasks(TKWRotationType ARotation) = 0;
    virtual void ReleaseImages(int32_t AScaleDown, const std::vector<TKWPixelFormat>& APixelFormats,
                               bool AIncludeReference, bool AReleaseDecoders) = 0;
    virtual void ReleaseImage(int32_t AScaleDown, TKWPixelFormat APixelFormat, bool AIncludeReference,
                              bool AReleaseDecoders) = 0;
    virtual void ReleaseAllScaleDownImages(const std::vector<TKWPixelFormat>& APixelFormats,
                                           bool AIncludeReference) = 0;
    virtual void ReleaseAllScaleDownImage(TKWPixelFormat APixelFormat, bool AIncludeReference) = 0;
    virtual void ReleaseDecodedImages(const std::vector<TKWPixelFormat>& APixelFormats) = 0;
    virtual bool GetIsKeyFrame() = 0;
    virtual bool GetIsReferenceFrame() = 0;
    virtual bool GetToStoreFrame() = 0;
    virtual bool GetReducedFPS() = 0;
    virtual IKWImagePtr GetImage(TKWPixelFormat APixelFormat, bool ARotated) = 0;
    // Never decodes: the largest cached image, or nil.
    virtual IKWImagePtr GetAvailableImage(TKWPixelFormat APixelFormat, bool ARotated) = 0;
    virtual IKWImagePtr GetAvailableImageByFormats(const std::vector<TKWPixelFormat>& APixelFormats,
                                                   bool ARotated) = 0;
    virtual IKWImagePtr GetImageScaleDown(int32_t AScaleDown, TKWPixelFormat APixelFormat, bool ARotated,
                                          bool AForceDecompress, bool AReleaseReferenceImage) = 0;
    // Raises EKWVideoMonitoringException "Unable to decode videoframe" when the frame cannot be
    // decoded; a frame that failed once fails at once from then on.
    virtual IKWImagePtr GetImageByRequest(const TKWDecompressData& ARequest, SwsContext** AScaler) = 0;
    virtual IKWImagePtr GetImageBySize(TSize ATargetSize, TKWPixelFormat APixelFormat, bool ARotated) = 0;
    virtual IKWImagePtr GetImageByWidth(int32_t AWidth, TKWPixelFormat APixelFormat, bool ARotated) = 0;
    // The frame re-encoded as an MJPEG frame of the own codec at a lower resolution (at scale 1
    // the frame's own block, unless its pictures are masked: then its masked picture, encoded).
    virtual IKWMemPtr GetRecompressedFrame(int32_t AScaleDown) = 0;
    virtual IKWDataPtr GetLog() = 0;
    virtual bool IsInterFrameCodec() = 0;
    virtual bool HasFlags(TKWVideoFrameFlags AFlags) = 0;
    virtual void AddFlags(TKWVideoFrameFlags AFlags) = 0;
    virtual void SetGOPSize(int32_t AValue) = 0;
    virtual bool HasDecodersReferenceFrame() = 0;
    virtual void ReleaseDecodersReferenceFrame() = 0;
    virtual IKWVideoDecoderPtr GetDecoder(TKWPixelFormat APixelFormat, int32_t AStep, bool ARemove) = 0;
    virtual void SetStreamInfo(int32_t ASpeedInBps, const IKWVideoFramePtr& AReferenceFrame, double AFPS) = 0;
};

class IKWVideoFramePool : public virtual IKWInterfacePool {
public:
    KW_IID("{51F3C289-5A55-470F-A589-2C162DCC890B}");
    // A recycled frame (initialised again) or a new one bound to this pool.
    virtual IKWVideoFramePtr GetVideoFrame() = 0;
};
using IKWVideoFramePoolPtr = IPtr<IKWVideoFramePool>;

constexpr int32_t KWVideoFramePoolSubItemCapacity = 1024;
constexpr int32_t KWVideoFramePoolDefaultCapacity = 2048;

class TKWVideoFramePool : public TKWInterfacePool, public IKWVideoFramePool {
    KW_INTERFACES(TKWInterfacePool, IKWVideoFramePool)
public:
    explicit TKWVideoFramePool(int32_t AMaxCapacity);
    IKWVideoFramePtr GetVideoFrame() override;
    // The process-wide pool of 2048 frames; concurrent first users share one.
    static IKWVideoFramePoolPtr GetDefaultPool();
};

// The frame as the pipeline builds it. Other code reaches frames through IKWVideoFrame only; the
// class is public for the filling functions and tests.
class TKWVideoFrame : public TKWInterfacedPoolObject, public IKWVideoFrame {
    KW_INTERFACES(TKWInterfacedPoolObject, IKWVideoFrame)
public:
    static constexpr int32_t kMinPixelFormat = -1, kMaxPixelFormat = 10, kSteps = 4, kRotations = 4;
    static constexpr int32_t kPixelFormats = kMaxPixelFormat - kMinPixelFormat + 1;

    explicit TKWVideoFrame(IKWInterfacePoolPtr APool);

    IKWDataPoolPtr GetKWDataPool() override;
    TUTCTime GetImageTime() override { return FData.FImageTime; }
    TUTCTime GetReceiveTime() override { return FData.FReceiveTime; }
    int32_t GetFrameID() override { return FData.FFrameID; }
    bool GetIsPreAlarmFrame() override { return FData.FIsPreAlarmFrame; }
    bool GetIsPostAlarmFrame() override { return FData.FIsPostAlarmFrame; }
    TKWVideoFrameType GetFrameType() override { return FData.FFrameType; }
    TKWVideoFrameLossType GetLossType() override { return FData.FLossType; }
    TKWVideoFrameFieldType GetFieldType() override { return FData.FFieldType; }
    IKWVideoFramePtr GetKeyFrame() override { return FData.FKeyFrame; }
    IKWVideoFramePtr GetReferenceFrame() override { return FData.FReferenceFrame; }
    TUTCTime GetKeyFrameTime() override;
    TUTCTime GetReferenceFrameTime() override;
    TKWVideoFormat GetVideoFormat() override;
    int32_t GetTemporalID() override { return FData.FTemporalID; }
    IKWMemPtr GetFrame() override;
    int32_t GetOriginalWidth() override;
    int32_t GetOriginalHeight() override;
    int32_t GetRotatedWidth() override;
    int32_t GetRotatedHeight() override;
    bool GetIs2CIF() override { return false; }
    int64_t GetResolution() override;
    TKWVideoFrameAlerts GetAlerts() override { return FData.FAlerts; }
    TKWVideoFrameMotionInfos GetMotionInfos() override { return FMotionInfos; }
    int32_t GetOriginalSize() override { return FData.FOriginalSize; }
    int32_t GetCurrentSize() override { return FData.FCurrentSize; }
    int32_t GetOriginalSpeedInBps() override { return FData.FOriginalSpeedInBps; }
    int32_t GetCurrentSpeedInBps() override { return FData.FCurrentSpeedInBps; }
    double GetCurrentFPS() override { return FData.FCurrentFPS; }
    int32_t GetLayerCount() override { return static_cast<int32_t>(GetLayerSizes().size()); }
    std::vector<int32_t> GetLayerSizes() override;
    std::vector<IKWMemPtr> GetLayers() override;
    int32_t GetMaxScaleDown() override;
    bool GetEPTZTurnedOn() override { return FData.FEPTZTurnedOn; }
    IKWDataPtr GetDisplaySettings() override;
    TKWRotationType GetRotationType() override { return FData.FRotationType; }
    void AddMotionInfo(const TGUID& ADetectorID, const std::string& ADetectorIDName, const IKWDataPtr& AMotionInfoData,
                       bool AReplace) override;
    TKWPrivacyMasks GetPrivacyMasks(TKWRotationType ARotation) override;
    void ReleaseImages(int32_t AScaleDown, const std::vector<TKWPixelFormat>& APixelFormats, bool AIncludeReference,
                       bool AReleaseDecoders) override;
    void ReleaseImage(int32_t AScaleDown, TKWPixelFormat APixelFormat, bool AIncludeReference,
                      bool AReleaseDecoders) override;
    void ReleaseAllScaleDownImages(const std::vector<TKWPixelFormat>& APixelFormats, bool AIncludeReference) override;
    void ReleaseAllScaleDownImage(TKWPixelFormat APixelFormat, bool AIncludeReference) override;
    void ReleaseDecodedImages(const std::vector<TKWPixelFormat>& APixelFormats) override;
    bool GetIsKeyFrame() override { return FData.FIsKeyFrame; }
    bool GetIsReferenceFrame() override { return FData.FIsReferenceFrame; }
    bool GetToStoreFrame() override { return FData.FToStoreFrame; }
    bool GetReducedFPS() override { return FData.FReducedFPS; }
    IKWImagePtr GetImage(TKWPixelFormat APixelFormat, bool ARotated) override;
    IKWImagePtr GetAvailableImage(TKWPixelFormat APixelFormat, bool ARotated) override;
    IKWImagePtr GetAvailableImageByFormats(const std::vector<TKWPixelFormat>& APixelFormats, bool ARotated) override;
    IKWImagePtr GetImageScaleDown(int32_t AScaleDown, TKWPixelFormat APixelFormat, bool ARotated, bool AForceDecompress,
                                  bool AReleaseReferenceImage) override;
    IKWImagePtr GetImageByRequest(const TKWDecompressData& ARequest, SwsContext** AScaler) override;
    IKWImagePtr GetImageBySize(TSize ATargetSize, TKWPixelFormat APixelFormat, bool ARotated) override;
    IKWImagePtr GetImageByWidth(int32_t AWidth, TKWPixelFormat APixelFormat, bool ARotated) override;
    IKWMemPtr GetRecompressedFrame(int32_t AScaleDown) override;
    IKWDataPtr GetLog() override { return FData.FLog; }
    bool IsInterFrameCodec() override;
    bool HasFlags(TKWVideoFrameFlags AFlags) override;
    void AddFlags(TKWVideoFrameFlags AFlags) override;
    void SetGOPSize(int32_t AValue) override { FData.FGOPSize = AValue; }
    bool HasDecodersReferenceFrame() override;
    void ReleaseDecodersReferenceFrame() override;
    IKWVideoDecoderPtr GetDecoder(TKWPixelFormat APixelFormat, int32_t AStep, bool ARemove) override;
    void SetStreamInfo(int32_t ASpeedInBps, const IKWVideoFramePtr& AReferenceFrame, double AFPS) override;

    // Filling, before the frame is shared (see LoadLiveVideoFrame and LoadPlaybackVideoFrame).
    void FillLive(const IKWDataPtr& AData, TGUID& ASiteID, const IKWVideoFramePtr& ADecodersReferenceFrame, double AFPS,
                  int32_t ASpeedInBps, int32_t AMessageSize, bool AFrameIDResyncRequired, int32_t ANextFrameID,
                  TUTCTime AFrameTime, const std::function<IKWVideoFramePtr(int32_t)>& AGetLastReferenceFrame,
                  TGUID& ACameraID);
    // A recorded frame's pictures are matched to their frames by image time: with B-frames a
    // block gives an earlier block's picture, which goes to that frame (see GetImageByRequest).
    void FillPlayback(const IKWDataPtr& AData, const IKWVideoFramePtr& APreviousFrame);
    // The frame decoded next on this one in the stream (a recorded frame whose reference this
    // is), through which a picture the stream's reordering holds back is decoded ahead; nil
    // forgets it. The link is a strong one: whoever sets it also clears it (UnlinkDecodedNext).
    void SetDecodedNext(const IKWVideoFramePtr& ANext);
    IKWVideoFramePtr GetDecodedNext();
    // A live frame: the last block of its run (the next is a key frame, or the stream stopped).
    // Decoding it gives out what the decoder still holds back, each picture to its own frame.
    void SetEndsRun();
    // A live run that has ended (ARun, in arrival order; ANextKey the key frame after it): true
    // when nothing can use it any more, so that it may be let go before the next run ends. Nothing
    // holds its frames but its list (one entry each), its frames' links to each other and
    // ANextKey's link to the run's last frame (nobody outside can reach them again), and none of
    // them keeps a decoder for ANextKey to take over (none can get one any more). Run by the
    // thread that links the runs, which holds every other link to them still.
    static bool IsRunUnused(const std::vector<IKWVideoFramePtr>& ARun, const IKWVideoFramePtr& ANextKey);
    // The pictures a decoder of the stream holds back to show them in display order, as a key
    // frame's sequence parameter set (H.264, HEVC) declares them; 0 when it declares none.
    int32_t GetReorderDepth();
    void SetFrame(const IKWMemPtr& AFrame);
    // The live reader keeps the image times of a camera strictly increasing.
    void SetImageTime(TUTCTime ATime) { FData.FImageTime = ATime; }
    // A loss-of-signal frame made because the site refused the stream: the site's reason.
    void SetLossReason(std::string AReason) { FData.FLossReason = std::move(AReason); }
    const std::string& GetLossReason() const { return FData.FLossReason; }
    // The camera whose privacy masks the handed-out images get (the loaders set it).
    void SetCameraID(const TGUID& ACameraID);
    TGUID GetCameraID() const { return FData.FCameraID; }
    // The images it hands out have zones filled in: what leaves of this frame must be its pictures,
    // never its compressed block (which shows the zones).
    bool HasPrivacyMasks();
    int32_t GetOriginalLayerCount();
    int32_t GetScaleDownShift();

    void Initialize() override;
    void Finalize() override;

    // Where decoders come from; tests install counting ones. The default is the media decoders'
    // choice: wrapped formats, MJPEG header frames and own-header frames.
    using TDecoderFactory = std::function<IKWVideoDecoderPtr(TKWVideoFrame& AFrame, const IKWMemPtr& AData,
                                                             TKWPixelFormat APixelFormat, int32_t AScaleDown)>;
    static TDecoderFactory SetDecoderFactory(TDecoderFactory AFactory);

private:
    void ReadImageItems(const IKWDataPtr& AData);
    void ReadMotionInfos(const IKWDataPtr& AData);
    void ReadLayers(const IKWDataPtr& AData);
    void AttachReference(const IKWVideoFramePtr& AReference);
    using TMasksPtr = std::shared_ptr<const TKWPrivacyMasks>;
    // The masks of the camera and of the frame's own entry, read once (outside the frame's lock:
    // the source reaches the camera lists).
    TMasksPtr Masks();
    // AImage as it may leave the frame: itself when nothing is to be masked, else its masked
    // copy (kept while AImage is cached). Under the frame's lock.
    IKWImagePtr Viewable(const IKWImagePtr& AImage, TKWRotationType ARot, const TKWPrivacyMasks& AMasks);
    // AMasks turned as the pictures of ARot are.
    TKWPrivacyMasks Turned(const TKWPrivacyMasks& AMasks, TKWRotationType ARot);
    bool IsCachedLocked(const IKWImagePtr& AImage) const;
    void DropStaleMaskedLocked();
    // GetImageByRequest without the masks: what decoding and the reference chain work on.
    IKWImagePtr RawImageByRequest(const TKWDecompressData& ARequest, SwsContext** AScaler);
    using TImages = std::array<std::array<std::array<IKWImagePtr, kSteps>, kPixelFormats>, kRotations>;
    using TDecoders = std::array<std::array<IKWVideoDecoderPtr, kSteps>, kPixelFormats>;
    using TMMFs = std::array<std::array<IKWMMFContainerPtr, kSteps>, kPixelFormats>;

    // The decoded pictures with their decoders and containers: only frames that are decoded set
    // them, so the block is made at the first use and stays with the frame, emptied, across its
    // lives in the pool (a frame that is only delivered never builds or clears it).
    struct TCaches {
        TDecoders FDecoders;
        TImages FImages;
        TMMFs FMMFs;
        // The decoder took the block and gave no picture for it (B-frames): not decoded again.
        std::array<std::array<bool, kSteps>, kPixelFormats> FHeldBack{};
        // Every set slot released, each emptied before its release.
        void Clear();
    };
    struct TData {
        IKWDataPoolPtr FKWDataPool;
        IKWVideoFramePtr FKeyFrame, FReferenceFrame;
        IKWVideoFramePtr FDecodersReferenceFrame;
        // Recorded frames: pictures matched by image time; the frame decoded next on this one.
        bool FPicturesByOrder = false;
        IKWVideoFramePtr FDecodedNext;
        // Live frames: a run ends where the reader says so (later frames are still to come).
        bool FLiveRun = false, FEndsRun = false;
        int32_t FReorderDepth = -1;  // a key frame's, once read
        std::unique_ptr<TCaches> FCaches;
        bool FCorrupt = false;
        TUTCTime FImageTime = 0, FReceiveTime = 0;
        int32_t FFrameID = 0;
        bool FIsPreAlarmFrame = false, FIsPostAlarmFrame = false, FEPTZTurnedOn = false;
        TKWVideoFrameType FFrameType = vftImage;
        TKWVideoFrameLossType FLossType = vflLossOfCamera;
        std::string FLossReason;
        TKWVideoFrameFieldType FFieldType = vffFullFrame;
        TKWVideoFormat FVideoFormat = vfNone;
        std::vector<int32_t> FLayerSizes;
        std::vector<IKWMemPtr> FLayers;
        bool FLayerSizesKnown = false, FLayersKnown = false;
        bool FHeldLayers = false;  // the record brought layers instead of one block
        int32_t FTemporalID = 0;
        bool FIsReferenceFrame = false, FIsKeyFrame = false, FToStoreFrame = false, FReducedFPS = false;
        TKWVideoFrameAlerts FAlerts;
        int32_t FOriginalSize = 0, FCurrentSize = 0, FOriginalSpeedInBps = 0, FCurrentSpeedInBps = 0;
        double FCurrentFPS = 0;
        int32_t FOriginalWidth = -1, FOriginalHeight = -1, FRotatedWidth = -1, FRotatedHeight = -1;
        IKWDataPtr FLog;
        int32_t FScaleDownShift = -1, FMaxScaleDown = -1, FOriginalLayerCount = -1;
        std::array<IKWMemPtr, 4> FRecompressedFrames;  // by step; [0] only for a masked frame
        int32_t FMaxRecompressScaleDown = 0;
        TKWRotationType FRotationType = TKWRotationType::rt0;
        TKWVideoFrameFlags FFlags;
        int32_t FGOPSize = 0;
        TGUID FCameraID;
        TMasksPtr FMasks;  // nil until first read
        std::vector<std::pair<IKWImagePtr, IKWImagePtr>> FMaskedImages;  // cached picture, its masked copy
    };

    static int32_t FormatIndex(TKWPixelFormat APixelFormat);
    static bool ValidFormat(TKWPixelFormat APixelFormat);
    bool IsWrapped() const { return FData.FVideoFormat > 0x7FFF; }
    TKWRotationType EffectiveRotation(bool ARotated) const {
        return ARotated ? FData.FRotationType : TKWRotationType::rt0;
    }
    TCaches& Caches();
    IKWImagePtr& ImageSlot(TKWRotationType ARotation, TKWPixelFormat AFormat, int32_t AStep);
    void ComputeShiftLocked();
    void ComputeSizesLocked();
    IKWMemPtr GetFrameLocked();
    // Steps 7 to 10 of a request: decode this frame (and its chain) into the cache.
    void DecodeLocked(const TKWDecompressData& ARequest, TKWRotationType ARot, int32_t AScale, int32_t AStep);
    // ADecoderOwner's decoder at [format][step] decodes AData for this frame.
    IKWImagePtr DecodeWithStoredDecoder(TKWVideoFrame& ADecoderOwner, const IKWMemPtr& AData,
                                        const TKWDecompressData& ARequest, TKWRotationType ARot, int32_t AScale,
                                        int32_t AStep);
    IKWVideoDecoderPtr CreateDecoder(const IKWMemPtr& AData, TKWPixelFormat AFormat, int32_t AScale);
    IKWVideoDecoderPtr& DecoderSlot(TKWPixelFormat AFormat, int32_t AStep);
    // Recorded frames: APicture, of the block of image time AOrder, goes to the frame of that
    // time among this one and those it is decoded from, unless that frame has one already.
    void PlaceByOrderLocked(const IKWImagePtr& APicture, int64_t AOrder, TKWRotationType ARot, TKWPixelFormat AFormat,
                            int32_t AStep);
    // Feeds the blocks from the key frame to this one into a new decoder, each picture placed by
    // its order; with ADrain the decoder then gives out what it holds back and is dropped, else
    // it becomes this frame's decoder. Under this frame's lock.
    void ReplayChainLocked(const TKWDecompressData& ARequest, TKWRotationType ARot, int32_t AScale, int32_t AStep,
                           bool ADrain);
    // The pictures ADecoder still holds back, each placed by its order; false, and nothing
    // drained, when it holds none back (see IKWReorderingVideoDecoder).
    bool DrainAndPlaceLocked(const IKWVideoDecoderPtr& ADecoder, TKWRotationType ARot, TKWPixelFormat AFormat,
                             int32_t AStep);
    // The cache step of a request: decoders scale by powers of two up to the frame's most.
    int32_t StepOf(const TKWDecompressData& ARequest);
    bool HasPictureFor(const TKWDecompressData& ARequest);
    // Live frames of a stream that reorders: the pictures of its run well behind AOrder (the
    // newest one out, in display order) have gone to the streams and are let go, as a stream
    // without B-frames lets its reference's go.
    void ReleaseShownLocked(int64_t AOrder, TKWPixelFormat AFormat, int32_t AScale, int32_t AStep);
    // The last block of its run: what the decoder holds back comes out with it.
    bool EndsRunLocked() const { return FData.FLiveRun ? FData.FEndsRun : !FData.FDecodedNext; }
    void LogDecodeFailure(const std::exception& AError);
    // Reverse playback: the picture moves into the key frame's container.
    void ParkInKeyFrameContainer(TKWVideoFrame& AKeyFrame, TKWRotationType ARot, TKWPixelFormat AFormat,
                                 int32_t AStep, IKWImagePtr& AImage);

    std::shared_ptr<std::recursive_mutex> FLock;
    IKWMemPtr FFrame;
    IKWMemPtr FUnpackedCustomFrame;
    TData FData;
    TKWAcquirePerformance FPerfData;
    TKWVideoFrameMotionInfos FMotionInfos;
};

// Fills a frame from a live frame record. AGetLastReferenceFrame (may be empty) answers the
// reference frame of a temporal layer. Raises for a motion-info name that is not GUID text and
// for failures writing the camera frames log.
void LoadLiveVideoFrame(const IKWVideoFramePoolPtr& APool, const IKWDataPtr& AData, TGUID& ASiteID,
                        IKWVideoFramePtr& AFrame, const IKWVideoFramePtr& ADecodersReferenceFrame, double AFPS,
                        int32_t ASpeedInBps, int32_t AMessageSize, bool AFrameIDResyncRequired, int32_t ANextFrameID,
                        TUTCTime AFrameTime, const std::function<IKWVideoFramePtr(int32_t ATemporalID)>& AGetLastReferenceFrame,
                        TGUID& ACameraID);
// Fills a frame of the default pool from a recorded-frame record of camera ACameraID.
void LoadPlaybackVideoFrame(const TGUID& ACameraID, const IKWDataPtr& AData, const IKWVideoFramePtr& APreviousFrame,
                            IKWVideoFramePtr& AFrame);
// The same for a record of no known camera (a file, a test): its images carry only the masks of
// the record's own privacy-mask entry, or of the previous frame's camera.
void LoadPlaybackVideoFrame(const IKWDataPtr& AData, const IKWVideoFramePtr& APreviousFrame, IKWVideoFramePtr& AFrame);

// Recorded frames of a stream: AFrame is decoded next on AReference (see SetDecodedNext).
// UnlinkDecodedNext clears AFrame's link and its reference's link to it, so that neither keeps
// the other; the owner of a linked frame calls it when it lets the frame go.
void LinkDecodedNext(const IKWVideoFramePtr& AReference, const IKWVideoFramePtr& AFrame);
void UnlinkDecodedNext(const IKWVideoFramePtr& AFrame);

// Power-of-two scale-down (1 to 16) that brings an image of AOriginalImageSize near ATargetSize.
int32_t GetScaleDownFromImageSizes(TSize AOriginalImageSize, TSize ATargetSize, bool AOptForPerformance);

}  // namespace kw

KW_ENUM_TYPEINFO(kw::TKWVideoFrameType, "vftImage", "vftLossOfSignal");
KW_ENUM_TYPEINFO(kw::TKWVideoFrameLossType, "vflLossOfCamera", "vflLossOfServer");
KW_ENUM_TYPEINFO(kw::TKWVideoFrameFieldType, "vffFullFrame", "vffOddField", "vffEvenField");
KW_ENUM_TYPEINFO(kw::TKWVideoFrameFlag, "vffReversePlayback", "vffUseMMF", "vffPreDecompress", "vffDropped");
KW_ENUM_TYPEINFO(kw::TKWStreamUsageType, "suMonitoring", "suMonitoringLow", "suRecording");
KW_ENUM_TYPEINFO(kw::TKWRotationType, "rt0", "rt90", "rt180", "rt270");
