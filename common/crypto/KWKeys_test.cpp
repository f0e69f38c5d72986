/*
 * Tests the key store against real key files written to a temporary folder, and the sealing
 * functions with the keys it returns. The fixture makes one pair of each size for the whole suite
 * and empties the store before each test, so no test depends on keys left by another. The cases
 * cover complete and public-only files, refused files, an empty store and the output of the
 * development key script.
 */
#include "common/crypto/KWKeys.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/crypto/CryptoTestUtil.h"
#include "common/crypto/KWCrypto.h"
#include "common/crypto/KWEncryptedData.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using testutil::ToHex;

class KWKeysFile : public ::testing::Test {
protected:
    // RSA key generation is slow, so the pairs are made once and shared; the tests only read them.
    static void SetUpTestSuite() {
        pair1024 = new TKWCrypKey(Pair(1024));
        pair2048 = new TKWCrypKey(Pair(2048));
    }
    static void TearDownTestSuite() {
        delete pair1024;
        delete pair2048;
    }
    static TKWCrypKey Pair(int bits) {
        TKWRSA k = TKWRSA::MakeKey(bits);
        // The order follows the fields of TKWCrypKey: public half first, then private.
        return {k.GetPublicKey(), k.GetPrivateKey()};
    }
    void SetUp() override {
        // The process id keeps test programs running at the same time out of each other's folders.
        dir = fs::temp_directory_path() / ("kwkeys_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        // Besides emptying both records, this uses up the once flag, so a KW_RSA_KEY_FILE set in
        // the developer's environment is not read by the getters.
        SetKWKeys({}, {});
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string Write(const std::string& name, const std::string& text) {
        std::string path = (dir / name).string();
        // The temporary stream is closed at the end of this statement, so the text is on file
        // before a caller loads the path.
        std::ofstream(path) << text;
        return path;
    }
    static std::string Line(const char* name, const TBytes& bytes) { return std::string(name) + " = " + ToHex(bytes) + "\n"; }
    static std::string FullFile() {
        // The leading comment and blank line also check that the parser skips such lines.
        return "# test keys\n\n" + Line("KWRSAKey1024.Public", pair1024->FPublic) + Line("KWRSAKey1024.Private", pair1024->FPrivate) +
               Line("KWRSAKey2048.Public", pair2048->FPublic) + Line("KWRSAKey2048.Private", pair2048->FPrivate);
    }

    fs::path dir;
    static TKWCrypKey *pair1024, *pair2048;
};
TKWCrypKey *KWKeysFile::pair1024, *KWKeysFile::pair2048;

TEST_F(KWKeysFile, LoadsBothPairsAndPublicOnlyFiles) {
    ASSERT_TRUE(LoadKWKeys(Write("keys", FullFile())));
    EXPECT_EQ(KWRSAKey1024().FPublic, pair1024->FPublic);
    EXPECT_EQ(KWRSAKey1024().FPrivate, pair1024->FPrivate);
    EXPECT_EQ(KWRSAKey2048().FPublic, pair2048->FPublic);
    EXPECT_EQ(KWRSAKey2048().FPrivate, pair2048->FPrivate);

    // A writer of dumps holds only the public halves.
    ASSERT_TRUE(LoadKWKeys(Write("pub", Line("KWRSAKey2048.Public", pair2048->FPublic))));
    EXPECT_EQ(KWRSAKey2048().FPublic, pair2048->FPublic);
    EXPECT_TRUE(KWRSAKey2048().FPrivate.empty());
    // The first load had set this half; it is empty now because a load replaces both records, even
    // those the file does not name.
    EXPECT_TRUE(KWRSAKey1024().FPublic.empty());
}

TEST_F(KWKeysFile, BadFilesChangeNothing) {
    // Fills the store first, so that a refused file which still changed or emptied it would show
    // at the end.
    ASSERT_TRUE(LoadKWKeys(Write("keys", FullFile())));
    std::string swapped = Line("KWRSAKey1024.Public", pair2048->FPublic);
    // Each half is a sound 2048-bit key by itself, as Pair makes a fresh pair here, so only the
    // comparison of the halves can refuse the file.
    std::string mixed = Line("KWRSAKey2048.Public", pair2048->FPublic) +
                        Line("KWRSAKey2048.Private", Pair(2048).FPrivate);
    std::string cases[] = {
        "KWRSAKey1024.Public\n",                   // no '='
        "KWRSAKey1024.Public = 98zz\n",            // not hexadecimal
        "KWRSAKey4096.Public = 00\n",              // unknown name
        "KWRSAKey1024.Public = 9800000001\n",      // not a key
        swapped,                                   // a 2048-bit half in the 1024-bit slot
        mixed,                                     // halves of two pairs
    };
    for (const auto& text : cases) EXPECT_FALSE(LoadKWKeys(Write("bad", text))) << text;
    EXPECT_FALSE(LoadKWKeys((dir / "missing").string()));
    EXPECT_EQ(KWRSAKey2048().FPrivate, pair2048->FPrivate);
}

TEST_F(KWKeysFile, WithoutKeysSealingAndOpeningFail) {
    TBytes data = {1};
    try {
        SealEncryptedData(data, KWRSAKey2048());
        ADD_FAILURE();
    } catch (const ERSAException& e) {
        EXPECT_STREQ(e.what(), "Error with RSA");
    }
    // Sealed with a complete pair, so the failure to open comes from the empty record. Sealing
    // without a key throws, while opening returns an empty optional.
    TBytes sealed = SealEncryptedData(data, *pair2048);
    EXPECT_FALSE(OpenEncryptedData(sealed, KWRSAKey2048()));
}

// The development key script (over the openssl tool) writes a file of the stated sizes that
// seals and opens.
TEST_F(KWKeysFile, DevelopmentKeyScript) {
    // CTest names the unit's source folder; a test program run by hand finds the script from the
    // top of the source tree it was built from.
    const char* src = std::getenv("KW_TEST_DATA");
    // KW_TEST_DATA names a folder beside scripts, hence the step up; KW_SOURCE_ROOT is the top
    // folder itself.
    fs::path script = src ? fs::path(src) / ".." / "scripts" / "make-dev-keys" : fs::path(KW_SOURCE_ROOT) / "scripts" / "make-dev-keys";
    std::string out = (dir / "dev").string();
    if (std::system(("python3 --version >/dev/null 2>&1 && openssl version >/dev/null 2>&1")) != 0)
        GTEST_SKIP() << "python3 or openssl missing";
    // The single quotes keep a path with spaces together as one shell word.
    ASSERT_EQ(std::system(("'" + script.string() + "' '" + out + "'").c_str()), 0);
    ASSERT_TRUE(LoadKWKeys(out));
    EXPECT_EQ(KWRSAKey1024().FPublic.size(), 144u);
    EXPECT_EQ(KWRSAKey1024().FPrivate.size(), 276u);
    EXPECT_EQ(KWRSAKey2048().FPublic.size(), 272u);
    EXPECT_EQ(KWRSAKey2048().FPrivate.size(), 532u);
    // The mask keeps the group and other bits, so a file of mode 0600 gives none and one of mode
    // 0640 fails.
    EXPECT_EQ(fs::status(out).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
    TBytes data = {'d', 'u', 'm', 'p'};
    EXPECT_EQ(OpenEncryptedData(SealEncryptedData(data, KWRSAKey2048()), KWRSAKey2048()), data);
}

}  // namespace
}  // namespace kw
