// Store benchmarks on a real database file, each beside the same SQL run
// through the bare SQLite C API in the same run:
//  - the discovery write path: per answer, count the rows of the MAC, then
//    insert or update (10,000 answers on 1,000 MACs), in WAL and in the
//    default rollback journal;
//  - a filtered, sorted device page over 10,000 rows.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/Utilities.h"
#include "store/Database.h"
#include "store/DeviceTable.h"

namespace fs = std::filesystem;

namespace {

// 10,000 answers cycle over 1,000 MACs, so each MAC answers ten times: an empty table gets 1,000
// inserts and then 9,000 updates per pass.
constexpr int kAnswers = 10000;
constexpr int kMacs = 1000;
constexpr int kPageRows = 10000;

// The three statements the bare path runs per answer. They mirror the store's count, then insert
// or update, so both sides do the same SQL.
const char* kCount = "select count(*) from Devices where MAC=?";
const char* kInsert =
    "insert into Devices(Type, IPAddress, DisplayName, MAC, Firmware, DescInfo) values(?, ?, ?, ?, ?, ?)";
// The update leaves DescInfo untouched and resets Status to 0.
const char* kUpdate = "update Devices set Type=?, IPAddress=?, DisplayName=?, Firmware=?, Status=0 where MAC=?";

std::vector<DeviceRecord> MakeAnswers() {
    std::vector<DeviceRecord> out;
    out.reserve(kAnswers);
    const int types[] = {2, 0, 3, 50};
    for (int i = 0; i < kAnswers; ++i) {
        int m = i % kMacs;
        DeviceRecord r;
        char mac[16];
        std::snprintf(mac, sizeof mac, "0C11%08X", m);
        r.MAC = mac;
        r.Type = types[m % 4];
        r.IPAddress = "10." + std::to_string(m / 250) + "." + std::to_string(m % 250) + "." + std::to_string(i % 200 + 1);
        r.DisplayName = "Model-" + std::to_string(m % 12);
        r.Firmware = "2.1." + std::to_string(i / kMacs);
        r.DescInfo = "bench";
        out.push_back(std::move(r));
    }
    return out;
}

const std::vector<DeviceRecord>& Answers() {
    // Built once per process and shared by every benchmark, so generating the records is never
    // timed.
    static const std::vector<DeviceRecord> answers = MakeAnswers();
    return answers;
}

// One program home per process, with the shipped schema.
const std::string& Home() {
    // Creates a unique directory and points the program home at it. It then rebuilds the schema
    // from the SQL scripts beside the running executable, found through /proc/self/exe. The
    // directory is removed at exit.
    static const std::string home = [] {
        char tmpl[] = "/var/tmp/torvane-bench-XXXXXX";
        std::string dir = mkdtemp(tmpl);
        fs::create_directories(dir + "/DB");
        std::string exeDir = fs::read_symlink("/proc/self/exe").parent_path().string();
        SetProgramHome(dir);
        InvalidateThreadDBs();
        UpgradeDatabase(exeDir + "/DB/SQL/");
        std::atexit([] { fs::remove_all(Home()); });
        return dir;
    }();
    return home;
}

void SetJournal(CppSQLite3DB& db, bool wal) {
    CppSQLite3Query q = db.Query(wal ? "PRAGMA journal_mode=WAL;" : "PRAGMA journal_mode=DELETE;");
    q.Finalize();
    db.Execute(wal ? "PRAGMA synchronous=NORMAL;" : "PRAGMA synchronous=FULL;");
}

// ---- Bare C API ----

struct Bare {
    sqlite3* db = nullptr;
    explicit Bare(bool wal) {
        // A second, separate connection to the same database file the store uses. The 60 s busy
        // timeout makes it wait rather than fail while the store's connection holds a lock.
        sqlite3_open_v2(DatabasePath().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        sqlite3_busy_timeout(db, 60000);
        sqlite3_exec(db, wal ? "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                             : "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;",
                     nullptr, nullptr, nullptr);
    }
    ~Bare() { sqlite3_close_v2(db); }
};

void BindText(sqlite3_stmt* st, int i, const std::string& s) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes at bind time, so the string need not outlive
    // the statement.
    sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// Prepares and finalizes every statement on each call, with no statement reuse. If the count step
// returns no row, n becomes -1 and the record is inserted.
void BareUpsert(sqlite3* db, const DeviceRecord& r) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, kCount, -1, &st, nullptr);
    BindText(st, 1, r.MAC);
    int n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
    sqlite3_finalize(st);
    if (n < 1) {
        sqlite3_prepare_v2(db, kInsert, -1, &st, nullptr);
        sqlite3_bind_int(st, 1, r.Type);
        BindText(st, 2, r.IPAddress);
        BindText(st, 3, r.DisplayName);
        BindText(st, 4, r.MAC);
        BindText(st, 5, r.Firmware);
        BindText(st, 6, r.DescInfo);
    } else {
        sqlite3_prepare_v2(db, kUpdate, -1, &st, nullptr);
        sqlite3_bind_int(st, 1, r.Type);
        BindText(st, 2, r.IPAddress);
        BindText(st, 3, r.DisplayName);
        BindText(st, 4, r.Firmware);
        BindText(st, 5, r.MAC);
    }
    // Any failed write stops the process, so a failing path cannot show up as a fast one.
    if (sqlite3_step(st) != SQLITE_DONE) std::abort();
    sqlite3_finalize(st);
}

void ClearDevices() {
    GetThreadDB()->Execute("delete from Devices");
}

// ---- Write path ----

