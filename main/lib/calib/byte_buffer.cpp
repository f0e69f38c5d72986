/*
 * Moves a shared buffer's bytes between memory and a file. A save runs in a fixed order: create a
 * temporary file beside the target, write, flush, sync, close, and only then rename it over the
 * target. A load empties the buffer first and then appends chunk by chunk, dropping what it has
 * read if anything goes wrong. Failures end in Fail, which fills the optional error text and gives
 * the false that the caller returns.
 */
#include "main/lib/calib/byte_buffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace kwlib {

namespace {

bool Fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

// Takes the error code as an argument, so a caller can save errno before its cleanup calls
// overwrite it.
std::string Reason(const std::string& what, const std::string& path, int code) {
    return what + " '" + path + "': " + std::strerror(code);
}

// Separates the temporary names of saves within one process; the process id in the name separates
// processes.
std::atomic<uint32_t> g_temporaryCounter{0};

// A new file beside `path`, created with the permissions a plain create would give.
int CreateTemporary(const std::string& path, std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(g_temporaryCounter.fetch_add(1));
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // O_EXCL turns a name already taken into EEXIST, and only that is worth another name.
        // Other errors, such as a missing directory, return at once with errno intact.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

bool CByteBuffer::Write(const Handle& buffer, std::FILE* file) {
    if (!buffer || !file) return false;
    const std::vector<uint8_t>& bytes = buffer->m_bytes;
    if (buffer->m_position < 0 || static_cast<std::size_t>(buffer->m_position) >= bytes.size()) return false;
    const std::size_t start = static_cast<std::size_t>(buffer->m_position);
    // The remainder goes out as one item, so a result of 1 means every byte was accepted and a
    // partial write counts as 0.
    return std::fwrite(bytes.data() + start, bytes.size() - start, 1, file) == 1;
}

bool CByteBuffer::SaveToFile(const Handle& buffer, const std::string& path, std::string* error) {
    if (!buffer) return Fail(error, "no buffer");
    const Handle hold = buffer;  // the buffer lives until the file is closed
    if (hold->m_position < 0) return Fail(error, "the read position is negative");
    const bool empty = static_cast<std::size_t>(hold->m_position) >= hold->m_bytes.size();
    std::string temporary;
    const int fd = CreateTemporary(path, temporary);
    if (fd < 0) return Fail(error, Reason("cannot create a temporary file for", path, errno));
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        const int code = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        return Fail(error, Reason("cannot open", temporary, code));
    }
    // The flush must precede fsync, which sees only what stdio has handed to the kernel. An empty
    // remainder skips Write, which would report it as a failure.
    bool ok = (empty || Write(hold, file)) && std::fflush(file) == 0 && ::fsync(fd) == 0;
    int code = ok ? 0 : errno;
    // The close runs even after a failure, as it also releases fd, but its error is kept only if
    // no earlier step failed.
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        code = errno;
    }
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        code = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        return Fail(error, Reason("cannot write", path, code));
    }
    if (empty) return Fail(error, "nothing to write from the read position on; '" + path + "' is empty");
    return true;
}

bool CByteBuffer::LoadFromFile(const Handle& buffer, const std::string& path, std::string* error) {
    if (!buffer) return Fail(error, "no buffer");
    std::vector<uint8_t>& bytes = buffer->m_bytes;
    bytes.clear();
    buffer->m_position = 0;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return Fail(error, Reason("cannot open", path, errno));
    struct stat info {};
    // Only a regular file has a size to check or reserve up front; a pipe, for example, relies on
    // the limit inside the loop.
    const bool regular = ::fstat(::fileno(file), &info) == 0 && S_ISREG(info.st_mode);
    std::string reason;
    if (regular && static_cast<uint64_t>(info.st_size) > kMaxFileSize) {
        reason = "'" + path + "' is larger than " + std::to_string(kMaxFileSize) + " bytes";
    } else {
        if (regular) bytes.reserve(static_cast<std::size_t>(info.st_size));
        uint8_t chunk[65536];
        for (;;) {
            const std::size_t n = std::fread(chunk, 1, sizeof chunk, file);
            // Tested before the insert, and for regular files too, since a file can grow after its
            // size was taken.
            if (bytes.size() + n > kMaxFileSize) {
                reason = "'" + path + "' is larger than " + std::to_string(kMaxFileSize) + " bytes";
                break;
            }
            bytes.insert(bytes.end(), chunk, chunk + n);
            // A short count means the end or an error; ferror below tells which.
            if (n < sizeof chunk) break;
        }
        if (reason.empty() && std::ferror(file)) reason = Reason("cannot read", path, errno);
        if (reason.empty() && regular && bytes.size() < static_cast<uint64_t>(info.st_size))
            reason = "'" + path + "' ended after " + std::to_string(bytes.size()) + " of its " + std::to_string(info.st_size) + " bytes";
    }
    std::fclose(file);
    if (!reason.empty()) {
        bytes.clear();
        bytes.shrink_to_fit();
        return Fail(error, reason);
    }
    return true;
}

}  // namespace kwlib
