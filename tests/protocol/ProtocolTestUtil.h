#pragma once
// Helpers for the protocol tests: the OpenSSL command-line tool as an
// independent AES-256-CBC peer, hex texts and log capture.
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "common/Log.h"

inline std::string ToHex(const std::string& bytes) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// The 32-byte key text written out from the key rule itself (password plus
// suffix, upper-cased), independent of the code under test.
inline std::string KeyTextFor(const std::string& twelveCharPassword) {
    std::string t = twelveCharPassword + "Tolmar24817306Tolmar";
    for (char& c : t)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return t;
}

inline std::string ReadAll(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return {};
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// `openssl enc -aes-256-cbc -nopad` over `input` (a multiple of 16 bytes).
inline std::string OpensslCbc(bool encrypt, const std::string& keyText, const std::string& iv,
                              const std::string& input) {
    TempDir dir("torvane-openssl");
    WriteAll(dir / "in", input);
    const std::string cmd = std::string("openssl enc -aes-256-cbc ") + (encrypt ? "-e" : "-d") + " -nopad -K " +
                            ToHex(keyText) + " -iv " + ToHex(iv) + " -in " + (dir / "in") + " -out " +
                            (dir / "out") + " 2>&1";
    std::string out;
    int rc = RunShell(cmd, &out);
    EXPECT_EQ(rc, 0) << cmd << "\n" << out;
    return ReadAll(dir / "out");
}

// The text zero-padded to the cipher block as devices expect it.
inline std::string ZeroPadded(const std::string& text) {
    size_t n = text.empty() ? 16 : ((text.size() - 1) / 16 + 1) * 16;
    std::string out = text;
    out.resize(n, '\0');
    return out;
}

// Records echoed to standard error while `fn` runs ("[level] text" lines).
template <typename Fn>
std::string CaptureLog(Fn fn) {
    SetLogToStderr(true);
    ::testing::internal::CaptureStderr();
    fn();
    std::string out = ::testing::internal::GetCapturedStderr();
    SetLogToStderr(false);
    return out;
}

// The logger relays each record to 127.0.0.1:106; keep that inside a private
// namespace when the kernel allows one (root), so no test writes to the host's
// loopback listeners.
class PrivateNetnsEnvironment : public ::testing::Environment {
public:
    void SetUp() override { EnterPrivateNetns(nullptr); }
};
