#pragma once
// Files: folders made with their parents, sizes, contents written through or replaced whole, the
// characters a file name may not hold, and the checksum of a buffer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Classes.h"

namespace kw {

// A stand-in for the runtime's class of the same name.
KW_DECLARE_EXCEPTION(EFileStreamError, EStreamError);

// Adler-32 of the bytes, starting value 1.
uint32_t CalculateCheckSum(const void* ABuffer, size_t ALength);
// Creates a folder and its missing parents with the given mode; true when it exists afterwards.
bool ForceDirectories(const std::string& APath, unsigned AMode = 0755);
// -1 for a missing file or a folder.
int64_t GetFileSize64(const std::string& AFileName);
// Makes a new file and opens it for writing (close-on-exec): never through a symbolic link and
// never over anything already at the name (EEXIST). The descriptor, or -1 with errno set.
int CreateNewFile(const std::string& AFileName, unsigned AMode = 0666);
// Creates or truncates the file and writes the buffer with write-through.
void SaveToFileWriteThrough(const std::string& AFileName, const void* ABuffer, size_t ACount);
// Writes the file whole or not at all: the bytes go to a new file of its own beside it (never a
// link, nothing that was there), which gets AMode, is flushed to disk and then renamed over the
// name. On any failure that file is removed and what had the name stays as it was. SIGXFSZ is held
// back on the calling thread meanwhile, so that a file-size limit fails the write (EFBIG) instead
// of ending the process. The step that failed, with its errno in AError.
enum TWholeFileStep { wfsDone, wfsCreate, wfsWrite, wfsRename };
TWholeFileStep WriteFileWhole(const std::string& AFileName, const void* ABuffer, size_t ACount, unsigned AMode,
                              int& AError);
// Replaces the file's contents without ever leaving a cut file (WriteFileWhole): the bytes go to a temporary file
// beside it, which is flushed to disk and then renamed over the old one. A new file gets AMode; a
// file that exists keeps its permission bits. On any failure the temporary file is removed, the old
// file stays as it was, and EFCreateError (the file cannot be made) or EWriteError is raised.
void ReplaceFileContents(const std::string& AFileName, const void* ABuffer, size_t ACount, unsigned AMode = 0600);
// \ / : * ? " < > |
bool IsInvalidFileNameChar(char C);
bool HasInvalidFileNameChar(std::string_view AName);
void ReplaceInvalidFileNameChars(std::string& AName, char AReplacement);

}  // namespace kw
