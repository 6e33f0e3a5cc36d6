#pragma once
// Network-namespace harness for tests that put frames on a wire.
//
// NetnsPair creates a "pc" and a "lab" namespace joined by a veth pair, in
// different subnets (pc 192.168.77.1/24, lab 10.5.5.1/24, each with an
// on-link route to the other's subnet so devices can fetch files from the PC;
// device frames never need it), and removes both
// (with every process still inside) when it is destroyed, when the process
// exits, and on SIGINT/SIGTERM/SIGHUP. Names carry the pid (tvn<pid>x<n>-pc),
// the same scheme as tests/netns/netns.sh, and leftovers of dead owners are
// swept when a new pair is made.
//
// NetnsTest is the gtest fixture: SetUp makes the pair (and fails the test
// with the reason when it cannot), TearDown removes it.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

// A program started inside a namespace. Its standard output and error go to
// files; destroying the object kills it if it still runs.
class NsProcess {
public:
    NsProcess(pid_t pid, std::string outPath, std::string errPath);
    ~NsProcess();
    NsProcess(const NsProcess&) = delete;
    NsProcess& operator=(const NsProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool Running();
    // Waits up to timeoutMs; returns the exit status, or -1 when still running
    // (it is then left running), or 128+signal when it was killed.
    int Wait(int timeoutMs);
    // SIGTERM, then SIGKILL after graceMs; returns the exit status.
    int Stop(int graceMs = 1000);
    std::string Stdout() const;
    std::string Stderr() const;
    const std::string& StdoutPath() const { return out_; }

private:
    pid_t pid_;
    int status_ = -1;
    bool reaped_ = false;
    std::string out_, err_;
};

class NetnsPair {
public:
    NetnsPair();
    ~NetnsPair();
    NetnsPair(const NetnsPair&) = delete;
    NetnsPair& operator=(const NetnsPair&) = delete;

    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }

    std::string prefix;  // tvn<pid>x<n>
    std::string pcNs, labNs;
    std::string pcIf, labIf;
    std::string pcIp = "192.168.77.1", labIp = "10.5.5.1";
    std::string pcMac, labMac;  // "aa:bb:cc:dd:ee:ff"

    // Moves the calling thread into the pc namespace. Threads it starts later
    // are born there too (the whole test process should do this from its main
    // thread before starting the core). LeavePc goes back.
    bool EnterPc();
    void LeavePc();

    // Starts argv inside a namespace; output goes to files in a private folder.
    // maxSeconds > 0 bounds the run with timeout(1).
    std::unique_ptr<NsProcess> Start(const std::string& ns, const std::vector<std::string>& argv,
                                     int maxSeconds = 60);
    // Runs argv inside a namespace to the end (bounded by maxSeconds) and
    // returns its exit status; standard output into *out when given.
    int Run(const std::string& ns, const std::vector<std::string>& argv, std::string* out = nullptr,
            int maxSeconds = 30, std::string* err = nullptr);

    // Folder for this pair's files (removed with the pair).
    const std::string& dir() const { return dir_; }

private:
    bool ok_ = false;
    std::string why_;
    std::string dir_;
    int savedNs_ = -1;
    int counter_ = 0;
    std::vector<pid_t> children_;
};

// tshark capturing on iface inside ns, the frames that pass the capture
// filter written to path; returned once it captures (null when it does not
// start). StopCapture() has the file complete.
std::unique_ptr<NsProcess> StartCapture(NetnsPair& net, const std::string& ns, const std::string& iface,
                                        const std::string& filter, const std::string& path, int maxSeconds = 120);
// Ends the capture once frames still on their way have had a second to land.
void StopCapture(NsProcess& capture);
// How many frames a capture file holds (-1 when it cannot be read).
int CountCapturedFrames(const std::string& path);

// Runs a program (no shell) to the end outside any namespace of ours;
// returns the exit status; output collected when out/err are given.
int RunProgram(const std::vector<std::string>& argv, std::string* out = nullptr, std::string* err = nullptr);

// The source tree and the folder of the built programs: the environment
// (TORVANE_SOURCE_DIR, TORVANE_BIN_DIR) when set, else the build's own paths.
std::string TreeDir();
std::string ProgramsDir();

// Running a program as an ordinary user, as members of the group torvane do:
// a copy of torvane-netd given its capabilities (setcap) in a folder of its
// own, and the argv prefix that runs a program as uid/gid 65534 with no
// capability and TORVANE_NETD naming that copy. Root only; ok() false with
// why() when it cannot be arranged.
class UnprivilegedRunner {
public:
    UnprivilegedRunner();
    ~UnprivilegedRunner();
    UnprivilegedRunner(const UnprivilegedRunner&) = delete;
    UnprivilegedRunner& operator=(const UnprivilegedRunner&) = delete;
    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }
    const std::string& helper() const { return helper_; }
    // argv run as the ordinary user.
    std::vector<std::string> Wrap(const std::vector<std::string>& argv) const;
    // Hands a folder (recursively) to the ordinary user.
    bool Give(const std::string& path) const;
    static constexpr int kUid = 65534;

private:
    bool ok_ = false;
    std::string why_, dir_, helper_;
};

// Removes namespaces whose owning process is gone.
void SweepStaleNamespaces();

class NetnsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::unique_ptr<NetnsPair> net;
};
