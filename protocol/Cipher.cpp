#include "protocol/Cipher.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "common/Text.h"

namespace {

constexpr char kKeySuffix[] = "Tolmar24817306Tolmar";
constexpr char kDefaultKey[] = "Tolmar24817306#%Tolmar24817306#%";
constexpr size_t kKeySize = 32;

// Fetched once: the implicit fetch behind EVP_aes_256_cbc() costs a lookup per init.
const EVP_CIPHER* Aes256Cbc() {
    static EVP_CIPHER* cipher = [] {
        EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
        return c;
    }();
    return cipher ? cipher : EVP_aes_256_cbc();
}

struct CtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

EVP_CIPHER_CTX* ThreadCtx() {
    thread_local std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter> ctx(EVP_CIPHER_CTX_new());
    return ctx.get();
}

void FillKey(std::string_view password, unsigned char key[kKeySize]) {
    if (password.empty()) {
        std::memcpy(key, kDefaultKey, kKeySize);
        return;
    }
    // Key text: password + suffix, at most 32 bytes, ASCII upper-cased. A short
    // text is filled with '0' (on both sides, so any password round-trips).
    std::memset(key, '0', kKeySize);
    size_t pos = 0;
    for (std::string_view part : {password, std::string_view(kKeySuffix)}) {
        for (char c : part) {
            if (pos == kKeySize) break;
            key[pos++] = static_cast<unsigned char>(ToUpperAscii(c));
        }
    }
}

// One CBC pass without padding over len bytes (a multiple of 16).
bool Crypt(bool encrypt, const unsigned char* key, const unsigned char* iv, const unsigned char* in,
           size_t len, unsigned char* out) {
    EVP_CIPHER_CTX* ctx = ThreadCtx();
    if (!ctx) return false;
    if (EVP_CipherInit_ex(ctx, Aes256Cbc(), nullptr, key, iv, encrypt ? 1 : 0) != 1) return false;
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int outLen = 0, finalLen = 0;
    if (EVP_CipherUpdate(ctx, out, &outLen, in, static_cast<int>(len)) != 1) return false;
    if (EVP_CipherFinal_ex(ctx, out + outLen, &finalLen) != 1) return false;
    return static_cast<size_t>(outLen + finalLen) == len;
}

// Per-thread scratch so a seal or open does not allocate on every call.
std::vector<unsigned char>& Scratch(size_t size) {
    thread_local std::vector<unsigned char> buffer;
    if (buffer.size() < size) buffer.resize(size);
    std::memset(buffer.data(), 0, size);
    return buffer;
}

// Envelope vectors from RAND_bytes, drawn 64 at a time per thread: one DRBG
// call per seal would cost as much as the encryption of a 1 KiB body.
bool RandomIv(unsigned char iv[kCipherBlockSize]) {
    thread_local unsigned char pool[kCipherBlockSize * 64];
    thread_local size_t used = sizeof pool;
    thread_local pid_t owner = 0;
    // A forked child must not hand out the parent's remaining vectors again.
    const pid_t pid = getpid();
    if (used == sizeof pool || owner != pid) {
        if (RAND_bytes(pool, sizeof pool) != 1) return false;
        used = 0;
        owner = pid;
    }
    std::memcpy(iv, pool + used, kCipherBlockSize);
    std::memset(pool + used, 0, kCipherBlockSize);  // each vector is handed out once
    used += kCipherBlockSize;
    return true;
}

}  // namespace

size_t PaddedLength(size_t textLength) {
    if (textLength == 0) return kCipherBlockSize;
    return ((textLength - 1) / kCipherBlockSize + 1) * kCipherBlockSize;
}

size_t SealedLength(size_t textLength, bool envelope) {
    return PaddedLength(textLength) + (envelope ? kEnvelopeHeaderSize : 0);
}

std::string DeriveCipherKey(std::string_view password) {
    unsigned char key[kKeySize];
    FillKey(password, key);
    return std::string(reinterpret_cast<const char*>(key), kKeySize);
}

bool HasEnvelopeMagic(const void* data, size_t length) {
    return data && length >= kEnvelopeMagicSize && std::memcmp(data, kEnvelopeMagic, kEnvelopeMagicSize) == 0;
}

int Seal(const char* text, char* out, std::string_view password, int* length, bool envelope) {
    if (!text || !out || !length) return -1;
    const size_t textLen = std::strlen(text);
    const size_t n = PaddedLength(textLen);
    unsigned char key[kKeySize];
    FillKey(password, key);

    unsigned char iv[kCipherBlockSize] = {};
    if (envelope && !RandomIv(iv)) return -1;

    // Layout of the scratch: [0, n) the zero-padded text, then the sealed bytes
    // with room for the envelope header and the trailing zero.
    std::vector<unsigned char>& scratch = Scratch(n + n + kEnvelopeHeaderSize + 1);
    unsigned char* plain = scratch.data();
    unsigned char* sealed = scratch.data() + n;
    std::memcpy(plain, text, textLen);
    const size_t offset = envelope ? kEnvelopeHeaderSize : 0;
    if (!Crypt(true, key, iv, plain, n, sealed + offset)) return -1;
    if (envelope) {
        std::memcpy(sealed, kEnvelopeMagic, kEnvelopeMagicSize);
        std::memcpy(sealed + kEnvelopeMagicSize, iv, sizeof iv);
    }
    const size_t total = n + offset;
    sealed[total] = 0;
    std::memcpy(out, sealed, total + 1);
    *length = static_cast<int>(total);
    return 0;
}

int Open(const char* sealed, char* out, std::string_view password, int length) {
    if (!sealed || !out || length <= 0) return -1;
    const auto* in = reinterpret_cast<const unsigned char*>(sealed);
    unsigned char iv[kCipherBlockSize] = {};
    const unsigned char* cipherText = in;
    size_t cipherLen = static_cast<size_t>(length);
    if (HasEnvelopeMagic(in, cipherLen)) {
        if (cipherLen < kEnvelopeHeaderSize + kCipherBlockSize) return -1;
        std::memcpy(iv, in + kEnvelopeMagicSize, sizeof iv);
        cipherText = in + kEnvelopeHeaderSize;
        cipherLen -= kEnvelopeHeaderSize;
    }
    if (cipherLen == 0 || cipherLen % kCipherBlockSize != 0) return -1;

    unsigned char key[kKeySize];
    FillKey(password, key);
    std::vector<unsigned char>& scratch = Scratch(cipherLen + 1);
    if (!Crypt(false, key, iv, cipherText, cipherLen, scratch.data())) return -1;
    const size_t textLen = strnlen(reinterpret_cast<const char*>(scratch.data()), cipherLen);
    std::memcpy(out, scratch.data(), textLen);
    out[textLen] = 0;
    return 0;
}

std::string SealText(std::string_view text, std::string_view password, bool envelope) {
    const std::string plain(text.substr(0, text.find('\0')));  // the zero-terminated text
    std::string out(SealOutputSize(plain.size(), envelope), '\0');
    int length = 0;
    if (Seal(plain.c_str(), out.data(), password, &length, envelope) != 0) return {};
    out.resize(static_cast<size_t>(length));
    return out;
}

bool OpenText(std::string_view sealed, std::string_view password, std::string* text) {
    if (!text || sealed.size() > static_cast<size_t>(INT32_MAX)) return false;
    std::string out(sealed.size() + 1, '\0');
    if (Open(sealed.data(), out.data(), password, static_cast<int>(sealed.size())) != 0) return false;
    out.resize(std::strlen(out.c_str()));
    *text = std::move(out);
    return true;
}
