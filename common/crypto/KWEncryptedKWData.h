#pragma once
// The tree forms of the sealed envelope (KWEncryptedData.h): a tree's binary stream sealed under
// a key pair's public half and opened with its private half.

#include <string>

#include "common/KWData.h"
#include "common/crypto/KWKeys.h"

namespace kw {

// Sealing raises the cipher errors ("Error with RSA"); opening raises
// EKWDataException "Error loading encrypted file." for every cause. A failure before the tree's
// stream is reached leaves the tree unchanged; a bad tree stream leaves it empty.
void SaveToEncryptedStream(IKWData& AData, TStream& AStream, const TKWCrypKey& ARSAKey);
// Writes the envelope to a new or replaced file.
void SaveToEncryptedFile(IKWData& AData, const std::string& AFileName, const TKWCrypKey& ARSAKey);
// Reads one envelope from the stream's position and leaves the stream after it.
void LoadFromEncryptedStream(IKWData& AData, TStream& AStream, const TKWCrypKey& ARSAKey);
// Reads the whole file into memory first.
void LoadFromEncryptedFile(IKWData& AData, const std::string& AFileName, const TKWCrypKey& ARSAKey);
// A new tree of the default pool, loaded from a sealed file.
IKWDataPtr CreateKWDataFromEncryptedFile(const std::string& AFileName, const TKWCrypKey& ARSAKey);

}  // namespace kw
