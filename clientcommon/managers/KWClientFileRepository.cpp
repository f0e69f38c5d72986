/*
 * Keeps the client's list of files that the site's servers offer and a local folder holding copies
 * of them. Refresh fetches the list from the server, drops entries that are gone and links each
 * remaining one to a local file with the same content; DownloadFile and AddFile move content
 * between server and folder and record the result in the same list. FFiles maps category and name
 * to an entry and is read and changed under FFilesLock, while server calls and file copying run
 * outside it. New content is written to a temporary file first and gets its final name by a rename
 * that does not replace an existing file. A file counts as the listed one when its size and either
 * its time or its CRC32 agree.
 */
#include "clientcommon/managers/KWClientFileRepository.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "clientcommon/site/KWClientSiteMgr.h"
#include "clientcommon/site/KWSiteConnection.h"
#include "common/KWDebugOutput.h"
#include "common/KWFiles.h"
#include "common/KWGUIDs.h"
#include "common/KWProcess.h"
#include "common/KWUTCTime.h"
#include "resources/KWResourceString.h"
#include "resources/KWResourceStrings.h"

namespace kw {

// This text goes to the server in the category list of Refresh and is the key of the sound files
// in FFiles, so it has to equal the category name the server uses.
const char* const KWSoundFileCategory = "Sound";

namespace {

// Shared by the registered calls GetFileList, AddFile, DeleteFile and ModifyFile. Uploads and
// downloads of content go through a session's SendRequest and do not use it.
constexpr int32_t cCallTimeout = 300;
// Milliseconds from 1601-01-01 (the UTC time stamps) to 1970-01-01 (the file system's clock).
constexpr int64_t cUnixEpochInUTCTime = 11644473600000LL;
// Free names tried before a copy gives up.
constexpr int cMaxUniqueNameTries = 10000;

// The folder settings.
struct TFolders {
    // Guards both strings, which may be set while another thread reads them. An empty string means
    // no folder was set, and the getters then work out the default.
    std::mutex Lock;
    std::string Repository;
    std::string Sound;
};

// A function-local static is built on first use, under the language's own lock, so the settings
// work even when called during the start-up of other static objects.
TFolders& Folders() {
    static TFolders folders;
    return folders;
}

// Folder names in this code end in a slash because file names are appended to them directly. An
// empty path stays empty instead of becoming "/", which keeps the meaning "not set" for the folder
// settings.
std::string WithTrailingSlash(std::string APath) {
    if (!APath.empty() && APath.back() != '/') APath += '/';
    return APath;
}

// A path that ends in a slash gives an empty name; one without a slash is returned whole.
std::string ExtractFileName(const std::string& APath) {
    const size_t slash = APath.rfind('/');
    return slash == std::string::npos ? APath : APath.substr(slash + 1);
}

// Keeps the final slash, "/a/b.wav" giving "/a/", so the result can be compared directly with a
// repository folder. A bare name gives an empty string.
std::string ExtractFilePath(const std::string& APath) {
    const size_t slash = APath.rfind('/');
    return slash == std::string::npos ? std::string() : APath.substr(0, slash + 1);
}

// The extension with its dot; empty when the name has none.
std::string ExtractFileExt(const std::string& APath) {
    const std::string name = ExtractFileName(APath);
    // The dot is looked for in the name alone, so a dot in a folder name does not count. The last
    // one decides: "a.tar.gz" gives ".gz", and for ".wav" the whole name is the extension.
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

// lstat does not follow links, so a link whose target is missing still occupies its name. Every
// failure of the call, a denied folder included, reads as "does not exist".
bool PathExists(const std::string& APath) {
    struct stat st {};
    return ::lstat(APath.c_str(), &st) == 0;
}

// The error number is a parameter because RenameNoReplace returns it as its result; callers that
// pass errno must do so before another call can change it.
[[noreturn]] void RaiseOSError(const std::string& AWhat, int AError) {
    throw EOSError(AWhat + ": " + std::strerror(AError));
}

// write may accept fewer bytes than asked, so the loop advances by what was taken: of 100 bytes
// with 60 accepted, the next round writes the last 40. An interrupted call is repeated. A result
// of 0 is raised as a full disk, since retrying it could loop forever.
void WriteAll(int AFd, const uint8_t* AData, size_t ASize) {
    while (ASize > 0) {
        const ssize_t n = ::write(AFd, AData, ASize);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw EWriteError(std::string("Cannot write file: ") + std::strerror(n < 0 ? errno : ENOSPC));
        AData += n;
        ASize -= size_t(n);
    }
}

// At most AMax + 1 bytes of an open file, so that a caller sees a file that is too large.
std::vector<uint8_t> ReadUpTo(int AFd, size_t AMax) {
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(AFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw EReadError(std::string("Cannot read file: ") + std::strerror(errno));
        if (n == 0) return bytes;
        bytes.insert(bytes.end(), buffer, buffer + n);
        // The test follows the append of a whole chunk, so the result can exceed AMax by up to the
        // 65536 bytes of one buffer. Callers may conclude from a size above AMax that the file is
        // too large, but not how large it is.
        if (bytes.size() > AMax) return bytes;
    }
}

// Sole owner of a file descriptor, with -1 for none. Declaring the move operations removes the
// copy operations, so two objects cannot close the same number.
class TFileDescriptor {
public:
    explicit TFileDescriptor(int AFd = -1) : FFd(AFd) {}
    ~TFileDescriptor() { Close(); }
    TFileDescriptor(TFileDescriptor&& AOther) noexcept : FFd(std::exchange(AOther.FFd, -1)) {}
    TFileDescriptor& operator=(TFileDescriptor&& AOther) noexcept {
        // Without this test a move to itself would close the descriptor and keep nothing.
        if (this != &AOther) {
            Close();
            FFd = std::exchange(AOther.FFd, -1);
        }
        return *this;
    }
    int Get() const { return FFd; }
    // Raises on a failed close: written data may not have reached the file.
    void CloseChecked() {
        // The member is cleared before close is called. Even when close fails and this raises, the
        // destructor does not close the number again, which by then may belong to another open
        // file.
        const int fd = std::exchange(FFd, -1);
        if (fd >= 0 && ::close(fd) != 0) throw EWriteError(std::string("Cannot write file: ") + std::strerror(errno));
    }
    // May be called repeatedly: after the first call the member is -1 and nothing happens. Errors
    // are ignored here, so code that has written data calls CloseChecked first.
    void Close() {
        if (FFd >= 0) ::close(std::exchange(FFd, -1));
    }

private:
    int FFd;
};

TFileDescriptor OpenForReading(const std::string& AFileName) {
    TFileDescriptor fd(::open(AFileName.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) throw EFOpenError("Cannot open file \"" + AFileName + "\". " + std::strerror(errno));
    return fd;
}

// A new, empty temporary file in the folder, named "<GUID>.download".
std::string CreateTemporaryFile(const std::string& AFolder, TFileDescriptor& AFd) {
    // AFolder must end in a slash, as the name is appended to it. Missing parent folders are
    // created too, readable by the current user alone.
    if (!ForceDirectories(AFolder, 0700)) RaiseOSError("Cannot create folder \"" + AFolder + "\"", errno);
    std::string guid = CreateGUID().ToString();
    std::erase_if(guid, [](char c) { return c == '{' || c == '}' || c == '-'; });
    const std::string name = AFolder + guid + ".download";
    // O_EXCL makes the open fail if the name exists, so no other file is truncated. AFd is
    // assigned after success and is unchanged when this raises.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw EFCreateError("Cannot create file \"" + name + "\". " + std::strerror(errno));
    AFd = TFileDescriptor(fd);
    return name;
}

// Renames ASource to ATarget unless ATarget exists (EEXIST then).
int RenameNoReplace(const std::string& ASource, const std::string& ATarget) {
    // The kernel checks the target and renames in one step. A separate existence test before a
    // plain rename would leave a gap in which another process could create the target and have it
    // overwritten. The function returns the error number itself, 0 for success.
    if (::renameat2(AT_FDCWD, ASource.c_str(), AT_FDCWD, ATarget.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: a hard link never replaces either.
    if (::link(ASource.c_str(), ATarget.c_str()) != 0) return errno;
    ::unlink(ASource.c_str());
    return 0;
}

// Flushes the folder entry, so that a new name also survives a power loss; syncing the file covers
// its content but not its name. It is a best effort: a folder that cannot be opened or synced does
// not undo the finished copy.
void SyncFolder(const std::string& AFolder) {
    const int fd = ::open(AFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Raised by PlaceFile when another file took the target name.
KW_DECLARE_EXCEPTION(ETargetExists, Exception);

// Copies ASource to a temporary file beside ATarget (with the source's last-write time), then
// renames that to ATarget without replacing anything.
void CopyFileNoReplace(const std::string& ASource, const std::string& ATarget) {
    TFileDescriptor source = OpenForReading(ASource);
    struct stat st {};
    if (::fstat(source.Get(), &st) != 0) RaiseOSError("Cannot read file \"" + ASource + "\"", errno);
    TFileDescriptor target;
    // The temporary file lies in the target's own folder, hence on the same file system, which
    // lets the later rename work without copying again.
    const std::string temporary = CreateTemporaryFile(ExtractFilePath(ATarget), target);
    try {
        uint8_t buffer[65536];
        for (;;) {
            const ssize_t n = ::read(source.Get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw EReadError("Cannot read file \"" + ASource + "\". " + std::strerror(errno));
            if (n == 0) break;
            WriteAll(target.Get(), buffer, size_t(n));
        }
        const timespec times[2] = {st.st_atim, st.st_mtim};
        // The times are set after the last write, because a write would set the modification time
        // anew. Keeping the source's time lets CheckLocalFile accept the copy without computing
        // its CRC32.
        if (::futimens(target.Get(), times) != 0) RaiseOSError("Cannot set file time", errno);
        if (::fsync(target.Get()) != 0) throw EWriteError(std::string("Cannot write file: ") + std::strerror(errno));
        // Data is synced and the close checked before the rename, so the target name appears with
        // the full content or not at all.
        target.CloseChecked();
        const int error = RenameNoReplace(temporary, ATarget);
        // The handler below removes the temporary file and passes this on to CopyFileToFolder,
        // which tries again with the next free name and a fresh copy.
        if (error == EEXIST) throw ETargetExists(ATarget);
        if (error != 0) RaiseOSError("Cannot create file \"" + ATarget + "\"", error);
    } catch (...) {
        target.Close();
        ::unlink(temporary.c_str());
        throw;
    }
}

void PlaceFile(const std::string& ASource, const std::string& ATarget, bool AMove) {
    if (!AMove) return CopyFileNoReplace(ASource, ATarget);
    const int error = RenameNoReplace(ASource, ATarget);
    if (error == EEXIST) throw ETargetExists(ATarget);
    // A rename cannot cross file systems. The file is copied instead, and the source is removed
    // after the copy has its final name, so a failure in between leaves the source in place.
    if (error == EXDEV) {
        CopyFileNoReplace(ASource, ATarget);
        ::unlink(ASource.c_str());
        return;
    }
    if (error != 0) RaiseOSError("Cannot move file \"" + ASource + "\" to \"" + ATarget + "\"", error);
}

// Milliseconds of the UTC clock from a local date-time, or false when it does not convert.
bool LocalDateTimeToUTCMs(double ADateTime, TUTCTime& AValue) {
    try {
        AValue = LocalDateTimeToUTCTime(ADateTime);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool FileUTCTime(const std::string& AFileName, TUTCTime& AValue) {
    struct stat st {};
    if (::stat(AFileName.c_str(), &st) != 0) return false;
    // Fractions below a millisecond are cut off, since the time stamps count whole milliseconds. A
    // file time of 1 s and 2,500,000 ns after 1970 becomes 11644473600000 + 1000 + 2 =
    // 11644473601002.
    AValue = int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000 + cUnixEpochInUTCTime;
    return true;
}

// Name and category together identify a file, so both are sent. DeleteFile and ModifyFile add
// their own fields to the returned tree.
IKWDataPtr RemoteFileTree(const TKWRemoteFile& ARemoteFile) {
    IKWDataPtr data = CreateKWData();
    data->WriteText("FileName", ARemoteFile.FFileName);
    data->WriteText("Category", ARemoteFile.FCategory);
    return data;
}

void CheckRemoteFileName(const TKWRemoteFile& ARemoteFile) {
    if (!IsSafeRemoteFileName(ARemoteFile.FFileName))
        throw EKWFileRepositoryInvalidFileName("Invalid remote file name: " + EscapePercent(ARemoteFile.FFileName));
}

}  // namespace

// ---------------------------------------------------------------- names and files

uint32_t TKWRemoteFile::GetHashCode() const {
    // Equal files give equal values, but different ones may share a value, so equality has to be
    // tested separately. std::hash need not give the same result in another run of the program, so
    // the value is unfit for storing or sending.
    return static_cast<uint32_t>(std::hash<std::string>{}(FFileName)) ^
           static_cast<uint32_t>(std::hash<std::string>{}(FCategory));
}

// The name comes from a server or a caller and is appended to a local folder, so it must be a
// single path component: "a/b.wav", ".." and the empty name are refused, as are control
// characters.
bool IsSafeRemoteFileName(const std::string& AFileName) {
    if (AFileName.empty() || AFileName == "." || AFileName == "..") return false;
    return std::none_of(AFileName.begin(), AFileName.end(), [](char c) {
        // Where char is signed, the bytes of non-ASCII UTF-8 characters are negative and would
        // pass as less than 0x20. The cast keeps names with such characters valid.
        const auto u = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || u < 0x20 || u == 0x7F;
    });
}

uint32_t GetFileCRC32(const std::string& AFileName) {
    TFileDescriptor fd = OpenForReading(AFileName);
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) throw EReadError("Cannot read file \"" + AFileName + "\". " + std::strerror(errno));
    const auto tooLarge = [] {
        return EKWRemoteFileData("File is too large. Large files are not supported by file repository.",
                                 KWMsgFileRepositoryFileTooLarge);
    };
    // The size is tested before reading, so that an oversized file costs no memory.
    if (st.st_size > KWFileRepositoryMaxFileSize) throw tooLarge();
    // The limit holds for what is read too: the file may grow meanwhile.
    const std::vector<uint8_t> bytes = ReadUpTo(fd.Get(), size_t(KWFileRepositoryMaxFileSize));
    if (bytes.size() > size_t(KWFileRepositoryMaxFileSize)) throw tooLarge();
    return static_cast<uint32_t>(::crc32(::crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size())));
}

// The helper does nothing after its failed stat call, so errno still holds the cause when the
// error is raised.
double GetFileLastWriteTime(const std::string& AFileName) {
    TUTCTime time = 0;
    if (!FileUTCTime(AFileName, time)) RaiseOSError("Cannot read file \"" + AFileName + "\"", errno);
    return UTCTimeToDateTime(time);
}

void SetFileLastWriteTime(const std::string& AFileName, double ALocalDateTime) {
    const int64_t unixMs = LocalDateTimeToUTCTime(ALocalDateTime) - cUnixEpochInUTCTime;
    // Division rounds toward zero, so a time before 1970 leaves a negative remainder, which the
    // nanosecond field does not allow. For -1500 ms the parts are -1 s and -500 ms, corrected to
    // -2 s and +500 ms.
    int64_t seconds = unixMs / 1000, ms = unixMs % 1000;
    if (ms < 0) {
        ms += 1000;
        --seconds;
    }
    // UTIME_OMIT leaves the access time as it is; the second entry is the modification time.
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), static_cast<long>(ms * 1000000)}};
    if (::utimensat(AT_FDCWD, AFileName.c_str(), times, 0) != 0)
        RaiseOSError("Cannot set the time of file \"" + AFileName + "\"", errno);
}

// ---------------------------------------------------------------- TKWRemoteFileData

TKWRemoteFileData::TKWRemoteFileData(const IKWDataPtr& AData, bool ALoadLocalFileName) {
    // Without a tree the fields keep their defaults. The field names read here must match those of
    // SaveToKWData, including "Boolean", the name under which FEnabled travels.
    if (!AData) return;
    FRemoteFile.FCategory = AData->ReadText("Category");
    FRemoteFile.FFileName = AData->ReadText("FileName");
    if (ALoadLocalFileName) FLocalFileName = AData->ReadText("LocalFileName");
    FFileSize = AData->ReadInteger("FileSize", 0);
    FFileTime = AData->ReadDateTime("FileTime", 0);
    FHash = static_cast<uint32_t>(AData->ReadInteger("Hash", 0));
    FEnabled = AData->ReadBoolean("Boolean", false);
}

// Describes an existing local file: size, time and CRC32 are read from disk, each by its own
// access. It raises when the file cannot be read or exceeds the repository's limit, and the new
// entry starts enabled.
TKWRemoteFileData::TKWRemoteFileData(const TKWRemoteFile& ARemoteFile, const std::string& ALocalFileName)
    : FRemoteFile(ARemoteFile),
      FLocalFileName(ALocalFileName),
      FFileSize(static_cast<int32_t>(GetFileSize64(ALocalFileName))),
      FFileTime(GetFileLastWriteTime(ALocalFileName)),
      FHash(GetFileCRC32(ALocalFileName)),
      FEnabled(true) {}

IKWDataPtr TKWRemoteFileData::SaveToKWData(bool ASaveLocalFileName) const {
    IKWDataPtr data = CreateKWData();
    data->WriteText("Category", FRemoteFile.FCategory);
    data->WriteText("FileName", FRemoteFile.FFileName);
    if (ASaveLocalFileName) data->WriteText("LocalFileName", FLocalFileName);
    data->WriteInteger("FileSize", FFileSize);
    data->WriteDateTime("FileTime", FFileTime);
    // The tree holds signed integers, so a CRC32 above 0x7FFFFFFF is written as a negative number;
    // 0xFFFFFFFF becomes -1, and the cast back on loading restores it.
    data->WriteInteger("Hash", static_cast<int32_t>(FHash));
    data->WriteBoolean("Boolean", FEnabled);
    return data;
}

// Tests run from cheap to costly: extension, size, time, then the CRC32 of the whole content. An
// equal size and time are accepted without reading the file. An error counts as no match, so a
// scan goes on with the next candidate.
bool TKWRemoteFileData::CheckLocalFile(const std::string& AFileName, bool AIgnoreExtension) const {
    try {
        if (!AIgnoreExtension && ExtractFileExt(AFileName) != ExtractFileExt(FRemoteFile.FFileName)) return false;
        if (GetFileSize64(AFileName) != int64_t(FFileSize)) return false;
        TUTCTime fileTime = 0, listedTime = 0;
        if (FileUTCTime(AFileName, fileTime) && LocalDateTimeToUTCMs(FFileTime, listedTime) && fileTime == listedTime)
            return true;
        return GetFileCRC32(AFileName) == FHash;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return false;
    }
}

// Finds a file with the listed content, whatever its name, and returns its path or an empty
// string. The file's own name is tried first, then names with the same extension. AFolderPath must
// end in a slash.
std::string TKWRemoteFileData::ScanLocalFolder(const std::string& AFolderPath) const {
    try {
        if (!IsSafeRemoteFileName(FRemoteFile.FFileName)) return {};
        const std::string own = AFolderPath + FRemoteFile.FFileName;
        if (PathExists(own) && CheckLocalFile(own, false)) return own;
        const std::string extension = ExtractFileExt(FRemoteFile.FFileName);
        std::vector<std::string> names;
        if (DIR* dir = ::opendir(AFolderPath.c_str())) {
            while (const dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (name == "." || name == ".." || name == FRemoteFile.FFileName) continue;
                // The name must be longer than the extension, so a file named just ".wav" is
                // passed over. With an empty extension every name gets through here, and
                // CheckLocalFile then refuses those that have one.
                if (name.size() < extension.size() + 1 ||
                    name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
                    continue;
                names.push_back(name);
            }
            ::closedir(dir);
        }
        // The listing's order is the file system's; a stable order makes the choice repeatable.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names)
            if (CheckLocalFile(AFolderPath + name, false)) return AFolderPath + name;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    return {};
}

// ---------------------------------------------------------------- categories

TKWFileCategoryHelper::TFileFilter::TFileFilter(const std::string& AText, const std::vector<std::string>& AExtensions)
    : FExtensions(AExtensions) {
    // Joins the patterns for a file dialog's filter: ".wav" and ".mp3" give "*.wav;*.mp3", which
    // the text then repeats in parentheses after the description.
    for (const std::string& extension : AExtensions) {
        if (!FValue.empty()) FValue += ";";
        FValue += "*" + extension;
    }
    FText = AText + " (" + FValue + ")";
}

// FExtensions hold their dots, as ExtractFileExt returns them, so the two compare directly.
bool TKWFileCategoryHelper::TFileFilter::MatchFile(const std::string& AFileName) const {
    return MatchFileExtension(ExtractFileExt(AFileName));
}

bool TKWFileCategoryHelper::TFileFilter::MatchFileExtension(const std::string& AFileExtansion) const {
    return std::any_of(FExtensions.begin(), FExtensions.end(),
                       [&](const std::string& e) { return SameText(e, AFileExtansion); });
}

std::vector<std::string> TKWFileCategoryHelper::GetCategories() { return {KWSoundFileCategory}; }

TKWFileCategoryHelper::TFileFilter TKWFileCategoryHelper::GetFileFilter(const std::string& ACategory) {
    if (ACategory == KWSoundFileCategory) return TFileFilter(LoadResString(rsSoundFileFilterName), {".wav", ".mp3"});
    return TFileFilter(ACategory, {".*"});
}

// ---------------------------------------------------------------- folders

std::string GetFileRepositoryFolder() {
    {
        // The guard covers just the setting; the default is worked out after the lock is released.
        std::lock_guard<std::mutex> guard(Folders().Lock);
        if (!Folders().Repository.empty()) return Folders().Repository;
    }
    std::string base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // Only an absolute path is accepted; a relative one would make the store depend on the current
    // directory. The next choices are HOME, the user's home directory in the password database,
    // and finally /tmp.
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') {
            const passwd* user = ::getpwuid(::getuid());
            home = user && user->pw_dir ? user->pw_dir : "/tmp";
        }
        base = std::string(home) + "/.local/share";
    }
    return WithTrailingSlash(base) + "Bralvino/Bralvino Client/FileStore/";
}

// An empty folder restores the default. Files already stored are not moved, and entries keep the
// local paths recorded before.
void SetFileRepositoryFolder(const std::string& AFolder) {
    std::lock_guard<std::mutex> guard(Folders().Lock);
    Folders().Repository = WithTrailingSlash(AFolder);
}

std::string GetSoundFolder() {
    {
        std::lock_guard<std::mutex> guard(Folders().Lock);
        if (!Folders().Sound.empty()) return Folders().Sound;
    }
    return ApplicationExecutablesPath() + "Sound/";
}

void SetSoundFolder(const std::string& AFolder) {
    std::lock_guard<std::mutex> guard(Folders().Lock);
    Folders().Sound = WithTrailingSlash(AFolder);
}

// Folders searched besides the store. A match found here is copied into the store by
// FindLocalCopy, so entries do not refer to these folders.
std::vector<std::string> GetFileRepositorySearchFolders() { return {GetSoundFolder()}; }

// ---------------------------------------------------------------- TKWClientFileRepository

TKWClientFileRepository::TKWClientFileRepository(const IKWSiteConnectionPtr& ASiteConnection)
    : TKWClientSiteComponent(ASiteConnection) {
    // Without a connection the feature counts as unsupported. Refresh then returns at once and the
    // list stays as it is.
    FSupported = ASiteConnection &&
                 ASiteConnection->GetPrimaryServerFeatures().IsSmallFeatureSupported(ssfFileRepositoryAndAlarmSoundManager);
    Attach();
}

void TKWClientFileRepository::AfterConnected() {
    TKWClientSiteComponent::AfterConnected();
    if (FSupported) Refresh();
}

// Hands out a copy, so callers can do slow work on it without holding the lock. The entry may
// change meanwhile, which is why SetLocalFileName compares again. AData is untouched when the
// result is false.
bool TKWClientFileRepository::TryGetFileData(const TKWRemoteFile& ARemoteFile, TKWRemoteFileData& AData) {
    std::lock_guard<std::recursive_mutex> guard(FFilesLock);
    const auto category = FFiles.find(ARemoteFile.FCategory);
    if (category == FFiles.end()) return false;
    const auto file = category->second.find(ARemoteFile.FFileName);
    if (file == category->second.end()) return false;
    AData = file->second;
    return true;
}

// Inserts the entry or replaces the whole of an existing one, local file name included, so a
// caller that wants to keep that name must put it into AData first.
void TKWClientFileRepository::SetFileData(const TKWRemoteFileData& AData) {
    std::lock_guard<std::recursive_mutex> guard(FFilesLock);
    FFiles[AData.FRemoteFile.FCategory][AData.FRemoteFile.FFileName] = AData;
}

bool TKWClientFileRepository::SetLocalFileName(const TKWRemoteFileData& AData, const std::string& ALocalFileName) {
    std::lock_guard<std::recursive_mutex> guard(FFilesLock);
    const auto category = FFiles.find(AData.FRemoteFile.FCategory);
    if (category == FFiles.end()) return false;
    const auto file = category->second.find(AData.FRemoteFile.FFileName);
    // AData may be an older copy of the entry. If a refresh has since listed another size or hash,
    // the local file belongs to the old content and is not recorded.
    if (file == category->second.end() || file->second.FFileSize != AData.FFileSize || file->second.FHash != AData.FHash)
        return false;
    file->second.FLocalFileName = ALocalFileName;
    return true;
}

bool TKWClientFileRepository::FindLocalCopy(const TKWRemoteFileData& AData) {
    const std::string repository = GetFileRepositoryFolder();
    std::vector<std::string> folders{repository};
    for (const std::string& folder : GetFileRepositorySearchFolders()) folders.push_back(folder);
    for (const std::string& folder : folders) {
        const std::string found = AData.ScanLocalFolder(folder);
        if (found.empty()) continue;
        // A match in the store itself is used in place, since CopyFileToFolder returns its source
        // for the same folder and extension. Two entries with equal content can therefore share
        // one local file. The first match decides: if copying it fails, later folders are not
        // searched.
        const std::string target = CopyFileToFolder(found, repository, AData.FRemoteFile.FFileName, false);
        return !target.empty() && SetLocalFileName(AData, target);
    }
    return false;
}

std::string TKWClientFileRepository::UniqueTargetName(const std::string& AFolder, const std::string& AFileName) {
    if (!PathExists(AFolder + AFileName)) return AFolder + AFileName;
    const std::string extension = ExtractFileExt(AFileName);
    const std::string stem = AFileName.substr(0, AFileName.size() - extension.size());
    // The number goes before the extension: with "bell.wav" and "bell-1.wav" taken, the result is
    // "bell-2.wav". The name is free at the time of the test but not reserved; PlaceFile reports
    // it when another writer is quicker.
    for (int i = 1;; ++i) {
        const std::string name = AFolder + stem + "-" + std::to_string(i) + extension;
        if (!PathExists(name)) return name;
    }
}

// Returns the path of the stored file, which may differ from AFileName, or an empty string on
// failure. Errors of the copy are logged, not raised, so callers must test the result.
std::string TKWClientFileRepository::CopyFileToFolder(const std::string& ASourceFile, const std::string& AFolder,
                                                      const std::string& AFileName, bool AMove) {
    if (!IsSafeRemoteFileName(AFileName)) {
        DebugPrintProcMsg("Refused file name: " + AFileName);
        return {};
    }
    if (AFolder + AFileName == ASourceFile) return ASourceFile;
    // A file already in the folder needs no second copy, even under another name. The extension
    // has to agree because CheckLocalFile compares it on the next refresh.
    if (ExtractFilePath(ASourceFile) == AFolder && ExtractFileExt(ASourceFile) == ExtractFileExt(AFileName))
        return ASourceFile;
    for (int attempt = 0; attempt < cMaxUniqueNameTries; ++attempt) {
        const std::string target = UniqueTargetName(AFolder, AFileName);
        try {
            PlaceFile(ASourceFile, target, AMove);
            SyncFolder(AFolder);
            return target;
        } catch (const ETargetExists&) {
            // Another writer took the name meanwhile: the next free one.
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
            // With the target name still free, the failure has another cause, such as a full disk
            // or a missing source, and further names would not help. If the name is taken, the
            // next one is tried.
            if (!PathExists(target)) return {};
        }
    }
    return {};
}

// Uploads use the master server and downloads the primary one. The result is not null: a session
// that cannot be created raises.
IKWSessionPtr TKWClientFileRepository::CreateFileSession(bool AOnMasterServer, const std::string& AThreadName) {
    IKWSiteConnectionPtr site = GetSiteConnection();
    const TGUID server = AOnMasterServer ? site->GetMasterServerID() : site->GetPrimaryServerID();
    IKWSessionPtr session = site->CreateSession(server, ComponentID(), nullptr, nullptr, nullptr, AThreadName);
    if (!session) throw EKWFileRepository("No file session to the server " + server.ToString() + ".");
    return session;
}

void TKWClientFileRepository::Refresh() {
    if (!FSupported) return;
    IKWDataPtr request = CreateKWData();
    IKWDataPtr categories = request->WriteKWData("Categories");
    for (const std::string& category : TKWFileCategoryHelper::GetCategories()) categories->AddText(category);
    // The call comes before any change to FFiles, so when it raises, the previous list stays in
    // use.
    IKWDataPtr answer = CallRegisteredProc("GetFileList", request, cCallTimeout);

    TKWRemoteFileDataArray received;
    TKWRemoteFileArray remoteFiles;
    for (const IKWDataPtr& tree : NestedTrees(FindSubTree(answer, "Files"))) {
        TKWRemoteFileData data(tree, false);
        if (!IsSafeRemoteFileName(data.FRemoteFile.FFileName)) {
            DebugPrintProcMsg("Remote file name refused: " + data.FRemoteFile.FFileName);
            continue;
        }
        remoteFiles.push_back(data.FRemoteFile);
        received.push_back(std::move(data));
    }
    {
        std::lock_guard<std::recursive_mutex> guard(FFilesLock);
        // Only the inner maps shrink; a category left without files keeps its empty map, so the
        // outer iteration remains valid.
        for (auto& [category, files] : FFiles)
            std::erase_if(files, [&](const auto& file) {
                return std::find(remoteFiles.begin(), remoteFiles.end(), file.second.FRemoteFile) == remoteFiles.end();
            });
    }
    for (TKWRemoteFileData& data : received) {
        TKWRemoteFileData old;
        // The received entry has no local name. The old one is carried over if that file still
        // matches the new listing; otherwise the name stays empty and a copy is searched for.
        if (TryGetFileData(data.FRemoteFile, old) && !old.FLocalFileName.empty() &&
            data.CheckLocalFile(old.FLocalFileName, false))
            data.FLocalFileName = old.FLocalFileName;
        // The entry must be in the list before FindLocalCopy runs, because SetLocalFileName
        // changes existing entries and returns false for others.
        SetFileData(data);
        if (data.FLocalFileName.empty()) FindLocalCopy(data);
    }
}

// Gives enabled files only, by name; an unknown category gives an empty list.
std::vector<TKWRemoteFileName> TKWClientFileRepository::GetFiles(const std::string& ACategory) {
    std::vector<TKWRemoteFileName> names;
    std::lock_guard<std::recursive_mutex> guard(FFilesLock);
    const auto category = FFiles.find(ACategory);
    if (category == FFiles.end()) return names;
    for (const auto& [name, data] : category->second)
        if (data.FEnabled) names.push_back(name);
    return names;
}

// An empty category list means all categories. Disabled files are included here, so callers that
// want enabled ones filter the result, as GetNewFiles does.
TKWRemoteFileDataArray TKWClientFileRepository::GetFiles(const std::vector<std::string>& ACategories) {
    TKWRemoteFileDataArray files;
    std::lock_guard<std::recursive_mutex> guard(FFilesLock);
    for (const auto& [category, list] : FFiles) {
        if (!ACategories.empty() && std::find(ACategories.begin(), ACategories.end(), category) == ACategories.end())
            continue;
        for (const auto& entry : list) files.push_back(entry.second);
    }
    return files;
}

// Empty both for an unlisted file and for one without a local copy.
std::string TKWClientFileRepository::GetLocalFileName(const TKWRemoteFile& ARemoteFile) {
    TKWRemoteFileData data;
    return TryGetFileData(ARemoteFile, data) ? data.FLocalFileName : std::string();
}

TKWRemoteFileArray TKWClientFileRepository::GetNewFiles(const std::vector<std::string>& ACategories) {
    TKWRemoteFileArray files;
    for (const TKWRemoteFileData& data : GetFiles(ACategories))
        if (data.FEnabled && data.FLocalFileName.empty()) files.push_back(data.FRemoteFile);
    return files;
}

// Stores the file locally, announces it to the server, uploads the content if the server lacks it,
// and enters it in the list last. A failure on the way raises and takes back the server's entry.
void TKWClientFileRepository::AddFile(const std::string& ALocalFile, const TKWRemoteFile& ARemoteFile) {
    CheckRemoteFileName(ARemoteFile);
    TKWRemoteFileData listed;
    if (TryGetFileData(ARemoteFile, listed))
        throw EKWFileRepositoryRemoteFileAlreadyExists("File already exists in the remote repository.",
                                                       KWMsgFileRepositoryRemoteFileAlreadyExists);
    if (GetFileSize64(ALocalFile) > KWFileRepositoryMaxFileSize)
        throw EKWFileRepositoryFileTooLarge("File is too large. Large files are not supported by file repository.",
                                            KWMsgFileRepositoryFileTooLarge);
    const std::string folder = GetFileRepositoryFolder();
    // The upload works from this copy, not from the caller's file, so later changes to the
    // original do not affect it.
    const std::string stored = CopyFileToFolder(ALocalFile, folder, ARemoteFile.FFileName, false);
    if (stored.empty())
        throw EKWFileRepositoryAddFileFailed("Add file to remote repository failed.", KWMsgFileRepositoryAddFileFailed);
    bool listedOnServer = false;
    try {
        TFileDescriptor file = OpenForReading(stored);
        TKWRemoteFileData data(ARemoteFile, stored);
        const std::vector<uint8_t> bytes = ReadUpTo(file.Get(), size_t(KWFileRepositoryMaxFileSize));
        // The entry's size and the bytes to send come from separate reads. A difference means the
        // file changed in between, and the announced size would not fit the content.
        if (bytes.size() != size_t(data.FFileSize))
            throw EKWFileRepositoryAddFileFailed("Add file to remote repository failed.", KWMsgFileRepositoryAddFileFailed);
        DebugPrintProcMsgFmt("Upload remote file: %s (%d bytes)", {ARemoteFile.FFileName, data.FFileSize});
        IKWDataPtr request = CreateKWData();
        request->WriteKWData("File", data.SaveToKWData(false));
        IKWDataPtr answer = CallRegisteredProc("AddFile", request, cCallTimeout);
        // Set after the call has returned, so that a refused AddFile does not lead to a DeleteFile
        // for an entry this call did not create.
        listedOnServer = true;
        // A missing answer is treated like "not found", so the content is sent.
        if (!answer || !answer->ReadBoolean("LocalFileFound", false)) {
            try {
                IKWSessionPtr session = CreateFileSession(true, "TKWClientFileRepository.AddFile: " + ARemoteFile.FFileName);
                IKWDataPtr upload = CreateKWData();
                upload->WriteKWData("File", data.SaveToKWData(false));
                upload->WriteRawData("Data", bytes);
                IKWDataPtr response;
                session->SendRequest("UploadFile", upload, response);
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
                throw;
            }
        }
        SetFileData(data);
    } catch (...) {
        // Removes a copy stored under a numbered name such as "bell-1.wav". The test against
        // ALocalFile protects the caller's own file, which CopyFileToFolder returns when it
        // already lies in the store.
        if (stored != folder + ARemoteFile.FFileName && stored != ALocalFile) ::unlink(stored.c_str());
        // The server listed the file without its content: its entry goes again.
        if (listedOnServer)
            CallAndLogErrors([&] {
                IKWDataPtr request = RemoteFileTree(ARemoteFile);
                request->WriteBoolean("DeleteFromDisk", false);
                CallRegisteredProc("DeleteFile", request, cCallTimeout);
            });
        throw;
    }
}

// An unlisted file is ignored without an error. The server is asked first, and the list and the
// disk change after it has agreed, so a failed call leaves both as they were.
void TKWClientFileRepository::DeleteFile(const TKWRemoteFile& ARemoteFile, bool ADeleteFromDisk) {
    TKWRemoteFileData data;
    if (!TryGetFileData(ARemoteFile, data)) return;
    bool removeCopy = ADeleteFromDisk && !data.FLocalFileName.empty();
    // Entries with equal content may share one local file. If "a.wav" and "b.wav" both point to
    // it, deleting "a.wav" leaves the file for "b.wav".
    if (removeCopy) {
        std::lock_guard<std::recursive_mutex> guard(FFilesLock);
        for (const auto& [category, files] : FFiles)
            for (const auto& [name, other] : files)
                if (!(other.FRemoteFile == ARemoteFile) && other.FLocalFileName == data.FLocalFileName) removeCopy = false;
    }
    IKWDataPtr request = RemoteFileTree(ARemoteFile);
    request->WriteBoolean("DeleteFromDisk", removeCopy);
    CallRegisteredProc("DeleteFile", request, cCallTimeout);
    {
        std::lock_guard<std::recursive_mutex> guard(FFilesLock);
        const auto category = FFiles.find(ARemoteFile.FCategory);
        if (category != FFiles.end()) category->second.erase(ARemoteFile.FFileName);
    }
    // Only copies in the store folder are ours to delete.
    if (removeCopy && ExtractFilePath(data.FLocalFileName) == GetFileRepositoryFolder() &&
        ::unlink(data.FLocalFileName.c_str()) != 0 && errno != ENOENT)
        DebugPrintProcException(EOSError("Cannot delete file \"" + data.FLocalFileName + "\": " + std::strerror(errno)));
}

// Fills the local file name of a listed entry, from a matching file on disk if there is one,
// otherwise from the server. It raises when the file is unlisted or the content received does not
// match its entry.
void TKWClientFileRepository::DownloadFile(const TKWRemoteFile& ARemoteFile) {
    CheckRemoteFileName(ARemoteFile);
    TKWRemoteFileData data;
    if (!TryGetFileData(ARemoteFile, data))
        throw EKWFileRepositoryNoSuchRemoteFile("File not found in the remote repository.",
                                                KWMsgFileRepositoryNoSuchRemoteFile);
    if (FindLocalCopy(data)) return;
    DebugPrintProcMsgFmt("Downloading remote file: %s (%d bytes)", {ARemoteFile.FFileName, data.FFileSize});
    const auto failed = [] {
        return EKWFileRepositoryDownloadFileFailed("Downloading file from remote repository failed.",
                                                   KWMsgFileRepositoryDownloadFileFailed);
    };
    const std::string folder = GetFileRepositoryFolder();
    TFileDescriptor file;
    const std::string temporary = CreateTemporaryFile(folder, file);
    try {
        IKWDataPtr answer;
        {
            // The inner block releases this method's hold on the session as soon as the answer is
            // in, before the slower checks and disk work.
            IKWSessionPtr session = CreateFileSession(false, "TKWClientFileRepository.DownloadFile: " + ARemoteFile.FFileName);
            IKWDataPtr request = CreateKWData();
            request->WriteKWData("File", data.SaveToKWData(false));
            session->SendRequest("DownloadFile", request, answer);
        }
        // Type and size are tested before the data is read out, so an answer of another size is
        // refused without copying it.
        if (!answer || answer->GetDataTypeByName("Data") != dtRawData ||
            answer->GetRawDataSizeByName("Data") != int64_t(data.FFileSize))
            throw failed();
        const std::vector<uint8_t> bytes = answer->ReadRawData("Data");
        WriteAll(file.Get(), bytes.data(), bytes.size());
        if (::fsync(file.Get()) != 0) throw EWriteError(std::string("Cannot write file: ") + std::strerror(errno));
        file.CloseChecked();
        // The content itself is checked: with the listed time set, the file check below would
        // take any content of the right size.
        if (static_cast<uint32_t>(::crc32(::crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size()))) !=
            data.FHash)
            throw failed();
        // Set before the move, so the file appears in the store with its listed time and later
        // checks can match it without computing the CRC32.
        SetFileLastWriteTime(temporary, data.FFileTime);
        // The extension is ignored because the temporary name ends in ".download".
        if (!data.CheckLocalFile(temporary, true)) throw failed();
        const std::string target = CopyFileToFolder(temporary, folder, ARemoteFile.FFileName, true);
        // SetLocalFileName refuses when the entry was removed or changed during the download; the
        // call then fails, as the content is no longer what is listed.
        if (target.empty() || !SetLocalFileName(data, target)) throw failed();
    } catch (...) {
        file.Close();
        // After a successful move the temporary name is gone and nothing is removed.
        if (PathExists(temporary)) ::unlink(temporary.c_str());
        throw;
    }
}

// Renames a file, moves it to another category or switches it on or off. The request goes to the
// server alone; this method leaves FFiles unchanged.
void TKWClientFileRepository::ModifyFile(const TKWRemoteFile& ARemoteFile, const TKWRemoteFile& ANewRemoteFile,
                                         bool AEnabled) {
    TKWRemoteFileData data;
    if (!TryGetFileData(ARemoteFile, data))
        throw EKWFileRepositoryNoSuchRemoteFile("File not found in the remote repository.",
                                                KWMsgFileRepositoryNoSuchRemoteFile);
    // Without a change no call is made. This comes before the name check, so an unchanged request
    // does not raise for its name.
    if (ANewRemoteFile == ARemoteFile && AEnabled == data.FEnabled) return;
    CheckRemoteFileName(ANewRemoteFile);
    TKWRemoteFileData other;
    // Names are unique within a category, so "bell.wav" may exist in two categories. An unchanged
    // name and category skips the test, as the file would otherwise collide with itself.
    if (!(ANewRemoteFile == ARemoteFile) && TryGetFileData(ANewRemoteFile, other))
        throw EKWFileRepositoryRemoteFileAlreadyExists("File already exists in the remote repository.",
                                                       KWMsgFileRepositoryRemoteFileAlreadyExists);
    IKWDataPtr request = RemoteFileTree(ARemoteFile);
    // The tree identifies the file by its old name and category; the new ones are added when they
    // differ, while the enabled state is sent each time.
    if (ANewRemoteFile.FFileName != ARemoteFile.FFileName) request->WriteText("NewFileName", ANewRemoteFile.FFileName);
    if (ANewRemoteFile.FCategory != ARemoteFile.FCategory) request->WriteText("NewCategory", ANewRemoteFile.FCategory);
    request->WriteBoolean("Enabled", AEnabled);
    CallRegisteredProc("ModifyFile", request, cCallTimeout);
}

}  // namespace kw
