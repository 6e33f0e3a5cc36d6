#pragma once
// Texts that anyone on the LAN can send (a device's model or firmware) are
// shown in lists and reports: characters that would make one read as another
// are kept out.
#include <string>
#include <string_view>

// Control characters, and the invisible and direction-changing ones (and
// noncharacters) that would make a shown name read as another.
bool IsDeceptiveCharacter(char32_t c);
// The text with every such character, and every malformed byte, replaced by
// U+FFFD; the length in UTF-16 units stays the same.
std::string ReplaceDeceptiveCharacters(std::string_view utf8);
