// User accounts: the record every session carries, and the user-store component.
//
// CUserManager is registered as "CUserManager"; its store (the user file, digests, account
// operations) is not part of this unit yet, so the component is an empty shell for now.
#pragma once

#include <array>
#include <cstdint>
#include <string>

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

class CUserManager : public IComponent {
public:
    CUserManager() = default;

private:
    CMutex m_lock{CMutex::kRecursive};
};

}  // namespace kwlib
