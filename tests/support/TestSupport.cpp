/*
 * Test helpers that move the process into a private network namespace, make temporary folders that
 * are removed with their owner, find the build and source trees (environment first, compiled-in
 * default otherwise) and run shell commands.
 */
#include "TestSupport.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

bool EnterPrivateNetns(std::string* why) {
    // Creating a network namespace needs privilege; on refusal the errno text goes into *why.
    if (unshare(CLONE_NEWNET) != 0) {
        if (why) *why = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
        return false;
    }
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        if (why) *why = "socket failed";
        return false;
    }
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    // A new namespace starts with lo down; its flags are read first so that setting UP and RUNNING
    // keeps the rest.
    bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    close(fd);
    if (!ok && why) *why = "could not bring lo up";
    return ok;
}

TempDir::TempDir(const std::string& prefix) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    char* p = mkdtemp(tmpl.data());
    path_ = p ? std::string(p) : std::string();
}

TempDir::~TempDir() {
    if (!path_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
}

std::string BinDir() {
    const char* d = std::getenv("TORVANE_BIN_DIR");
    return d ? d : TORVANE_BIN_ROOT;
}

std::string SourceDir() {
    const char* d = std::getenv("TORVANE_SOURCE_DIR");
    return d ? d : TORVANE_SOURCE_ROOT;
}

int RunShell(const std::string& command, std::string* out) {
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        if (out) out->append(buf, n);
    int st = pclose(p);
    // Output is read to the end before pclose; a failed launch and a command killed by a signal
    // both give -1.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}
