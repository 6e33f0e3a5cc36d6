#pragma once
// A fresh program home in a temporary folder with the shipped schema scripts,
// and the calling thread's connection opened on its database file.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "store/Database.h"

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Copies resources/DB/SQL into the home and runs the upgrade.
    void BuildSchema();
    std::string Home() const { return home_->path(); }
    std::string Db() const { return home_->path() + "/DB/Torvane.db"; }
    // Runs one SQL text on the thread's connection; fails the test on an error.
    void Exec(const std::string& sql);
    long long Scalar(const std::string& sql);
    std::string ScalarText(const std::string& sql);
    // Messages that reached the store's error reporter.
    std::vector<std::string> reported_;

private:
    std::unique_ptr<TempDir> home_;
};

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
unsigned FileMode(const std::string& path);
