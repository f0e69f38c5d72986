#pragma once
// Draw-script layers: detectors describe overlays as a plain text of commands (keyword, fields each
// after one space, ";\n") in pixels of the frame width the script states, plus pictures kept in
// their serial form. Layers are registered by name; a global switch gives new layers their state,
// and library start turns it off. Every operation but SetEnabled does nothing on a disabled layer.
//
// Commands: frame_size_x w | line r g b a width x0 y0 x1 y1 | circle and circlef r g b a radius x y
// | str r g b a r g b a x y size text | poly and polyf r g b a n x y ... | pic index alpha x0 y0 x1 y1.
// A str text runs to the command's end: its ";" become "," and its line breaks spaces, and it is
// cut so that the command, ";\n" included, stays within 1023 characters.
//
// Locks: each layer is its own recursive mutex; commands from several threads are appended whole.
// The registry lock is taken before a layer's, never while one is held.
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "legacy/lib1x/base/Runtime.h"
#include "legacy/lib1x/base/StringTable.h"
#include "legacy/lib1x/base/Sync.h"
#include "legacy/lib1x/geometry/Geometry.h"
#include "legacy/lib1x/image/KWImage1x.h"

namespace NBase {

struct TKWColor {
  uint8_t r = 0, g = 0, b = 0, a = 0;
};

struct TDrawScriptPicture {
  int index = 0;
  CKWMem memory; // the image's serial form
};

class CDrawScriptLayer : public CMutex {
public:
  static constexpr int kMaxCommand = 1023;

  explicit CDrawScriptLayer(int frameWidth);
  CDrawScriptLayer(const CDrawScriptLayer&) = delete;
  CDrawScriptLayer& operator=(const CDrawScriptLayer&) = delete;

  void SetEnabled(bool enabled);
  bool IsEnabled();
  void SetFrameSizeX(int width);
  // Empties script, string table and pictures, then states the frame width again.
  void Clear();
  void DrawLine(const TKWPoint& p0, const TKWPoint& p1, const TKWColor& color, int width);
  void DrawRect(const TKWRect& rect, const TKWColor& color, int width);
  void DrawFilledRect(const TKWRect& rect, const TKWColor& color);
  void DrawCircle(const TKWPoint& centre, int radius, const TKWColor& color, bool outline);
  void DrawPoint(const TKWPoint& point, const TKWColor& color);
  void DrawPolygon(const std::list<TKWPoint>& points, const TKWColor& color, bool filled);
  void DrawText(const TKWPoint& position, const char* text, const TKWColor& textColor, const TKWColor& background, int size);
  // The picture is saved at the call; an empty image raises ENullPtr after the command is written
  // (its entry then holds an empty block).
  void DrawPicture(const TKWRect& rect, const CKWImage& image, int alpha);

  // What a consumer takes out, under the layer's lock.
  std::string GetScript();
  int GetPictureCount();
  // Loads picture entry i into the image; false for an index without entry.
  bool GetPicture(int i, CKWImage& image);
  int GetFrameWidth();
  CStringTable& StringTable() { return strings_; }

private:
  // Formats one command into a pooled text block and appends it; the layer is locked and enabled.
  void Append(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Formats a command under the lock when enabled.
  template <class F>
  void Locked(F&& body) {
    CSyncLock lock(this);
    if (enabled_)
      body();
  }

  bool enabled_ = true;
  std::list<TDrawScriptPicture> pictures_;
  std::string script_;
  CStringTable strings_;
  int frameWidth_;
};

// The layer of that name; a new one (frame width 640) takes the global switch's state. Its address
// stays valid to the end of the process.
CDrawScriptLayer* GetDrawScriptLayer(const std::string& name);
// Sets the global switch and every registered layer.
void EnableDrawScriptLayers(bool enabled);

} // namespace NBase
