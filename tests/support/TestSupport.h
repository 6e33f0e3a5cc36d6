#pragma once
// Shared test aids: a private network namespace for the current process and
// temporary folders that remove themselves.
#include <string>

// Moves the calling process (and every child it starts later) into a fresh
// network namespace with only loopback, brought up. Nothing sent from it
// reaches a real network. Returns false (with the reason in *why) when the
// kernel refuses, so a test can fail with a clear message.
bool EnterPrivateNetns(std::string* why = nullptr);

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "torvane-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

// Folder of the built executables (the program home of the build tree).
std::string BinDir();
// Root of the source tree.
std::string SourceDir();
// Runs a command line through /bin/sh (tests only), returns its exit status
// and, when out is given, its standard output.
int RunShell(const std::string& command, std::string* out = nullptr);
