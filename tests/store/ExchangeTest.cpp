// Importing and exporting the whole database file, also while others write.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "StoreFixture.h"
#include "store/Accounts.h"
#include "store/DeviceTable.h"

namespace fs = std::filesystem;

namespace {

// Opens a file with the bare C API, as another tool would.
long long CountIn(const std::string& path, const std::string& sql) {
    // Opens read-only, so a missing file is never created. Any failure to open, prepare or step
    // returns -1; otherwise it returns the first column of the first row.
    sqlite3* db = nullptr;
    long long n = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close_v2(db);
    return n;
}

std::string IntegrityOf(const std::string& path) {
    sqlite3* db = nullptr;
    std::string out = "unopened";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
    }
    sqlite3_close_v2(db);
    return out;
}

// Writes through a separate plain connection, creating the file if needed. The ASSERTs leave only
// this helper.
void Sql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

DeviceRecord Dev(int i) {
    DeviceRecord r;
    // For i=5 this gives "0C1105010005". Distinct i give distinct MACs.
    r.MAC = "0C11050" + std::to_string(10000 + i);
    r.Type = 2;
    r.IPAddress = "10.0.0.1";
    return r;
}

}  // namespace

class ExchangeTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        BuildSchema();
        // Five seeded devices; the counts of 5 below refer to them.
        for (int i = 0; i < 5; ++i) DeviceTable::Instance().UpsertDevice(Dev(i));
    }
};

TEST_F(ExchangeTest, ExportWritesAPrivateStandaloneCopyAndReplacesOnlyWhenDone) {
    // The space and quote in the name check that export handles such paths.
    std::string out = Home() + "/out/Torvane copy's.db";
    fs::create_directories(Home() + "/out");
    // An empty path is answered with NoFile before anything is written.
    EXPECT_EQ(ExportDatabase(""), DbExchangeResult::NoFile);
    ASSERT_EQ(ExportDatabase(out), DbExchangeResult::Ok);
    // The copy is readable on its own with no -wal file beside it, and only its owner can read or
    // write it.
    EXPECT_EQ(FileMode(out), 0600u);
    EXPECT_FALSE(fs::exists(out + "-wal"));
    EXPECT_EQ(CountIn(out, "select count(*) from Devices"), 5);
    // Over an existing file (even one that is not a database).
    WriteFile(out, "not a database");
    ASSERT_EQ(ExportDatabase(out), DbExchangeResult::Ok);
    EXPECT_EQ(IntegrityOf(out), "ok");
    // A missing target folder gives CopyFailed, and the store still works afterwards.
    EXPECT_EQ(ExportDatabase(Home() + "/no/such/folder/x.db"), DbExchangeResult::CopyFailed);
    // The store keeps working afterwards.
    EXPECT_EQ(DeviceTable::Instance().UpsertDevice(Dev(9)), 0);
}

TEST_F(ExchangeTest, ImportRefusesAnythingThatIsNotADatabase) {
    std::string text = Home() + "/notes.db";
    WriteFile(text, "SQLite format 3? no, just some text\n" + std::string(2000, 'x'));
    struct Case {
        std::string path;
        DbExchangeResult expected;
    } cases[] = {
        {"", DbExchangeResult::NoFile},
        {text, DbExchangeResult::IncorrectDatabase},
        {Home() + "/missing.db", DbExchangeResult::IncorrectDatabase},
        {Home(), DbExchangeResult::IncorrectDatabase},
    };
    // A missing file, a folder and plain text are all refused with IncorrectDatabase.
    for (const Case& c : cases) EXPECT_EQ(ImportDatabase(c.path), c.expected) << c.path;
    EXPECT_FALSE(fs::exists(Home() + "/missing.db"));  // checking never creates it
    // Refused imports leave the current contents and no leftover temporary file.
    EXPECT_EQ(Scalar("select count(*) from Devices"), 5);
    EXPECT_FALSE(fs::exists(Home() + "/Temporary.db"));
    // A corrupted database (valid header, damaged pages) is refused as well.
    std::string broken = Home() + "/broken.db";
    ASSERT_EQ(ExportDatabase(broken), DbExchangeResult::Ok);
    std::string bytes = ReadFile(broken);
    // The file must be larger than 8192 bytes so that the overwritten range lies inside it.
    ASSERT_GT(bytes.size(), 8192u);
    // Bytes 4196–8191 are overwritten while the first 4196, header included, stay intact.
    for (size_t i = 4096 + 100; i < 8192; ++i) bytes[i] = static_cast<char>(0xA5);
    WriteFile(broken, bytes);
    EXPECT_EQ(ImportDatabase(broken), DbExchangeResult::IncorrectDatabase);
    EXPECT_EQ(Scalar("select count(*) from Devices"), 5);
}

