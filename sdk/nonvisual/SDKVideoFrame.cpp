/*
 * Implements the COM getters of a video frame and of its metadata on top of one shared pipeline
 * frame. Each getter runs its work inside ComGet or ComCall and returns their HRESULT, so code
 * within may throw instead of passing error codes along. Pictures are requested from the pipeline
 * frame on each call and wrapped as COM images; no picture is kept here. Metadata starts at
 * get_MetaDatas of the frame, whose collection reads the motion infos and builds one object per
 * entry, with a richer type for face trackers.
 */
#include "sdk/nonvisual/SDKVideoFrame.h"

#include "clientcommon/managers/KWClientCameraMgr.h"
#include "clientcommon/site/KWClientSiteMgr.h"
#include "common/KWUTCTime.h"
#include "platform/WinBitmap.h"
#include "sdk/nonvisual/SDKEvents.h"
#include "sdk/nonvisual/SDKImage.h"

namespace kw::sdk {

namespace {

// Wraps without testing for null, so a caller whose source may return no image must test first, as
// GetAvailableImageOrNil does.
ComPtr<IImage> Wrapped(const IKWImagePtr& AImage) { return ComPtr<IImage>(ComNew<TImage>(AImage).Get()); }

}  // namespace

// ---------------------------------------------------------------- the frame

TVideoFrame::TVideoFrame(IKWVideoFramePtr AVideoFrame, IVideoSourceEx* AVideoSource)
    : FVideoFrame(std::move(AVideoFrame)), FVideoSource(AVideoSource) {}

// Width and height both come from the rotated size; change them together, or the pair no longer
// describes one picture.
HRESULT TVideoFrame::get_Width(LONG* Value) {
    return ComGet(Value, [&] { return static_cast<LONG>(Frame().GetRotatedWidth()); });
}

HRESULT TVideoFrame::get_Height(LONG* Value) {
    return ComGet(Value, [&] { return static_cast<LONG>(Frame().GetRotatedHeight()); });
}

HRESULT TVideoFrame::get_FrameTime(DATE* Value) {
    return ComGet(Value, [&] { return static_cast<DATE>(UTCTimeToDateTime(Frame().GetImageTime())); });
}

// Reads only the stored source and not the pipeline frame, so an object made by the default
// constructor answers with a null source.
HRESULT TVideoFrame::get_VideoSource(IVideoSource** Value) {
    return ComGet(Value, [&] { return ComPtr<IVideoSource>(FVideoSource.Get()); });
}

// The bare case labels are the pipeline's values and the qualified ones the SDK's. They are mapped
// by name, so neither enum depends on the other's numbering; a value outside the two gives -1.
HRESULT TVideoFrame::get_FrameType(LONG* Value) {
    return ComGet(Value, [&] {
        switch (Frame().GetFrameType()) {
            case vftImage: return static_cast<LONG>(VideoFrameType::vftImage);
            case vftLossOfSignal: return static_cast<LONG>(VideoFrameType::vftLossOfSignal);
        }
        return LONG{-1};
    });
}

HRESULT TVideoFrame::get_LossType(LONG* Value) {
    return ComGet(Value, [&] {
        switch (Frame().GetLossType()) {
            case vflLossOfCamera: return static_cast<LONG>(VideoFrameLossType::vflLossOfCamera);
            case vflLossOfServer: return static_cast<LONG>(VideoFrameLossType::vflLossOfServer);
        }
        return LONG{-1};
    });
}

HRESULT TVideoFrame::SaveToBitmap(ULONG* Result) {
    // Declared outside the lambda so that the handle can still be freed after an exception ends
    // the lambda early.
    HBITMAP bitmap = 0;
    const HRESULT hr = ComGet(Result, [&]() -> ULONG {
        IKWVideoFrame& frame = Frame();
        if (frame.GetFrameType() != vftImage) return 0;
        // The picture is fetched as pfYUYV and converted into a separate pfRGB image, whose own
        // dimensions then size the bitmap.
        IKWImagePtr rgb = Create<TKWImage, IKWImage>(frame.GetImage(TKWPixelFormat::pfYUYV, true), TKWPixelFormat::pfRGB);
        if (!rgb->GetPtr()) throw EKWImage("SaveToBitmap: No image decoded");
        const int32_t width = rgb->GetWidthInPixels(), height = rgb->GetHeightInPixels();
        bitmap = CreateDIBitmap32(width, height);
        if (!bitmap) throw EKWImage("SaveToBitmap: The bitmap could not be made");
        // Copied row by row, since each side gives the address of its own rows and the two layouts
        // need not match. At four bytes a pixel, a row 160 pixels wide takes 640 bytes.
        for (int32_t y = 0; y < height; ++y)
            std::memcpy(BitmapScanLine(bitmap, y), rgb->GetPtrOfPixelRow(y), size_t(width) * 4);
        const HBITMAP result = bitmap;
        // Clearing the variable hands the bitmap to the caller; otherwise the cleanup below would
        // delete the handle just returned.
        bitmap = 0;
        return result;
    });
    if (bitmap) DeleteObject(bitmap);
    return hr;
}

HRESULT TVideoFrame::get_MaxScaleDown(LONG* Value) {
    return ComGet(Value, [&] { return static_cast<LONG>(Frame().GetMaxScaleDown()); });
}

HRESULT TVideoFrame::GetImage(LONG PixelFmt, IImage** Result) {
    return ComGet(Result, [&] {
        IKWVideoFrame& frame = Frame();
        return Wrapped(frame.GetImage(KWPixelFormatOf(PixelFmt), true));
    });
}

HRESULT TVideoFrame::GetImageScaleDown(LONG ScaleDown, LONG PixelFmt, IImage** Result) {
    return ComGet(Result, [&] {
        IKWVideoFrame& frame = Frame();
        return Wrapped(frame.GetImageScaleDown(ScaleDown, KWPixelFormatOf(PixelFmt), true, false, true));
    });
}

HRESULT TVideoFrame::GetImageBySize(LONG TargetWidth, LONG TargetHeight, LONG PixelFmt, IImage** Result) {
    return ComGet(Result, [&] {
        IKWVideoFrame& frame = Frame();
        return Wrapped(frame.GetImageBySize(TSize{TargetWidth, TargetHeight}, KWPixelFormatOf(PixelFmt), true));
    });
}

// The format arrives here as the enum, while the image getters take a LONG, hence the cast before
// the shared conversion.
HRESULT TVideoFrame::ReleaseImageByScaleDown(LONG ScaleDown, PixelFormat PixelFmt) {
    return ComCall([&] { Frame().ReleaseImage(ScaleDown, KWPixelFormatOf(static_cast<LONG>(PixelFmt)), true, true); });
}

// The collection shares ownership of the pipeline frame, so it stays usable after this object is
// released.
HRESULT TVideoFrame::get_MetaDatas(IMetaDatas** Value) {
    return ComGet(Value, [&] { return ComPtr<IMetaDatas>(ComNew<TMetaDatas>(FVideoFrame).Get()); });
}

HRESULT TVideoFrame::GetAvailableImageOrNil(LONG PixelFmt, IImage** Result) {
    return ComGet(Result, [&]() -> ComPtr<IImage> {
        IKWVideoFrame& frame = Frame();
        IKWImagePtr image = frame.GetAvailableImage(KWPixelFormatOf(PixelFmt), true);
        if (!image) return nullptr;
        return Wrapped(image);
    });
}

// Tests the pointer directly instead of calling Frame(), so an object without a pipeline frame
// still reports the rest of its debug data.
IKWDataPtr TVideoFrame::GetDebugData() {
    IKWDataPtr data = TDebugObject::GetDebugData();
    if (FVideoFrame) data->WriteKWData("KWVideoFrame", FVideoFrame->GetLog());
    WriteDebugTreeOf(data, "VideoSource", FVideoSource);
    return data;
}

// ---------------------------------------------------------------- metadata

HRESULT TMetaDatas::get_MetaDataCount(LONG* Value) {
    return ComGet(Value, [&] {
        return static_cast<LONG>(Assigned(FVideoFrame, "The video frame").GetMotionInfos().MotionInfoCount());
    });
}

HRESULT TMetaDatas::get_MetaDatas(LONG Index, IMetaData** Value) {
    return ComGet(Value, [&]() -> ComPtr<IMetaData> {
        // IDs and data are read from this one local object, so the same index names the same entry
        // in both.
        const TKWVideoFrameMotionInfos infos = Assigned(FVideoFrame, "The video frame").GetMotionInfos();
        const std::vector<TGUID> ids = infos.GetMotionInfoIDs();
        // Must come before the index is used: a negative value cast to size_t would read far
        // beyond the vector.
        CheckListIndex(Index, ids.size());
        IKWDataPtr data = infos.GetMotionInfoDataByIndex(Index);
        if (!data) return nullptr;
        // The class text picks the object type. Other classes get the plain object, which reports
        // mdtUnknown but still returns its class text.
        if (IsFaceTrackerDetectorClass(data->ReadString("Class", "")))
            return ComPtr<IMetaData>(ComNew<TMetaDataFaceTracker>(ids[size_t(Index)], data).Get());
        return ComPtr<IMetaData>(ComNew<TMetaData>(ids[size_t(Index)], data).Get());
    });
}

IKWDataPtr TMetaDataFaceTracker::Faces() {
    // Read without adding the missing levels: the tree is the frame's, shared by its holders.
    return FindSubTree(FindSubTree(FindSubTree(FData, "Data"), "FaceTrackerInfo"), "Faces");
}

// A missing level in the tree counts as no faces, not as an error.
HRESULT TMetaDataFaceTracker::get_FaceCount(LONG* Value) {
    return ComGet(Value, [&] {
        IKWDataPtr faces = Faces();
        return static_cast<LONG>(faces ? faces->GetCount() : 0);
    });
}

HRESULT TMetaDataFaceTracker::get_Faces(LONG Index, MetaDataFaceTrackerFace* Value) {
    if (!Value) return ComFailure(E_POINTER, "Invalid pointer operation");
    return ComCall([&] {
        // A size of 0 makes the check reject the negative index. With two faces, -1 fails here,
        // while 2 passes on to the quiet return below.
        if (Index < 0) CheckListIndex(Index, 0);
        IKWDataPtr faces = Faces();
        if (!faces || Index >= faces->GetCount()) return;
        // An entry that is not a subtree is replaced by empty data, so the reads below give their
        // defaults.
        IKWDataPtr face = faces->GetDataTypeByIndex(Index) == dtKWData ? faces->ReadKWData(Index) : nullptr;
        if (!face) face = CreateKWData();
        IKWDataPtr corners = FindSubTree(face, "Face");
        if (!corners) corners = CreateKWData();
        // Filled locally and copied out at the end, so a read that throws leaves the caller's
        // record untouched.
        MetaDataFaceTrackerFace r{};
        r.Tracked = face->ReadBoolean("Tracked", false) ? 1 : 0;
        r.TrackID = face->ReadInteger("TrackID", 0);
        r.Age = face->ReadInteger("Age", 0);
        r.Gender = FaceTrackerGenderOf(face->ReadString("Gender", ""));
        r.IsFrontal = face->ReadBoolean("IsFrontal", false) ? 1 : 0;
        // Keeps the low 32 bits of the 64-bit time: 3000000000 ms arrives as -1294967296, which a
        // client gets back by reading it as unsigned. The frontal time works the same way.
        r.TotalTimeInMS = static_cast<LONG>(static_cast<uint32_t>(face->ReadInt64("TotalTime", 0)));
        r.FrontalTimeInMS = static_cast<LONG>(static_cast<uint32_t>(face->ReadInt64("FrontalTime", 0)));
        r.LeftViewTimeInMS = face->ReadInteger("LeftViewTime", 0);
        r.RightViewTimeInMS = face->ReadInteger("RightViewTime", 0);
        r.RotationDegree = face->ReadInteger("RotationDeg", 0);
        r.X1 = corners->ReadInteger("X1", 0);
        r.Y1 = corners->ReadInteger("Y1", 0);
        r.X2 = corners->ReadInteger("X2", 0);
        r.Y2 = corners->ReadInteger("Y2", 0);
        r.X3 = corners->ReadInteger("X3", 0);
        r.Y3 = corners->ReadInteger("Y3", 0);
        r.X4 = corners->ReadInteger("X4", 0);
        r.Y4 = corners->ReadInteger("Y4", 0);
        *Value = r;
    });
}

}  // namespace kw::sdk
