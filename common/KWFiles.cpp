#include "common/KWFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/SysUtils.h"

namespace kw {

uint32_t CalculateCheckSum(const void* ABuffer, size_t ALength) {
    return static_cast<uint32_t>(::adler32_z(1, static_cast<const Bytef*>(ABuffer), ALength));
}

bool ForceDirectories(const std::string& APath, unsigned AMode) {
    if (APath.empty()) return false;
    std::string part;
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

void SaveToFileWriteThrough(const std::string& AFileName, const void* ABuffer, size_t ACount) {
    int fd = ::open(AFileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_SYNC | O_CLOEXEC, 0644);
    if (fd < 0) throw EFCreateError("Creating file " + AFileName + " failed. Error code: " + IntToStr(errno));
    ssize_t written = ::write(fd, ABuffer, ACount);
    int error = errno;
    ::close(fd);
    if (written < 0) throw EFileStreamError("Writing file " + AFileName + " failed. Error code: " + IntToStr(error));
    if (static_cast<size_t>(written) < ACount)
        throw EFileStreamError("Writing file " + AFileName +
                               " failed. Actual written bytes count is less then the requested one: " +
                               IntToStr(written) + " < " + IntToStr(static_cast<int64_t>(ACount)));
}

void ReplaceFileContents(const std::string& AFileName, const void* ABuffer, size_t ACount, unsigned AMode) {
    struct stat existing {};
    const mode_t mode = ::stat(AFileName.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : mode_t(AMode);
    std::string temporary = AFileName + ".XXXXXX";
    int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        throw EFCreateError("Cannot create file \"" + AFileName + "\". " + std::strerror(errno));
    auto fail = [&](int AError) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw EWriteError("Cannot write file \"" + AFileName + "\". " + std::strerror(AError));
    };
    if (::fchmod(fd, mode) != 0) fail(errno);
    const char* p = static_cast<const char*>(ABuffer);
    size_t left = ABuffer ? ACount : 0;
    while (left > 0) {
        ssize_t n = ::write(fd, p, std::min<size_t>(left, size_t(1) << 30));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail(n < 0 ? errno : ENOSPC);
        p += n;
        left -= size_t(n);
    }
    if (::fsync(fd) != 0) fail(errno);
    if (::close(fd) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        throw EWriteError("Cannot write file \"" + AFileName + "\". " + std::strerror(error));
    }
    if (::rename(temporary.c_str(), AFileName.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        throw EWriteError("Cannot replace file \"" + AFileName + "\". " + std::strerror(error));
    }
    // The rename itself reaches the disk with the folder.
    std::string::size_type slash = AFileName.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : AFileName.substr(0, slash);
    int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

bool IsInvalidFileNameChar(char C) { return C != '\0' && std::strchr("\\/:*?\"<>|", C) != nullptr; }

bool HasInvalidFileNameChar(std::string_view AName) {
    return std::any_of(AName.begin(), AName.end(), IsInvalidFileNameChar);
}

void ReplaceInvalidFileNameChars(std::string& AName, char AReplacement) {
    if (IsInvalidFileNameChar(AReplacement))
        throw EAssertionFailed(std::string("Invalid filename char: \"") + AReplacement + "\".");
    for (char& c : AName)
        if (IsInvalidFileNameChar(c)) c = AReplacement;
}

}  // namespace kw
