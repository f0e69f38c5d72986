#pragma once
// Secrets kept in settings (a saved filter's password) are stored protected: AES-256-GCM under a
// key of the user's own, held in a key file readable by that user alone (mode 0600), made on first
// use. Only the same user on the same computer can turn the protected form back.

#include <cstdint>
#include <string>
#include <vector>

#include "common/KWException.h"

namespace kw::sdk {

KW_DECLARE_EXCEPTION(EProtectedText, KWException);

// The key file: the one set here, else $XDG_CONFIG_HOME (or ~/.config) /bralvino-sdk/protect.key.
void SetProtectionKeyFile(const std::string& APath);
std::string ProtectionKeyFile();

// Raise EProtectedText when the key file cannot be made or read, is open to others, or (on
// unprotecting) the data is not ours or was changed.
std::vector<uint8_t> ProtectText(const std::string& APlain);
std::string UnprotectText(const std::vector<uint8_t>& AProtected);

}  // namespace kw::sdk
