#pragma once
// The client side of a site's file repository: small files (at most 2 MiB each) kept on the
// site's servers in categories ("Sound" for alarm and signal sounds). The client lists the
// server's files, keeps a local copy of each file it needs in its store folder, finds copies that
// are already there (or in the sound folder beside the library), downloads the others, uploads new
// files (their content only when the server does not have it yet), renames, moves, enables,
// disables and deletes them.
//
// A file is identified by its category and file name, its content by size, last-write time and
// CRC-32. A local copy with the listed size and last-write time is taken as it is; one with another
// time must match the CRC-32.
//
// File names come from the server and are joined to the store folder, so a name is accepted only
// as a plain file name: one with a path separator, a control character, or that is "." or "..",
// is left out of the lists and refused by every operation. Files reach their names only by a
// rename of a finished temporary file in the same folder, never by writing under the real name,
// and never over an existing file.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "clientcommon/site/KWClientSiteComponent.h"
#include "common/KWException.h"

namespace kw {

KW_DECLARE_EXCEPTION(EKWFileRepository, KWException);
KW_DECLARE_EXCEPTION(EKWFileRepositoryNoSuchRemoteFile, EKWFileRepository);
KW_DECLARE_EXCEPTION(EKWFileRepositoryRemoteFileAlreadyExists, EKWFileRepository);
KW_DECLARE_EXCEPTION(EKWFileRepositoryFileTooLarge, EKWFileRepository);
KW_DECLARE_EXCEPTION(EKWFileRepositoryAddFileFailed, EKWFileRepository);
KW_DECLARE_EXCEPTION(EKWFileRepositoryDownloadFileFailed, EKWFileRepository);
// A remote file name that is not a plain file name.
KW_DECLARE_EXCEPTION(EKWFileRepositoryInvalidFileName, EKWFileRepository);
// Raised by the CRC-32 of a file over the size limit.
KW_DECLARE_EXCEPTION(EKWRemoteFileData, KWException);

constexpr TMessageCode KWMsgFileRepositoryNoSuchRemoteFile = 0x1C0001;
constexpr TMessageCode KWMsgFileRepositoryRemoteFileAlreadyExists = 0x1C0002;
constexpr TMessageCode KWMsgFileRepositoryFileTooLarge = 0x1C0003;
constexpr TMessageCode KWMsgFileRepositoryAddFileFailed = 0x1C0004;
constexpr TMessageCode KWMsgFileRepositoryDownloadFileFailed = 0x1C0006;

// The largest file the repository takes, in bytes (a file of exactly this size is accepted).
constexpr int64_t KWFileRepositoryMaxFileSize = 2097152;

// The category of alarm and signal sounds.
extern const char* const KWSoundFileCategory;

// A file name without folder.
using TKWRemoteFileName = std::string;

struct TKWRemoteFile {
    std::string FCategory;
    TKWRemoteFileName FFileName;

    TKWRemoteFile() = default;
    TKWRemoteFile(std::string ACategory, TKWRemoteFileName AFileName)
        : FCategory(std::move(ACategory)), FFileName(std::move(AFileName)) {}
    // Exact, case-sensitive file name and category.
    friend bool operator==(const TKWRemoteFile&, const TKWRemoteFile&) = default;
    // The string hash of the file name exclusive-or that of the category.
    uint32_t GetHashCode() const;
};
using TKWRemoteFileArray = std::vector<TKWRemoteFile>;

// Whether a name from the server may be joined to a folder: not empty, not "." or "..", and free
// of "/", "\" and control characters (NUL included).
bool IsSafeRemoteFileName(const std::string& AFileName);

// The CRC-32 (zlib's) of a file's whole content; EKWRemoteFileData for a file over the size limit,
// EFOpenError or EReadError when it cannot be read.
uint32_t GetFileCRC32(const std::string& AFileName);

// A file's last-write time as a local date-time, and setting it.
double GetFileLastWriteTime(const std::string& AFileName);
void SetFileLastWriteTime(const std::string& AFileName, double ALocalDateTime);

struct TKWRemoteFileData {
    TKWRemoteFile FRemoteFile;
    std::string FLocalFileName;  // the local copy; empty when there is none
    int32_t FFileSize = 0;
    double FFileTime = 0;        // last-write time, local date-time
    uint32_t FHash = 0;          // CRC-32 of the content
    bool FEnabled = false;

    TKWRemoteFileData() = default;
    // Missing keys load as empty, 0 or false; "LocalFileName" only when asked for.
    TKWRemoteFileData(const IKWDataPtr& AData, bool ALoadLocalFileName);
    // The data of a local file: its size, last-write time and CRC-32, enabled.
    TKWRemoteFileData(const TKWRemoteFile& ARemoteFile, const std::string& ALocalFileName);
    IKWDataPtr SaveToKWData(bool ASaveLocalFileName) const;

    // Whether AFileName is a valid local copy: the same extension as the remote name (unless
    // ignored), the same size, and the same last-write time or else the same CRC-32. Never raises.
    bool CheckLocalFile(const std::string& AFileName, bool AIgnoreExtension) const;
    // The path of a valid local copy in the folder (ending with "/"), or empty: the file under its
    // own name first, then any other file with its extension. Never raises.
    std::string ScanLocalFolder(const std::string& AFolderPath) const;
};
using TKWRemoteFileDataArray = std::vector<TKWRemoteFileData>;

class TKWFileCategoryHelper {
public:
    struct TFileFilter {
        std::string FText;   // display text: "<text> (<patterns>)"
        std::string FValue;  // the patterns, "*.wav;*.mp3"
        std::vector<std::string> FExtensions;  // with the leading dot

