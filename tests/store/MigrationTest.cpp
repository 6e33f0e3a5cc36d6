// Opening the store and bringing its schema up to date with numbered scripts.
#include <gtest/gtest.h>

#include <filesystem>

#include "StoreFixture.h"
#include "store/StoreInternal.h"

namespace fs = std::filesystem;

// Each test writes numbered scripts into DB/SQL under the program home. Scripts insert their own
// name into Ran, so the order in which the upgrade ran them can be read back.
class MigrationTest : public StoreTest {
protected:
    void Script(const std::string& name, const std::string& body) { WriteFile(Home() + "/DB/SQL/" + name, body); }
    // A script that records its own name in Ran and sets DBVersion to `version`.
    std::string Recording(const std::string& name, int version) {
        // Each statement ends with ";" and three newlines, the separator RunSqlScript splits on,
        // as ScriptFormatEdges shows.
        return "INSERT INTO Ran(Name) VALUES('" + name + "');\n\n\n" +
               "INSERT OR REPLACE INTO SystemSetting(Key, Value) VALUES('DBVersion', '" + std::to_string(version) +
               "');\n\n\n";
    }
    // Builds only the two tables the recording scripts need. Version 0 stores no DBVersion row,
    // which reads back as version 0.
    void Base(int version) {
        Exec("CREATE TABLE SystemSetting (Key TEXT NOT NULL UNIQUE, Value TEXT)");
        Exec("CREATE TABLE Ran (Seq INTEGER PRIMARY KEY, Name TEXT)");
        if (version > 0)
            Exec("INSERT INTO SystemSetting VALUES('DBVersion', '" + std::to_string(version) + "')");
    }
    // Names in Seq order, each followed by a space, for example "1 2 12 ".
    std::string RanOrder() {
        std::string out;
        CppSQLite3Query q = GetThreadDB()->Query("select Name from Ran order by Seq");
        for (; !q.AtEnd(); q.Next()) out += q.Field(0) + " ";
        return out;
    }
};

TEST_F(MigrationTest, ShippedScriptsBuildTheWholeSchemaOnAMissingFile) {
    ASSERT_FALSE(fs::exists(Db()));
    // A missing database file reads as version 0.
    EXPECT_EQ(ReadDatabaseVersion(), 0u);
    BuildSchema();
    EXPECT_GE(ReadDatabaseVersion(), 1u);
    EXPECT_EQ(ScalarText("SELECT Value FROM SystemSetting WHERE Key='Language'"), "English");
    // Column positions, as the readers fetch them.
    struct Table {
        const char* name;
        std::vector<std::string> columns;
    } tables[] = {
        {"Devices", {"ID", "Type", "IPAddress", "SubnetMask", "Gateway", "DNS1", "DNS2", "DisplayName", "MAC",
                     "Firmware", "Reserve1", "Reserve2", "Reserve3", "Status", "DescInfo"}},
        {"Catalog", {"ID", "Name", "ParentID", "LeafNode", "Type", "Desc"}},
        {"GroupInfo", {"ID", "Name", "CatalogID", "Type", "Desc"}},
        {"ItemInfo", {"ID", "Name", "ItemCmd1", "ItemCmd2", "ItemValue", "CatalogID", "GroupID", "ItemType", "Type",
                      "ItemIndex", "DescInfo"}},
        {"OptionInfo", {"ID", "Name", "CatalogID", "GroupID", "ItemID", "Value", "Type", "Desc"}},
        {"SelConfig", {"ID", "Name", "ItemID", "Type", "Desc"}},
        {"AutoPManualTemplate", {"ID", "Name", "AutoP", "CreateTime"}},
        {"AutoPUITemplate", {"ID", "Name", "CreateTime"}},
        {"AutoPUITemplateItem", {"ID", "TemplateID", "ItemInfoID", "Value"}},
        {"ImportFile", {"ID", "Name", "URL", "Path", "CreateTime"}},
        {"Admin", {"ID", "UserName", "Reserve", "Password"}},
        {"SystemSetting", {"Key", "Value"}},
    };
    for (const Table& t : tables) {
        CppSQLite3Query q = GetThreadDB()->Query(std::string("select name from pragma_table_info('") + t.name +
                                                 "') order by cid");
        std::vector<std::string> got;
        for (; !q.AtEnd(); q.Next()) got.push_back(q.Field(0));
        EXPECT_EQ(got, t.columns) << t.name;
    }
    // The pool: values, DeviceType, then the flags with their defaults.
    Exec("insert into PoolList(IPAddr) values('10.0.0.2')");
    CppSQLite3Query q = GetThreadDB()->Query("select * from PoolList");
    // 27 columns. The twelve flags at positions 14 to 25 default to 1 and UsedFlag, at 26,
    // defaults to 0.
    ASSERT_EQ(q.NumFields(), 27);
    for (int i = 14; i < 26; ++i) EXPECT_EQ(q.FieldInt(i), 1) << i;
    EXPECT_EQ(q.FieldInt(26), 0);  // UsedFlag
    EXPECT_EQ(Scalar("select count(*) from pragma_table_info('PoolList') where name='UsedFlag' and cid=26"), 1);
    Exec("insert into AutoPManualTemplate(Name) values('n')");
    // CreateTime is filled by a default at least 19 characters long, without the insert giving it.
    EXPECT_EQ(ScalarText("select length(CreateTime) >= 19 from AutoPManualTemplate"), "1");
    // A second start runs nothing and changes nothing.
    EXPECT_EQ(UpgradeDatabase(), 0);
    // One Admin row means the seeding statements did not run a second time.
    EXPECT_EQ(Scalar("select count(*) from Admin"), 1);
}

