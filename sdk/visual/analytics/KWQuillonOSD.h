#pragma once
// The on-screen-drawing language: analytics engines send a tree of named layers ("Osd" under
// "FrameInfo"), each with a byte stream of drawing records in its own frame space ("Buf", "Dx"),
// its pictures and an info text. A layer is parsed at its first visible draw; its objects then
// draw over the panel: every line of every visible layer in one line list, every triangle in one
// triangle list, then arrows, text boxes, histograms and filled polygons, then the texts and the
// info box. The display detector keeps the user's choice of visible layers in its settings
// (layers start hidden).
//
// The stream: records back to back, little-endian. A record is its opcode (u16), from 25 on a
// payload length (u16), then the payload; shapes 2..23 come in pairs, the even opcode with a
// 32-bit ARGB colour, the odd one with a colour code (one byte, 0..38; others invisible). Every
// read is checked against the block: a record cut short raises "Read out of bound", logged as
// "Error parsing OSD. Msg: Read out of bound", and the objects read before it stay.
//
// Threads: parsing and drawing run on the thread that paints the view; the settings' node list
// has a lock of its own.

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "clientcommon/media/KWImage.h"
#include "clientcommon/media/KWRect.h"
#include "common/KWData.h"
#include "sdk/visual/analytics/KWDisplayDetector.h"
#include "sdk/visual/analytics/KWMotionInfoRegistry.h"
#include "sdk/visual/render/KWVertexRecords.h"

namespace kw::visual {

class TKWAnalyticsCanvas;

// A read past the end of a drawing-record stream.
class EKWByteStreamError : public std::runtime_error {
public:
    EKWByteStreamError() : std::runtime_error("Read out of bound") {}
};

class TKWByteInputStream {
public:
    TKWByteInputStream(const uint8_t* AData, size_t ASize) : FData(AData), FSize(ASize) {}
    bool AtEnd() const { return FPos >= FSize; }
    size_t Position() const { return FPos; }
    uint8_t ReadByte();
    uint16_t ReadWord();
    uint32_t ReadCardinal();
    int32_t ReadInteger() { return static_cast<int32_t>(ReadCardinal()); }
    std::string ReadString(size_t ALength);
    void Skip(size_t ACount);

private:
    const uint8_t* Take(size_t ACount);
    const uint8_t* FData;
    size_t FSize;
    size_t FPos = 0;
};

// The frame-space to screen mapping of one layer: (x, y) -> (x * MX + Left, y * MY + Top).
struct TKWOSDScale {
    float MX = 0, MY = 0, Left = 0, Top = 0;
    D3DXVECTOR2 Map(float AX, float AY) const { return {AX * MX + Left, AY * MY + Top}; }
};

class TKWQuillonOSDInfo;

// What one frame's draw gathers besides the two lists: filled polygons, painted above the rest.
struct TKWOSDDrawContext {
    TKWAnalyticsCanvas& Canvas;
    TKWDXRect Panel;
    std::vector<TKWScreenVertex> Paper;  // filled polygons as row spans, a triangle list
};

class TKWLayerObject {
public:
    virtual ~TKWLayerObject() = default;
    virtual int32_t GetLineCount() const { return 0; }
    virtual int32_t GetPolygonCount() const { return 0; }
    virtual void AddLines(std::vector<TKWScreenVertex>&, const TKWOSDScale&) const {}
    virtual void AddPolygons(std::vector<TKWScreenVertex>&, const TKWOSDScale&) const {}
    virtual void AdditionalDraw(TKWOSDDrawContext&, const TKWOSDScale&) {}
    virtual void RenderTexts(TKWOSDDrawContext&, const TKWOSDScale&) {}
    int32_t CommandType() const { return FCommandType; }
    void SetCommandType(int32_t AValue) { FCommandType = AValue; }

private:
    int32_t FCommandType = 0;
};

// The object of one record, read from the stream positioned after the opcode and length; nil for
// opcodes that draw nothing (0, 1, 24 and the unknown ones, whose payload the caller skips).
std::unique_ptr<TKWLayerObject> ReadOSDObject(uint16_t AOpcode, TKWByteInputStream& AStream,
                                              const class TKWQuillonOSDLayer& ALayer);

class TKWQuillonOSDLayer {
public:
    TKWQuillonOSDLayer(const std::string& AID, const std::string& AName, const IKWDataPtr& AData);

    // Reads the stream once (a failure keeps what was read and is logged).
    void Parse();
    // FrameSizeY from the picture's width / height.
    void SetImageAspect(double AAspect);
    // Whether the layer can be placed on the panel (a frame space of some size).
    bool Drawable() const { return FFrameSizeX > 0 && FFrameSizeY > 0; }
    TKWOSDScale ScaleFor(const TKWDXRect& APanel) const;
    // The picture with that "Id" of "Pics", loaded on first use; nil when none.
    IKWImagePtr GetImageItemByID(int32_t AID) const;

