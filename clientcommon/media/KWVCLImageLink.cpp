/*
 * Keeps a registry of image collections under GUIDs and serves bitmaps and textures from them by
 * image name. AddLink hands out the id that later requests use, and the shorter RequestTexture
 * overloads lead to the one that takes an id. The lock of FLinks also guards FBuiltInIDs, but it
 * is not held while a collection or device works. Failed requests are reported by exceptions.
 */
#include "clientcommon/media/KWVCLImageLink.h"

namespace kw {

namespace {

// The picture format a texture format is filled from; only the 32-bit format with alpha is.
bool GetPictureFormat(int32_t ATargetFormat, TKWPixelFormat& AFormat) {
    // AFormat is left unset on failure, so callers may read it only after a true result.
    if (ATargetFormat != KWD3DFmtA8R8G8B8) return false;
    AFormat = TKWPixelFormat::pfRGB;
    return true;
}

bool HasPixels(const IKWImagePtr& AImage) { return AImage && AImage->Width() > 0 && AImage->Height() > 0 && AImage->GetPtr(); }

}  // namespace

// Never returns; callers rely on that and use the checked pointer right after the call.
void RaiseVCLImageLinkException(const std::string& AMessage) { throw EKWVCLImageLinkException(AMessage); }

TKWVCLImageLink::TKWVCLImageLink() : FLinks(CreateKWKeyedList<TGUID, IKWVCLImageRequestPtr>()) {}

TGUID TKWVCLImageLink::AddLink(const IKWVCLImageRequestPtr& ALink, TKWVCLImageCollectionType ACollectionType) {
    FLinks->Lock();
    try {
        // The type is used as an array index only after it is known to be one of the two built-in
        // values.
        TGUID id = ACollectionType == iltBasic || ACollectionType == iltCustom ? FBuiltInIDs[ACollectionType]
                                                                               : VCLImageLinkUnknowID;
        // A type that already has an id keeps it and only the collection behind it is replaced, so
        // ids held by callers stay in use.
        if (id != VCLImageLinkUnknowID) {
            FLinks->SetObjectByItem(id, ALink);
        } else {
            // The id is recorded after AddObject succeeds; if that throws, FBuiltInIDs does not
            // name a collection that was never added.
            id = TGUID::NewGuid();
            FLinks->AddObject(id, ALink);
            if (ACollectionType == iltBasic) FBuiltInIDs[iltBasic] = id;
        }
        FLinks->Unlock();
        return id;
    } catch (...) {
        // Without this release an exception from the list would leave it locked.
        FLinks->Unlock();
        throw;
    }
}

void TKWVCLImageLink::RemoveLink(const TGUID& ACollectionID) {
    // Receives the extracted collection, so this reference to it is dropped when the function
    // ends, after the list call has returned.
    IKWVCLImageRequestPtr removed;
    FLinks->TryExtractObject(ACollectionID, removed);
}

IKWVCLImageRequestPtr TKWVCLImageLink::FindLink(const TGUID& ACollectionID) { return FLinks->GetObjectByItem(ACollectionID); }

IKWImagePtr TKWVCLImageLink::RequestImage(const TGUID& ACollectionID, const std::string& AImageName) {
    // The collection is asked outside the list's lock: it may take its time.
    IKWVCLImageRequestPtr link = FindLink(ACollectionID);
    if (!link) RaiseVCLImageLinkException("TKWVCLImageLink.RequestImage(). Collection not found.");
    IKWImagePtr bitmap = link->RequestBitmap(AImageName);
    if (!bitmap) RaiseVCLImageLinkException("TKWVCLImageLink.RequestImage(). Image " + AImageName + " not found.");
    return bitmap;
}

int32_t TKWVCLImageLink::RequestTexture(const TGUID& ACollectionID, const std::string& AImageName,
                                        const IKWVCLImageTextureDevicePtr& ADirectX, int32_t ATargetPool,
                                        int32_t ATargetFormat) {
    IKWVCLImageRequestPtr link = FindLink(ACollectionID);
    if (!link) RaiseVCLImageLinkException("TKWVCLImageLink.RequestTexture(). Collection not found.");
    // Asks the collection for its image, whereas RequestImage above calls RequestBitmap. The
    // picture must also have pixels here; a non-null pointer is not enough.
    IKWImagePtr picture = link->RequestImage(AImageName);
    if (!HasPixels(picture)) RaiseVCLImageLinkException("TKWVCLImageLink.RequestTexture(). Image " + AImageName + " not found.");
    TKWPixelFormat format;
    if (!GetPictureFormat(ATargetFormat, format))
        RaiseVCLImageLinkException("TKWVCLImageLink.RequestTexture(). Unsupported input format.");

    // Fast path: the picture's pixels in the texture's layout, filled in by the device.
    int32_t result = -1;
    // A null device skips both attempts and ends in the exception below, as result is still -1.
    if (ADirectX) {
        // A picture already in the right format is used without conversion. The local pointer
        // keeps a converted copy alive while the device reads its raw pixels.
        IKWImagePtr pixels =
            picture->PixelFormat() == format ? picture : Create<TKWImage, IKWImage>(picture, format);
        if (HasPixels(pixels))
            result = ADirectX->CreateTextureFromPixels(pixels->GetPtr(), pixels->Width(), pixels->Height(),
                                                       pixels->GetScanLineSize(), ATargetPool, ATargetFormat);
        // Otherwise the device makes the texture from the picture itself.
        if (result == -1) result = ADirectX->CreateTextureFromImage(picture, ATargetPool, ATargetFormat);
    }
    // -1 is the failure mark throughout, so it is never returned to the caller as a texture.
    if (result == -1)
        RaiseVCLImageLinkException("TKWVCLImageLink.RequestTexture(). Failed to create texture. Image: " + AImageName);
    return result;
}

int32_t TKWVCLImageLink::RequestTexture(const std::string& AImageName, const IKWVCLImageTextureDevicePtr& ADirectX,
                                        int32_t ATargetPool, int32_t ATargetFormat) {
    return RequestTexture(iltBasic, AImageName, ADirectX, ATargetPool, ATargetFormat);
}

int32_t TKWVCLImageLink::RequestTexture(TKWVCLImageCollectionType ACollectionType, const std::string& AImageName,
                                        const IKWVCLImageTextureDevicePtr& ADirectX, int32_t ATargetPool,
                                        int32_t ATargetFormat) {
    return RequestTexture(BuiltInCollectionID(ACollectionType), AImageName, ADirectX, ATargetPool, ATargetFormat);
}

TGUID TKWVCLImageLink::BuiltInCollectionID(TKWVCLImageCollectionType AType) {
    // Other types have no recorded id, and this check also keeps the array index in range.
    if (AType != iltBasic && AType != iltCustom) return VCLImageLinkUnknowID;
    FLinks->Lock();
    const TGUID id = FBuiltInIDs[AType];
    FLinks->Unlock();
    return id;
}

// The one shared registry, created on the first call; initialisation of a function-local static is
// thread-safe. The reference stays valid until static objects are destroyed at exit.
const IKWVCLImageLinkPtr& GVCLImageLink() {
    static const IKWVCLImageLinkPtr link = Create<TKWVCLImageLink, IKWVCLImageLink>();
    return link;
}

}  // namespace kw
