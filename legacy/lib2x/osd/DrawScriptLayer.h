#pragma once
// The 2.x draw-script layer: what an analytics object wants drawn over the video, recorded as the
// on-screen-display draw script (the current library's command stream, written by the same
// writer, plus filled shapes and pictures) with the pictures the script refers to.
//
// Opcodes (u16, little-endian, then the payload; 16-bit fields are the low 16 bits of the int,
// a colour is 4 bytes, a colour code 1 byte):
//   2/3 circle, 4/5 filled circle: x, y, radius, colour      6/7 point: x, y, colour
//   8/9 X: x, y, size, colour      10/11 line, 22/23 arrow: x1, y1, x2, y2, colour
//   12/13 text: x, y, colour, background, font size, length n, n bytes
//   14/15 polygon, 16/17 filled polygon: colour, count n, n times x, y
//   18/19 rectangle, 20/21 filled rectangle: left, top, width, height, colour
//   26 picture: byte count 13, left, top, width, height, alpha (1 byte), picture id (int32)
// Texts of 65536 bytes or more and polygons of more than 65535 points are cut to what the 16-bit
// length and count hold, so the command stays whole and readable.
//
// Every operation takes the layer's recursive mutex, the tree forms as well, so that a thread
// may go on drawing while the OSD tree (holding its own mutex first) serialises the layer.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "legacy/lib2x/base/Array.h"
#include "legacy/lib2x/base/RefData.h"
#include "legacy/lib2x/base/Synchron.h"
#include "legacy/lib2x/geometry/Geometry.h"
#include "legacy/lib2x/image/KWImage2x.h"

namespace ynq {

class CDrawScriptLayer : public CMutex {
public:
  using TPoint = TCPoint<int32_t>;
  using TPolygon = TCArray<TPoint, 1>;

  static constexpr std::size_t kReservedBytes = 2000;
  static constexpr int32_t kDefaultFrameSizeX = 640;
  static constexpr int32_t kCompactDefaultFrameSizeX = 320;
  static constexpr std::size_t kMaxCount = 65535;

  struct TPicture {
    int32_t id = 0;
    std::unique_ptr<CKWImage> image;
  };

  CDrawScriptLayer();
  ~CDrawScriptLayer() override = default;
  CDrawScriptLayer(const CDrawScriptLayer&) = delete;
  CDrawScriptLayer& operator=(const CDrawScriptLayer&) = delete;

  virtual void SetClearOnNewFrame(bool clear);
  virtual void SetFrameSizeX(int width);
  virtual void NewFrame();
  virtual void Clear();

  virtual void DrawPoint(const TPoint& p, const uint32_t& colour);
  virtual void DrawPoint(const TPoint& p, int code);
  virtual void DrawCircle(const TPoint& centre, int radius, const uint32_t& colour);
  virtual void DrawCircle(const TPoint& centre, int radius, int code);
  virtual void DrawFilledCircle(const TPoint& centre, int radius, const uint32_t& colour);
  virtual void DrawFilledCircle(const TPoint& centre, int radius, int code);
  virtual void DrawX(const TPoint& centre, int size, const uint32_t& colour);
  virtual void DrawX(const TPoint& centre, int size, int code);
  virtual void DrawLine(const TPoint& from, const TPoint& to, const uint32_t& colour);
  virtual void DrawLine(const TPoint& from, const TPoint& to, int code);
  virtual void DrawArrow(const TPoint& from, const TPoint& to, const uint32_t& colour);
  virtual void DrawArrow(const TPoint& from, const TPoint& to, int code);
  virtual void DrawText(const TPoint& at, const char* text, const uint32_t& colour, const uint32_t& background,
                        int fontSize);
  virtual void DrawText(const TPoint& at, const std::string& text, const uint32_t& colour,
                        const uint32_t& background, int fontSize);
  virtual void DrawText(const TPoint& at, const char* text, int code, int background, int fontSize);
  virtual void DrawText(const TPoint& at, const std::string& text, int code, int background, int fontSize);
  virtual void DrawPolygon(const TPolygon& points, const uint32_t& colour);
  virtual void DrawPolygon(const TPolygon& points, int code);
  virtual void DrawFilledPolygon(const TPolygon& points, const uint32_t& colour);
  virtual void DrawFilledPolygon(const TPolygon& points, int code);
  virtual void DrawRect(const TIntRect& rect, const uint32_t& colour);
  virtual void DrawRect(const TIntRect& rect, int code);
  virtual void DrawFilledRect(const TIntRect& rect, const uint32_t& colour);
  virtual void DrawFilledRect(const TIntRect& rect, int code);
  // Keeps a private copy of the image under the next picture id (the count of pictures held).
  virtual void DrawPicture(const TIntRect& rect, const kwlib::CKWImage& image, int alpha);