void StoreWritePath(benchmark::State& state, bool wal) {
    // Calling Home() first sets up the database before the journal mode is applied to the thread's
    // connection.
    Home();
    SetJournal(*GetThreadDB(), wal);
    DeviceTable& table = DeviceTable::Instance();
    for (auto _ : state) {
        // Clearing is untimed, so each iteration measures 10,000 answers starting on an empty
        // table.
        state.PauseTiming();
        ClearDevices();
        state.ResumeTiming();
        for (const DeviceRecord& r : Answers()) {
            // What the control core does for each discover answer.
            if (table.CountDevicesByMac(&r) < 1)
                table.AddDevice(&r);
            else
                table.UpdateDevice(&r);
        }
    }
    // Items are answers, so the reported rate is answers per second.
    state.SetItemsProcessed(state.iterations() * kAnswers);
}

void StoreUpsert(benchmark::State& state) {
    Home();
    SetJournal(*GetThreadDB(), true);
    DeviceTable& table = DeviceTable::Instance();
    for (auto _ : state) {
        state.PauseTiming();
        ClearDevices();
        state.ResumeTiming();
        for (const DeviceRecord& r : Answers()) table.UpsertDevice(r);
    }
    state.SetItemsProcessed(state.iterations() * kAnswers);
}

void BareWritePath(benchmark::State& state, bool wal) {
    Home();
    SetJournal(*GetThreadDB(), wal);
    // The bare connection is opened after SetJournal and sets the same journal and synchronous
    // mode itself.
    Bare bare(wal);
    for (auto _ : state) {
        state.PauseTiming();
        ClearDevices();
        state.ResumeTiming();
        for (const DeviceRecord& r : Answers()) BareUpsert(bare.db, r);
    }
    state.SetItemsProcessed(state.iterations() * kAnswers);
}

void BM_WritePath_Store_WAL(benchmark::State& s) { StoreWritePath(s, true); }
void BM_WritePath_Bare_WAL(benchmark::State& s) { BareWritePath(s, true); }
void BM_WritePath_Store_Rollback(benchmark::State& s) { StoreWritePath(s, false); }
void BM_WritePath_Bare_Rollback(benchmark::State& s) { BareWritePath(s, false); }
void BM_WritePath_StoreUpsertTxn_WAL(benchmark::State& s) { StoreUpsert(s); }

// ---- Device page ----

void FillPageRows() {
    static bool filled = false;
    if (filled) return;
    Home();
    SetJournal(*GetThreadDB(), true);
    ClearDevices();
    GetThreadDB()->Execute("BEGIN");
    const int types[] = {2, 0, 3, 50};
    for (int i = 0; i < kPageRows; ++i) {
        DeviceRecord r;
        char mac[16];
        std::snprintf(mac, sizeof mac, "0C11%08X", i);
        r.MAC = mac;
        r.Type = types[i % 4];
        r.IPAddress = "10." + std::to_string(i % 3) + "." + std::to_string(i / 250 % 250) + "." + std::to_string(i % 250);
        r.DisplayName = "Model-" + std::to_string(i % 12);
        r.Firmware = "2.1." + std::to_string(i % 7);
        r.DescInfo = "bench";
        DeviceTable::Instance().AddDevice(&r);
    }
    GetThreadDB()->Execute("COMMIT");
    filled = true;
}

// Types 2, 0 and 3; search "10.1."; any status; sorted by IP address; rows 101-120.
const std::vector<int> kTypes = {2, 0, 3};
const char* kSearch = "10.1.";
// Offset 100 and limit 20 give rows 101 to 120 of the filtered, sorted result.
constexpr unsigned kOffset = 100, kLimit = 20;

void BM_Page_Store(benchmark::State& state) {
    FillPageRows();
    size_t rows = 0;
    for (auto _ : state) {
        auto page = DeviceTable::Instance().ListDevicesPage(kTypes, kOffset, kLimit, "", kSearch, 100, "IPAddress", true);
        rows = page.size();
        benchmark::DoNotOptimize(page);
    }
    // Anything other than 20 rows means the page was partial, and the result is reported as an
    // error.
    if (rows != kLimit) state.SkipWithError("page not full");
}

void BM_Page_Bare(benchmark::State& state) {
    FillPageRows();
    Bare bare(true);
    // LIMIT 100,20 skips 100 rows and takes 20, matching kOffset and kLimit. The statement is
    // prepared anew in every iteration.
    const std::string sql =
        "select *from Devices where ( Type=2 OR Type=0 OR Type=3 ) AND (IPAddress like ? OR MAC like ? OR "
        "DisplayName like ?) ORDER BY Status desc, IPAddress LIMIT 100,20";
    // The pattern becomes "%10.1.%", matching the text anywhere in the IP, MAC or display name.
    const std::string pattern = std::string("%") + kSearch + "%";
    size_t rows = 0;
    for (auto _ : state) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(bare.db, sql.c_str(), -1, &st, nullptr);
        for (int i = 1; i <= 3; ++i) BindText(st, i, pattern);
        std::vector<std::vector<std::string>> page;
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::string> row;
            int n = sqlite3_column_count(st);
            for (int c = 0; c < n; ++c) {
                const unsigned char* t = sqlite3_column_text(st, c);
                // Every column is read as text, and NULL becomes an empty string, so each row is
                // fully copied, as a page listing would do.
                row.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
            }
            page.push_back(std::move(row));
        }
        sqlite3_finalize(st);
        rows = page.size();
        benchmark::DoNotOptimize(page);
    }
    if (rows != kLimit) state.SkipWithError("page not full");
}

}  // namespace

// The WAL runs take five iterations each; the rollback runs take one.
BENCHMARK(BM_WritePath_Bare_WAL)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WritePath_Store_WAL)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WritePath_StoreUpsertTxn_WAL)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WritePath_Bare_Rollback)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WritePath_Store_Rollback)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Page_Bare)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Page_Store)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
