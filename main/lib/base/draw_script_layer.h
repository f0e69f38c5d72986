// Draw-script layers: what one analytics component wants drawn over the current video frame,
// recorded as a byte stream of commands that travels with the frame's metadata and that the
// display side parses and paints, scaled from a frame `frameSizeX` units wide.
//
// The stream: commands back to back, no header or padding, little-endian. Each command starts
// with its opcode (u16); coordinates and sizes are the low 16 bits of the 32-bit argument.
// Shapes 2..23 come in pairs: the even opcode carries a 32-bit colour (ARGB), the odd one a
// palette code (u8). Opcodes from 25 up carry a u16 byte count of the rest of the command.
//
//   2/3   circle     x, y, radius, colour                       12 / 9 bytes
//   6/7   point      x, y, colour                               10 / 7
//   8/9   diagonal X x, y, size, colour                         12 / 9
//   10/11 line       x0, y0, x1, y1, colour                     14 / 11
//   12/13 text       x, y, colour, background, font size, length u16, bytes   18+n / 12+n
//   14/15 polygon    colour, count u16, count x (x, y)          8+4n / 5+4n
//   18/19 rectangle  left, top, width, height, colour           14 / 11
//   22/23 arrow      x0, y0, x1, y1, colour                     14 / 11
//   25    histogram  byte count (524+n), left, top, width, height, title length u16, title,
//                    bin count u16 (128), 128 x int32                  528+n
//
// Count and length fields are 16 bits wide: longer texts, titles and polygons are cut to what
// fits, so every command stays whole and the stream stays parseable. A command is appended
// whole under the layer's mutex; a failed allocation leaves the stream as it was.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "main/lib/base/cdata/cdata.h"
#include "main/lib/base/geometry/geometry.h"
#include "main/lib/base/geometry/polygon.h"
#include "main/lib/base/synchron_pthread.h"

namespace kwlib {

// left, top, width, height.
struct CDrawRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
};

enum EDrawOpcode : uint16_t {
    kDrawCircle = 2,
    kDrawCircleCode = 3,
    kDrawPoint = 6,
    kDrawPointCode = 7,
    kDrawX = 8,
    kDrawXCode = 9,
    kDrawLine = 10,
    kDrawLineCode = 11,
    kDrawText = 12,
    kDrawTextCode = 13,
    kDrawPolygon = 14,
    kDrawPolygonCode = 15,
    kDrawRect = 18,
    kDrawRectCode = 19,
    kDrawArrow = 22,
    kDrawArrowCode = 23,
    kDrawHistogram = 25,
};

class IDrawScriptLayer {
public:
    virtual ~IDrawScriptLayer() = default;

    virtual void SetClearOnNewFrame(bool clear) = 0;
    virtual void SetFrameSizeX(int32_t width) = 0;
    virtual void NewFrame() = 0;
    virtual void Clear() = 0;

    virtual void DrawPoint(const CPoint& p, uint8_t code) = 0;
    virtual void DrawCircle(const CPoint& centre, int32_t radius, uint8_t code) = 0;
    virtual void DrawX(const CPoint& centre, int32_t size, uint8_t code) = 0;
    virtual void DrawLine(const CPoint& from, const CPoint& to, uint8_t code) = 0;
    virtual void DrawArrow(const CPoint& from, const CPoint& to, uint8_t code) = 0;
    virtual void DrawText(const CPoint& at, const std::string& text, uint8_t code, uint8_t background,
                          int32_t fontSize) = 0;
    virtual void DrawText(const CPoint& at, const char* text, uint8_t code, uint8_t background,
                          int32_t fontSize) = 0;
    virtual void DrawPolygon(const std::vector<CPoint>& polygon, uint8_t code) = 0;
    virtual void DrawRect(const CDrawRect& rect, uint8_t code) = 0;

