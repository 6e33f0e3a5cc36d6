/*
 * Converts text between UTF-8, UTF-16 strings and UTF-16LE bytes, all decoding through
 * NextCodePoint so malformed input is treated the same everywhere: each bad lead byte becomes one
 * U+FFFD. The field helpers count UTF-16 units, two for a character above U+FFFF, to decide
 * whether text fits a fixed-width field with its terminator and where to cut it.
 * ReplaceDeceptiveCharacters reuses the same decoder and encoder to swap unwanted code points for
 * U+FFFD. The rest are ASCII-only digit and case helpers that leave other bytes alone.
 */
#include "common/Text.h"

#include "common/SafeText.h"

#include <algorithm>
#include <cctype>

namespace {
// Decodes one code point; malformed bytes become U+FFFD and advance one byte.
char32_t NextCodePoint(std::string_view s, size_t& i) {
    // The caller guarantees i < s.size(). i advances by the number of bytes consumed.
    unsigned char c = static_cast<unsigned char>(s[i]);
    auto cont = [&](size_t k) -> int {
        // Gives the low six bits of a continuation byte, or -1 past the end or for any byte that
        // is not one.
        if (i + k >= s.size()) return -1;
        unsigned char b = static_cast<unsigned char>(s[i + k]);
        return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
    };
    if (c < 0x80) { ++i; return c; }
    if ((c & 0xE0) == 0xC0) {
        int b1 = cont(1);
        if (b1 >= 0) {
            char32_t cp = ((c & 0x1F) << 6) | b1;
            // Rejects overlong forms: C0 80 decodes to 0, which is below 0x80, and becomes U+FFFD.
            if (cp >= 0x80) { i += 2; return cp; }
        }
    } else if ((c & 0xF0) == 0xE0) {
        int b1 = cont(1), b2 = cont(2);
        if (b1 >= 0 && b2 >= 0) {
            char32_t cp = ((c & 0x0F) << 12) | (b1 << 6) | b2;
            // Rejects overlong three-byte forms and encoded surrogates such as ED A0 80, which is
            // 0xD800.
            if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) { i += 3; return cp; }
        }
    } else if ((c & 0xF8) == 0xF0) {
        int b1 = cont(1), b2 = cont(2), b3 = cont(3);
        if (b1 >= 0 && b2 >= 0 && b3 >= 0) {
            char32_t cp = ((c & 0x07) << 18) | (b1 << 12) | (b2 << 6) | b3;
            // Rejects overlong forms and values past Unicode: F4 90 80 80 gives 0x110000.
            if (cp >= 0x10000 && cp <= 0x10FFFF) { i += 4; return cp; }
        }
    }
    // Only the lead byte is consumed, so each continuation byte that follows becomes a U+FFFD of
    // its own.
    ++i;
    return 0xFFFD;
}
}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        char32_t cp = NextCodePoint(utf8, i);
        // Split into a surrogate pair. U+1F600 minus 0x10000 is 0xF600, giving high 0xD83D (0xD800
        // + 0x3D) and low 0xDE00 (0xDC00 + 0x200).
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

namespace {
// Expects at most 0x10FFFF. The callers pass only decoded code points or U+FFFD.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}
}  // namespace

std::string Utf16ToUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        // A high surrogate directly followed by a low one is joined. A lone surrogate of either
        // kind becomes U+FFFD.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

bool IsDeceptiveCharacter(char32_t c) {
    // (c & 0xFFFE) == 0xFFFE catches the last two code points of every plane, for example U+FFFF,
    // U+1FFFE and U+10FFFF.
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
           (c >= 0xFFF9 && c <= 0xFFFB) || (c & 0xFFFE) == 0xFFFE || (c >= 0xFDD0 && c <= 0xFDEF);
}

std::string ReplaceDeceptiveCharacters(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        const char32_t cp = NextCodePoint(utf8, i);  // a malformed byte comes back as U+FFFD
        // U+FFFD is not itself deceptive, so it passes unchanged. A single malformed byte grows to
        // three bytes.
        AppendUtf8(out, IsDeceptiveCharacter(cp) ? 0xFFFD : cp);
    }
    return out;
}

size_t AppendUtf16le(std::string& out, std::string_view utf8, size_t maxUnits) {
    // One UTF-8 byte never makes more than one UTF-16 unit, so this bounds the room needed.
    const size_t base = out.size();
    // One byte of UTF-8 yields at most one UTF-16 unit, that is two output bytes. So the string is
    // resized once, written through a pointer, and trimmed at the end.
    out.resize(base + 2 * std::min(utf8.size(), maxUnits));
    char* w = out.data() + base;
    size_t units = 0, i = 0;
    while (i < utf8.size() && units < maxUnits) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {  // the common case: one byte, one unit
            *w++ = static_cast<char>(c);
            *w++ = '\0';
            ++i;
            ++units;
            continue;
        }
        size_t at = i;
        char32_t cp = NextCodePoint(utf8, i);
        if (cp >= 0x10000) {
            // A pair that would pass the limit is not split. i is restored and the function stops
            // before it: with maxUnits 3 and 2 units used, an emoji ends the copy at 2.
            if (units + 2 > maxUnits) {
                i = at;
                break;
            }
            cp -= 0x10000;
            char16_t hi = static_cast<char16_t>(0xD800 + (cp >> 10)), lo = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
            *w++ = static_cast<char>(hi & 0xFF);
            *w++ = static_cast<char>(hi >> 8);
            *w++ = static_cast<char>(lo & 0xFF);
            *w++ = static_cast<char>(lo >> 8);
            units += 2;
        } else {
            *w++ = static_cast<char>(cp & 0xFF);
            *w++ = static_cast<char>(cp >> 8);
            ++units;
        }
    }
    // Trims to the bytes actually written; a trim is needed when multi-byte characters made fewer
    // units than bytes.
    out.resize(base + 2 * units);
    return units;
}

size_t Utf16Length(std::string_view utf8) {
    size_t n = 0, i = 0;
    while (i < utf8.size()) n += NextCodePoint(utf8, i) >= 0x10000 ? 2 : 1;
    return n;
}

// Strictly less, leaving one unit for the terminator: capacity 4 fits "abc" but not "abcd".
bool FitsField(std::string_view utf8, size_t capacity) { return Utf16Length(utf8) < capacity; }

std::string FieldText(std::string_view utf8, size_t capacity) {
    return FitsField(utf8, capacity) ? std::string(utf8) : std::string();
}

std::string CutToField(std::string_view utf8, size_t capacity) {
    // Capacity 0 has no room even for the terminator.
    if (capacity == 0) return {};
    size_t units = 0, i = 0;
    while (i < utf8.size()) {
        size_t start = i;
        size_t w = NextCodePoint(utf8, i) >= 0x10000 ? 2 : 1;
        // Capacity 4 with "ab" plus an emoji: a and b use 2 units, the emoji needs 2, and 4 > 3,
        // so the result is "ab".
        if (units + w > capacity - 1) return std::string(utf8.substr(0, start));
        units += w;
    }
    return std::string(utf8);
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

char ToUpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

char ToLowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ToUpperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ToUpperAscii(c);
    return out;
}

std::string ToLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ToLowerAscii(c);
    return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    // Comparing sizes first is a shortcut; ASCII case mapping never changes a length.
    return a.size() == b.size() && ToLowerAscii(a) == ToLowerAscii(b);
}
