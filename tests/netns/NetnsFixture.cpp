/*
 * Builds throwaway network-namespace pairs for tests, starts programs inside them, and guarantees
 * their removal. Each NetnsPair writes a shell cleanup script into a fixed slot of g_slots before
 * creating anything. That slot is run by the pair's destructor, by an atexit hook, or by a signal
 * handler, whichever comes first, and is then marked unused so it runs once. RunProgram and Spawn
 * are the single path for starting external tools. NsProcess tracks one started child until it is
 * reaped. UnprivilegedRunner prepares a capability-bearing helper copy and an argv prefix that
 * drops to uid 65534.
 */
#include "NetnsFixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

// Cleanup must also run from a signal handler, so everything it needs is
// prepared beforehand in fixed storage: one shell script per live pair.
constexpr int kMaxPairs = 8;
// Longest script a pair can register; longer text is cut short when it is copied into a slot.
constexpr size_t kScriptSize = 1024;
struct CleanupSlot {
    // Set to 1 only after the script text is fully written, so a signal never runs a half-copied
    // script.
    volatile sig_atomic_t used = 0;
    char script[kScriptSize] = {};
};
CleanupSlot g_slots[kMaxPairs];
// Descriptor of the namespace the thread left in EnterPc, or -1; lets the signal path return there
// before cleaning up.
volatile int g_savedNsForSignal = -1;
std::once_flag g_handlersOnce;

void RunCleanupScript(const char* script) {
    // A failed fork is ignored, and the parent waits for the child, retrying waitpid when a signal
    // interrupts it.
    pid_t pid = fork();
    if (pid == 0) {
        const char* argv[] = {"sh", "-c", script, nullptr};
        execv("/bin/sh", const_cast<char* const*>(argv));
        // _exit skips atexit handlers, so a failed exec does not rerun the cleanup from the child.
        _exit(127);
    }
    if (pid > 0) {
        int st;
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
    }
}

void CleanupAllSlots() {
    // Returns the thread to its original namespace first, so the cleanup shell is forked outside
    // the pc namespace it is about to delete.
    if (g_savedNsForSignal >= 0) setns(g_savedNsForSignal, CLONE_NEWNET);
    for (auto& s : g_slots) {
        if (s.used) {
            RunCleanupScript(s.script);
            // Clearing the flag makes a later call, such as atexit after a signal, skip slots
            // already cleaned.
            s.used = 0;
        }
    }
}

void OnSignal(int sig) {
    CleanupAllSlots();
    // Restoring the default action and re-raising ends the process by the same signal, so a
    // waiting parent still sees WIFSIGNALED.
    signal(sig, SIG_DFL);
    raise(sig);
}

void InstallHandlers() {
    // call_once keeps several pairs in one process from installing the handlers and the atexit
    // hook twice.
    std::call_once(g_handlersOnce, [] {
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);
        // Covers normal exit and exit() calls that bypass the pair destructors.
        std::atexit(CleanupAllSlots);
    });
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The argv strings are borrowed, not copied, so argv must outlive the fork; a return of -1 means
// fork failed.
pid_t Spawn(const std::vector<std::string>& argv, int outFd, int errFd) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // The child must not inherit our cleanup duty.
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(sig, SIG_DFL);
        // Standard input comes from /dev/null so no child can block reading the terminal; a
        // negative outFd or errFd leaves that stream inherited.
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        if (outFd >= 0) dup2(outFd, 1);
        if (errFd >= 0) dup2(errFd, 2);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

bool NamespaceExists(const std::string& ns) {
    struct stat st {};
    // ip netns add creates a file of that name under /var/run/netns, so stat finding it means the
    // namespace exists.
    return stat(("/var/run/netns/" + ns).c_str(), &st) == 0;
}

