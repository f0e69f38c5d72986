#pragma once
// The screen cursor stand-in: set only when called on the main thread.

namespace kw {

inline constexpr int crDefault = 0;
inline constexpr int crHourGlass = -11;
void SetMainThreadCursor(int ACursor);
void SetHourGlassCursor();
void RestoreDefaultCursor();
int GetMainThreadCursor();

}  // namespace kw
