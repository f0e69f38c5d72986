/*
 * Keeps the process's two key records behind one mutex and fills them from a text file or from the
 * caller. The getters first run ConvertKeys, which reads the file named by the environment at most
 * once. LoadKWKeys and SetKWKeys use up the same once flag, so a later getter cannot overwrite
 * what they stored. A file is parsed into local records and checked as a whole before StoreKeys
 * replaces both.
 */
#include "common/crypto/KWKeys.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <tuple>

#include "common/KWDebugOutput.h"
#include "common/crypto/KWCrypto.h"

namespace kw {

namespace {

struct TKeyStore {
    std::mutex Lock;
    TKWCrypKey Key1024;
    TKWCrypKey Key2048;
    std::once_flag Converted;
};

// A function-local static is built on first use, under the language's own lock, so the store is
// ready even for calls made during static initialisation.
TKeyStore& Store() {
    static TKeyStore store;
    return store;
}

// Takes digits of either case, so "1aF0" gives the bytes 1A F0. Empty text gives an empty array
// rather than nullopt, so a line with nothing after '=' counts as a half that is not configured.
std::optional<TBytes> ParseHex(const std::string& text) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // With an even length the index 2 * i + 1 below stays inside the text.
    if (text.size() % 2 != 0) return std::nullopt;
    TBytes out(text.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = uint8_t(hi << 4 | lo);
    }
    return out;
}

// Empty when the pair is usable, else the reason.
std::string CheckPair(const char* name, const TKWCrypKey& key, int bits) {
    // The TKWRSA constructor throws on bytes that are no key, which the catch turns into a reason.
    // An empty half is skipped, so a pair with one half or none passes.
    try {
        TBytes publicOfPrivate;
        if (!key.FPrivate.empty()) {
            TKWRSA priv(key.FPrivate);
            if (!priv.IsPrivate() || priv.KeyBits() != bits) return std::string(name) + ".Private is not a " + std::to_string(bits) + "-bit private key";
            publicOfPrivate = priv.GetPublicKey();
        }
        if (!key.FPublic.empty()) {
            TKWRSA pub(key.FPublic);
            if (pub.IsPrivate() || pub.KeyBits() != bits) return std::string(name) + ".Public is not a " + std::to_string(bits) + "-bit public key";
            // Both sides are exported by TKWRSA, so the comparison does not depend on how the file
            // encoded the public half.
            if (!publicOfPrivate.empty() && publicOfPrivate != pub.GetPublicKey()) return std::string(name) + ": the halves do not belong together";
        }
    } catch (const std::exception&) {
        return std::string(name) + " is not a valid key record";
    }
    return {};
}

void StoreKeys(const TKWCrypKey& key1024, const TKWCrypKey& key2048) {
    std::lock_guard<std::mutex> guard(Store().Lock);
    Store().Key1024 = key1024;
    Store().Key2048 = key2048;
}

bool Fail(const std::string& fileName, const std::string& reason) {
    DebugPrint("KWKeys: cannot load the key file (" + fileName + "): " + reason);
    return false;
}

bool ReadKeyFile(const std::string& fileName);

}  // namespace

TKWCrypKey KWRSAKey1024() {
    // Must come before the lock: ConvertKeys can reach StoreKeys, which takes the same
    // non-recursive mutex and would deadlock.
    ConvertKeys();
    std::lock_guard<std::mutex> guard(Store().Lock);
    return Store().Key1024;
}

TKWCrypKey KWRSAKey2048() {
    ConvertKeys();
    std::lock_guard<std::mutex> guard(Store().Lock);
    return Store().Key2048;
}

void ConvertKeys() {
    // Threads arriving during the first run wait until it has finished. A failed read uses up the
    // flag too, as ReadKeyFile reports by return value, so it is not retried.
    std::call_once(Store().Converted, [] {
        const char* fileName = std::getenv(kKWKeyFileVariable);
        if (fileName == nullptr || *fileName == '\0') {
            DebugPrint(std::string("KWKeys: no key file configured (") + kKWKeyFileVariable +
                       "); sealed files can be neither written nor opened");
            return;
        }
        ReadKeyFile(fileName);
    });
}

bool LoadKWKeys(const std::string& fileName) {
    // An explicit choice wins over the environment.
    std::call_once(Store().Converted, [] {});
    // If another thread was inside ConvertKeys, the empty call_once has waited for it, so this
    // file is stored after the environment's.
    return ReadKeyFile(fileName);
}

namespace {

bool ReadKeyFile(const std::string& fileName) {
    std::ifstream in(fileName);
    if (!in) return Fail(fileName, "the file cannot be opened");
    TKWCrypKey key1024, key2048;
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        std::string t = Trim(line);
        if (t.empty() || t[0] == '#') continue;
        // Splits at the first '='; a further one lands in the value and fails as hexadecimal.
        size_t eq = t.find('=');
        if (eq == std::string::npos) return Fail(fileName, "line " + std::to_string(lineNo) + " has no '='");
        std::string name = Trim(t.substr(0, eq));
        std::optional<TBytes> bytes = ParseHex(Trim(t.substr(eq + 1)));
        if (!bytes) return Fail(fileName, "line " + std::to_string(lineNo) + " is not hexadecimal");
        // Names must match exactly, including case. When a name is repeated, the last line wins.
        TBytes* target = name == "KWRSAKey1024.Public"    ? &key1024.FPublic
                         : name == "KWRSAKey1024.Private" ? &key1024.FPrivate
                         : name == "KWRSAKey2048.Public"  ? &key2048.FPublic
                         : name == "KWRSAKey2048.Private" ? &key2048.FPrivate
                                                          : nullptr;
        if (target == nullptr) return Fail(fileName, "unknown name '" + name + "' in line " + std::to_string(lineNo));
        *target = std::move(*bytes);
    }
    // Pairs can be checked only after the last line, since the halves may come in any order.
    for (auto [name, key, bits] : {std::tuple{"KWRSAKey1024", &key1024, 1024}, std::tuple{"KWRSAKey2048", &key2048, 2048}}) {
        std::string reason = CheckPair(name, *key, bits);
        if (!reason.empty()) return Fail(fileName, reason);
    }
    // Halves the file did not name are empty here and replace the stored ones as well.
    StoreKeys(key1024, key2048);
    return true;
}

}  // namespace

void SetKWKeys(const TKWCrypKey& key1024, const TKWCrypKey& key2048) {
    // Stops a later ConvertKeys from replacing these records. The keys are stored without the
    // CheckPair test that files go through.
    std::call_once(Store().Converted, [] {});
    StoreKeys(key1024, key2048);
}

}  // namespace kw
