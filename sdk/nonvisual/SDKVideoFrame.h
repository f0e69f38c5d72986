#pragma once
// The COM view of one pipeline frame: its size, time, type and source, its images (decoded on
// the caller's thread through the frame's image cache), a 32-bit bitmap of it, and its analytics
// data as metadata objects. Every image and bitmap comes from the pipeline frame, which hands out
// its pictures with the privacy masks of its camera filled in (KWVideoFrame.h): nothing here masks.

#include "clientcommon/media/KWVideoFrame.h"
#include "sdk/nonvisual/SDKBase.h"

namespace kw::sdk {

class TVideoFrame final : public TDebugObject, public IVideoFrameEx {
    KW_DUAL_OBJECT(TDebugObject, IVideoFrameEx, IVideoFrame)
    TVideoFrame() = default;
    TVideoFrame(IKWVideoFramePtr AVideoFrame, IVideoSourceEx* AVideoSource);

    HRESULT get_Width(LONG* Value) override;
    HRESULT get_Height(LONG* Value) override;
    HRESULT get_FrameTime(DATE* Value) override;
    HRESULT get_VideoSource(IVideoSource** Value) override;
    HRESULT get_FrameType(LONG* Value) override;
    HRESULT get_LossType(LONG* Value) override;
    // A handle of a new 32-bit bitmap (the caller deletes it), or 0 for a frame without image.
    HRESULT SaveToBitmap(ULONG* Result) override;
    HRESULT get_MaxScaleDown(LONG* Value) override;
    HRESULT GetImage(LONG PixelFmt, IImage** Result) override;
    HRESULT GetImageScaleDown(LONG ScaleDown, LONG PixelFmt, IImage** Result) override;
    HRESULT GetImageBySize(LONG TargetWidth, LONG TargetHeight, LONG PixelFmt, IImage** Result) override;
    HRESULT ReleaseImageByScaleDown(LONG ScaleDown, PixelFormat PixelFmt) override;
    HRESULT get_MetaDatas(IMetaDatas** Value) override;
    // Never decodes; nil when no image of that format is cached.
    HRESULT GetAvailableImageOrNil(LONG PixelFmt, IImage** Result) override;
    IPtr<IKWVideoFrame> GetVideoFrame() override { return FVideoFrame; }
    IKWDataPtr GetDebugData() override;

private:
    IKWVideoFrame& Frame() const { return Assigned(FVideoFrame, "The video frame"); }

    IKWVideoFramePtr FVideoFrame;
    ComPtr<IVideoSourceEx> FVideoSource;
};

class TMetaDatas final : public TAutoObject, public IMetaDatas {
    KW_DUAL_OBJECT(TAutoObject, IMetaDatas)
    TMetaDatas() = default;
    explicit TMetaDatas(IKWVideoFramePtr AVideoFrame) : FVideoFrame(std::move(AVideoFrame)) {}

    HRESULT get_MetaDataCount(LONG* Value) override;
    // An index outside 0 .. MetaDataCount - 1 fails; an entry without data gives nil.
    HRESULT get_MetaDatas(LONG Index, IMetaData** Value) override;

private:
    IKWVideoFramePtr FVideoFrame;
};

template <class Intf>
class TMetaDataOf : public TAutoObject, public Intf {
public:
    HRESULT get_DetectorID(GUID* Value) override {
        return ComGet(Value, [&] { return FDetectorID; });
    }
    HRESULT get_DetectorClass(BSTR* Value) override {
        return ComGet(Value, [&] { return TBStr(FData ? FData->ReadString("Class", "") : std::string()); });
    }
    HRESULT get_MetaDataType(MetaDataTypeEnum* Value) override {
        return ComGet(Value, [&] { return FMetaDataType; });
    }

protected:
    TMetaDataOf() = default;
    TMetaDataOf(const TGUID& ADetectorID, IKWDataPtr AData, MetaDataTypeEnum AType)
        : FDetectorID(ADetectorID), FData(std::move(AData)), FMetaDataType(AType) {}

    TGUID FDetectorID;
    IKWDataPtr FData;
    MetaDataTypeEnum FMetaDataType = MetaDataTypeEnum::mdtUnknown;
};

class TMetaData final : public TMetaDataOf<IMetaData> {
    KW_DUAL_OBJECT(TAutoObject, IMetaData)
    TMetaData() = default;
    TMetaData(const TGUID& ADetectorID, IKWDataPtr AData)
        : TMetaDataOf(ADetectorID, std::move(AData), MetaDataTypeEnum::mdtUnknown) {}
};

class TMetaDataFaceTracker final : public TMetaDataOf<IMetaDataFaceTracker> {
    KW_DUAL_OBJECT(TAutoObject, IMetaDataFaceTracker, IMetaData)
    TMetaDataFaceTracker() = default;
    TMetaDataFaceTracker(const TGUID& ADetectorID, IKWDataPtr AData)
        : TMetaDataOf(ADetectorID, std::move(AData), MetaDataTypeEnum::mdtFaceTracker) {}

    HRESULT get_FaceCount(LONG* Value) override;
    // An index at or above FaceCount leaves the record as it was; a negative index fails.
    HRESULT get_Faces(LONG Index, MetaDataFaceTrackerFace* Value) override;

private:
    IKWDataPtr Faces();
};

}  // namespace kw::sdk