        TFileFilter() = default;
        TFileFilter(const std::string& AText, const std::vector<std::string>& AExtensions);
        // The file name's extension is one of the filter's, without regard to case.
        bool MatchFile(const std::string& AFileName) const;
        bool MatchFileExtension(const std::string& AFileExtansion) const;
    };
    // The known categories, in order.
    static std::vector<std::string> GetCategories();
    // The filter of a known category (exact name); for any other a filter of ACategory and ".*".
    static TFileFilter GetFileFilter(const std::string& ACategory);
};

// The local store folder, with a trailing "/": the folder set here, else
// "$XDG_DATA_HOME/Bralvino/Bralvino Client/FileStore/" (without XDG_DATA_HOME, or when it is not an
// absolute path, "~/.local/share/..."). It is made, mode 0700, when a file is first stored.
std::string GetFileRepositoryFolder();
// An empty path goes back to the default.
void SetFileRepositoryFolder(const std::string& AFolder);
// The folder of the default sounds, with a trailing "/": the folder set here, else "Sound/" beside
// the library.
std::string GetSoundFolder();
void SetSoundFolder(const std::string& AFolder);
// The further folders local copies are looked for in, in order (the sound folder).
std::vector<std::string> GetFileRepositorySearchFolders();

class IKWClientFileRepository : public virtual IKWClientSiteComponent {
public:
    KW_IID("{6E0C5E0B-8C3C-4F52-9D6B-2B7E1A9E4C11}");
    virtual bool IsSupported() = 0;
    // Reloads the server's list and finds the local copies; nothing when not supported.
    virtual void Refresh() = 0;
    // The names of the category's enabled files, in list order.
    virtual std::vector<TKWRemoteFileName> GetFiles(const std::string& ACategory) = 0;
    // All files of the categories (every category when empty), enabled or not.
    virtual TKWRemoteFileDataArray GetFiles(const std::vector<std::string>& ACategories) = 0;
    // The local copy, empty when the file is unknown or has none.
    virtual std::string GetLocalFileName(const TKWRemoteFile& ARemoteFile) = 0;
    // The enabled files without a local copy.
    virtual TKWRemoteFileArray GetNewFiles(const std::vector<std::string>& ACategories) = 0;
    virtual void AddFile(const std::string& ALocalFile, const TKWRemoteFile& ARemoteFile) = 0;
    virtual void DeleteFile(const TKWRemoteFile& ARemoteFile, bool ADeleteFromDisk) = 0;
    virtual void DownloadFile(const TKWRemoteFile& ARemoteFile) = 0;
    // Renames, moves, enables or disables a file on the server; the lists follow with the next Refresh.
    virtual void ModifyFile(const TKWRemoteFile& ARemoteFile, const TKWRemoteFile& ANewRemoteFile, bool AEnabled) = 0;
};
using IKWClientFileRepositoryPtr = IPtr<IKWClientFileRepository>;

class TKWClientFileRepository : public TKWClientSiteComponent, public IKWClientFileRepository {
    KW_INTERFACES(TKWClientSiteComponent, IKWClientFileRepository)
public:
    explicit TKWClientFileRepository(const IKWSiteConnectionPtr& ASiteConnection);
    static std::string ComponentID() { return "FileRepository"; }
    std::string ClassComponentID() const override { return ComponentID(); }
    void AfterConnected() override;

    bool IsSupported() override { return FSupported; }
    void Refresh() override;
    std::vector<TKWRemoteFileName> GetFiles(const std::string& ACategory) override;
    TKWRemoteFileDataArray GetFiles(const std::vector<std::string>& ACategories) override;
    std::string GetLocalFileName(const TKWRemoteFile& ARemoteFile) override;
    TKWRemoteFileArray GetNewFiles(const std::vector<std::string>& ACategories) override;
    void AddFile(const std::string& ALocalFile, const TKWRemoteFile& ARemoteFile) override;
    void DeleteFile(const TKWRemoteFile& ARemoteFile, bool ADeleteFromDisk) override;
    void DownloadFile(const TKWRemoteFile& ARemoteFile) override;
    void ModifyFile(const TKWRemoteFile& ARemoteFile, const TKWRemoteFile& ANewRemoteFile, bool AEnabled) override;

    // Puts ASourceFile into AFolder under AFileName (or a free variant "name-1.ext", "name-2.ext",
    // ...), moving or copying it, and gives the path it got; a file that already lies in AFolder
    // with AFileName's extension is used where it is. Empty when that failed (logged). Never
    // replaces an existing file.
    static std::string CopyFileToFolder(const std::string& ASourceFile, const std::string& AFolder,
                                        const std::string& AFileName, bool AMove);
    // AFolder + AFileName when free, else the first free "name-N.ext".
    static std::string UniqueTargetName(const std::string& AFolder, const std::string& AFileName);

private:
    bool TryGetFileData(const TKWRemoteFile& ARemoteFile, TKWRemoteFileData& AData);
    void SetFileData(const TKWRemoteFileData& AData);
    bool SetLocalFileName(const TKWRemoteFileData& AData, const std::string& ALocalFileName);
    bool FindLocalCopy(const TKWRemoteFileData& AData);
    IKWSessionPtr CreateFileSession(bool AOnMasterServer, const std::string& AThreadName);

    bool FSupported = false;
    std::recursive_mutex FFilesLock;
    // Category -> file name -> data, both in name order.
    std::map<std::string, std::map<TKWRemoteFileName, TKWRemoteFileData>> FFiles;
};

}  // namespace kw