std::string LinkMac(const std::string& ns, const std::string& ifname) {
    std::string out;
    RunProgram({"ip", "-n", ns, "-o", "link", "show", "dev", ifname}, &out);
    auto p = out.find("link/ether ");
    // Skips the 11 characters of "link/ether " and takes the 17-character MAC; an empty string
    // results when the line has no Ethernet address.
    return p == std::string::npos ? std::string() : out.substr(p + 11, 17);
}

}  // namespace

int RunProgram(const std::vector<std::string>& argv, std::string* out, std::string* err) {
    // Output goes through temporary files that are read after the child ends, so a large output
    // cannot fill a pipe and stall the wait.
    char outTmpl[] = "/tmp/tvnetns-outXXXXXX";
    char errTmpl[] = "/tmp/tvnetns-errXXXXXX";
    int outFd = mkstemp(outTmpl);
    int errFd = mkstemp(errTmpl);
    pid_t pid = Spawn(argv, outFd, errFd);
    int st = 0;
    if (pid > 0)
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
    if (out) *out = ReadFile(outTmpl);
    if (err) *err = ReadFile(errTmpl);
    if (outFd >= 0) close(outFd), unlink(outTmpl);
    if (errFd >= 0) close(errFd), unlink(errTmpl);
    // Returns -1 when fork failed, the exit code on normal exit, and 128 plus the signal number
    // when the child was killed (SIGKILL gives 137).
    if (pid <= 0) return -1;
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    return WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
}

std::string TreeDir() {
    const char* d = std::getenv("TORVANE_SOURCE_DIR");
    // An empty variable counts as unset and falls back to the compiled-in root.
    return d && *d ? d : TORVANE_SOURCE_ROOT;
}

std::string ProgramsDir() {
    const char* d = std::getenv("TORVANE_BIN_DIR");
    return d && *d ? d : TORVANE_BIN_ROOT;
}

void SweepStaleNamespaces() {
    DIR* d = opendir("/var/run/netns");
    if (!d) return;
    std::vector<std::string> stale;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        unsigned long pid = 0;
        int x = 0, used = 0;
        // %n is not counted in sscanf's result, so a return of 2 with used > 0 proves the '-'
        // after the number matched; "tvn4242x0-lab" gives pid 4242 and x 0.
        if (std::sscanf(n.c_str(), "tvn%lux%d-%n", &pid, &x, &used) == 2 && used > 0 && pid > 0) {
            // Only ESRCH, meaning no such process, marks a namespace stale; a live owner or EPERM
            // leaves it alone.
            if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) stale.push_back(n);
        }
    }
    closedir(d);
    for (const auto& ns : stale) {
        // Processes still inside are killed before deletion, and errors are discarded because
        // another sweeper may have deleted it already.
        std::string script = "for p in $(ip netns pids " + ns + " 2>/dev/null); do kill -9 $p; done; ip netns del " +
                             ns + " 2>/dev/null";
        RunProgram({"sh", "-c", script});
    }
}

// ---------------------------------------------------------------- NsProcess

NsProcess::NsProcess(pid_t pid, std::string outPath, std::string errPath)
    : pid_(pid), out_(std::move(outPath)), err_(std::move(errPath)) {}

NsProcess::~NsProcess() {
    // An NsProcess destroyed while its child is unreaped sends SIGTERM, then SIGKILL after half a
    // second.
    if (!reaped_) Stop(500);
}

bool NsProcess::Running() { return Wait(0) == -1; }

int NsProcess::Wait(int timeoutMs) {
    if (reaped_) return status_;
    // A timeout of 0 still polls waitpid once before the deadline check returns -1.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int st = 0;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            // Same encoding as RunProgram: the exit code, or 128 plus the signal number.
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : (WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1);
            return status_;
        }
        if (r < 0) {
            // waitpid failing (for example when the child was reaped elsewhere) also ends
            // tracking; status_ keeps its current value.
            reaped_ = true;
            return status_;
        }
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int NsProcess::Stop(int graceMs) {
    if (reaped_) return status_;
    kill(pid_, SIGTERM);
    int st = Wait(graceMs);
    if (st != -1) return st;
    kill(pid_, SIGKILL);
    // After SIGKILL the wait is capped at 5 seconds, so Stop can still return -1.
    return Wait(5000);
}