TEST_F(MigrationTest, ScriptsRunInNumericOrderAboveTheStoredVersion) {
    struct Case {
        int stored;
        std::vector<int> scripts;
        std::string order;
        unsigned finalVersion;
    } cases[] = {
        {9, {9, 10, 11}, "10 11 ", 11},
        {2, {3, 10}, "3 10 ", 10},
        {0, {2, 1, 12}, "1 2 12 ", 12},
        {12, {3, 10}, "", 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // The folder and this thread's connection are reset for each case, so Base opens a new,
        // empty database file.
        fs::remove_all(Home() + "/DB");
        fs::create_directories(Home() + "/DB/SQL");
        CloseThreadDB();
        Base(c.stored);
        for (int n : c.scripts) Script(std::to_string(n) + ".sql", Recording(std::to_string(n), n));
        UpgradeDatabase();
        EXPECT_EQ(RanOrder(), c.order);
        EXPECT_EQ(ReadDatabaseVersion(), c.finalVersion);
    }
}

TEST_F(MigrationTest, OnlyNumberedSqlFilesRunAndEachVersionOnce) {
    Base(0);
    Script("0.sql", Recording("zero", 0));
    Script(".sql", Recording("dot", 0));
    Script("readme.sql", Recording("readme", 0));
    Script("4.txt", Recording("txt", 4));
    // Upper-case .SQL still counts, since this is the script that runs.
    Script("3.SQL", "INSERT INTO Ran(Name) VALUES('3');\n\n\n");  // forgets to set DBVersion
    // Of the two files numbered 3, only 3.SQL runs.
    Script("3a.sql", Recording("3a", 3));                       // same number: not run
    // A directory named like a script is not run.
    fs::create_directories(Home() + "/DB/SQL/5.sql");
    // 1 after one script ran.
    EXPECT_EQ(UpgradeDatabase(), 1);
    EXPECT_EQ(RanOrder(), "3 ");
    // Version 3 although 3.SQL never writes DBVersion, so the upgrade records the script's number
    // itself.
    EXPECT_EQ(ReadDatabaseVersion(), 3u);
    EXPECT_EQ(UpgradeDatabase(), 0);
    EXPECT_EQ(RanOrder(), "3 ");
}

TEST_F(MigrationTest, ALowerScriptNeverRewindsTheVersion) {
    Base(0);
    Script("2.sql", Recording("2", 2));
    Script("7.sql", Recording("7", 1));  // records a lower number than its own
    UpgradeDatabase();
    // Ends at 7 even though 7.sql wrote 1.
    EXPECT_EQ(ReadDatabaseVersion(), 7u);
    EXPECT_EQ(UpgradeDatabase(), 0);
    EXPECT_EQ(RanOrder(), "2 7 ");
}

TEST_F(MigrationTest, ScriptFormatEdges) {
    Exec("CREATE TABLE Ran (Seq INTEGER PRIMARY KEY, Name TEXT)");
    struct Case {
        const char* body;
        const char* ran;
    } cases[] = {
        {"INSERT INTO Ran(Name) VALUES('a');\n\n\nINSERT INTO Ran(Name) VALUES('b');\n\n\n", "a b "},
        {"INSERT INTO Ran(Name) VALUES('a');\r\n\r\n\r\nINSERT INTO Ran(Name) VALUES('b');\r\n\r\n\r\n", "a b "},
        // One empty line only: the first character of the next statement goes with the separator.
        {"INSERT INTO Ran(Name) VALUES('a');\n\nXINSERT INTO Ran(Name) VALUES('b');\n\n\n", "a b "},
        {"INSERT INTO Ran(Name) VALUES('a');\n\nINSERT INTO Ran(Name) VALUES('b');\n\n\n", "a "},
        // The last statement without a separator after it does not run.
        {"INSERT INTO Ran(Name) VALUES('a');\n\n\nINSERT INTO Ran(Name) VALUES('b');\n", "a "},
        // A leading empty line runs nothing.
        {"\n\nINSERT INTO Ran(Name) VALUES('a');\n\n\n", ""},
        // A failing statement is logged and the next one still runs.
        {"INSERT INTO Nowhere VALUES(1);\n\n\nINSERT INTO Ran(Name) VALUES('c');\n\n\n", "c "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Exec("DELETE FROM Ran");
        WriteFile(Home() + "/s.sql", c.body);
        // RunSqlScript returns 0 for a readable, non-empty file, even when one of its statements
        // fails.
        EXPECT_EQ(RunSqlScript(Home() + "/s.sql"), 0);
        EXPECT_EQ(RanOrder(), c.ran);
    }
    WriteFile(Home() + "/empty.sql", "");
    // -1 for an empty file, a missing file and a directory alike.
    EXPECT_EQ(RunSqlScript(Home() + "/empty.sql"), -1);
    EXPECT_EQ(RunSqlScript(Home() + "/missing.sql"), -1);
    EXPECT_EQ(RunSqlScript(Home()), -1);
    // ExecuteSQL returns -1 for empty or failing SQL and 0 on success, not a SQLite code.
    EXPECT_EQ(CSQLiteHelper::ExecuteSQL(""), -1);
    EXPECT_EQ(CSQLiteHelper::ExecuteSQL("INSERT INTO Nowhere VALUES(1)"), -1);
    EXPECT_EQ(CSQLiteHelper::ExecuteSQL("INSERT INTO Ran(Name) VALUES('d')"), 0);
}

TEST_F(MigrationTest, DuplicateDeviceRowsFoldIntoTheNewestAndStayOne) {
    // A store of version 1 holding what two concurrent writers left behind.
    const std::string shipped = SourceDir() + "/resources/DB/SQL/";
    // Only the shipped 1.sql is copied, so the store sits at version 1 while the duplicates are
    // inserted.
    Script("1.sql", ReadFile(shipped + "1.sql"));
    UpgradeDatabase();
    ASSERT_EQ(ReadDatabaseVersion(), 1u);
    // MAC ...01 appears three times, ...02 twice and ...03 once.
    Exec("insert into Devices(MAC, IPAddress) values('025A00000001', '10.0.0.1'), ('025A00000002', '10.0.0.2'),"
         " ('025A00000001', '10.0.0.3'), ('025A00000003', '10.0.0.4'), ('025A00000001', '10.0.0.5'),"
         " ('025A00000002', '10.0.0.6')");
    Script("2.sql", ReadFile(shipped + "2.sql"));
    UpgradeDatabase();
    EXPECT_EQ(ReadDatabaseVersion(), 2u);
    struct Row {
        const char* mac;
        const char* ip;
    } expected[] = {{"025A00000001", "10.0.0.5"}, {"025A00000002", "10.0.0.6"}, {"025A00000003", "10.0.0.4"}};
    EXPECT_EQ(Scalar("select count(*) from Devices"), 3);
    for (const Row& r : expected)
        EXPECT_EQ(ScalarText(std::string("select IPAddress from Devices where MAC='") + r.mac + "'"), r.ip) << r.mac;
    // A duplicate can no longer be stored.
    int rc = 0;
    try {
        rc = GetThreadDB()->Execute("insert into Devices(MAC) values('025A00000003')");
    } catch (const CppSQLite3Exception& e) {
        rc = e.Code();
    }
    EXPECT_NE(rc, 0);
    EXPECT_EQ(Scalar("select count(*) from Devices"), 3);
}

TEST_F(MigrationTest, ANonDatabaseFileFailsToOpen) {
    WriteFile(Db(), std::string(4096, 'x'));
    try {
        GetThreadDB();
        FAIL() << "opened";
    } catch (const CppSQLite3Exception& e) {
        // 26 is SQLite's not-a-database code.
        EXPECT_EQ(e.Code(), 26);
    }
    // The version reads 0 here instead of throwing.
    EXPECT_EQ(ReadDatabaseVersion(), 0u);
}
