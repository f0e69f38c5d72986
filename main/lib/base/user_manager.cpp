#include "main/lib/base/user_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "main/lib/base/logger.h"
#include "main/lib/base/text_encodings.h"
#include "main/lib/base/utils.h"
#include "main/lib/base/utils/md5/md5.h"

namespace kwlib {

namespace {

constexpr const char* kSourceFile = "main/lib/base/user_manager";

struct Settings {
    std::mutex lock;
    std::string path = CUserManager::kDefaultPath;
    std::string realm = CUserManager::kDefaultRealm;
    std::optional<std::string> initialPassword;
};

Settings& GetSettings() {
    static Settings settings;
    return settings;
}

}  // namespace

UserRole::Enum RoleFromLetter(const std::string& field) {
    switch (field.empty() ? '\0' : field[0]) {
        case 'a': return UserRole::Administrator;
        case 'o': return UserRole::O;
        case 'u': return UserRole::U;
        case 'x': return UserRole::Anonymous;
        default: return UserRole::None;
    }
}

char RoleLetter(int32_t role) {
    switch (role) {
        case UserRole::Anonymous: return 'x';
        case UserRole::U: return 'u';
        case UserRole::O: return 'o';
        case UserRole::Administrator: return 'a';
        default: return '?';
    }
}

void CUserManager::SetUserFilePath(const std::string& path) {
    std::lock_guard<std::mutex> lock(GetSettings().lock);
    GetSettings().path = path;
}

std::string CUserManager::GetUserFilePath() {
    std::lock_guard<std::mutex> lock(GetSettings().lock);
    return GetSettings().path;
}

void CUserManager::SetDigestRealm(const std::string& realm) {
    std::lock_guard<std::mutex> lock(GetSettings().lock);
    GetSettings().realm = realm;
}

std::string CUserManager::GetDigestRealm() {
    std::lock_guard<std::mutex> lock(GetSettings().lock);
    return GetSettings().realm;
}

void CUserManager::SetInitialAdminPassword(const std::optional<std::string>& password) {
    std::lock_guard<std::mutex> lock(GetSettings().lock);
    GetSettings().initialPassword = password;
}

std::optional<std::string> CUserManager::GetInitialAdminPassword() {
    {
        std::lock_guard<std::mutex> lock(GetSettings().lock);
        if (GetSettings().initialPassword) return GetSettings().initialPassword;
    }
    if (HasEnv(kInitialPasswordVariable)) return GetEnv(kInitialPasswordVariable);
    return std::nullopt;
}

CUserManager::CUserManager() : CUserManager(GetUserFilePath()) {}

CUserManager::CUserManager(std::string path) : m_path(std::move(path)) { Load(); }

CUserManager::~CUserManager() {
    try {
        Save();
    } catch (...) {
        // A destructor never raises; the failed save has been logged where it could be.
    }
}

std::string CUserManager::BuildDigestText(const std::string& name, const std::string& password) {
    return name + ":" + GetDigestRealm() + ":" + password;
}

void CUserManager::ComputeDigest(uint8_t* out, const std::string& name, const std::string& password) {
    CMD5::Digest(out, BuildDigestText(name, password));
}

CUserManager::Digest CUserManager::ComputeDigest(const std::string& name, const std::string& password) {
    Digest digest;
    ComputeDigest(digest.data(), name, password);
    return digest;
}

CUserManager::List::iterator CUserManager::FindUser(const std::string& name) {
    return std::find_if(m_users.begin(), m_users.end(), [&](const CUserRecord& user) { return user.name == name; });
}

CUserManager::List::const_iterator CUserManager::FindUser(const std::string& name) const {
    return std::find_if(m_users.begin(), m_users.end(), [&](const CUserRecord& user) { return user.name == name; });
}

bool CUserManager::AddUser(const std::string& name, const std::string& password, int32_t role) {
    CAutoLock lock(m_lock);
    if (FindUser(name) != m_users.end()) return false;
    m_users.push_back(CUserRecord{static_cast<UserRole::Enum>(role), name, true, password, {}});
    return Save();
}

bool CUserManager::RemoveUser(const std::string& name) {
    CAutoLock lock(m_lock);
    const std::size_t before = m_users.size();
    std::erase_if(m_users, [&](const CUserRecord& user) { return user.name == name; });
    if (m_users.size() == before) return false;
    return Save();
}

bool CUserManager::SetRole(const std::string& name, int32_t role) {
    CAutoLock lock(m_lock);
    auto user = FindUser(name);
    if (user == m_users.end()) return false;
    if (user->role != role) {
        user->role = static_cast<UserRole::Enum>(role);
        return Save();
    }
    return true;
}

bool CUserManager::SetPassword(const std::string& name, const std::string& password) {
    CAutoLock lock(m_lock);
    auto user = FindUser(name);
    if (user == m_users.end()) return false;
    if (!(user->passwordKnown && user->password == password)) {
        user->password = password;
        user->passwordKnown = true;
        return Save();
    }
    return true;
}

bool CUserManager::CheckPassword(const std::string& name, const std::string& password) {
    CAutoLock lock(m_lock);
    auto user = FindUser(name);
    if (user == m_users.end()) return false;
    if (user->passwordKnown) return user->password == password;
    if (!CheckDigestUnlocked(*user, ComputeDigest(name, password))) return false;
    user->password = password;
    user->passwordKnown = true;
    Save();
    return true;
}

bool CUserManager::CheckDigest(const std::string& name, const Digest& digest) const {
    CAutoLock lock(m_lock);
    auto user = FindUser(name);
    return user != m_users.end() && CheckDigestUnlocked(*user, digest);
}

bool CUserManager::CheckDigestUnlocked(const CUserRecord& user, const Digest& digest) const {
    const Digest expected = user.passwordKnown ? ComputeDigest(user.name, user.password) : user.digest;
    return expected == digest;
}

CUserRecord CUserManager::GetUser(const std::string& name) const {
    CAutoLock lock(m_lock);
    auto user = FindUser(name);
    return user == m_users.end() ? CUserRecord{} : *user;
}

std::vector<CUserRecord> CUserManager::GetUsers() const {
    CAutoLock lock(m_lock);
    return m_users;
}

void CUserManager::Reset() {
    CAutoLock lock(m_lock);
    m_users.clear();
    EnsureAdministrator();
    Save();
}

void CUserManager::EnsureAdministrator() {
    if (!m_users.empty()) return;
    const std::optional<std::string> password = GetInitialAdminPassword();
    if (!password || password->empty()) {
        KWLIB_LOG(1, kSourceFile, "%s", "[UserDB] No initial administrator password configured: no 'admin' account created!");
        return;
    }
    AddUser("admin", *password, UserRole::Administrator);
}

void CUserManager::Load() {
    m_lastText.clear();
    bool clearFormRead = false;
    std::ifstream file(m_path);
    if (file) {
        std::string line;
        unsigned lineNumber = 0;
        while (std::getline(file, line)) {
            ++lineNumber;
            m_lastText += line;
            m_lastText += '\n';
            const std::vector<std::string> fields = Split(line, ':');
            CUserRecord user;
            if (fields.size() == 3 && fields[1] == "*") {
                user.passwordKnown = true;
                clearFormRead = true;
            } else if (fields.size() == 3) {
                user.passwordKnown = false;
                CMD5::FromHex(user.digest.data(), fields[1]);
            } else if (fields.size() == 4) {
                user.passwordKnown = true;
                user.password = UrlDecode(fields[3]);
                clearFormRead = true;
            } else {
                // Only the number: a damaged line may hold a password in clear.
                KWLIB_LOG(1, kSourceFile, "[UserDB] Invalid line in user file: line %u", lineNumber);
                continue;
            }
            user.name = UrlDecode(fields[0]);
            user.role = RoleFromLetter(fields[2]);
            m_users.push_back(std::move(user));
        }
        if (file.bad()) KWLIB_LOG(1, kSourceFile, "[UserDB] File read error: %s", m_path.c_str());
    }

    if (m_users.empty()) EnsureAdministrator();

    bool recorded = false;
    for (CUserRecord& user : m_users) {
        if (user.passwordKnown) continue;
        if (user.digest == ComputeDigest(user.name, user.name)) {
            user.password = user.name;
        } else if (user.digest == ComputeDigest(user.name, std::string())) {
            user.password.clear();
        } else {
            continue;
        }
        user.passwordKnown = true;
        recorded = true;
    }
    if (recorded || clearFormRead) Save();
}

std::string CUserManager::BuildFileText() const {
    std::string text;
    for (const CUserRecord& user : m_users) {
        const Digest digest = user.passwordKnown ? ComputeDigest(user.name, user.password) : user.digest;
        text += UrlEncode(user.name);
        text += ':';
        text += CMD5::ToHex(digest.data());
        text += ':';
        text += RoleLetter(user.role);
        text += '\n';
    }
    return text;
}

bool CUserManager::Save() {
    const std::string text = BuildFileText();
    if (text == m_lastText) return true;
    if (!WriteFile(text)) {
        KWLIB_LOG(1, kSourceFile, "[UserDB] Failed to export users to database!");
        m_unsaved = true;
        return false;
    }
    m_lastText = text;
    m_unsaved = false;
    return true;
}

bool CUserManager::HasUnsavedChanges() const {
    CAutoLock lock(m_lock);
    return m_unsaved;
}

bool CUserManager::WriteFile(const std::string& text) const {
    // A crash mid-write must never leave a cut or empty user file behind: write a private
    // temporary file beside it, flush it to disk and rename it over the old one.
    const std::string temporary = m_path + ".tmp";
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0600) == 0;
    for (std::size_t written = 0; ok && written < text.size();) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(temporary.c_str(), m_path.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    // Make the rename itself durable.
    const std::size_t slash = m_path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : (slash == 0 ? "/" : m_path.substr(0, slash));
    const int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

}  // namespace kwlib