std::string NsProcess::Stdout() const { return ReadFile(out_); }
std::string NsProcess::Stderr() const { return ReadFile(err_); }

// ---------------------------------------------------------------- NetnsPair

NetnsPair::NetnsPair() {
    // Without root the pair stays not ok with a reason, and nothing is created.
    if (geteuid() != 0) {
        why_ = "network tests need root (ip netns add)";
        return;
    }
    InstallHandlers();
    // The sweep runs before choosing a name so stale namespaces from dead owners are freed first.
    SweepStaleNamespaces();
    char tmpl[] = "/tmp/tvnetns-XXXXXX";
    if (!mkdtemp(tmpl)) {
        why_ = "mkdtemp failed";
        return;
    }
    dir_ = tmpl;
    int slot = -1;
    for (int i = 0; i < kMaxPairs; ++i)
        if (!g_slots[i].used) {
            slot = i;
            break;
        }
    if (slot < 0) {
        why_ = "too many namespace pairs in one process";
        return;
    }
    const unsigned pid = static_cast<unsigned>(getpid());
    int n = 0;
    while (NamespaceExists("tvn" + std::to_string(pid) + "x" + std::to_string(n) + "-pc")) ++n;
    prefix = "tvn" + std::to_string(pid) + "x" + std::to_string(n);
    pcNs = prefix + "-pc";
    labNs = prefix + "-lab";
    char tag[32];
    // Interface names use the hex pid and n; pid 4242 with n 0 gives "10920". The last 10 digits
    // are kept, so "tp" plus the tag stays within the kernel's 15-character name limit.
    std::snprintf(tag, sizeof tag, "%x%x", pid, n);
    std::string t = tag;
    if (t.size() > 10) t = t.substr(t.size() - 10);
    pcIf = "tp" + t;
    labIf = "tl" + t;

    // Register the cleanup before creating anything, so a signal in between
    // still removes what exists.
    std::string script;
    for (const auto& ns : {pcNs, labNs})
        script += "for p in $(ip netns pids " + ns + " 2>/dev/null); do [ \"$p\" = " + std::to_string(pid) +
                  " ] || kill -9 $p; done; ip netns del " + ns + " 2>/dev/null; ";
    script += "rm -rf '" + dir_ + "'";
    // snprintf truncates to kScriptSize - 1 characters and always terminates the copy.
    std::snprintf(g_slots[slot].script, kScriptSize, "%s", script.c_str());
    g_slots[slot].used = 1;

    std::vector<std::vector<std::string>> steps = {
        {"ip", "netns", "add", pcNs},
        {"ip", "netns", "add", labNs},
        {"ip", "link", "add", pcIf, "netns", pcNs, "type", "veth", "peer", "name", labIf, "netns", labNs},
        {"ip", "-n", pcNs, "link", "set", "lo", "up"},
        {"ip", "-n", labNs, "link", "set", "lo", "up"},
        {"ip", "-n", pcNs, "addr", "add", pcIp + "/24", "dev", pcIf},
        {"ip", "-n", labNs, "addr", "add", labIp + "/24", "dev", labIf},
        {"ip", "netns", "exec", pcNs, "sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1"},
        {"ip", "netns", "exec", labNs, "sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1"},
        {"ip", "-n", pcNs, "link", "set", pcIf, "up"},
        {"ip", "-n", labNs, "link", "set", labIf, "up"},
        // Each side reaches the other's subnet on the link, so simulated devices
        // can fetch files from the PC over HTTP/TFTP as they would on a LAN.
        // Device frames never need this: they are written whole.
        {"ip", "-n", pcNs, "route", "add", "10.5.5.0/24", "dev", pcIf},
        {"ip", "-n", labNs, "route", "add", "192.168.77.0/24", "dev", labIf},
    };
    for (const auto& s : steps) {
        std::string err;
        // The first failing step stops setup and records the command and its stderr in why_. What
        // was already created is left for the registered cleanup.
        if (RunProgram(s, nullptr, &err) != 0) {
            why_ = "setup step failed: ";
            for (const auto& a : s) why_ += a + " ";
            why_ += "-> " + err;
            return;
        }
    }
    pcMac = LinkMac(pcNs, pcIf);
    labMac = LinkMac(labNs, labIf);
    // ok_ becomes true only after every step ran and both MACs were read.
    ok_ = true;
}

