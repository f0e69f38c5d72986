#include "common/crypto/KWEncryptedKWData.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "common/crypto/CryptoTestUtil.h"
#include "common/crypto/KWCrypto.h"
#include "common/crypto/KWEncryptedData.h"

namespace kw {
namespace {

using KWEncryptedTree = testutil::TwoKeyPairsTest;

void ExpectLoadError(const std::function<void()>& f) {
    try {
        f();
        ADD_FAILURE() << "no error";
    } catch (const EKWDataException& e) {
        EXPECT_STREQ(e.what(), "Error loading encrypted file.");
    }
}

TEST_F(KWEncryptedTree, TreeStreamAndFileForms) {
    IKWDataPtr empty = CreateKWData();
    TMemoryStream stream;
    SaveToEncryptedStream(*empty, stream, *pair2048);
    EXPECT_EQ(stream.GetSize(), 4205 + 256);

    IKWDataPtr tree = CreateKWData();
    tree->WriteText("Name", "caf\xC3\xA9");
    tree->WriteInteger("Count", 42);
    tree->WriteKWData("Child")->WriteInteger("X", 7);
    SaveToEncryptedStream(*tree, stream, *pair2048);
    const char tail[] = "tail";
    stream.WriteBuffer(tail, 4);

    // Two envelopes back to back, then other bytes: each load leaves the stream after its envelope.
    stream.SetPosition(0);
    IKWDataPtr first = CreateKWData();
    first->WriteInteger("Old", 1);
    LoadFromEncryptedStream(*first, stream, *pair2048);
    EXPECT_EQ(first->GetCount(), 0);
    IKWDataPtr second = CreateKWData();
    LoadFromEncryptedStream(*second, stream, *pair2048);
    EXPECT_EQ(second->SaveToBytes(), tree->SaveToBytes());
    EXPECT_EQ(stream.GetPosition(), stream.GetSize() - 4);

    std::string file = (std::filesystem::temp_directory_path() / ("kwe_" + std::to_string(::getpid()) + ".kwe")).string();
    SaveToEncryptedFile(*tree, file, *pair1024);
    EXPECT_EQ(CreateKWDataFromEncryptedFile(file, *pair1024)->SaveToBytes(), tree->SaveToBytes());
    ExpectLoadError([&] { CreateKWDataFromEncryptedFile(file, *pair2048); });
    std::filesystem::remove(file);
    ExpectLoadError([&] { CreateKWDataFromEncryptedFile(file, *pair1024); });
}

TEST_F(KWEncryptedTree, FailedLoadsKeepOrEmptyTheTree) {
    IKWDataPtr tree = CreateKWData();
    tree->WriteInteger("Keep", 1);
    TBytes before = tree->SaveToBytes();

    // A short stream fails before the tree's stream is reached: the tree stays as it was.
    TMemoryStream shortStream(TBytes{'E', 'K', 'W'});
    ExpectLoadError([&] { LoadFromEncryptedStream(*tree, shortStream, *pair1024); });
    EXPECT_EQ(tree->SaveToBytes(), before);

    // A sound envelope around a stream that is no tree: the tree ends up empty.
    TMemoryStream bad(SealEncryptedData(TBytes{0xEE, 0x01, 0x02}, *pair1024));
    ExpectLoadError([&] { LoadFromEncryptedStream(*tree, bad, *pair1024); });
    EXPECT_EQ(tree->GetCount(), 0);
}

}  // namespace
}  // namespace kw