  // Compact: nothing for an empty script, else "Buf", "Dx" and, with pictures, "Pics". Full:
  // "Buf", "FrameSizeX", "ClearOnNewFrame", "Active", "Version" 2 and "PicList".
  virtual void ToRefData(CRefData& tree, bool compact) const;
  // Reads either form (the full one when the tree has a "Version" item). A picture whose
  // "RawData" is no image raises "Wrong format" and leaves the layer as it was.
  virtual void FromRefData(const CRefData& tree);

  // Script, pictures (deep copies, same ids), FrameSizeX and both flags of the source.
  void CopyFrom(const CDrawScriptLayer& source);

  std::vector<uint8_t> GetScript() const;
  std::size_t GetScriptCapacity() const;
  int GetPictureCount() const;
  const TPicture& GetPicture(int index) const { return m_pictures[static_cast<std::size_t>(index)]; }
  int32_t GetFrameSizeX() const { return m_frameSizeX.load(std::memory_order_relaxed); }
  bool GetClearOnNewFrame() const { return m_clearOnNewFrame.load(std::memory_order_relaxed); }
  bool IsActive() const { return m_active.load(std::memory_order_relaxed); }
  void SetActive(bool active) { m_active.store(active, std::memory_order_relaxed); }

protected:
  std::atomic<int32_t> m_frameSizeX{kDefaultFrameSizeX};

private:
  template <class C>
  void AppendCentred(uint16_t opcode, const TPoint& p, const int* size, C colour);
  template <class C>
  void AppendTwoPoints(uint16_t opcode, const TPoint& from, const TPoint& to, C colour);
  template <class C>
  void AppendRect(uint16_t opcode, const TIntRect& rect, C colour);
  template <class C>
  void AppendText(uint16_t opcode, const TPoint& at, const char* text, C colour, C background, int fontSize);
  template <class C>
  void AppendPolygon(uint16_t opcode, const TPolygon& points, C colour);
  // Room for `bytes` more, growing the capacity to (3 * size + 3) / 2 when full.
  void Grow(std::size_t bytes);

  std::atomic<bool> m_active{true};
  std::vector<TPicture> m_pictures;
  std::vector<uint8_t> m_script;
  std::atomic<bool> m_clearOnNewFrame{true};
};

// Handed out wherever drawing is not wanted: every operation does nothing, apart from
// SetFrameSizeX, which stores the width.
class CEmptyDrawScriptLayer final : public CDrawScriptLayer {
public:
  CEmptyDrawScriptLayer();

  void SetClearOnNewFrame(bool) override {}
  void SetFrameSizeX(int width) override { m_frameSizeX.store(width, std::memory_order_relaxed); }
  void NewFrame() override {}
  void Clear() override {}
  void DrawPoint(const TPoint&, const uint32_t&) override {}
  void DrawPoint(const TPoint&, int) override {}
  void DrawCircle(const TPoint&, int, const uint32_t&) override {}
  void DrawCircle(const TPoint&, int, int) override {}
  void DrawFilledCircle(const TPoint&, int, const uint32_t&) override {}
  void DrawFilledCircle(const TPoint&, int, int) override {}
  void DrawX(const TPoint&, int, const uint32_t&) override {}
  void DrawX(const TPoint&, int, int) override {}
  void DrawLine(const TPoint&, const TPoint&, const uint32_t&) override {}
  void DrawLine(const TPoint&, const TPoint&, int) override {}
  void DrawArrow(const TPoint&, const TPoint&, const uint32_t&) override {}
  void DrawArrow(const TPoint&, const TPoint&, int) override {}
  void DrawText(const TPoint&, const char*, const uint32_t&, const uint32_t&, int) override {}
  void DrawText(const TPoint&, const std::string&, const uint32_t&, const uint32_t&, int) override {}
  void DrawText(const TPoint&, const char*, int, int, int) override {}
  void DrawText(const TPoint&, const std::string&, int, int, int) override {}
  void DrawPolygon(const TPolygon&, const uint32_t&) override {}
  void DrawPolygon(const TPolygon&, int) override {}
  void DrawFilledPolygon(const TPolygon&, const uint32_t&) override {}
  void DrawFilledPolygon(const TPolygon&, int) override {}
  void DrawRect(const TIntRect&, const uint32_t&) override {}
  void DrawRect(const TIntRect&, int) override {}
  void DrawFilledRect(const TIntRect&, const uint32_t&) override {}
  void DrawFilledRect(const TIntRect&, int) override {}
  void DrawPicture(const TIntRect&, const kwlib::CKWImage&, int) override {}
  void ToRefData(CRefData&, bool) const override {}
  void FromRefData(const CRefData&) override {}
};

// A picture from a plain pixel block (gray, or YUV samples), wrapped without copying and drawn
// into the layer (an empty layer ignores it).
void DrawGrayPicture(const TIntRect& rect, int alpha, const TCImageView<TTGray>& pixels, CDrawScriptLayer& layer);
void DrawYuvPicture(const TIntRect& rect, int alpha, const TCImageView<TTYUV>& pixels, CDrawScriptLayer& layer);

} // namespace ynq
