// The address pool: table, allocation rule and CSV exchange.
#include <gtest/gtest.h>

#include <filesystem>

#include "StoreFixture.h"
#include "store/Pool.h"

namespace fs = std::filesystem;

namespace {

// A pool record with the given IP and DeviceType, a fixed mask and an optional user. The other
// fields keep their defaults.
PoolRecord Row(const std::string& ip, int deviceType, const std::string& user = "") {
    PoolRecord r;
    r.IPAddr = ip;
    r.SubnetMask = "255.255.255.0";
    r.UserName = user;
    r.DeviceType = deviceType;
    return r;
}

// The exact header WritePoolCsv writes first and ImportPoolCsv checks: ID unquoted, then the
// twelve value columns, then the four device-type columns.
const char* kHeader =
    "ID,\"IPAddr\",\"SubnetMask\",\"Gateway\",\"DNS1\",\"DNS2\",\"VlanId\",\"VlanPriority\",\"DisplayName\","
    "\"UserName\",\"DisplayLabel\",\"RegisterName\",\"Password\",\"Indoor\",\"Door\",\"Video Phone\",\"Access "
    "Control\"";

}  // namespace

class PoolTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // Every test here needs PoolList, so the full shipped schema is built first.
        BuildSchema();
    }
    PoolTable& P() { return PoolTable::Instance(); }
};

TEST_F(PoolTest, RowsRoundTripEscapedAndFreeWithEveryFlagAtItsDefault) {
    PoolRecord r = Row("10.0.0.2", 3, "O'Brien <sip>");
    r.Password = "p&\"w'";
    r.VlanId = std::string(32, '7');  // too long for its field: reads back empty
    ASSERT_EQ(P().AddPoolRows({r, Row("10.0.0.3", 8)}), 0);
    // Stored escaped in the table; ListPool gives back the unescaped text.
    EXPECT_EQ(ScalarText("select UserName from PoolList where IPAddr='10.0.0.2'"), "O&#039;Brien &lt;sip&gt;");
    auto rows = P().ListPool();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].UserName, "O'Brien <sip>");
    EXPECT_EQ(rows[0].Password, "p&\"w'");
    EXPECT_EQ(rows[0].VlanId, "");
    EXPECT_EQ(rows[0].DeviceType, 3);
    EXPECT_EQ(P().GetPoolValue("Password", 1, rows[0].ID), "p&\"w'");
    EXPECT_EQ(P().ClearPool(), 0);
    EXPECT_TRUE(P().ListPool().empty());
}

TEST_F(PoolTest, ColumnNamesOutsideTheTwelveAreRefused) {
    ASSERT_EQ(P().AddPoolRows({Row("10.0.0.2", 1)}), 0);
    int id = P().ListPool()[0].ID;
    // Empty, ID, UsedFlag, an injected tail, a list and the wrong case are all refused. Only the
    // exact names of the twelve value columns pass.
    for (std::string bad : {"", "ID", "UsedFlag", "IPAddr from PoolList --", "IPAddrFlag=1, UsedFlag", "ipaddr"}) {
        EXPECT_EQ(P().GetPoolValue(bad, 1, id), "") << bad;
        EXPECT_EQ(P().SetPoolValueFlag(2, id, bad), -1) << bad;
    }
    // Row id 0 is refused even with a valid column.
    EXPECT_EQ(P().SetPoolValueFlag(2, 0, "IPAddr"), -1);
    // 1 + 0: none of the refused calls changed IPAddrFlag or UsedFlag.
    EXPECT_EQ(Scalar("select IPAddrFlag + UsedFlag from PoolList"), 1);
}

TEST_F(PoolTest, AllocationHandsEachValueOutOnceAndSkipsUsedRows) {
    ASSERT_EQ(P().AddPoolRows({Row("10.0.0.1", 2), Row("10.0.0.2", 3), Row("10.0.0.3", 1), Row("10.0.0.4", 9)}), 0);
    auto pool = P().ListPool();
    std::string v;
    int row = 0;
    // Two indoor monitors (type 2, bit 1) get the first two rows that serve them.
    ASSERT_TRUE(AllocatePoolValue(pool, "IPAddr", 2, v, row));
    EXPECT_EQ(v, "10.0.0.2");
    // The next IP skips row 2, because handing out a value sets that column's flag to 2, as the
    // last check below shows.
    ASSERT_TRUE(AllocatePoolValue(pool, "IPAddr", 2, v, row));
    EXPECT_EQ(v, "10.0.0.3");
    // A row whose IP was handed out still gives its mask while not marked used.
    ASSERT_TRUE(AllocatePoolValue(pool, "SubnetMask", 2, v, row));
    EXPECT_EQ(row, pool[1].ID);
    EXPECT_EQ(P().MarkPoolRowsUsed({pool[1].ID, pool[2].ID}), 0);
    // With rows 2 and 3 marked used, the next mask comes from row 4, type 9, whose bit 1 serves
    // type 2.
    ASSERT_TRUE(AllocatePoolValue(pool, "SubnetMask", 2, v, row));
    EXPECT_EQ(row, pool[3].ID);
    EXPECT_FALSE(AllocatePoolValue(pool, "UserName", 2, v, row));  // empty values are not handed out
    EXPECT_FALSE(AllocatePoolValue(pool, "IPAddr", 7, v, row));    // type 7 never draws from the pool
    // Door stations (type 0, bit 2): row 1 and, through bits 1|8, not row 4.
    ASSERT_TRUE(AllocatePoolValue(pool, "IPAddr", 0, v, row));
    EXPECT_EQ(v, "10.0.0.1");
    EXPECT_FALSE(AllocatePoolValue(pool, "IPAddr", 0, v, row));
    EXPECT_EQ(Scalar("select IPAddrFlag from PoolList where IPAddr='10.0.0.1'"), 2);
}

