// The SQLite layer: messages, cursors, statements and their failures, on real files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "StoreFixture.h"
#include "store/CppSQLite3.h"
#include "store/StoreInternal.h"

namespace fs = std::filesystem;

namespace {

// Runs f and returns the CppSQLite3Exception it throws. If f returns normally, the test is marked
// failed and a placeholder with code -1 comes back, so callers can still read Code() and
// Message(). Other exception types pass straight through.
CppSQLite3Exception Caught(const std::function<void()>& f) {
    try {
        f();
    } catch (const CppSQLite3Exception& e) {
        return e;
    }
    ADD_FAILURE() << "no exception";
    return CppSQLite3Exception(-1, "none");
}

}  // namespace

// Message() is expected to be the symbolic name, the code in brackets, then the detail. A null
// detail leaves the tail empty, and a code the layer has no name for, such as 26 or -3, is named
// UNKNOWN_ERROR.
TEST(CppSQLite3Exception, FormatsNameCodeAndDetail) {
    struct Case {
        int code;
        const char* detail;
        const char* message;
    } cases[] = {
        {1000, "Database not open", "CPPSQLITE_ERROR[1000]: Database not open"},
        {5, "database is locked", "SQLITE_BUSY[5]: database is locked"},
        {25, "x", "SQLITE_RANGE[25]: x"},
        {101, nullptr, "SQLITE_DONE[101]: "},
        {26, "file is not a database", "UNKNOWN_ERROR[26]: file is not a database"},
        {0, "", "SQLITE_OK[0]: "},
    };
    for (const Case& c : cases) {
        CppSQLite3Exception e(c.code, c.detail);
        EXPECT_EQ(e.Code(), c.code);
        EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_STREQ(CppSQLite3Exception::ErrorCodeName(19), "SQLITE_CONSTRAINT");
    EXPECT_STREQ(CppSQLite3Exception::ErrorCodeName(100), "SQLITE_ROW");
    EXPECT_STREQ(CppSQLite3Exception::ErrorCodeName(-3), "UNKNOWN_ERROR");
}

TEST(CppSQLite3DB, EveryCommandNeedsAnOpenConnection) {
    CppSQLite3DB db;
    // Closing a connection that was never opened must not throw.
    EXPECT_NO_THROW(db.Close());
    for (auto f : std::vector<std::function<void()>>{[&] { db.Execute("select 1"); },
                                                     [&] { db.Query("select 1"); },
                                                     [&] { db.Prepare("select 1"); }}) {
        CppSQLite3Exception e = Caught(f);
        EXPECT_EQ(e.Code(), 1000);
        EXPECT_EQ(e.Message(), "CPPSQLITE_ERROR[1000]: Database not open");
    }
    // A default statement has no prepared handle. Binding fails on that null handle, whereas Run
    // fails on the missing connection instead.
    CppSQLite3Statement none;
    EXPECT_EQ(Caught([&] { none.BindInt(1, 1); }).Message(),
              "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
    EXPECT_EQ(Caught([&] { none.Run(); }).Message(), "CPPSQLITE_ERROR[1000]: Database not open");
}

class LayerTest : public StoreTest {};

TEST_F(LayerTest, OpenCreatesAPrivateFileAndFailsOnAMissingFolder) {
    CppSQLite3DB db;
    db.Open(Home() + "/new.db");
    EXPECT_TRUE(db.IsOpen());
    // A freshly opened connection starts with a 60000 ms busy timeout.
    EXPECT_EQ(db.BusyTimeout(), 60000);
    EXPECT_EQ(FileMode(Home() + "/new.db"), 0600u);
    CppSQLite3DB bad;
    CppSQLite3Exception e = Caught([&] { bad.Open(Home() + "/missing/dir/x.db"); });
    // 14 is SQLite's cannot-open code. A failed Open leaves the object closed rather than half
    // open.
    EXPECT_EQ(e.Code(), 14);
    EXPECT_FALSE(bad.IsOpen());
}

TEST_F(LayerTest, ThreadConnectionUsesWalAndCreatesThePrivateDatabase) {
    auto db = GetThreadDB();
    EXPECT_EQ(db->Path(), Db());
    EXPECT_EQ(ScalarText("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(FileMode(Db()), 0600u);
    Exec("create table t(a)");
    // The -wal file appears only after a write, so a table is created before its mode is checked.
    EXPECT_EQ(FileMode(Db() + "-wal"), 0600u);
    // The same object for the same thread, another one for another thread.
    EXPECT_EQ(GetThreadDB().get(), db.get());
    CppSQLite3DB* other = nullptr;
    // The lambda runs on a new thread, so GetThreadDB hands it a separate connection. Only its
    // address is kept, because that connection belongs to a thread that has already ended.
    std::thread([&] { other = GetThreadDB().get(); }).join();
    EXPECT_NE(other, db.get());
}

TEST_F(LayerTest, ExecuteRunsOnlyTheFirstStatementAndReportsFailures) {
    Exec("create table t(a integer, b text unique)");
    auto db = GetThreadDB();
    // Only the first insert runs, so the count below is 1 and the text after the semicolon is
    // ignored without error.
    EXPECT_EQ(db->Execute("insert into t values(1, 'x'); insert into t values(2, 'y')"), 0);
    EXPECT_EQ(Scalar("select count(*) from t"), 1);
    // A constraint failure is a non-zero result, not a silent success.
    EXPECT_EQ(db->Execute("insert into t values(3, 'x')"), 19);
    // An unknown table throws, unlike the constraint failure above, which comes back as a return
    // code.
    CppSQLite3Exception e = Caught([&] { db->Execute("insert into nowhere values(1)"); });
    EXPECT_EQ(e.Code(), 1);
    EXPECT_EQ(e.Message(), "SQLITE_ERROR[1]: no such table: nowhere");
    EXPECT_EQ(Caught([&] { db->Query("selec 1"); }).Code(), 1);
    // Still 1, because neither failed insert added a row.
    EXPECT_EQ(db->LastInsertId(), 1);
}

TEST_F(LayerTest, CursorsReadRowsNullsAndRefuseBadIndexes) {
    Exec("create table t(a integer, b text)");
    Exec("insert into t values(7, 'seven')");
    Exec("insert into t values(NULL, NULL)");
    auto db = GetThreadDB();
    CppSQLite3Query q = db->Query("select a, b from t order by rowid");
    ASSERT_FALSE(q.AtEnd());
    EXPECT_EQ(q.NumFields(), 2);
    EXPECT_EQ(q.FieldInt(0), 7);
    EXPECT_EQ(q.Field(1), "seven");
    // Index 2, one past the last of two columns, and a negative index are both refused with the
    // layer's own code 1000.
    for (int bad : {2, -1}) {
        CppSQLite3Exception e = Caught([&] { q.Field(bad); });
        EXPECT_EQ(e.Code(), 1000);
        EXPECT_EQ(e.Message(), "CPPSQLITE_ERROR[1000]: Invalid field index requested");
    }
    q.Next();
    EXPECT_TRUE(q.FieldIsNull(0));
    // A NULL reads as an empty string and as 0, so FieldIsNull is the only way to tell it from ''
    // or 0.
    EXPECT_EQ(q.Field(1), "");
    EXPECT_EQ(q.FieldInt(0), 0);
    q.Next();
    EXPECT_TRUE(q.AtEnd());
    q.Finalize();
    // After Finalize the cursor holds no statement, so even AtEnd throws.
    EXPECT_EQ(Caught([&] { q.AtEnd(); }).Message(), "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
    EXPECT_TRUE(db->Query("select * from t where 0").AtEnd());
}

TEST_F(LayerTest, StatementsBindRunSelectAndRunAgain) {
    Exec("create table t(a integer, b text)");
    auto db = GetThreadDB();
    CppSQLite3Statement ins = db->Prepare("insert into t values(?, ?)");
    for (int i = 0; i < 3; ++i) {
        ins.BindInt(1, i);
        // Quotes and non-ASCII bytes are bound as they are; the select below reads them back
        // unchanged.
        ins.BindText(2, "it's \"" + std::to_string(i) + "\" ü");
        // Run returns the number of rows changed. The same prepared statement is rebound and run
        // three times.
        EXPECT_EQ(ins.Run(), 1);
    }
    CppSQLite3Statement upd = db->Prepare("update t set b = b || '!' where a >= ?");
    upd.BindInt(1, 1);
    // Rows with a = 1 and a = 2 match, so 2 rows change.
    EXPECT_EQ(upd.Run(), 2);
    CppSQLite3Statement sel = db->Prepare("select b from t where a = ?");
    sel.BindInt(1, 2);
    {
        CppSQLite3StatementQuery q = sel.Select();
        ASSERT_FALSE(q.AtEnd());
        EXPECT_EQ(q.Field(0), "it's \"2\" ü!");
    }
    // The statement has two placeholders, so both parameter 9 and parameter 0 are out of range and
    // give SQLITE_RANGE (25).
    EXPECT_EQ(Caught([&] { ins.BindInt(9, 1); }).Code(), 25);
    EXPECT_EQ(Caught([&] { ins.BindText(0, "x"); }).Message(), "SQLITE_RANGE[25]: Error binding string param");
    // Prepare compiles at once, so an unknown table fails here rather than at Run.
    EXPECT_EQ(Caught([&] { db->Prepare("insert into nowhere2 values(1)"); }).Code(), 1);
}

TEST_F(LayerTest, ALockHeldPastTheBusyTimeoutIsAFailure) {
    Exec("create table t(a)");
    CppSQLite3DB other;
    other.Open(Db());
    // A short 100 ms timeout keeps the expected busy failure quick.
    other.SetBusyTimeout(100);
    // BEGIN IMMEDIATE takes the write lock on this thread's connection and keeps it until COMMIT.
    ASSERT_EQ(GetThreadDB()->Execute("BEGIN IMMEDIATE"), 0);
    Exec("insert into t values(1)");
    // Execute reports busy as a return value of 5, while Run on a prepared statement throws with
    // code 5.
    EXPECT_EQ(other.Execute("insert into t values(2)"), 5);
    CppSQLite3Statement st = other.Prepare("insert into t values(3)");
    EXPECT_EQ(Caught([&] { st.Run(); }).Code(), 5);
    Exec("COMMIT");
    EXPECT_EQ(st.Run(), 1);  // reset after the failure, so it runs again
    // Two rows: the one inserted under the lock and the rerun statement's 3. The busy insert of 2
    // left nothing behind.
    EXPECT_EQ(Scalar("select count(*) from t"), 2);
}

TEST(StoredText, EscapingRoundTripsExactly) {
    const char* texts[] = {"plain", "O'Brien", "<a href=\"x\">&amp;</a>", "&#039;", "&lt;&gt;&quot;",
                           "", "ü & 日本 ' \"", "&&&;;"};
    for (const char* t : texts) {
        std::string e = EscapeStoredText(t);
        // The escaped form holds none of ' < > ". & stays but becomes &amp;, which is why "&#039;"
        // and "&lt;&gt;&quot;" come back literally rather than being decoded.
        EXPECT_EQ(e.find_first_of("'<>\""), std::string::npos) << t;
        EXPECT_EQ(UnescapeStoredText(e), t);
    }
    // Example: ' becomes &#039; and & becomes &amp;, giving "a&#039;b&amp;c".
    EXPECT_EQ(EscapeStoredText("a'b&c"), "a&#039;b&amp;c");
    EXPECT_EQ(EscapeStoredText("<\">"), "&lt;&quot;&gt;");
}

TEST(StoredText, ExecuteSqlLogsAtMostThreeHundredCharactersAndMasksSecrets) {
    std::string s300(300, 'x'), s299(299, 'y');
    EXPECT_EQ(SqlLogText(s299), s299);
    EXPECT_EQ(SqlLogText(s300), s300);
    // Text longer than 300 characters is cut to its first 300, so the two trailing z's are
    // dropped.
    EXPECT_EQ(SqlLogText(s300 + "zz"), s300);
    // The Password value of an update must not appear in the logged text.
    std::string masked = SqlLogText("update PoolList set Password='hunter2' where ID=1");
    EXPECT_EQ(masked.find("hunter2"), std::string::npos) << masked;
}

TEST_F(LayerTest, AThreadsConnectionClosesWhenTheThreadEnds) {
    Exec("create table t(a)");
    // A thread that ends inside a write transaction: its connection closes, so
    // the lock goes with it and the transaction is undone.
    std::thread([] {
        auto db = GetThreadDB();
        db->Execute("BEGIN IMMEDIATE");
        db->Execute("insert into t values(1)");
    }).join();
    CppSQLite3DB other;
    other.Open(Db());
    other.SetBusyTimeout(200);
    // Succeeds within 200 ms, because the ended thread's connection, and with it the write lock,
    // is gone.
    EXPECT_EQ(other.Execute("insert into t values(2)"), 0);
    // Only this insert is counted; the ended thread's uncommitted row was rolled back.
    EXPECT_EQ(Scalar("select count(*) from t"), 1);
}

TEST_F(LayerTest, StartUpEndsTheProcessWhenTheFileCannotBeOpened) {
    WriteFile(Db(), std::string(4096, 'x'));
    // A 4096-byte file of non-SQL bytes makes OpenStore end the process. EXPECT_EXIT runs it in a
    // child and expects exit status 0 with any output.
    EXPECT_EXIT(OpenStore(), ::testing::ExitedWithCode(0), "");
}

TEST_F(LayerTest, AFileThatCannotBeOpenedIsNamedWithTheReason) {
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string reason;
    };
    const std::string home = Home();
    std::vector<Case> cases = {
        {"a folder", [&] { fs::create_directories(Db()); }, "(not a file: a folder)"},
        {"no folder",
         [&] {
             fs::remove_all(home + "/DB");
             WriteFile(home + "/DB", "a file where the folder belongs");
         },
         "(missing, and so is its folder " + home + "/DB/)"},
    };
    if (::geteuid() != 0)  // root writes whatever the mode says
        cases.push_back({"read-only", [&] {
                             fs::create_directories(home + "/DB");
                             WriteFile(Db(), "");
                             fs::permissions(Db(), fs::perms::owner_read);
                             fs::permissions(home + "/DB", fs::perms::owner_read | fs::perms::owner_exec);
                         },
                         "(read-only: "});
    // Each case starts clean. It closes this thread's connection, gives the owner full rights on
    // home and DB again so remove_all can work, then recreates an empty DB folder before the
    // case's own setup.
    for (const Case& c : cases) {
        CloseThreadDB();
        fs::permissions(home, fs::perms::owner_all);
        if (fs::exists(home + "/DB")) fs::permissions(home + "/DB", fs::perms::owner_all);
        fs::remove_all(home + "/DB");
        fs::create_directories(home + "/DB");
        c.make();
        // Without this, GetThreadDB could hand back a connection opened before the case changed
        // the files.
        InvalidateThreadDBs();
        CppSQLite3Exception e = Caught([] { GetThreadDB(); });
        // The message names the database path and, further on, a case-specific reason fragment.
        EXPECT_NE(e.Message().find("unable to open database file " + Db()), std::string::npos) << c.what << ": " << e.Message();
        EXPECT_NE(e.Message().find(c.reason), std::string::npos) << c.what << ": " << e.Message();
        // The read-only case leaves DB without write rights, which would block the next reset and
        // TearDown.
        if (fs::exists(home + "/DB") && fs::is_directory(home + "/DB"))
            fs::permissions(home + "/DB", fs::perms::owner_all);
    }
}
