#pragma once
// The process-wide registry of named picture collections. Drawing code asks for a small picture
// (a menu icon, a status symbol) by collection and name, as it stands or as a texture of a graphics
// device, without knowing where the pictures are kept. A collection is any object that answers a
// picture by name; it is registered under a collection ID.
//
// Textures are made by the graphics device the caller passes (IKWVCLImageTextureDevice, which the
// rendering library implements); the link only finds the picture and brings it into the one
// texture format it can fill.
//
// The collection list has its own lock: collections can be registered on one thread while another
// asks for pictures. Texture creation runs on the caller's thread under the device's own rules.

#include <cstdint>
#include <string>

#include "common/KWList.h"
#include "clientcommon/media/KWImage.h"

namespace kw {

enum TKWVCLImageCollectionType : int32_t { iltBasic = 0, iltCustom = 1 };

// A built-in collection whose ID is this has none yet.
constexpr TGUID VCLImageLinkUnknowID = GUID_NULL;

// Graphics-device numbers of the texture requests.
constexpr int32_t KWD3DPoolManaged = 1;
constexpr int32_t KWD3DPoolSystemMem = 2;
constexpr int32_t KWD3DFmtA8R8G8B8 = 21;  // 32-bit B, G, R, A bytes
constexpr int32_t KWD3DFmtX8R8G8B8 = 22;

KW_DECLARE_EXCEPTION(EKWVCLImageLinkException, Exception);
[[noreturn]] void RaiseVCLImageLinkException(const std::string& AMessage);

// A collection of named pictures.
class IKWVCLImageRequest : public virtual IInterface {
public:
    KW_IID("{9820F003-3983-4524-B908-95C6EEFF60D4}");
    // The picture that textures are made from; nil when the collection has no such picture.
    virtual IKWImagePtr RequestImage(const std::string& AImageName) = 0;
    // The picture to draw as it stands; nil when there is none.
    virtual IKWImagePtr RequestBitmap(const std::string& AImageName) = 0;
};
using IKWVCLImageRequestPtr = IPtr<IKWVCLImageRequest>;

// The graphics device side of a texture request. Both calls answer the device's texture handle,
// or -1 when no texture could be made (nothing of a failed attempt is left on the device).
class IKWVCLImageTextureDevice : public virtual IInterface {
public:
    KW_IID("{6F0E2B0C-5D55-4C36-9B7E-2A1B1E7C4D31}");
    // A texture filled from 32-bit B, G, R, A rows of AWidth x AHeight pixels, APitch bytes apart.
    virtual int32_t CreateTextureFromPixels(const uint8_t* APixels, int32_t AWidth, int32_t AHeight, int32_t APitch,
                                            int32_t ATargetPool, int32_t ATargetFormat) = 0;
    // A texture made by the device from the picture as the collection gave it.
    virtual int32_t CreateTextureFromImage(const IKWImagePtr& AImage, int32_t ATargetPool, int32_t ATargetFormat) = 0;
};
using IKWVCLImageTextureDevicePtr = IPtr<IKWVCLImageTextureDevice>;

class IKWVCLImageLink : public virtual IInterface {
public:
    KW_IID("{0E5E7987-A89D-4ABC-9CC4-F85F70F133DD}");
    // Registers a collection and answers its ID: the basic collection keeps one ID for the life of
    // the link (a new registration replaces the old one), every custom collection gets a new ID.
    virtual TGUID AddLink(const IKWVCLImageRequestPtr& ALink, TKWVCLImageCollectionType ACollectionType) = 0;
    virtual void RemoveLink(const TGUID& ACollectionID) = 0;
    // The collection's picture to draw; raises when the collection or the picture is missing.
    virtual IKWImagePtr RequestImage(const TGUID& ACollectionID, const std::string& AImageName) = 0;
    // A texture of the picture on ADirectX; never -1: it answers a handle or raises.
    virtual int32_t RequestTexture(const TGUID& ACollectionID, const std::string& AImageName,
                                   const IKWVCLImageTextureDevicePtr& ADirectX, int32_t ATargetPool,
                                   int32_t ATargetFormat) = 0;
    // The same from the basic collection.
    virtual int32_t RequestTexture(const std::string& AImageName, const IKWVCLImageTextureDevicePtr& ADirectX,
                                   int32_t ATargetPool, int32_t ATargetFormat) = 0;
    // The same from the built-in collection of that type.
    virtual int32_t RequestTexture(TKWVCLImageCollectionType ACollectionType, const std::string& AImageName,
                                   const IKWVCLImageTextureDevicePtr& ADirectX, int32_t ATargetPool,
                                   int32_t ATargetFormat) = 0;
    virtual TGUID BuiltInCollectionID(TKWVCLImageCollectionType AType) = 0;
};
using IKWVCLImageLinkPtr = IPtr<IKWVCLImageLink>;

class TKWVCLImageLink : public TInterfacedObject, public IKWVCLImageLink {
    KW_INTERFACES(TInterfacedObject, IKWVCLImageLink)
public:
    TKWVCLImageLink();

    TGUID AddLink(const IKWVCLImageRequestPtr& ALink, TKWVCLImageCollectionType ACollectionType) override;
    void RemoveLink(const TGUID& ACollectionID) override;
    IKWImagePtr RequestImage(const TGUID& ACollectionID, const std::string& AImageName) override;
    int32_t RequestTexture(const TGUID& ACollectionID, const std::string& AImageName,
                           const IKWVCLImageTextureDevicePtr& ADirectX, int32_t ATargetPool,
                           int32_t ATargetFormat) override;
    int32_t RequestTexture(const std::string& AImageName, const IKWVCLImageTextureDevicePtr& ADirectX,
                           int32_t ATargetPool, int32_t ATargetFormat) override;
    int32_t RequestTexture(TKWVCLImageCollectionType ACollectionType, const std::string& AImageName,
                           const IKWVCLImageTextureDevicePtr& ADirectX, int32_t ATargetPool,
                           int32_t ATargetFormat) override;
    TGUID BuiltInCollectionID(TKWVCLImageCollectionType AType) override;

private:
    IKWVCLImageRequestPtr FindLink(const TGUID& ACollectionID);

    IKWKeyedListPtr<TGUID, IKWVCLImageRequestPtr> FLinks;
    // Guarded by FLinks' lock.
    TGUID FBuiltInIDs[2] = {VCLImageLinkUnknowID, VCLImageLinkUnknowID};
};

// The link of this library, made when it loads.
const IKWVCLImageLinkPtr& GVCLImageLink();

}  // namespace kw