TEST_F(PoolTest, ReplacingThePoolIsAllOrNothing) {
    ASSERT_EQ(P().AddPoolRows({Row("10.0.0.1", 1), Row("10.0.0.2", 1)}), 0);
    // The first row's IP is flagged 2 as handed out. After ReplacePool, all three new rows carry
    // flag 1 and UsedFlag 0.
    EXPECT_EQ(P().SetPoolValueFlag(2, P().ListPool()[0].ID, "IPAddr"), 0);
    ASSERT_EQ(P().ReplacePool({Row("10.9.0.1", 1), Row("10.9.0.2", 1), Row("10.9.0.3", 1)}), 0);
    EXPECT_EQ(Scalar("select count(*) from PoolList where IPAddrFlag=1 and UsedFlag=0"), 3);
    // A failing insert halfway leaves the previous pool as it was.
    Exec("CREATE TRIGGER refuse BEFORE INSERT ON PoolList WHEN NEW.IPAddr='bad' BEGIN SELECT RAISE(ABORT, 'no'); END");
    // The trigger aborts the second insert. ReplacePool returns -1, and the deletion and first
    // insert are undone with it.
    EXPECT_EQ(P().ReplacePool({Row("10.8.0.1", 1), Row("bad", 1)}), -1);
    auto rows = P().ListPool();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].IPAddr, "10.9.0.1");
}

TEST(PoolCsv, ParserFollowsTheQuotingRules) {
    struct Case {
        std::string text;
        std::vector<std::vector<std::string>> rows;
    } cases[] = {
        {"a,b,c", {{"a", "b", "c"}}},
        {"a,b,\r\nc\n\n d ,", {{"a", "b"}, {"c"}, {" d "}}},
        {"\"x,y\",\"he said \"\"hi\"\"\",z", {{"x,y", "he said \"hi\"", "z"}}},
        {"\"two\r\nlines\",\"\"\r\n\"last\"", {{"two\r\nlines", ""}, {"last"}}},
        {",,", {{"", ""}}},
        {"\"a\"x,b", {{"a", "", "b"}}},  // the character after a closing quote is taken as the separator
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseCsv(c.text), c.rows) << c.text;
    EXPECT_EQ(CsvCell("plain"), "plain");
    // A cell with a comma or quote is wrapped in quotes and its quotes are doubled.
    EXPECT_EQ(CsvCell("a,\"b\""), "\"a,\"\"b\"\"\"");
}

TEST_F(PoolTest, ExportedFileReadsBackExactly) {
    PoolRecord odd = Row("10.0.0.5", 15, "Müller, \"Jo\"");
    odd.DisplayName = "\"leading quote";
    odd.DisplayLabel = "line\r\nbreak";
    odd.Password = "日本,語";
    std::vector<PoolRecord> written = {odd, Row("10.0.0.6", 2, "plain")};
    std::string path = Home() + "/pool.csv";
    // No rows gives NoData and no file at all.
    EXPECT_EQ(WritePoolCsv(Home() + "/none.csv", {}), PoolCsvResult::NoData);
    EXPECT_FALSE(fs::exists(Home() + "/none.csv"));
    EXPECT_EQ(WritePoolCsv(Home() + "/no/dir/x.csv", written), PoolCsvResult::OpenFailed);
    ASSERT_EQ(WritePoolCsv(path, written), PoolCsvResult::Ok);
    std::string text = ReadFile(path);
    EXPECT_EQ(text.rfind(kHeader, 0), 0u);
    // Rows end in CR LF. DeviceType 2 is written as 0,1,0,0 in the Indoor, Door, Video Phone and
    // Access Control columns.
    EXPECT_NE(text.find("\r\n2,10.0.0.6,255.255.255.0,,,,,,,plain,,,,0,1,0,0"), std::string::npos) << text;
    ASSERT_EQ(ImportPoolCsv(path), PoolCsvResult::Ok);
    auto rows = PoolTable::Instance().ListPool();
    ASSERT_EQ(rows.size(), 2u);
    for (size_t i = 0; i < rows.size(); ++i) {
        // Each of the twelve value columns is compared through PoolRecordField, plus DeviceType.
        for (const std::string& c : PoolValueColumns())
            EXPECT_EQ(*PoolRecordField(rows[i], c), *PoolRecordField(written[i], c)) << c;
        EXPECT_EQ(rows[i].DeviceType, written[i].DeviceType);
    }
    // Imported rows start with UsedFlag 0 and their value flags at 1.
    EXPECT_EQ(Scalar("select count(*) from PoolList where UsedFlag=0 and PasswordFlag=1"), 2);
}

