// Accounts and the settings rows.
#include <gtest/gtest.h>

#include "StoreFixture.h"
#include "common/Text.h"
#include "common/Utilities.h"
#include "store/Accounts.h"

// Each test starts from the schema BuildSchema creates, which, as the first test shows, already
// holds one admin row whose name and password are the MD5 hex of "admin".
class AccountsTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        BuildSchema();
    }
    // Writes the digests straight into the Admin table without going through the code under test,
    // so the stored text is exactly what the test chooses, including upper-case hex.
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
    // CheckAdmin gives 0 for a match and -1 otherwise; the cases show that both fields compare
    // case-sensitively and that an empty or 40-character password is refused.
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
    // With the table gone, CheckAdmin reports -1 instead of throwing, unlike SetLanguage in the
    // next test.
    Exec("DROP TABLE Admin");
    EXPECT_EQ(CheckAdmin("admin", "admin"), -1);
}

TEST_F(AccountsTest, LanguageIsReadAndUpdatedButNeverInserted) {
    EXPECT_EQ(GetLanguage(), "English");
    EXPECT_TRUE(SetLanguage("Deutsch 'de'"));
    EXPECT_EQ(GetLanguage(), "Deutsch 'de'");
    Exec("DELETE FROM SystemSetting WHERE Key='Language'");
    EXPECT_EQ(GetLanguage(), "");
    // An update with no row to change gives false, and the count below confirms that SetLanguage
    // never inserts a fresh row.
    EXPECT_FALSE(SetLanguage("English"));
    EXPECT_EQ(Scalar("select count(*) from SystemSetting where Key='Language'"), 0);
    Exec("DROP TABLE SystemSetting");
    EXPECT_EQ(GetLanguage(), "");
    // Reads of the missing table give an empty text, but the write lets the library exception
    // through.
    EXPECT_THROW(SetLanguage("English"), CppSQLite3Exception);
}

TEST_F(AccountsTest, AnOldDigestLogsInOnceAndIsThenStoredAsASaltedHash) {
    const auto stored = [] { return ListAdmins().at(0).Password; };
    ASSERT_EQ(stored(), Md5Hex("admin"));
    // A refused login changes nothing.
    EXPECT_EQ(CheckAdmin("admin", "wrong"), -1);
    EXPECT_EQ(stored(), Md5Hex("admin"));
    // The first accepted login of an MD5 row rewrites it as an argon2id string; the refused
    // attempt above left it alone.
    EXPECT_EQ(CheckAdmin("admin", "admin"), 0);
    const std::string hash = stored();
    EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u) << hash;
    // Salted: the same password never gives the same text twice.
    EXPECT_NE(HashAdminPassword("admin"), hash);
    EXPECT_EQ(CheckAdmin("admin", "admin"), 0);
    EXPECT_EQ(stored(), hash);  // upgraded once only
    for (const char* wrong : {"Admin", "admin ", "", "admi"}) EXPECT_EQ(CheckAdmin("admin", wrong), -1) << wrong;
    // IsDefaultAccount still recognises the shipped pair after the stored digest has been
    // replaced.
    EXPECT_TRUE(IsDefaultAccount("admin", "admin"));
    EXPECT_FALSE(IsDefaultAccount("admin", "admin2"));
}

TEST_F(AccountsTest, ThePasswordChangesOnlyWithTheCurrentOneAndAGoodNewOne) {
    const std::string tooLong(36, 'x');
    struct Case {
        std::string current, fresh, repeated;
        PasswordChange expected;
    } cases[] = {
        {"wrong", "n3w-pass", "n3w-pass", PasswordChange::WrongPassword},
        {"admin", "n3w-pass", "n3w-pasz", PasswordChange::Mismatch},
        {"admin", "short", "short", PasswordChange::TooShort},
        {"admin", tooLong, tooLong, PasswordChange::TooLong},
        {"admin", "admin", "admin", PasswordChange::TooShort},
        {"admin", "n3w-pass", "n3w-pass", PasswordChange::Ok},
        {"admin", "other-pass", "other-pass", PasswordChange::WrongPassword},  // the old one is gone
        {"n3w-pass", "n3w-pass", "n3w-pass", PasswordChange::Unchanged},
    };
    // The cases run in order against one account: after the Ok case the password is n3w-pass, so
    // later cases must give that as current. "admin" is refused as TooShort rather than Unchanged;
    // "short" (5 characters) is too short, and the six-character Japanese text below passes, so
    // six characters are enough. The second ChangeAdminPassword call sits in the failure message
    // and runs only when the expectation fails.
    for (const Case& c : cases)
        EXPECT_EQ(ChangeAdminPassword("admin", c.current, c.fresh, c.repeated), c.expected)
            << c.current << " -> " << c.fresh << ": " << PasswordChangeText(ChangeAdminPassword("admin", c.current, c.fresh, c.repeated));
    EXPECT_EQ(CheckAdmin("admin", "admin"), -1);
    EXPECT_EQ(CheckAdmin("admin", "n3w-pass"), 0);
    EXPECT_EQ(ListAdmins().at(0).Password.rfind("$argon2id$", 0), 0u);
    // Counted in characters as typed, not in bytes.
    EXPECT_EQ(ChangeAdminPassword("admin", "n3w-pass", "日本語のパス", "日本語のパス"), PasswordChange::Ok);
    EXPECT_EQ(CheckAdmin("admin", "日本語のパス"), 0);
    // An unknown account is reported as WrongPassword, not as a separate outcome.
    EXPECT_EQ(ChangeAdminPassword("nobody", "日本語のパス", "n3w-pass", "n3w-pass"), PasswordChange::WrongPassword);
    // Another account of the same database keeps its own password.
    AddAdmin(Md5Hex("second"), Md5Hex("s3cond"));
    // The earlier change to the admin password left this MD5 row untouched.
    EXPECT_EQ(CheckAdmin("second", "s3cond"), 0);
}
