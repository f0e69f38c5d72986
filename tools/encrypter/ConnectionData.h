#pragma once
// The connection-data text the web monitoring control reads: a tree of the site's address, port,
// login, password and the cameras a web page may show, sealed under the 2048-bit key pair's public
// half and written as Base64 in lines of 76 characters joined by CR LF.

#include <string>
#include <vector>

#include "common/KWData.h"
#include "common/crypto/KWKeys.h"
#include "platform/Guid.h"

namespace velmarck {

struct TConnectionData {
    std::string IP;
    int32_t Port = 0;
    std::string LoginName;
    std::string Password;
    std::vector<kw::TGUID> AllowedCameras;
};

// The tree in its item order: "IP", "Port", "LoginName", "Password", "AllowedCameras" (one
// unnamed GUID item per camera, an empty nested tree when there is none).
kw::IKWDataPtr BuildConnectionTree(const TConnectionData& AData);
// Missing items read as empty texts, port 0 and no cameras.
TConnectionData ReadConnectionTree(kw::IKWData& ATree);

// RFC 2045 Base64: CR LF after every 76 characters, none after the last line.
std::string EncodeBase64Lines(const std::string& ABytes);
// Skips every character outside the alphabet ("=", CR and LF included) and decodes the rest in
// groups of four; a last group of two or three characters gives one or two bytes.
std::string DecodeBase64Lenient(const std::string& AText);

// Seals the tree and encodes it. Raises the cipher's error when the key has no public half.
std::string SealConnectionText(const TConnectionData& AData, const kw::TKWCrypKey& AKey);
// Decodes and opens a text; every failure raises "Error loading encrypted file.".
TConnectionData OpenConnectionText(const std::string& AText, const kw::TKWCrypKey& AKey);

// The text split at its line ends (CR LF, LF or CR); an empty text has no lines.
std::vector<std::string> SplitLines(const std::string& AText);
// The lines as one quoted, concatenated literal for a web page's script: "L1" +<CR LF>"L2"; no
// lines give "".
std::string FormatForScript(const std::vector<std::string>& ALines);

}  // namespace velmarck