TEST_F(ExchangeTest, ImportReplacesTheContentsForEveryConnection) {
    // A database made elsewhere, in rollback mode, with a name holding a quote.
    std::string source = Home() + "/it's new.db";
    // The source uses the default rollback journal, an 8192-byte page size and one device row.
    Sql(source,
        "PRAGMA page_size=8192; CREATE TABLE SystemSetting (Key TEXT, Value TEXT);"
        "INSERT INTO SystemSetting VALUES('Language','Français');"
        "CREATE TABLE Devices (ID INTEGER PRIMARY KEY, Type, IPAddress, SubnetMask, Gateway, DNS1, DNS2,"
        " DisplayName, MAC, Firmware, R1, R2, R3, Status, DescInfo);"
        "INSERT INTO Devices(Type, MAC) VALUES(2, 'AAAAAAAAAAAA');");
    // Another thread's connection, open before the import.
    std::atomic<int> phase{0};
    long long seenAfter = -1;
    // The first count opens this thread's connection before the import. The phase handshake then
    // makes the second count run on that same connection after it.
    std::thread other([&] {
        DeviceTable::Instance().CountDevices({2}, "", "", 4);
        phase = 1;
        while (phase != 2) std::this_thread::yield();
        seenAfter = DeviceTable::Instance().CountDevices({2}, "", "", 4);
        CloseThreadDB();
    });
    while (phase != 1) std::this_thread::yield();
    ASSERT_EQ(ImportDatabase(source), DbExchangeResult::Ok);
    phase = 2;
    other.join();
    // The count of 1 shows that the earlier-opened connection sees the imported rows.
    EXPECT_EQ(seenAfter, 1);
    EXPECT_EQ(Scalar("select count(*) from Devices"), 1);
    // The imported database is switched to WAL, gets owner-only permissions and leaves no
    // temporary file.
    EXPECT_EQ(ScalarText("PRAGMA journal_mode"), "wal");
    EXPECT_FALSE(fs::exists(Home() + "/Temporary.db"));
    EXPECT_EQ(FileMode(Db()), 0600u);
    EXPECT_EQ(IntegrityOf(Db()), "ok");
    EXPECT_EQ(IntegrityOf(source), "ok");  // the chosen file is left as it was
}

TEST_F(ExchangeTest, ExportAndImportWhileAnotherThreadWrites) {
    std::atomic<bool> stop{false};
    std::atomic<int> written{0}, failed{0};
    std::thread writer([&] {
        for (int i = 100; !stop && i < 100000; ++i) {
            // Upserts continue through the export and the import; any non-zero result counts as a
            // failure.
            if (DeviceTable::Instance().UpsertDevice(Dev(i)) == 0)
                ++written;
            else
                ++failed;
        }
        CloseThreadDB();
    });
    while (written < 50) std::this_thread::yield();
    std::string copy = Home() + "/snapshot.db";
    ASSERT_EQ(ExportDatabase(copy), DbExchangeResult::Ok);
    EXPECT_EQ(IntegrityOf(copy), "ok");
    long long inCopy = CountIn(copy, "select count(*) from Devices");
    // The 5 seeded rows plus at least 50 written ones give the floor of 55.
    EXPECT_GE(inCopy, 55);
    ASSERT_EQ(ImportDatabase(copy), DbExchangeResult::Ok);
    int before = written;
    while (written < before + 50) std::this_thread::yield();
    stop = true;
    writer.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(IntegrityOf(Db()), "ok");
    // Every row is either from the imported snapshot or written after it.
    EXPECT_GE(Scalar("select count(*) from Devices"), inCopy);
    // Equal counts show that no MAC became two rows across the import.
    EXPECT_EQ(Scalar("select count(*) from Devices"), Scalar("select count(distinct MAC) from Devices"));
}
