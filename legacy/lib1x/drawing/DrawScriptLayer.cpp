/*
 * Records drawing calls as a text script, one command per call ended by a semicolon and a line
 * break, for a reader to fetch later. Pictures are kept beside the script and referred to by
 * index, so the two must change together under the layer's lock. Layers are looked up by name in
 * one registry, which also switches them on or off.
 */
#include "legacy/lib1x/drawing/DrawScriptLayer.h"

#include <cstdarg>
#include <cstdio>

#include "legacy/lib1x/base/Library.h"
#include "legacy/lib1x/base/SwitchedRegistry.h"

namespace NBase {

namespace {

// Made at library start and never deleted: layers outlive library end.
TSwitchedRegistry<CDrawScriptLayer>& Registry() {
  static auto* registry = new TSwitchedRegistry<CDrawScriptLayer>();
  return *registry;
}

void StartDrawScriptLayers() { EnableDrawScriptLayers(false); }

// Before the library's own start, so that it runs this unit's step in its place.
__attribute__((constructor(101))) void RegisterDrawScriptLayers() {
  // Priority 101 is the earliest that GCC leaves to programs, so this runs before constructors of
  // the same binary with a higher number or none.
  SetLibraryStep(TLibraryStep::DrawScriptLayers, StartDrawScriptLayers, nullptr);
}

// A text as one field that runs to the command's end: no separator or line break inside.
std::string FieldText(const char* text) {
  // A null text becomes an empty field. A text "a;b" would otherwise end its command after "a"; it
  // is stored as "a,b".
  std::string out = text ? text : "";
  for (char& c : out)
    if (c == ';')
      c = ',';
    else if (c == '\n' || c == '\r')
      c = ' ';
  return out;
}

} // namespace

CDrawScriptLayer::CDrawScriptLayer(int frameWidth) : strings_(40, 1000), frameWidth_(frameWidth) { script_.reserve(2000); }

void CDrawScriptLayer::Append(const char* format, ...) {
  TTextBlock1024* block = CTextPool1024::Allocate(1);
  if (block == nullptr)
    throw std::bad_alloc();
  va_list args;
  va_start(args, format);
  // Output longer than the block is cut, which would also lose the command's closing separator.
  // Callers with content of open length must therefore limit it, as DrawText does, or append in
  // pieces, as DrawPolygon does.
  const int n = std::vsnprintf(block->text, sizeof block->text, format, args);
  va_end(args);
  if (n > 0)
    script_.append(block->text);
  CTextPool1024::Free(block, 1);
}

void CDrawScriptLayer::SetEnabled(bool enabled) {
  CSyncLock lock(this);
  enabled_ = enabled;
}

bool CDrawScriptLayer::IsEnabled() {
  CSyncLock lock(this);
  return enabled_;
}

void CDrawScriptLayer::SetFrameSizeX(int width) {
  Locked([&] {
    // Remembered as well as written, because Clear has to put the width back at the head of the
    // emptied script.
    frameWidth_ = width;
    Append("frame_size_x %d;\n", width);
  });
}

void CDrawScriptLayer::Clear() {
  Locked([&] {
    script_.clear();
    strings_.SetHeader("");
    strings_.ClearLines();
    // Picture numbers start again at 0, which fits only because the script that used the old
    // numbers is emptied under the same lock.
    pictures_.clear();
    Append("frame_size_x %d;\n", frameWidth_);
  });
}

void CDrawScriptLayer::DrawLine(const TKWPoint& p0, const TKWPoint& p1, const TKWColor& c, int width) {
  Locked([&] { Append("line %d %d %d %d %d %d %d %d %d;\n", c.r, c.g, c.b, c.a, width, p0.x, p0.y, p1.x, p1.y); });
}

void CDrawScriptLayer::DrawRect(const TKWRect& r, const TKWColor& color, int width) {
  if (!IsEnabled())
    return;
  // No lock is held here across the four sides, so another thread's command may land between them.
  DrawLine({r.x0, r.y0}, {r.x1, r.y0}, color, width);
  DrawLine({r.x1, r.y0}, {r.x1, r.y1}, color, width);
  DrawLine({r.x1, r.y1}, {r.x0, r.y1}, color, width);
  DrawLine({r.x0, r.y0}, {r.x0, r.y1}, color, width);
}

void CDrawScriptLayer::DrawFilledRect(const TKWRect& r, const TKWColor& c) {
  Locked([&] {
    Append("polyf %d %d %d %d %d %d %d %d %d %d %d %d %d;\n", c.r, c.g, c.b, c.a, 4, r.x0, r.y0, r.x1, r.y0, r.x1, r.y1, r.x0, r.y1);
  });
}

void CDrawScriptLayer::DrawCircle(const TKWPoint& p, int radius, const TKWColor& c, bool outline) {
  Locked([&] { Append("%s %d %d %d %d %d %d %d;\n", outline ? "circle" : "circlef", c.r, c.g, c.b, c.a, radius, p.x, p.y); });
}

void CDrawScriptLayer::DrawPoint(const TKWPoint& point, const TKWColor& color) {
  if (IsEnabled())
    DrawCircle(point, 3, color, true);
}

void CDrawScriptLayer::DrawPolygon(const std::list<TKWPoint>& points, const TKWColor& c, bool filled) {
  Locked([&] {
    // The point count precedes the coordinates, so a reader knows how many pairs follow. Two
    // points (1, 2) and (3, 4) give "2 1 2 3 4" after the colour.
    Append("%s %d %d %d %d %d", filled ? "polyf" : "poly", c.r, c.g, c.b, c.a, static_cast<int>(points.size()));
    for (const TKWPoint& p : points)
      Append(" %d %d", p.x, p.y);
    script_ += ";\n";
  });
}

void CDrawScriptLayer::DrawText(const TKWPoint& p, const char* text, const TKWColor& t, const TKWColor& b, int size) {
  Locked([&] {
    // Eleven numbers of at most 11 characters, each with a space, plus "str " make 136 characters,
    // so the head fits and n is its real length.
    char head[160];
    const int n = std::snprintf(head, sizeof head, "str %d %d %d %d %d %d %d %d %d %d %d ", t.r, t.g, t.b, t.a, b.r, b.g, b.b,
                                b.a, p.x, p.y, size);
    std::string field = FieldText(text);
    // The 2 leaves room for the closing separator and line break, so a long text loses its tail
    // and not the end of the command.
    const size_t room = static_cast<size_t>(kMaxCommand) - static_cast<size_t>(n) - 2;
    if (field.size() > room)
      field.resize(room);
    // The text goes in as an argument, not as the format, so percent signs in it stay literal.
    Append("%s%s;\n", head, field.c_str());
  });
}

void CDrawScriptLayer::DrawPicture(const TKWRect& r, const CKWImage& image, int alpha) {
  Locked([&] {
    const int index = static_cast<int>(pictures_.size());
    Append("pic %d %d %d %d %d %d;\n", index, alpha, r.x0, r.y0, r.x1, r.y1);
    TDrawScriptPicture& entry = pictures_.emplace_back();
    entry.index = index;
    image.SaveToKWMem(entry.memory);
  });
}

std::string CDrawScriptLayer::GetScript() {
  CSyncLock lock(this);
  // Returns a copy, so the caller can read it while drawing goes on. A Clear between this call and
  // GetPicture drops the pictures the copy refers to.
  return script_;
}

int CDrawScriptLayer::GetPictureCount() {
  CSyncLock lock(this);
  return static_cast<int>(pictures_.size());
}

// Returns false and leaves the image untouched when no picture has that index.
bool CDrawScriptLayer::GetPicture(int i, CKWImage& image) {
  CSyncLock lock(this);
  for (const TDrawScriptPicture& entry : pictures_)
    if (entry.index == i) {
      image.LoadFromKWMem(entry.memory);
      return true;
    }
  return false;
}

int CDrawScriptLayer::GetFrameWidth() {
  CSyncLock lock(this);
  return frameWidth_;
}

CDrawScriptLayer* GetDrawScriptLayer(const std::string& name) { return Registry().Get(name, 640); }

void EnableDrawScriptLayers(bool enabled) { Registry().Enable(enabled); }

} // namespace NBase