    virtual void DrawPoint(const CPoint& p, const uint32_t& colour) = 0;
    virtual void DrawCircle(const CPoint& centre, int32_t radius, const uint32_t& colour) = 0;
    virtual void DrawX(const CPoint& centre, int32_t size, const uint32_t& colour) = 0;
    virtual void DrawLine(const CPoint& from, const CPoint& to, const uint32_t& colour) = 0;
    virtual void DrawArrow(const CPoint& from, const CPoint& to, const uint32_t& colour) = 0;
    virtual void DrawText(const CPoint& at, const std::string& text, const uint32_t& colour,
                          const uint32_t& background, int32_t fontSize) = 0;
    virtual void DrawText(const CPoint& at, const char* text, const uint32_t& colour, const uint32_t& background,
                          int32_t fontSize) = 0;
    virtual void DrawPolygon(const std::vector<CPoint>& polygon, const uint32_t& colour) = 0;
    virtual void DrawRect(const CDrawRect& rect, const uint32_t& colour) = 0;

    virtual void DrawHistogram(const CDrawRect& rect, const int32_t* values, uint32_t count,
                               const std::string& title) = 0;

    // Full form: "Buf", "FrameSizeX", "ClearOnNewFrame", "Active", "Version" = 2. Compact form:
    // nothing for an empty script, else "Buf" and "Dx".
    virtual void ToCData(CData& target, bool compact) = 0;
    virtual void FromCData(const CData& source) = 0;
};

class CDrawScriptLayer : public IDrawScriptLayer {
public:
    static constexpr std::size_t kReservedBytes = 2000;
    static constexpr int32_t kFormVersion = 2;
    // Defaults of a form read back without them.
    static constexpr int32_t kCompactDefaultWidth = 320;
    // The 16-bit fields' limits: text length and point count; a histogram title is cut so that
    // its byte count 524 + length fits.
    static constexpr std::size_t kMaxCount = 65535;
    static constexpr std::size_t kMaxTitle = 65535 - 524;
    static constexpr int kHistogramBins = 128;

    explicit CDrawScriptLayer(int32_t frameSizeX);
    CDrawScriptLayer(const CDrawScriptLayer& other);
    // The source is not locked: its owner keeps it still (the OSD tree's mutex does).
    CDrawScriptLayer& operator=(const CDrawScriptLayer& other);
    ~CDrawScriptLayer() override = default;

    void SetClearOnNewFrame(bool clear) override;
    void SetFrameSizeX(int32_t width) override;
    void NewFrame() override;
    void Clear() override;

    void DrawPoint(const CPoint& p, uint8_t code) override;
    void DrawCircle(const CPoint& centre, int32_t radius, uint8_t code) override;
    void DrawX(const CPoint& centre, int32_t size, uint8_t code) override;
    void DrawLine(const CPoint& from, const CPoint& to, uint8_t code) override;
    void DrawArrow(const CPoint& from, const CPoint& to, uint8_t code) override;
    void DrawText(const CPoint& at, const std::string& text, uint8_t code, uint8_t background,
                  int32_t fontSize) override;
    void DrawText(const CPoint& at, const char* text, uint8_t code, uint8_t background, int32_t fontSize) override;
    void DrawPolygon(const std::vector<CPoint>& polygon, uint8_t code) override;
    void DrawRect(const CDrawRect& rect, uint8_t code) override;

    void DrawPoint(const CPoint& p, const uint32_t& colour) override;
    void DrawCircle(const CPoint& centre, int32_t radius, const uint32_t& colour) override;
    void DrawX(const CPoint& centre, int32_t size, const uint32_t& colour) override;
    void DrawLine(const CPoint& from, const CPoint& to, const uint32_t& colour) override;
    void DrawArrow(const CPoint& from, const CPoint& to, const uint32_t& colour) override;
    void DrawText(const CPoint& at, const std::string& text, const uint32_t& colour, const uint32_t& background,
                  int32_t fontSize) override;
    void DrawText(const CPoint& at, const char* text, const uint32_t& colour, const uint32_t& background,
                  int32_t fontSize) override;
    void DrawPolygon(const std::vector<CPoint>& polygon, const uint32_t& colour) override;
    void DrawRect(const CDrawRect& rect, const uint32_t& colour) override;

