// Accounts and the settings rows.
#include <gtest/gtest.h>

#include "StoreFixture.h"
#include "common/Text.h"
#include "common/Utilities.h"
#include "store/Accounts.h"

class AccountsTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        BuildSchema();
    }
    void AddAdmin(const std::string& nameDigest, const std::string& passwordDigest) {
        Exec("insert into Admin(UserName, Password) values('" + nameDigest + "', '" + passwordDigest + "')");
    }
};

TEST_F(AccountsTest, TheShippedAccountLogsInAndNothingElseDoes) {
    const std::string tooLong(40, 'a');
    struct Case {
        const char *name, *password;
        int expected;
    } cases[] = {
        {"admin", "admin", 0}, {"admin", "Admin", -1}, {"Admin", "admin", -1},
        {"admin", "", -1},     {"", "", -1},           {"admin", tooLong.c_str(), -1},
    };
    for (const Case& c : cases) EXPECT_EQ(CheckAdmin(c.name, c.password), c.expected) << c.name << "/" << c.password;
    auto admins = ListAdmins();
    ASSERT_EQ(admins.size(), 1u);
    EXPECT_EQ(admins[0].UserName, Md5Hex("admin"));
}

TEST_F(AccountsTest, DigestsCompareExactlyAcrossEveryRow) {
    // Upper-case digests never match; the empty name logs in only when stored.
    AddAdmin(ToUpperAscii(Md5Hex("upper")), Md5Hex("pw"));
    EXPECT_EQ(CheckAdmin("upper", "pw"), -1);
    EXPECT_EQ(CheckAdmin("", ""), -1);
    AddAdmin(Md5Hex(""), Md5Hex(""));
    EXPECT_EQ(CheckAdmin("", ""), 0);
    // Same name, two passwords: either one logs in.
    AddAdmin(Md5Hex("op"), Md5Hex("one"));
    AddAdmin(Md5Hex("op"), Md5Hex("two"));
    EXPECT_EQ(CheckAdmin("op", "one"), 0);
    EXPECT_EQ(CheckAdmin("op", "two"), 0);
    EXPECT_EQ(CheckAdmin("op", "three"), -1);
    Exec("DROP TABLE Admin");
    EXPECT_EQ(CheckAdmin("admin", "admin"), -1);
}

TEST_F(AccountsTest, LanguageIsReadAndUpdatedButNeverInserted) {
    EXPECT_EQ(GetLanguage(), "English");
    EXPECT_TRUE(SetLanguage("Deutsch 'de'"));
    EXPECT_EQ(GetLanguage(), "Deutsch 'de'");
    Exec("DELETE FROM SystemSetting WHERE Key='Language'");
    EXPECT_EQ(GetLanguage(), "");
    EXPECT_FALSE(SetLanguage("English"));
    EXPECT_EQ(Scalar("select count(*) from SystemSetting where Key='Language'"), 0);
    Exec("DROP TABLE SystemSetting");
    EXPECT_EQ(GetLanguage(), "");
    EXPECT_THROW(SetLanguage("English"), CppSQLite3Exception);
}
