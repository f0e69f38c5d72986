#pragma once
// A text writer over a draw-script layer: the tracker's reports (colour statistics, shadow
// verdicts, rule reasons, area texts) go through it, one line at a time. A writer without a
// layer, or not enabled, takes no text. Print is virtual so that a caller can collect the lines
// instead of drawing them.
#include <cstdint>
#include <string>

#include "legacy/lib2x/geometry/Geometry.h"

namespace ynq {

class CDrawScriptLayer;

class CDrawLogMsg {
public:
  CDrawLogMsg() = default;
  CDrawLogMsg(CDrawScriptLayer* layer, TCPoint<int32_t> position, int lineHeight, bool enabled = true)
      : position(position), lineHeight(lineHeight), m_layer(layer), m_enabled(enabled) {}
  virtual ~CDrawLogMsg() = default;

  bool IsEnabled() const { return m_enabled; }
  void SetEnabled(bool enabled) { m_enabled = enabled; }
  // Draws the text at the position (colour index 12, second byte 25, the line height as size)
  // and moves the position down by one line.
  virtual void Print(const char* text);
  // Formats into 1024 bytes (at most 1023 characters), then prints, when enabled.
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  TCPoint<int32_t> position{};
  int lineHeight = 12;

private:
  CDrawScriptLayer* m_layer = nullptr;
  bool m_enabled = false;
};

} // namespace ynq
