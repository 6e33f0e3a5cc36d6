#include <gtest/gtest.h>

#include "common/Text.h"

TEST(Text, Utf16RoundTripAndFieldRule) {
    const std::string samples[] = {"", "abc", "\xC3\xA9t\xC3\xA9", "\xE4\xBD\xA0\xE5\xA5\xBD",
                                   "\xF0\x9F\x98\x80 smile"};
    for (const auto& s : samples) EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(s)), s);
    EXPECT_EQ(Utf16Length("\xF0\x9F\x98\x80"), 2u);  // one surrogate pair
    // A field of 16 units holds 15 characters and the terminator.
    EXPECT_TRUE(FitsField(std::string(15, 'a'), 16));
    EXPECT_FALSE(FitsField(std::string(16, 'a'), 16));
    EXPECT_EQ(FieldText(std::string(16, 'a'), 16), "");
    EXPECT_EQ(CutToField(std::string(20, 'a'), 16), std::string(15, 'a'));
    // Never cut inside a character.
    EXPECT_EQ(CutToField("ab\xF0\x9F\x98\x80", 4), "ab");
    EXPECT_TRUE(EqualsNoCase("AbC", "aBc"));
}