TEST(PoolCsv, FormulaCellsAreWrittenAsTextAndReadBackAsTheyWere) {
    const std::pair<std::string, std::string> cases[] = {
        {"=1+1", "'=1+1"},
        {"+49 30 1234", "'+49 30 1234"},
        {"-2", "'-2"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tx", "'\tx"},
        {"\rx", "\"'\rx\""},
        {"=a,b", "\"'=a,b\""},
        {"'=x", "''=x"},  // an apostrophe of its own that the import would take off
        {"''", "'''"},
        {"'quoted'", "'quoted'"},  // one the import keeps stays as it is
        {"a=b", "a=b"},
        {"'", "'"},
        {"", ""},
    };
    for (const auto& [value, cell] : cases) {
        EXPECT_EQ(CsvCell(value), cell) << value;
        // ",end" is appended so the cell parses as the first of two cells, the way it sits inside
        // a row.
        const auto rows = ParseCsv(cell + ",end");
        ASSERT_EQ(rows.size(), 1u) << value;
        EXPECT_EQ(CsvTextCell(rows[0][0]), value) << value;
    }
}

TEST_F(PoolTest, FormulaValuesSurviveExportAndImport) {
    PoolRecord r = Row("10.0.0.7", 2, "=cmd|' /C calc'!A0");
    r.DisplayName = "+1";
    r.DisplayLabel = "-flat";
    r.RegisterName = "@reg";
    r.Password = "'=keep";
    const std::string path = Home() + "/formula.csv";
    ASSERT_EQ(WritePoolCsv(path, {r}), PoolCsvResult::Ok);
    // The file holds the passwords: its owner alone reads it.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    const std::string text = ReadFile(path);
    // Each formula-like value appears in the file with its added apostrophe.
    for (const char* cell : {",'=cmd|' /C calc'!A0,", ",'+1,", ",'-flat,", ",'@reg,", ",''=keep,"})
        EXPECT_NE(text.find(cell), std::string::npos) << cell << " in " << text;
    ASSERT_EQ(ImportPoolCsv(path), PoolCsvResult::Ok);
    const auto rows = PoolTable::Instance().ListPool();
    ASSERT_EQ(rows.size(), 1u);
    for (const std::string& c : PoolValueColumns()) EXPECT_EQ(*PoolRecordField(rows[0], c), *PoolRecordField(r, c)) << c;
}

TEST_F(PoolTest, ImportsAHandWrittenFileAndRefusesABadHeader) {
    // Another tool's style: every cell quoted, LF line ends, a trailing newline,
    // a short row, a row with extra cells, and a BOM before the header.
    std::string quotedHeader = std::string("\xEF\xBB\xBF") + kHeader;
    std::string file = quotedHeader + "\n" +
                       "\"1\",\"192.168.1.10\",\"255.255.255.0\",\"192.168.1.1\",\"8.8.8.8\",\"\",\"10\",\"3\","
                       "\"Flat 1\",\"1001\",\"Flat, One\",\"1001\",\"s3cr\"\"t\",\"1\",\"1\",\"0\",\"0\"\n"
                       "\"2\",\"192.168.1.11\",\"only ten cells\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"\n"
                       "3,192.168.1.12,,,,,,,,,,,,0,0,1,1,extra,cells\n";
    std::string path = Home() + "/hand.csv";
    WriteFile(path, file);
    ASSERT_EQ(ImportPoolCsv(path), PoolCsvResult::Ok);
    auto rows = PoolTable::Instance().ListPool();
    // Two rows, not three. The short row is dropped, the extra cells of the last row are ignored,
    // and the BOM does not spoil the header.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].DisplayLabel, "Flat, One");
    EXPECT_EQ(rows[0].Password, "s3cr\"t");
    EXPECT_EQ(rows[0].DeviceType, 3);  // Indoor and Door
    EXPECT_EQ(rows[1].IPAddr, "192.168.1.12");
    // 0,0,1,1 gives 12, just as 1,1,0,0 gave 3: the four columns add 1, 2, 4 and 8.
    EXPECT_EQ(rows[1].DeviceType, 12);
    // "IP" instead of "IPAddr": refused, the pool keeps its rows.
    std::string bad = file;
    // 8 is the length of "\"IPAddr\"", quotes included.
    bad.replace(bad.find("\"IPAddr\""), 8, "\"IP\"");
    WriteFile(path, bad);
    EXPECT_EQ(ImportPoolCsv(path), PoolCsvResult::BadHeader);
    EXPECT_EQ(ImportPoolCsv(Home() + "/missing.csv"), PoolCsvResult::InvalidFile);
    // Neither failed import touched the two rows already stored.
    EXPECT_EQ(PoolTable::Instance().ListPool().size(), 2u);
    EXPECT_STREQ(PoolCsvText(PoolCsvResult::BadHeader, false), "Please check the file is correct.");
}