    void DrawHistogram(const CDrawRect& rect, const int32_t* values, uint32_t count,
                       const std::string& title) override;

    void ToCData(CData& target, bool compact) override;
    // Reads "Buf" when it is raw data (the script is empty otherwise). With "Version" present:
    // "FrameSizeX" (else 0), "ClearOnNewFrame" and "Active" (else true); without it (the
    // compact form): "Dx" (else 320), clearing on and active.
    void FromCData(const CData& source) override;

    // A copy of the script bytes.
    std::vector<uint8_t> GetBuffer() const;
    std::size_t GetSize() const;
    int32_t GetFrameSizeX() const;
    bool GetClearOnNewFrame() const noexcept { return m_clearOnNewFrame.load(std::memory_order_relaxed); }
    bool IsActive() const noexcept { return m_active.load(std::memory_order_relaxed); }

private:
    class CCommand;
    // The shapes with a colour code (C = uint8_t) or a 32-bit colour (C = uint32_t).
    template <class C>
    void AppendPointShape(uint16_t opcode, const CPoint& p, const int32_t* size, C colour);
    template <class C>
    void AppendTwoPointShape(uint16_t opcode, const CPoint& from, const CPoint& to, C colour);
    template <class C>
    void AppendRect(uint16_t opcode, const CDrawRect& rect, C colour);
    template <class C>
    void AppendText(uint16_t opcode, const CPoint& at, const char* text, C colour, C background, int32_t fontSize);
    template <class C>
    void AppendPolygon(uint16_t opcode, const std::vector<CPoint>& polygon, C colour);

    CMutex m_mutex{CMutex::kRecursive};
    std::vector<uint8_t> m_buffer;
    int32_t m_frameSizeX;
    // Read without the mutex by the drawing operations.
    std::atomic<bool> m_clearOnNewFrame{true};
    std::atomic<bool> m_active{true};
};

// Discards everything; handed out wherever drawing must have no effect.
class CEmptyDrawScriptLayer final : public IDrawScriptLayer {
public:
    void SetClearOnNewFrame(bool) override {}
    void SetFrameSizeX(int32_t) override {}
    void NewFrame() override {}
    void Clear() override {}

    void DrawPoint(const CPoint&, uint8_t) override {}
    void DrawCircle(const CPoint&, int32_t, uint8_t) override {}
    void DrawX(const CPoint&, int32_t, uint8_t) override {}
    void DrawLine(const CPoint&, const CPoint&, uint8_t) override {}
    void DrawArrow(const CPoint&, const CPoint&, uint8_t) override {}
    void DrawText(const CPoint&, const std::string&, uint8_t, uint8_t, int32_t) override {}
    void DrawText(const CPoint&, const char*, uint8_t, uint8_t, int32_t) override {}
    void DrawPolygon(const std::vector<CPoint>&, uint8_t) override {}
    void DrawRect(const CDrawRect&, uint8_t) override {}

    void DrawPoint(const CPoint&, const uint32_t&) override {}
    void DrawCircle(const CPoint&, int32_t, const uint32_t&) override {}
    void DrawX(const CPoint&, int32_t, const uint32_t&) override {}
    void DrawLine(const CPoint&, const CPoint&, const uint32_t&) override {}
    void DrawArrow(const CPoint&, const CPoint&, const uint32_t&) override {}
    void DrawText(const CPoint&, const std::string&, const uint32_t&, const uint32_t&, int32_t) override {}
    void DrawText(const CPoint&, const char*, const uint32_t&, const uint32_t&, int32_t) override {}
    void DrawPolygon(const std::vector<CPoint>&, const uint32_t&) override {}
    void DrawRect(const CDrawRect&, const uint32_t&) override {}

    void DrawHistogram(const CDrawRect&, const int32_t*, uint32_t, const std::string&) override {}

    void ToCData(CData&, bool) override {}
    void FromCData(const CData&) override {}
};

}  // namespace kwlib
