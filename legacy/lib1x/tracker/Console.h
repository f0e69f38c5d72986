#pragma once
// The 1.x library's console lines (figures added and deleted, absent ids, ...), written to standard
// output exactly as the library always wrote them. One switch turns them all off; it is on unless a
// host says otherwise.
namespace NBase {

bool ConsoleLinesEnabled();
// Returns the previous setting.
bool EnableConsoleLines(bool enabled);
void ConsolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace NBase
