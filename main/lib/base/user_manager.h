// User accounts: the record every session carries, and the user-store component.
//
// CUserManager is registered as "CUserManager". It keeps accounts (name, role, password or
// its digest) in a text file, one "name:digest:role" line per account: the name
// percent-encoded, the digest as 32 lower-case hexadecimal digits of
// MD5(name ":" realm ":" password), the role as one letter. The older clear form
// "name:*:role:password" (and "name:*:role" for an empty password) is still read and is
// replaced by the digest form on the next save. Passwords never reach the file in clear.
//
// Settings (process-wide, read when a store is created): the file path ("users.db" in the
// current directory by default), the digest realm ("Vastrone Grit (k)" by default; hosts and
// peers compute the same digests for their logins) and the initial administrator password.
// Without a configured initial password no "admin" account is created: the store reports it
// in the log and stays empty instead of holding an administrator with an empty password.
//
// Every public operation holds the store's recursive lock for its whole duration, file write
// included. The file is replaced atomically (temporary file, fsync, rename) with mode 0600.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "main/lib/base/component_repository.h"
#include "main/lib/base/synchron_pthread.h"

namespace kwlib {

struct UserRole {
    enum Enum : int32_t { None = 0, Anonymous = 1, U = 2, O = 3, Administrator = 4 };
};

struct CUserRecord {
    UserRole::Enum role = UserRole::None;
    std::string name;
    bool passwordKnown = true;
    std::string password;  // meaningful only when passwordKnown
    std::array<uint8_t, 16> digest{};
};

// The anonymous account record; the store does not hold it as an account.
inline const CUserRecord AnonymousUser{UserRole::Anonymous, "anonymous", true, std::string(), {}};

// "a" 4, "o" 3, "u" 2, "x" 1 from the first character; anything else (or nothing) 0.
UserRole::Enum RoleFromLetter(const std::string& field);
// "x", "u", "o", "a" for 1 to 4, "?" for every other value.
char RoleLetter(int32_t role);

class CUserManager : public IComponent {
public:
    using Digest = std::array<uint8_t, 16>;

    static constexpr const char* kDefaultPath = "users.db";
    static constexpr const char* kDefaultRealm = "Vastrone Grit (k)";
    // The environment variable a deployment may use to supply the initial admin password.
    static constexpr const char* kInitialPasswordVariable = "KWLIB_INITIAL_ADMIN_PASSWORD";

    static void SetUserFilePath(const std::string& path);
    static std::string GetUserFilePath();
    static void SetDigestRealm(const std::string& realm);
    static std::string GetDigestRealm();
    // The password of the "admin" account that an empty store creates; std::nullopt falls back
    // to the environment variable above. An empty or missing value creates no account.
    static void SetInitialAdminPassword(const std::optional<std::string>& password);
    static std::optional<std::string> GetInitialAdminPassword();

    // Loads the file at GetUserFilePath().
    CUserManager();
    explicit CUserManager(std::string path);
    ~CUserManager() override;
    CUserManager(const CUserManager&) = delete;
    CUserManager& operator=(const CUserManager&) = delete;

    // A change that could not be written to the file stays in memory and is written by the next
    // save that succeeds; the operation then gives false and HasUnsavedChanges() is true.
    bool AddUser(const std::string& name, const std::string& password, int32_t role);
    bool RemoveUser(const std::string& name);
    bool SetRole(const std::string& name, int32_t role);
    bool SetPassword(const std::string& name, const std::string& password);
    bool CheckPassword(const std::string& name, const std::string& password);
    bool CheckDigest(const std::string& name, const Digest& digest) const;
    CUserRecord GetUser(const std::string& name) const;
    std::vector<CUserRecord> GetUsers() const;
    // Removes all accounts, then creates "admin" again (when an initial password is configured).
    void Reset();
    // True while the file lacks a change that the store holds (its last save failed).
    bool HasUnsavedChanges() const;

    // name ":" realm ":" password.
    static std::string BuildDigestText(const std::string& name, const std::string& password);
    static void ComputeDigest(uint8_t* out, const std::string& name, const std::string& password);
    static Digest ComputeDigest(const std::string& name, const std::string& password);

    const std::string& Path() const { return m_path; }

private:
    using List = std::vector<CUserRecord>;

    List::iterator FindUser(const std::string& name);
    List::const_iterator FindUser(const std::string& name) const;
    bool CheckDigestUnlocked(const CUserRecord& user, const Digest& digest) const;
    void Load();
    bool Save();
    void EnsureAdministrator();
    std::string BuildFileText() const;
    bool WriteFile(const std::string& text) const;

    CMutex m_lock{CMutex::kRecursive};
    List m_users;
    std::string m_lastText;
    std::string m_path;
    bool m_unsaved = false;
};

}  // namespace kwlib
