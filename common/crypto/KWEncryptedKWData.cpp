/*
 * Seals a tree's byte form into an envelope and opens it again, through a stream or a file. Saving
 * serialises the tree, seals the bytes and writes them in one go. Both loads gather the bytes in
 * memory, open the envelope and pass the result to LoadOpened, the one place where the target tree
 * is changed.
 */
#include "common/crypto/KWEncryptedKWData.h"

#include <fstream>
#include <iterator>

#include "common/KWFiles.h"
#include "common/crypto/KWEncryptedData.h"

namespace kw {

namespace {

[[noreturn]] void RaiseLoadError() { throw EKWDataException("Error loading encrypted file."); }

// An empty optional means the envelope did not open, and raises before AData is touched. Once
// LoadFromBytes has started, the tree may be partly filled, so a failure there clears it.
void LoadOpened(IKWData& AData, const std::optional<TBytes>& data) {
    if (!data) RaiseLoadError();
    try {
        AData.LoadFromBytes(*data);
    } catch (const std::exception&) {
        AData.Clear();
        RaiseLoadError();
    }
}

}  // namespace

void SaveToEncryptedStream(IKWData& AData, TStream& AStream, const TKWCrypKey& ARSAKey) {
    TBytes sealed = SealEncryptedData(AData.SaveToBytes(), ARSAKey);
    AStream.WriteBuffer(sealed.data(), int64_t(sealed.size()));
}

void SaveToEncryptedFile(IKWData& AData, const std::string& AFileName, const TKWCrypKey& ARSAKey) {
    TBytes sealed = SealEncryptedData(AData.SaveToBytes(), ARSAKey);
    // Sealing has finished by now, so a cipher error leaves an existing file alone. Mode 0600
    // gives access to the owner only.
    ReplaceFileContents(AFileName, sealed.data(), sealed.size(), 0600);
}

void LoadFromEncryptedStream(IKWData& AData, TStream& AStream, const TKWCrypKey& ARSAKey) {
    TBytes bytes;
    int64_t start = 0;
    try {
        start = AStream.GetPosition();
        int64_t remaining = AStream.GetSize() - start;
        // A negative count would turn into a huge size_t in the resize below.
        if (remaining < 0) RaiseLoadError();
        bytes.resize(size_t(remaining));
        AStream.ReadBuffer(bytes.data(), remaining);
    } catch (const std::exception&) {
        RaiseLoadError();
    }
    size_t consumed = 0;
    std::optional<TBytes> data = OpenEncryptedData(bytes.data(), bytes.size(), ARSAKey, &consumed);
    // The read above took everything up to the end of the stream, so the position is moved back:
    // with start 100 and 4461 bytes consumed it becomes 4561. This comes before LoadOpened, so the
    // stream stands after the envelope even when the tree bytes turn out bad.
    if (data) AStream.SetPosition(start + int64_t(consumed));
    LoadOpened(AData, data);
}

void LoadFromEncryptedFile(IKWData& AData, const std::string& AFileName, const TKWCrypKey& ARSAKey) {
    std::ifstream in(AFileName, std::ios::binary);
    if (!in) RaiseLoadError();
    TBytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) RaiseLoadError();
    LoadOpened(AData, OpenEncryptedData(bytes, ARSAKey));
}

IKWDataPtr CreateKWDataFromEncryptedFile(const std::string& AFileName, const TKWCrypKey& ARSAKey) {
    IKWDataPtr data = CreateKWData();
    LoadFromEncryptedFile(*data, AFileName, ARSAKey);
    return data;
}

}  // namespace kw
