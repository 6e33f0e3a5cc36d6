#pragma once
// Text helpers. The core keeps text as UTF-8 in std::string; where a record
// field has a fixed width (counted in UTF-16 units with the terminator) the
// rule "copied only when it fits" is kept here and nowhere else.
#include <cstddef>
#include <string>
#include <string_view>

// Marks an English text that a window shows in the user's language (the
// windows pass it through their translator); the language check lists every
// marked text. Returns the text unchanged.
constexpr const char* UiText(const char* english) { return english; }

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
// Number of UTF-16 units the UTF-8 text takes.
size_t Utf16Length(std::string_view utf8);
// True when the text plus its terminator fits a field of `capacity` UTF-16 units.
bool FitsField(std::string_view utf8, size_t capacity);
// The text when it fits the field, otherwise empty.
std::string FieldText(std::string_view utf8, size_t capacity);
// Cuts the text to at most capacity-1 UTF-16 units (never inside a character).
std::string CutToField(std::string_view utf8, size_t capacity);
// Appends the UTF-16LE bytes of at most maxUnits UTF-16 units of the text
// (never splitting a character) and answers the number of units written.
size_t AppendUtf16le(std::string& out, std::string_view utf8, size_t maxUnits);
// The value of one hexadecimal digit (either case), -1 for any other character.
int HexDigitValue(char c);
// ASCII upper-casing / lower-casing; other bytes stay as they are.
char ToUpperAscii(char c);
char ToLowerAscii(char c);
std::string ToUpperAscii(std::string_view text);
std::string ToLowerAscii(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);
