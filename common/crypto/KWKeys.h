#pragma once
// The program's two RSA key pairs for sealed files: a 1024-bit and a 2048-bit pair, each half in
// the packet key form of KWCrypto.h (1024-bit: private 276 / public 144 bytes; 2048-bit: private
// 532 / public 272 bytes).
//
// The pairs are product secrets and never part of the sources. They come from a key file whose
// path is given by the environment variable KW_RSA_KEY_FILE (read once, on first use) or by an
// explicit LoadKWKeys call. A host that only writes sealed files (exception dumps) needs just the
// public halves. The file is text, one half per line, "#" lines and blank lines ignored:
//   KWRSAKey1024.Public = <hex>
//   KWRSAKey1024.Private = <hex>
//   KWRSAKey2048.Public = <hex>
//   KWRSAKey2048.Private = <hex>
// scripts/make-dev-keys writes a development file of this form.

#include <string>

#include "common/crypto/Sabrelock.h"

namespace kw {

struct TKWCrypKey {
    TBytes FPublic;
    TBytes FPrivate;
};

constexpr const char* kKWKeyFileVariable = "KW_RSA_KEY_FILE";

// Copies of the two records; a half that is not configured is empty.
TKWCrypKey KWRSAKey1024();
TKWCrypKey KWRSAKey2048();

// Fills the two records from the key file named by KW_RSA_KEY_FILE; runs once (later calls do
// nothing). Without a configured file the records stay empty, which is logged.
void ConvertKeys();
// Replaces both records with those of the file. On any error (missing file, bad line, a half
// that is not an RSA key of its size, halves that do not belong together) nothing changes, the
// cause is logged and false is returned.
bool LoadKWKeys(const std::string& fileName);
// Replaces both records directly (hosts that keep their keys elsewhere, and tests).
void SetKWKeys(const TKWCrypKey& key1024, const TKWCrypKey& key2048);

}  // namespace kw