    const std::string& ID() const { return FID; }
    const std::string& Name() const { return FName; }
    const std::string& Text() const { return FText; }
    bool Parsed() const { return FParsed; }
    bool Public() const { return FPublic; }
    bool Visible() const { return FVisible; }
    void SetVisible(bool AValue) { FVisible = AValue; }
    int32_t LineCount() const { return FLineCount; }
    int32_t PolygonCount() const { return FPolygonCount; }
    int32_t FrameSizeX() const { return FFrameSizeX; }
    int32_t FrameSizeY() const { return FFrameSizeY; }
    const std::vector<std::unique_ptr<TKWLayerObject>>& Objects() const { return FLayerObjects; }

private:
    struct TPictureItem {
        int32_t ID = 0;
        IKWDataPtr Data;
        mutable IKWImagePtr Image;
        mutable bool Loaded = false;
    };
    std::string FID, FName, FText, FTextData;
    bool FParsed = false, FPublic = true, FVisible = false;
    int32_t FLineCount = 0, FPolygonCount = 0, FFrameSizeX = 0, FFrameSizeY = -1;
    std::vector<TPictureItem> FPictures;
    std::vector<std::unique_ptr<TKWLayerObject>> FLayerObjects;
    std::vector<uint8_t> FCommandBuffer;
};

class TKWQuillonOSDNode {
public:
    TKWQuillonOSDNode(std::string AID, std::string AName, bool APublic) : FID(std::move(AID)), FName(std::move(AName)), FPublic(APublic) {}
    explicit TKWQuillonOSDNode(const IKWDataPtr& ASettingsItem) { LoadFromKWData(ASettingsItem); }
    IKWDataPtr SaveToKWData() const;
    void LoadFromKWData(const IKWDataPtr& AData);
    int32_t GetChildCount() const { return int32_t(FChildren.size()); }
    TKWQuillonOSDNode* GetChildByIndex(int32_t AIndex) const;

    std::string FID, FName;
    bool FPublic = true;
    bool FVisible = false;
    std::vector<std::unique_ptr<TKWQuillonOSDNode>> FChildren;
};

// Nodes deeper than this below the root are not read (a tree nested without end is refused).
constexpr int32_t KWQuillonOSDMaxDepth = 64;

class IKWQuillonOSD : public virtual IKWMotionInfo {
public:
    KW_IID("{F87FEBB7-44B0-4AA6-9B4F-4BEED7BCC034}");
    virtual TKWQuillonOSDNode* GetOSDNodes() = 0;
    virtual std::vector<TKWQuillonOSDLayer*> GetLayerList() = 0;
    // Each layer with a node of its ID takes the node's visibility.
    virtual void SetLayerStates(const std::vector<const TKWQuillonOSDNode*>& ANodes) = 0;
};

class TKWQuillonOSDInfo : public TKWMotionInfo, public IKWQuillonOSD {
    KW_INTERFACES(TKWMotionInfo, IKWQuillonOSD)
public:
    TKWQuillonOSDInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame);
    static std::string GetMotionInfoClassName() { return "QuillonOSD"; }
    static TGUID GetInterfaceID() { return IKWQuillonOSD::IID; }
    static bool SupportRotation() { return true; }
    std::string GetClassName() override { return GetMotionInfoClassName(); }

    TKWQuillonOSDNode* GetOSDNodes() override { return FNodes.get(); }
    std::vector<TKWQuillonOSDLayer*> GetLayerList() override;
    void SetLayerStates(const std::vector<const TKWQuillonOSDNode*>& ANodes) override;
    void Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) override;

private:
    void AddNode(const IKWDataPtr& ANode, const std::string& AParentID, TKWQuillonOSDNode* AParent, int32_t ADepth);
    std::unique_ptr<TKWQuillonOSDNode> FNodes;
    std::vector<std::unique_ptr<TKWQuillonOSDLayer>> FLayerList;  // depth-first, a node before its children
};

class TKWQuillonOSDDisplayDetectorSettings : public TKWBaseDisplayDetectorSettings {
public:
    // {"Nodes": one item a node: "ID", "Name", "Public", "Visible"}.
    IKWDataPtr SaveToKWData() override;
    void LoadFromKWData(const IKWDataPtr& AData) override;
    // A hidden node for every layer whose ID has none yet.
    void UpDateNodes(const std::vector<TKWQuillonOSDLayer*>& ALayerList);
    // The node of that ID, nil when none; the user's choice is its FVisible.
    TKWQuillonOSDNode* Node(const std::string& AID);
    std::vector<const TKWQuillonOSDNode*> Nodes();

private:
    std::mutex FLock;
    std::vector<std::unique_ptr<TKWQuillonOSDNode>> FNodes;
};

class TKWQuillonOSDDisplayDetector : public TKWBaseDisplayDetector {
public:
    using TKWBaseDisplayDetector::TKWBaseDisplayDetector;
    bool IsUsePopUpSubMenu() override { return true; }
    // Layers the settings show; nothing without settings (every layer starts hidden).
    void Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData,
              TKWBaseDisplayDetectorSettings* ASettings) override;
};

// Registers the motion info under "QuillonOSD" and its display detector and settings.
void RegisterQuillonOSD();

}  // namespace kw::visual
