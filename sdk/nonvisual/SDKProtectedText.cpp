/*
 * Turns a text into an authenticated AES-256-GCM block and back, under one 32-byte key kept in a
 * file. Both directions go through LoadKey, which opens and checks the file anew at each call, so
 * a new path takes effect at once. The path is the shared state; gKeyLock guards it, and LoadKey
 * holds the lock while it reads or makes the file.
 */
#include "sdk/nonvisual/SDKProtectedText.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

namespace kw::sdk {

namespace {

constexpr size_t cKeySize = 32, cNonceSize = 12, cTagSize = 16;
constexpr char cMagic[4] = {'K', 'W', 'P', '1'};

// Not recursive: LoadKey works out the path itself, because calling ProtectionKeyFile while
// holding the lock would lock it twice.
std::mutex gKeyLock;
std::string gKeyFile;

[[noreturn]] void Fail(const std::string& AWhat) { throw EProtectedText(AWhat); }

std::string DefaultKeyFile() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string base = config && *config ? config : "";
    if (base.empty()) {
        const char* home = std::getenv("HOME");
        if (!home || !*home) Fail("No home folder for the protection key");
        base = std::string(home) + "/.config";
    }
    return base + "/bralvino-sdk/protect.key";
}

struct TFd {
    int Fd = -1;
    ~TFd() {
        if (Fd >= 0) ::close(Fd);
    }
};

// Reads the key, or makes it when there is no file yet; a file others could read is refused.
std::vector<uint8_t> LoadKey() {
    std::lock_guard lock(gKeyLock);
    const std::string path = gKeyFile.empty() ? DefaultKeyFile() : gKeyFile;
    TFd file;
    file.Fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // Just a missing file leads to a new key. Another error, such as O_NOFOLLOW meeting a symbolic
    // link, drops to the check after this block.
    if (file.Fd < 0 && errno == ENOENT) {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
        std::vector<uint8_t> key(cKeySize);
        if (RAND_bytes(key.data(), int(key.size())) != 1) Fail("No random key");
        TFd created;
        // O_EXCL lets one creator win when two processes start together; the other gets EEXIST and
        // turns to the winner's file instead of using its own key.
        created.Fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (created.Fd >= 0) {
            if (::write(created.Fd, key.data(), key.size()) != ssize_t(key.size())) Fail("Cannot write " + path);
            return key;
        }
        if (errno != EEXIST) Fail("Cannot create " + path + ": " + std::strerror(errno));
        file.Fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);  // made meanwhile
    }
    if (file.Fd < 0) Fail("Cannot open " + path + ": " + std::strerror(errno));
    struct stat st{};
    // fstat asks about the open descriptor, so the checks and the read concern the same file even
    // if the path changes meanwhile.
    if (::fstat(file.Fd, &st) != 0 || !S_ISREG(st.st_mode)) Fail(path + " is not a key file");
    // 077 picks the group and other bits: 0600 leaves 0 and passes, 0640 leaves 040 and is
    // refused.
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) Fail(path + " is open to other users");
    std::vector<uint8_t> key(cKeySize);
    if (st.st_size != off_t(cKeySize) || ::read(file.Fd, key.data(), key.size()) != ssize_t(key.size()))
        Fail(path + " is not a key file");
    return key;
}

using TCipher = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

TCipher NewCipher() {
    TCipher ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) Fail("No cipher");
    return ctx;
}

}  // namespace

// An empty path brings back the default. Texts protected under another key no longer open after
// the change.
void SetProtectionKeyFile(const std::string& APath) {
    std::lock_guard lock(gKeyLock);
    gKeyFile = APath;
}

std::string ProtectionKeyFile() {
    std::lock_guard lock(gKeyLock);
    return gKeyFile.empty() ? DefaultKeyFile() : gKeyFile;
}

// The form: "KWP1", nonce, tag, cipher text; the four letters are authenticated too.
std::vector<uint8_t> ProtectText(const std::string& APlain) {
    const std::vector<uint8_t> key = LoadKey();
    // Offsets: letters at 0, nonce at 4, tag at 16, text at 32. GCM keeps the length, so "abc"
    // gives 35 bytes and an empty text 32.
    std::vector<uint8_t> out(sizeof(cMagic) + cNonceSize + cTagSize + APlain.size());
    std::memcpy(out.data(), cMagic, sizeof(cMagic));
    uint8_t* nonce = out.data() + sizeof(cMagic);
    uint8_t* tag = nonce + cNonceSize;
    uint8_t* text = tag + cTagSize;
    if (RAND_bytes(nonce, int(cNonceSize)) != 1) Fail("No random nonce");
    TCipher ctx = NewCipher();
    int len = 0;
    // The update with a null output feeds in the letters as authenticated data. The tag is
    // complete only after the final step, so it is fetched last.
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const uint8_t*>(cMagic), sizeof(cMagic)) != 1 ||
        EVP_EncryptUpdate(ctx.get(), text, &len, reinterpret_cast<const uint8_t*>(APlain.data()), int(APlain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), text + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(cTagSize), tag) != 1)
        Fail("Cannot protect the text");
    return out;
}

std::string UnprotectText(const std::vector<uint8_t>& AProtected) {
    const size_t head = sizeof(cMagic) + cNonceSize + cTagSize;
    // The size test comes first so that the offsets below stay inside the data. Foreign data is
    // refused before LoadKey could make a key file.
    if (AProtected.size() < head || std::memcmp(AProtected.data(), cMagic, sizeof(cMagic)) != 0)
        Fail("Not a protected text");
    const std::vector<uint8_t> key = LoadKey();
    const uint8_t* nonce = AProtected.data() + sizeof(cMagic);
    std::vector<uint8_t> tag(nonce + cNonceSize, nonce + cNonceSize + cTagSize);
    std::string plain(AProtected.size() - head, '\0');
    TCipher ctx = NewCipher();
    int len = 0;
    // The letters must go in as in ProtectText, or the tag will not match. The final step compares
    // the tag after plain is already filled, so plain may be returned only once that step
    // succeeds.
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const uint8_t*>(cMagic), sizeof(cMagic)) != 1 ||
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<uint8_t*>(plain.data()), &len, AProtected.data() + head,
                          int(plain.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(cTagSize), tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<uint8_t*>(plain.data()) + len, &len) != 1)
        Fail("The protected text does not open with this user's key");
    return plain;
}

}  // namespace kw::sdk
