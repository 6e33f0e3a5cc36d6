/*
 * Each store test gets a private program home in a temporary folder with an empty DB/SQL
 * directory. SetUp points the store at it, drops cached per-thread connections and collects
 * reported store errors. TearDown closes this thread's connection before deleting the folder.
 * BuildSchema copies the shipped scripts in and runs the upgrade. The SQL helpers use the calling
 * thread's connection, and the file helpers read and write whole files as bytes.
 */
#include "StoreFixture.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/Utilities.h"

namespace fs = std::filesystem;

void StoreTest::SetUp() {
    home_ = std::make_unique<TempDir>("torvane-store");
    fs::create_directories(home_->path() + "/DB/SQL");
    SetProgramHome(home_->path());
    InvalidateThreadDBs();
    SetStoreErrorReporter([this](const std::string& m) { reported_.push_back(m); });
}

void StoreTest::TearDown() {
    CloseThreadDB();
    SetStoreErrorReporter(nullptr);
    home_.reset();
}

void StoreTest::BuildSchema() {
    // The build lays the shipped scripts out in the program home beside the tests.
    std::string scripts = BinDir() + "/DB/SQL";
    if (!fs::exists(scripts)) scripts = SourceDir() + "/resources/DB/SQL";
    for (const auto& e : fs::directory_iterator(scripts))
        fs::copy_file(e.path(), home_->path() + "/DB/SQL/" + e.path().filename().string(),
                      fs::copy_options::overwrite_existing);
    UpgradeDatabase();
}

void StoreTest::Exec(const std::string& sql) {
    int rc = GetThreadDB()->Execute(sql);
    ASSERT_EQ(rc, 0) << sql;
}

long long StoreTest::Scalar(const std::string& sql) {
    CppSQLite3Query q = GetThreadDB()->Query(sql);
    // -1 stands for no rows; callers compare it with counts that cannot be negative.
    return q.AtEnd() ? -1 : q.FieldInt64(0);
}

std::string StoreTest::ScalarText(const std::string& sql) {
    CppSQLite3Query q = GetThreadDB()->Query(sql);
    return q.AtEnd() ? "<none>" : q.Field(0);
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

unsigned FileMode(const std::string& path) {
    struct stat st {};
    // A file that cannot be stat'ed reads as mode 0.
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}