NetnsPair::~NetnsPair() {
    // Leaving first puts the thread back home before its namespace is deleted.
    LeavePc();
    for (pid_t p : children_) {
        // Every child started through Start is killed, including ones its NsProcess already
        // reaped; WNOHANG keeps the destructor from blocking.
        kill(p, SIGKILL);
        int st;
        waitpid(p, &st, WNOHANG);
    }
    for (auto& s : g_slots) {
        // The script names the pc namespace followed by a space, so "tvn1x1-pc " picks this pair's
        // slot and never that of tvn1x10.
        if (s.used && !prefix.empty() && std::strstr(s.script, (prefix + "-pc ").c_str())) {
            RunCleanupScript(s.script);
            s.used = 0;
        }
    }
}

bool NetnsPair::EnterPc() {
    if (!ok_) return false;
    if (savedNs_ < 0) {
        // The original namespace is saved only on the first entry, so repeated EnterPc calls still
        // return to the real starting point.
        savedNs_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        g_savedNsForSignal = savedNs_;
    }
    int fd = open(("/var/run/netns/" + pcNs).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // setns affects only the calling thread; the namespace file descriptor can be closed once it
    // has joined.
    bool ok = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    return ok;
}

void NetnsPair::LeavePc() {
    if (savedNs_ >= 0) {
        setns(savedNs_, CLONE_NEWNET);
        g_savedNsForSignal = -1;
        close(savedNs_);
        savedNs_ = -1;
    }
}

std::unique_ptr<NsProcess> NetnsPair::Start(const std::string& ns, const std::vector<std::string>& argv,
                                            int maxSeconds) {
    // The per-pair counter gives every started process its own pair of output files.
    int n = counter_++;
    std::string outPath = dir_ + "/proc" + std::to_string(n) + ".out";
    std::string errPath = dir_ + "/proc" + std::to_string(n) + ".err";
    // O_CLOEXEC keeps these descriptors out of other children; dup2 in Spawn clears the flag on
    // the copies that become stdout and stderr.
    int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<std::string> full = {"ip", "netns", "exec", ns};
    if (maxSeconds > 0) {
        // timeout sends SIGTERM after maxSeconds and SIGKILL 2 seconds later if the program still
        // runs.
        full.insert(full.end(), {"timeout", "-k", "2", std::to_string(maxSeconds)});
    }
    full.insert(full.end(), argv.begin(), argv.end());
    pid_t pid = Spawn(full, outFd, errFd);
    if (outFd >= 0) close(outFd);
    if (errFd >= 0) close(errFd);
    if (pid <= 0) return nullptr;
    // Recorded so the pair's destructor can kill it even when the returned NsProcess was released
    // early.
    children_.push_back(pid);
    return std::make_unique<NsProcess>(pid, outPath, errPath);
}

int NetnsPair::Run(const std::string& ns, const std::vector<std::string>& argv, std::string* out, int maxSeconds,
                   std::string* err) {
    // Unlike Start, the timeout wrapper is always added, whatever maxSeconds holds.
    std::vector<std::string> full = {"ip", "netns", "exec", ns, "timeout", "-k", "2", std::to_string(maxSeconds)};
    full.insert(full.end(), argv.begin(), argv.end());
    return RunProgram(full, out, err);
}

std::unique_ptr<NsProcess> StartCapture(NetnsPair& net, const std::string& ns, const std::string& iface,
                                        const std::string& filter, const std::string& path, int maxSeconds) {
    auto tshark = net.Start(ns, {"tshark", "-q", "-i", iface, "-f", filter, "-w", path}, maxSeconds);
    if (!tshark) return nullptr;
    // tshark takes a while to start on a loaded machine.
    for (int i = 0; i < 500 && tshark->Stderr().find("Capturing on") == std::string::npos; ++i) {
        // An exited tshark will never print the banner, so waiting ends at once with null.
        if (!tshark->Running()) return nullptr;
        usleep(50 * 1000);
    }
    if (tshark->Stderr().find("Capturing on") == std::string::npos) return nullptr;
    // Said as the capture opens, a moment before its filter is in place.
    sleep(1);
    return tshark;
}

void StopCapture(NsProcess& capture) {
    // Leaves a second for frames still in flight before tshark is told to stop and finish the
    // file.
    sleep(1);
    capture.Stop(5000);
}

int CountCapturedFrames(const std::string& path) {
    std::string out;
    // With -T fields -e frame.number, tshark prints one line per frame, so counting newlines gives
    // the frame count.
    if (RunProgram({"tshark", "-r", path, "-T", "fields", "-e", "frame.number"}, &out) != 0) return -1;
    int frames = 0;
    for (char c : out) frames += c == '\n';
    return frames;
}

// ---------------------------------------------------------------- fixture

void NetnsTest::SetUp() {
    net = std::make_unique<NetnsPair>();
    // ASSERT in SetUp fails the test with why() and skips the test body.
    ASSERT_TRUE(net->ok()) << net->why();
}

void NetnsTest::TearDown() { net.reset(); }

// ---------------------------------------------------------------- UnprivilegedRunner

UnprivilegedRunner::UnprivilegedRunner() {
    char tmpl[] = "/tmp/tvnetd-XXXXXX";
    if (!mkdtemp(tmpl)) {
        why_ = "mkdtemp failed";
        return;
    }
    dir_ = tmpl;
    // mkdtemp makes the folder 0700; widening it lets uid 65534 reach the helper inside.
    chmod(dir_.c_str(), 0755);
    helper_ = dir_ + "/torvane-netd";
    std::string err;
    // install copies the built helper with mode 0755, and the capabilities set next apply only to
    // this copy.
    if (RunProgram({"install", "-m", "0755", ProgramsDir() + "/torvane-netd", helper_}, nullptr, &err) != 0) {
        why_ = "cannot copy torvane-netd: " + err;
        return;
    }
    if (RunProgram({"setcap", "cap_net_raw,cap_net_bind_service+ep", helper_}, nullptr, &err) != 0) {
        why_ = "setcap failed (root and libcap2-bin needed): " + err;
        return;
    }
    ok_ = true;
}

UnprivilegedRunner::~UnprivilegedRunner() {
    if (!dir_.empty()) RunProgram({"rm", "-rf", dir_});
}

std::vector<std::string> UnprivilegedRunner::Wrap(const std::vector<std::string>& argv) const {
    const std::string id = std::to_string(kUid);
    // setpriv switches real and effective uid and gid to 65534, drops supplementary groups and
    // clears inheritable capabilities before env runs argv with TORVANE_NETD set.
    std::vector<std::string> out = {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--inh-caps=-all",
                                    "env", "TORVANE_NETD=" + helper_};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

bool UnprivilegedRunner::Give(const std::string& path) const {
    const std::string id = std::to_string(kUid);
    // The owner changes recursively, but only the top path gets mode 0755.
    return RunProgram({"chown", "-R", id + ":" + id, path}) == 0 && chmod(path.c_str(), 0755) == 0;
}
