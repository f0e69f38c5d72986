/*
 * Formats report lines into a fixed buffer and passes them to the virtual Print, which moves down
 * a line even when there is no layer to draw on.
 */
#include "legacy/lib2x/tracker/DrawLogMsg.h"

#include <cstdarg>
#include <cstdio>

#include "legacy/lib2x/osd/DrawScriptLayer.h"

namespace ynq {

void CDrawLogMsg::Print(const char* text) {
  if (!m_enabled)
    return;
  if (m_layer != nullptr)
    m_layer->DrawText(position, text, 12, 25, lineHeight);
  position.y += lineHeight;
}

void CDrawLogMsg::Printf(const char* format, ...) {
  if (!m_enabled)
    return;
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  Print(buffer);
}

} // namespace ynq
