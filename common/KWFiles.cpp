/*
 * Wraps POSIX file calls into helpers that report failure by a result or by an exception carrying
 * the errno. Two ways of writing stand side by side: SaveToFileWriteThrough overwrites in place,
 * while ReplaceFileContents goes through WriteFileWhole, which prepares a temporary file and
 * renames it over the target. The name helpers share one test for forbidden characters.
 */
#include "common/KWFiles.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/SysUtils.h"

namespace kw {

uint32_t CalculateCheckSum(const void* ABuffer, size_t ALength) {
    // adler32_z takes a size_t length, so large buffers are not cut to 32 bits. An empty buffer
    // gives the starting value 1.
    return static_cast<uint32_t>(::adler32_z(1, static_cast<const Bytef*>(ABuffer), ALength));
}

bool ForceDirectories(const std::string& APath, unsigned AMode) {
    if (APath.empty()) return false;
    std::string part;
    // Grows the path and calls mkdir at every separator and at the end: "/var/a" tries "/var/",
    // then "/var/a". The leading slash alone is skipped. Results of mkdir are ignored because
    // existing parents are normal; the stat below decides.
    for (size_t i = 0; i < APath.size(); ++i) {
        part += APath[i];
        if ((APath[i] == '/' && part.size() > 1) || i + 1 == APath.size()) ::mkdir(part.c_str(), AMode);
    }
    struct stat st {};
    return ::stat(APath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t GetFileSize64(const std::string& AFileName) {
    struct stat st {};
    if (::stat(AFileName.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
    return st.st_size;
}

int CreateNewFile(const std::string& AFileName, unsigned AMode) {
    int fd;
    // Retries only when a signal interrupted the open. The process umask still narrows AMode.
    do fd = ::open(AFileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t(AMode));
    while (fd < 0 && errno == EINTR);
    return fd;
}

void SaveToFileWriteThrough(const std::string& AFileName, const void* ABuffer, size_t ACount) {
    // O_TRUNC empties an existing file before anything is written, and O_SYNC makes write wait for
    // the device.
    int fd = ::open(AFileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_SYNC | O_CLOEXEC, 0644);
    if (fd < 0) throw EFCreateError("Creating file " + AFileName + " failed. Error code: " + IntToStr(errno));
    ssize_t written = ::write(fd, ABuffer, ACount);
    // Saved before close, which may overwrite errno.
    int error = errno;
    ::close(fd);
    if (written < 0) throw EFileStreamError("Writing file " + AFileName + " failed. Error code: " + IntToStr(error));
    if (static_cast<size_t>(written) < ACount)
        throw EFileStreamError("Writing file " + AFileName +
                               " failed. Actual written bytes count is less then the requested one: " +
                               IntToStr(written) + " < " + IntToStr(static_cast<int64_t>(ACount)));
}

TWholeFileStep WriteFileWhole(const std::string& AFileName, const void* ABuffer, size_t ACount, unsigned AMode,
                              int& AError) {
    sigset_t fileSize{}, old{};
    sigemptyset(&fileSize);
    sigaddset(&fileSize, SIGXFSZ);
    const bool blocked = ::pthread_sigmask(SIG_BLOCK, &fileSize, &old) == 0;
    TWholeFileStep failed = wfsDone;
    AError = 0;
    // The temporary file sits in the target's folder, hence on the same file system, as rename
    // requires. mkstemp fills in the X's in place, so the string then holds the real name.
    std::string temporary = AFileName + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        failed = wfsCreate, AError = errno;
    } else {
        // mkstemp creates the file with owner-only access; fchmod sets the exact mode, unaffected
        // by the umask.
        if (::fchmod(fd, mode_t(AMode)) != 0) failed = wfsWrite, AError = errno;
        const char* p = static_cast<const char*>(ABuffer);
        // A null buffer writes an empty file. Writes are capped at 1 GiB, so 2.5 GiB takes at
        // least three calls, and short writes just continue. A zero result is reported as ENOSPC,
        // which also keeps the loop from spinning.
        for (size_t left = ABuffer ? ACount : 0; failed == wfsDone && left > 0;) {
            const ssize_t n = ::write(fd, p, std::min<size_t>(left, size_t(1) << 30));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                failed = wfsWrite, AError = n < 0 ? errno : ENOSPC;
            else
                p += n, left -= size_t(n);
        }
        // The data must be on disk before the rename, or a crash could leave the name pointing at
        // an incomplete file.
        if (failed == wfsDone && ::fsync(fd) != 0) failed = wfsWrite, AError = errno;
        // The descriptor is closed in any case, but a close error is recorded just when nothing
        // failed earlier, so AError keeps the first cause.
        if (::close(fd) != 0 && failed == wfsDone) failed = wfsWrite, AError = errno;
        if (failed == wfsDone && ::rename(temporary.c_str(), AFileName.c_str()) != 0)
            failed = wfsRename, AError = errno;
        if (failed != wfsDone) ::unlink(temporary.c_str());
    }
    if (blocked) {
        // The signal a file-size limit raised is taken back before the mask is restored.
        const timespec now{};
        while (::sigtimedwait(&fileSize, nullptr, &now) == SIGXFSZ) {
        }
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    if (failed != wfsDone) return failed;
    // The rename itself reaches the disk with the folder.
    std::string::size_type slash = AFileName.rfind('/');
    // "dir/x" gives "dir", "/x" gives "/", and a bare "x" gives the current folder.
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : AFileName.substr(0, slash);
    int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new file is already in place, so failing to open or flush the folder does not change the
    // result.
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return wfsDone;
}

void ReplaceFileContents(const std::string& AFileName, const void* ABuffer, size_t ACount, unsigned AMode) {
    struct stat existing {};
    // An existing file with mode 0640 stays 0640 whatever AMode says; AMode applies when stat
    // fails.
    const mode_t mode = ::stat(AFileName.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : mode_t(AMode);
    int error = 0;
    switch (WriteFileWhole(AFileName, ABuffer, ACount, mode, error)) {
        case wfsDone: return;
        case wfsCreate: throw EFCreateError("Cannot create file \"" + AFileName + "\". " + std::strerror(error));
        case wfsWrite: throw EWriteError("Cannot write file \"" + AFileName + "\". " + std::strerror(error));
        case wfsRename: throw EWriteError("Cannot replace file \"" + AFileName + "\". " + std::strerror(error));
    }
}

// strchr also finds the terminating zero of its string, so '\0' has to be excluded explicitly.
bool IsInvalidFileNameChar(char C) { return C != '\0' && std::strchr("\\/:*?\"<>|", C) != nullptr; }

bool HasInvalidFileNameChar(std::string_view AName) {
    return std::any_of(AName.begin(), AName.end(), IsInvalidFileNameChar);
}

void ReplaceInvalidFileNameChars(std::string& AName, char AReplacement) {
    // Checked before any change, so a forbidden replacement raises even for a clean name and
    // leaves AName untouched.
    if (IsInvalidFileNameChar(AReplacement))
        throw EAssertionFailed(std::string("Invalid filename char: \"") + AReplacement + "\".");
    for (char& c : AName)
        if (IsInvalidFileNameChar(c)) c = AReplacement;
}

}  // namespace kw
