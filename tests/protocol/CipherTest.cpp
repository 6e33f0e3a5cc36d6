// Seal and Open against the key and padding rules, and against the OpenSSL
// command-line tool as an independent peer on the same bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "ProtocolTestUtil.h"
#include "protocol/Cipher.h"

namespace {

// The password used by most cases. Seal upper-cases it when deriving the key, so the lower-case
// "0011aabbccdd" used elsewhere gives the same key, and KeyTextFor(kMac) gives the openssl peer
// that same key.
const std::string kMac = "0011AABBCCDD";
// The bare form seals with a sixteen-byte zero vector, so every openssl comparison of bare output
// passes this IV.
const std::string kZeroIv(16, '\0');

// The buffer is 64 bytes longer than the text. The largest growth is 40 bytes (empty text to 16
// bytes of ciphertext plus the 24-byte envelope prefix), plus one zero. length starts at -7 so a
// Seal that never writes it fails EXPECT_GT.
std::string SealBytes(const std::string& text, const std::string& password, bool envelope) {
    std::vector<char> buf(text.size() + 64, '\0');
    std::memcpy(buf.data(), text.data(), text.size());
    int length = -7;
    EXPECT_EQ(Seal(buf.data(), buf.data(), password, &length, envelope), 0);
    EXPECT_GT(length, 0);
    EXPECT_EQ(buf[static_cast<size_t>(length)], '\0') << "sealed bytes are followed by one zero";
    return std::string(buf.data(), static_cast<size_t>(length));
}

// The password is upper-cased and the rule's fixed text fills it out to 32 bytes, so both
// spellings of one MAC derive one key, while "" picks a separate default key.
TEST(CipherKey, FollowsTheKeyRule) {
    EXPECT_EQ(DeriveCipherKey("0011aabbccdd"), "0011AABBCCDDTOLMAR24817306TOLMAR");
    EXPECT_EQ(DeriveCipherKey("0011AABBCCDD"), DeriveCipherKey("0011aabbccdd"));
    EXPECT_EQ(DeriveCipherKey("7A3E9D2B6C48"), "7A3E9D2B6C48TOLMAR24817306TOLMAR");
    // The empty password selects the default key as written, no case change.
    EXPECT_EQ(DeriveCipherKey(""), "Tolmar24817306#%Tolmar24817306#%");
    // Over-long key texts are cut at 32 bytes.
    EXPECT_EQ(DeriveCipherKey("abcdefghijklmnopqrstuvwxyz0123456789"), "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");
}

// Bare length rounds up to a multiple of 16 with at least one block: 0, 1, 15 and 16 give 16, 17
// gives 32, and 49 gives 64. The envelope adds 24 bytes (8-byte marker, 16-byte IV), so 17 gives
// 56. Each row also checks that Seal writes exactly SealedLength bytes.
TEST(CipherLength, PaddingTable) {
    struct Case {
        size_t text, bare, envelope;
    } cases[] = {{0, 16, 40}, {1, 16, 40}, {15, 16, 40}, {16, 16, 40}, {17, 32, 56},
                 {47, 48, 72}, {48, 48, 72}, {49, 64, 88}, {4080, 4080, 4104}};
    for (const Case& c : cases) {
        EXPECT_EQ(SealedLength(c.text, false), c.bare) << c.text;
        EXPECT_EQ(SealedLength(c.text, true), c.envelope) << c.text;
        const std::string text(c.text, 'x');
        EXPECT_EQ(SealBytes(text, kMac, false).size(), c.bare) << c.text;
        EXPECT_EQ(SealBytes(text, kMac, true).size(), c.envelope) << c.text;
    }
}

// The bare form against `openssl enc` with the key written out from the rule.
TEST(CipherKnownAnswer, BareFormMatchesOpensslTool) {
    // Covers a message with CR/LF, one byte short of three blocks, exactly three blocks, the empty
    // text (one all-padding block) and multi-byte UTF-8.
    for (const std::string& text : {std::string("<Msg>\r\n</Msg>\r\n"), std::string(47, 'A'), std::string(48, 'b'),
                                   std::string(""), std::string("Ünïcødé ✓ text")}) {
        const std::string sealed = SealBytes(text, "0011aabbccdd", false);
        EXPECT_EQ(sealed, OpensslCbc(true, KeyTextFor(kMac), kZeroIv, ZeroPadded(text))) << text;
    }
}

TEST(CipherKnownAnswer, EnvelopeCarriesMagicIvAndToolCiphertext) {
    const std::string text = "<Msg>\r\n\t<Type>Discover</Type>\r\n</Msg>\r\n";
    const std::string sealed = SealBytes(text, "7A3E9D2B6C48", true);
    // 24 bytes of marker and IV, plus 48 bytes because the 39-byte text pads to three blocks.
    ASSERT_EQ(sealed.size(), 24u + 48u);
    EXPECT_EQ(sealed.substr(0, 8), "iqzt6600");
    // Each envelope draws its own IV, so the IV is read back from bytes 8..23 and handed to
    // openssl, and only the ciphertext after it is compared.
    const std::string iv = sealed.substr(8, 16);
    EXPECT_EQ(sealed.substr(24), OpensslCbc(true, KeyTextFor("7A3E9D2B6C48"), iv, ZeroPadded(text)));
}

TEST(CipherKnownAnswer, DefaultKeyMatchesOpensslTool) {
    const std::string text = "hello";
    EXPECT_EQ(SealBytes(text, "", false),
              OpensslCbc(true, "Tolmar24817306#%Tolmar24817306#%", kZeroIv, ZeroPadded(text)));
}

// What a peer seals, Open reads back (both forms, the envelope with the peer's IV).
TEST(CipherKnownAnswer, OpensWhatTheToolSealed) {
    const std::string text = "<Msg><Params><Item>Config.Status.IP=10.0.0.2</Item></Params></Msg>";
    const std::string bare = OpensslCbc(true, KeyTextFor(kMac), kZeroIv, ZeroPadded(text));
    std::string out;
    ASSERT_TRUE(OpenText(bare, "0011aabbccdd", &out));
    EXPECT_EQ(out, text);

    // Any sixteen bytes serve as the peer's IV. Open must take it from the envelope, not assume
    // the zero vector the bare form uses.
    const std::string iv = "0123456789ABCDEF";
    const std::string envelope = std::string("iqzt6600") + iv + OpensslCbc(true, KeyTextFor(kMac), iv, ZeroPadded(text));
    ASSERT_TRUE(OpenText(envelope, kMac, &out));
    EXPECT_EQ(out, text);
}

TEST(CipherRoundTrip, BothFormsInPlaceAndAcrossBuffers) {
    for (bool envelope : {false, true}) {
        for (size_t len : {0u, 1u, 15u, 16u, 17u, 47u, 48u, 1000u, 4064u}) {
            std::string text(len, '\0');
            // The characters cycle through 90 printable codes from '!', so the text holds no zero
            // byte. After Open, the zero padding therefore ends the C string exactly at len.
            for (size_t i = 0; i < len; ++i) text[i] = static_cast<char>('!' + i % 90);
            // In place, the way the builders seal and the parsers open.
            std::vector<char> buf(len + 64, '\0');
            std::memcpy(buf.data(), text.data(), len);
            int length = 0;
            ASSERT_EQ(Seal(buf.data(), buf.data(), kMac, &length, envelope), 0);
            ASSERT_EQ(static_cast<size_t>(length), SealedLength(len, envelope));
            EXPECT_EQ(HasEnvelopeMagic(buf.data(), static_cast<size_t>(length)), envelope);
            // Sealing with the upper-case kMac and opening with the lower-case spelling checks
            // that the key rule makes them interchangeable.
            ASSERT_EQ(Open(buf.data(), buf.data(), "0011aabbccdd", length), 0);
            EXPECT_EQ(std::string(buf.data()), text) << len << " envelope=" << envelope;
        }
    }
}

// Zero padding carries no check, so Open cannot tell a wrong key. It succeeds and returns other
// bytes, and the mismatch shows up only when the text is parsed.
TEST(CipherRoundTrip, WrongKeyGivesOtherTextNotAnError) {
    const std::string sealed = SealBytes("<Msg></Msg>", kMac, false);
    std::string out;
    ASSERT_TRUE(OpenText(sealed, "0011AABBCCDE", &out));
    EXPECT_NE(out, "<Msg></Msg>");
}

TEST(CipherRoundTrip, ShortPasswordsRoundTrip) {
    // Not used by devices; both directions must still agree.
    for (const char* pw : {"a", "short", "12345678901"}) {
        std::string out;
        ASSERT_TRUE(OpenText(SealText("abc", pw, true), pw, &out));
        EXPECT_EQ(out, "abc");
    }
}

// Thirty-two envelopes sealed back to back must all draw distinct IVs, so the IV cannot come from
// anything that stays the same over one second.
TEST(CipherEnvelope, VectorsAreUnpredictable) {
    std::set<std::string> ivs;
    for (int i = 0; i < 32; ++i) ivs.insert(SealBytes("same text", kMac, true).substr(8, 16));
    EXPECT_EQ(ivs.size(), 32u) << "vectors repeat within one second";
}

// Inputs Open must refuse instead of decrypting garbage.
TEST(CipherOpen, RejectsMalformedInput) {
    // The ten-byte text pads to a single 16-byte block, so good.substr(0, 15) and good + "x" are
    // one byte off a block boundary.
    const std::string good = SealText("0123456789", kMac, false);
    struct Case {
        const char* name;
        std::string input;
    } cases[] = {
        {"empty", ""},
        {"one byte", "x"},
        {"15 bytes", good.substr(0, 15)},
        {"17 bytes", good + "x"},
        {"magic alone", "iqzt6600"},
        {"envelope without ciphertext", std::string("iqzt6600") + std::string(16, 'v')},
        {"envelope of 39 bytes", std::string("iqzt6600") + std::string(31, 'v')},
        {"envelope of 41 bytes", std::string("iqzt6600") + std::string(33, 'v')},
        {"envelope of 55 bytes", std::string("iqzt6600") + std::string(47, 'v')},
    };
    for (const Case& c : cases) {
        // out starts as a sentinel, so the test sees that a refused OpenText writes nothing.
        std::string out = "untouched";
        EXPECT_FALSE(OpenText(c.input, kMac, &out)) << c.name;
        EXPECT_EQ(out, "untouched") << c.name;
        // The buffer is one byte longer than the input and filled with 'Z', so an empty input
        // still has a valid pointer for Open to refuse.
        std::vector<char> buf(c.input.size() + 1, 'Z');
        std::memcpy(buf.data(), c.input.data(), c.input.size());
        EXPECT_EQ(Open(buf.data(), buf.data(), kMac, static_cast<int>(c.input.size())), -1) << c.name;
    }
    char out[64];
    // A negative length and each null pointer must be refused before any byte is read or written.
    EXPECT_EQ(Open(good.data(), out, kMac, -16), -1);
    EXPECT_EQ(Open(nullptr, out, kMac, 16), -1);
    EXPECT_EQ(Open(good.data(), nullptr, kMac, 16), -1);
}

TEST(CipherSeal, MissingArguments) {
    // Every call fails, so length keeps 5 and buf keeps "text", showing Seal checks its arguments
    // before touching either.
    char buf[64] = "text";
    int length = 5;
    EXPECT_EQ(Seal(nullptr, buf, kMac, &length, false), -1);
    EXPECT_EQ(Seal(buf, nullptr, kMac, &length, false), -1);
    EXPECT_EQ(Seal(buf, buf, kMac, nullptr, false), -1);
    EXPECT_EQ(length, 5);
    EXPECT_STREQ(buf, "text");
}

// Bytes after the text in the caller's buffer are not part of the sealed text.
TEST(CipherSeal, PaddingIsZeroWhateverFollowsTheText) {
    std::vector<char> buf(80, 'Q');
    // The copy includes the terminator, and everything after it stays 'Q'. length enters as 0, so
    // Seal takes the text's end from the terminator, and the one sealed block must equal sealing
    // "abc" alone.
    std::memcpy(buf.data(), "abc", 4);
    int length = 0;
    ASSERT_EQ(Seal(buf.data(), buf.data(), kMac, &length, false), 0);
    EXPECT_EQ(std::string(buf.data(), 16), SealText("abc", kMac, false));
}

TEST(CipherThreads, ConcurrentSealAndOpen) {
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        // Each thread counts only into its own failures slot, so the threads share no written
        // state. Their texts differ in length (100 + 37t dots), and even rounds use the envelope,
        // odd rounds the bare form.
        threads.emplace_back([t, &failures] {
            const std::string text = "thread " + std::to_string(t) + std::string(100 + t * 37, '.');
            for (int i = 0; i < 300; ++i) {
                std::string out;
                if (!OpenText(SealText(text, kMac, i % 2 == 0), kMac, &out) || out != text) ++failures[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
