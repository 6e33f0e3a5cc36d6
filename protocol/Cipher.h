#pragma once
// The seal of device message bodies: AES-256-CBC over the zero-padded text,
// either bare (zero IV) or inside the "iqzt6600" envelope (magic, random IV,
// ciphertext). Devices depend on every byte of this, including the key
// derivation from the password.
#include <cstddef>
#include <string>
#include <string_view>

inline constexpr char kEnvelopeMagic[] = "iqzt6600";
inline constexpr size_t kEnvelopeMagicSize = 8;
inline constexpr size_t kEnvelopeHeaderSize = 24;  // magic + IV
inline constexpr size_t kCipherBlockSize = 16;

// Encrypted length of a text of `textLength` bytes: the smallest multiple of 16
// not below it (16 for an empty text).
size_t PaddedLength(size_t textLength);
// Bytes on the wire after sealing a text of `textLength` bytes.
size_t SealedLength(size_t textLength, bool envelope);
// Bytes Seal writes to `out`: the sealed bytes and one zero.
inline size_t SealOutputSize(size_t textLength, bool envelope) { return SealedLength(textLength, envelope) + 1; }

// The 32-byte AES key for a password (UTF-8). Exposed for tests and tools.
std::string DeriveCipherKey(std::string_view password);

// True when the bytes begin with the envelope magic.
bool HasEnvelopeMagic(const void* data, size_t length);

// Seals the zero-terminated `text` with the key of `password`. `out` may be
// the text's own buffer and must hold SealOutputSize(strlen(text), envelope)
// bytes. On success *length holds the sealed length and out the sealed bytes
// followed by one zero. -1 when text, out or length is missing or the random
// source fails.
int Seal(const char* text, char* out, std::string_view password, int* length, bool envelope);

// Opens `length` sealed bytes (bare or envelope, told apart by the magic) and
// writes the zero-terminated text they carry to `out`, which may be the input
// buffer and must hold length + 1 bytes. -1 when sealed or out is missing, or
// the ciphertext is not a positive multiple of 16 bytes (an envelope shorter
// than 40 bytes included); a wrong key is not detected here.
int Open(const char* sealed, char* out, std::string_view password, int length);

// Convenience forms on std::string.
std::string SealText(std::string_view text, std::string_view password, bool envelope);
// The opened text, or false for a rejected input.
bool OpenText(std::string_view sealed, std::string_view password, std::string* text);
