// torvane-devsim: many simulated devices on one interface, speaking the device
// side of the protocol with raw frames (AF_PACKET), so that answers reach the
// PC whatever the subnets and rp_filter say. Prints what it received and did
// as JSON lines on standard output. Always ends by itself (--max-seconds,
// --max-frames).
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <queue>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include "protocol/Cipher.h"
#include "protocol/MacProtoControl.h"
#include "protocol/MsgHandle.h"
#include "common/Utilities.h"
#include "sim/SimDevice.h"

namespace {

using Clock = std::chrono::steady_clock;

// Written by the signal handler, hence volatile sig_atomic_t. Run's loop reads it on every pass.
volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

// Defaults apply when a flag is absent: count 0 generates no devices, maxFrames 0 sets no frame
// bound, and paceUs 0 means no pause between frames.
struct Options {
    std::string interface;
    std::vector<std::string> deviceDefs;
    int count = 0;
    std::string baseMac = "02:5A:00:00:00:01";
    std::string baseIp = "10.5.5.10";
    std::string type = "2";
    std::string model = "IM-310";
    std::string firmware = "31.1.0.1";
    std::string wire = "mixed";
    SimFaults faults;
    bool answerAnyForm = false;
    unsigned seed = 1;
    int maxSeconds = 30;
    long maxFrames = 0;
    bool quietAnswers = false;
    int fetchTimeout = 10;
    int paceUs = 0;
    std::string expectFirmware;  // a firmware download must match this file
    std::vector<std::string> refuse;
    std::string fetchDir;
};

void Usage(FILE* to) {
    std::fprintf(to,
                 "Usage: torvane-devsim --interface IF [options]\n"
                 "Devices:\n"
                 "  --device DEF       mac=..,ip=..,type=2,model=..,fw=..,wire=bare|envelope,\n"
                 "                      macfield=TEXT,fault=silent|malformed|wrongkey|\n"
                 "                      nofetch|fetchfail|oldversion|silentupgrade,loss=PCT,delay=MS,\n"
                 "                      refuse=KEY[=VALUE] (repeatable)\n"
                 "  --count N           N generated devices from --base-mac/--base-ip (+1 each)\n"
                 "  --base-mac MAC --base-ip IP --type T --model M (may be empty) --firmware F\n"
                 "  --wire bare|envelope|mixed   seal form of generated devices (mixed alternates)\n"
                 "Faults (every device):\n"
                 "  --loss PCT --delay MS --silent --malformed --wrong-key\n"
                 "  --refuse KEY[=VALUE] never apply that key (or that value of it); repeatable\n"
                 "Behaviour:\n"
                 "  --answer-any-form   answer Discovers of either seal form\n"
                 "  --seed N            random seed for losses\n"
                 "  --pace-us US        pause between frames sent back to back\n"
                 "  --quiet-answers     no line per answer sent\n"
                 "  --fetch-timeout S   bound of each firmware/file download (default 10)\n"
                 "  --expect-firmware FILE  a firmware download succeeds only with this file's length and SHA-256\n"
                 "  --fetch-dir DIR     keep each configuration file fetched as DIR/<MAC>-<name>\n"
                 "Bounds:\n"
                 "  --max-seconds S     end after S seconds (default 30)\n"
                 "  --max-frames N      end after N device frames received\n");
}

// Single-valued flags keep their last occurrence, while --device and --refuse accumulate. A flag
// missing its value, or an unknown flag, returns false, after which main prints usage and exits
// with 2.
bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Advances i past the value so the value is never read as a flag. Returns false when the
        // flag is the last argument.
        auto next = [&](std::string& v) {
            if (i + 1 >= argc) return false;
            v = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            Usage(stdout);
            // Help is printed to standard output and ends the program with status 0 before any
            // device is built.
            std::exit(0);
        } else if (a == "--interface") {
            if (!next(o.interface)) return false;
        } else if (a == "--device") {
            if (!next(v)) return false;
            o.deviceDefs.push_back(v);
        } else if (a == "--count") {
            if (!next(v)) return false;
            o.count = TextToInt(v);
        } else if (a == "--base-mac") {
            if (!next(o.baseMac)) return false;
        } else if (a == "--base-ip") {
            if (!next(o.baseIp)) return false;
        } else if (a == "--type") {
            if (!next(o.type)) return false;
        } else if (a == "--model") {
            if (!next(o.model)) return false;
        } else if (a == "--firmware") {
            if (!next(o.firmware)) return false;
        } else if (a == "--wire") {
            if (!next(o.wire)) return false;
        } else if (a == "--loss") {
            if (!next(v)) return false;
            o.faults.lossPercent = TextToInt(v);
        } else if (a == "--delay") {
            if (!next(v)) return false;
            o.faults.delayMs = TextToInt(v);
        } else if (a == "--silent") {
            o.faults.silent = true;
        } else if (a == "--malformed") {
            o.faults.malformed = true;
        } else if (a == "--wrong-key") {
            o.faults.wrongKey = true;
        } else if (a == "--answer-any-form") {
            o.answerAnyForm = true;
        } else if (a == "--seed") {
            if (!next(v)) return false;
            o.seed = static_cast<unsigned>(TextToInt(v));
        } else if (a == "--max-seconds") {
            if (!next(v)) return false;
            o.maxSeconds = TextToInt(v);
        } else if (a == "--max-frames") {
            if (!next(v)) return false;
            o.maxFrames = TextToInt(v);
        } else if (a == "--quiet-answers") {
            o.quietAnswers = true;
        } else if (a == "--expect-firmware") {
            if (!next(o.expectFirmware)) return false;
        } else if (a == "--fetch-timeout") {
            if (!next(v)) return false;
            o.fetchTimeout = TextToInt(v);
        } else if (a == "--refuse") {
            if (!next(v)) return false;
            o.refuse.push_back(v);
        } else if (a == "--fetch-dir") {
            if (!next(o.fetchDir)) return false;
        } else if (a == "--pace-us") {
            if (!next(v)) return false;
            o.paceUs = TextToInt(v);
        } else {
            std::fprintf(stderr, "torvane-devsim: unknown option %s\n", a.c_str());
            return false;
        }
    }
    return true;
}

// Each record is one line; main makes standard output line-buffered, so every line reaches a
// reader at once.
void Emit(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

void Emit(const SimJson& line) { Emit(SimJsonText(line)); }

// Packs the six octets big-endian into the low 48 bits, e.g. 02:5A:00:00:00:01 becomes
// 0x025A00000001, so adding 1 steps the last octet with carry.
uint64_t MacValue(const uint8_t* m) {
    uint64_t v = 0;
    for (int i = 0; i < 6; ++i) v = (v << 8) | m[i];
    return v;
}

// The inverse of MacValue: the lowest byte goes to m[5] and bits above 48 are dropped. Example:
// 0x025A000000FF + 1 gives 02:5A:00:00:01:00.
void MacFromValue(uint64_t v, std::array<uint8_t, 6>& m) {
    for (int i = 5; i >= 0; --i) {
        m[static_cast<size_t>(i)] = static_cast<uint8_t>(v & 0xFF);
        v >>= 8;
    }
}

struct Fetched {
    long bytes = -1;     // -1 when the transfer failed
    std::string sha256;  // of the bytes received
    long ms = 0;         // how long the transfer took
};

// Two lowercase digits per byte, high nibble first, e.g. 0xA7 gives "a7".
std::string HexOf(const unsigned char* data, unsigned length) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out += kHex[data[i] >> 4];
        out += kHex[data[i] & 15];
    }
    return out;
}

// A device asks for the path exactly as the URL gives it; curl refuses a URL
// holding blanks, so they travel percent-encoded and curl decodes them back
// into the request.
std::string CurlUrl(const std::string& url) {
    std::string out;
    for (char c : url) out += c == ' ' ? std::string("%20") : std::string(1, c);
    return out;
}

// Runs curl (no shell) with a time bound and reads the body through a pipe,
// counting and hashing it, and keeping it in saveAs when one is named.
// cutAfter > 0 breaks the transfer off after that many bytes (a failed download).
Fetched Download(const std::string& url, int timeoutSeconds, long cutAfter = 0, const std::string& saveAs = "") {
    Fetched result;
    const auto started = Clock::now();
    const std::string target = CurlUrl(url);  // before the fork: the child only execs
    int pipefd[2];
    // Without a pipe, bytes stays -1, which reports a failure.
    if (pipe(pipefd) != 0) return result;
    // If fork fails (pid -1), the parent closes the write end, its read sees end of file at once,
    // and the later pid check returns a failure.
    pid_t pid = fork();
    if (pid == 0) {
        // In the child, curl's standard output becomes the pipe and its standard error goes to
        // /dev/null, so curl's messages stay out of the simulator's output.
        dup2(pipefd[1], 1);
        close(pipefd[0]);
        close(pipefd[1]);
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) dup2(devnull, 2);
        std::string t = std::to_string(timeoutSeconds);
        // -f makes curl exit non-zero on an HTTP error status instead of passing the error page
        // through as a body. --max-time bounds the whole transfer. _exit(127) skips the stdio
        // buffers the child inherited, and its non-zero status counts as a failure.
        execlp("curl", "curl", "-s", "-f", "--max-time", t.c_str(), target.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent must close its copy of the write end, or read would never see end of file after
    // curl exits.
    close(pipefd[1]);
    // If the file cannot be opened, the download is still counted and hashed, just not kept.
    FILE* keep = saveAs.empty() ? nullptr : std::fopen(saveAs.c_str(), "wb");
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
    long total = 0;
    bool cut = false;
    std::vector<char> buf(64 * 1024);
    ssize_t n;
    while ((n = read(pipefd[0], buf.data(), buf.size())) > 0) {
        EVP_DigestUpdate(md, buf.data(), static_cast<size_t>(n));
        if (keep) std::fwrite(buf.data(), 1, static_cast<size_t>(n), keep);
        total += n;
        // Reading stops once at least cutAfter bytes have arrived, so the total may pass cutAfter
        // by up to one read.
        if (cutAfter > 0 && total >= cutAfter) {
            cut = true;
            break;
        }
    }
    close(pipefd[0]);
    if (keep) std::fclose(keep);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned digestLength = 0;
    EVP_DigestFinal_ex(md, digest, &digestLength);
    EVP_MD_CTX_free(md);
    int st = 0;
    if (pid > 0) {
        // A cut transfer kills curl so it does not linger. waitpid reaps the child in every case.
        if (cut) kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
    }
    result.ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
    // Success needs curl's normal exit with status 0 and no cut. Otherwise bytes stays -1 and
    // sha256 stays empty. An empty body succeeds with 0 bytes.
    if (pid <= 0 || cut || !WIFEXITED(st) || WEXITSTATUS(st) != 0) return result;
    result.bytes = total;
    result.sha256 = HexOf(digest, digestLength);
    return result;
}

// Length and SHA-256 of a whole file; false when it cannot be read.
bool FileDigest(const std::string& path, long* bytes, std::string* sha256) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
    std::vector<char> buf(64 * 1024);
    long total = 0;
    size_t n;
    // Reads until fread returns 0; a read error ends the loop just as end of file does.
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) {
        EVP_DigestUpdate(md, buf.data(), n);
        total += static_cast<long>(n);
    }
    std::fclose(f);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned digestLength = 0;
    EVP_DigestFinal_ex(md, digest, &digestLength);
    EVP_MD_CTX_free(md);
    *bytes = total;
    *sha256 = HexOf(digest, digestLength);
    return true;
}

// With std::greater, the priority queue keeps the earliest due frame on top. order breaks ties, so
// answers due at the same instant leave in the order they were queued.
struct Pending {
    Clock::time_point when;
    uint64_t order;
    std::vector<uint8_t> frame;
    bool operator>(const Pending& o) const { return when != o.when ? when > o.when : order > o.order; }
};

// device indexes devices_, upgrade tells a firmware download from a plain file fetch, and version
// is the firmware to adopt on success.
struct AsyncResult {
    size_t device;
    bool upgrade;
    std::string url, version;
    Fetched fetched;
};

// The devices of --device and --count; false (with the reason on standard
// error) for a definition that does not parse.
bool BuildDevices(const Options& opt, std::vector<SimDevice>& devices) {
    for (const auto& def : opt.deviceDefs) {
        SimDevice d;
        // The global faults and refusals are set before parsing, so ParseSimDevice starts from
        // them.
        d.faults = opt.faults;
        d.refuse = opt.refuse;
        std::string why;
        if (!ParseSimDevice(def, &d, &why)) {
            std::fprintf(stderr, "torvane-devsim: --device %s: %s\n", def.c_str(), why.c_str());
            return false;
        }
        d.InitValues();
        devices.push_back(d);
    }
    if (opt.count > 0) {
        uint8_t base[6];
        std::string norm = NormalizeMac(opt.baseMac);
        uint32_t ip0 = 0;
        // An empty normalized text means --base-mac is not a MAC.
        if (norm.empty() || !MacTextToBytes(norm, base) || !ParseIpv4(opt.baseIp, ip0)) {
            std::fprintf(stderr, "torvane-devsim: bad --base-mac or --base-ip\n");
            return false;
        }
        for (int i = 0; i < opt.count; ++i) {
            SimDevice d;
            MacFromValue(MacValue(base) + static_cast<uint64_t>(i), d.mac);
            d.ip = Ipv4ToText(ip0 + static_cast<uint32_t>(i));
            d.type = opt.type;
            d.model = opt.model;
            d.firmware = opt.firmware;
            // "mixed", or any text other than the two names, alternates: even indexes get bare,
            // odd indexes envelope.
            d.wire = opt.wire == "envelope" ? SimWire::kEnvelope
                     : opt.wire == "bare"   ? SimWire::kBare
                                            : (i % 2 ? SimWire::kEnvelope : SimWire::kBare);
            d.faults = opt.faults;
            d.refuse = opt.refuse;
            d.InitValues();
            devices.push_back(d);
        }
    }
    // This is reached with neither --device nor a positive --count.
    if (devices.empty()) {
        std::fprintf(stderr, "torvane-devsim: no devices (use --device or --count)\n");
        return false;
    }
    return true;
}

// A raw socket on the interface, promiscuous, with large buffers; -1 (with
// the reason on standard error) when it cannot be had.
int OpenWire(const std::string& interface) {
    const unsigned ifindex = if_nametoindex(interface.c_str());
    if (ifindex == 0) {
        std::fprintf(stderr, "torvane-devsim: no interface %s\n", interface.c_str());
        return -1;
    }
    // ETH_P_IP limits the socket to IPv4 frames. SOCK_CLOEXEC keeps the socket out of the curl
    // children.
    int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_IP));
    if (fd < 0) {
        std::perror("torvane-devsim: socket(AF_PACKET)");
        return -1;
    }
    // A discovery round of the PC's brings thousands of frames at once, and
    // a configuration job tens of thousands: the receive thread empties the
    // buffer quickly, the buffer covers the moments it cannot.
    int rcvbuf = 64 * 1024 * 1024;
    // The FORCE options need network admin rights; the result is not checked, so without them the
    // kernel's default sizes remain.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &rcvbuf, sizeof rcvbuf);
    int sndbuf = 8 * 1024 * 1024;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &sndbuf, sizeof sndbuf);
    sockaddr_ll ll{};
    ll.sll_family = AF_PACKET;
    ll.sll_protocol = htons(ETH_P_IP);
    ll.sll_ifindex = static_cast<int>(ifindex);
    // Binding to the interface index both limits reception to that interface and lets send() work
    // without a destination address.
    if (bind(fd, reinterpret_cast<sockaddr*>(&ll), sizeof ll) != 0) {
        std::perror("torvane-devsim: bind");
        close(fd);
        return -1;
    }
    packet_mreq mr{};
    mr.mr_ifindex = static_cast<int>(ifindex);
    mr.mr_type = PACKET_MR_PROMISC;
    // Promiscuous mode is needed because frames for the simulated MACs are not addressed to the
    // interface's own MAC.
    setsockopt(fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mr, sizeof mr);
    return fd;
}

// Reads the socket on a thread of its own, many frames a call, into a queue
// the devices' loop takes whole: the kernel's buffer is emptied at once while
// the loop seals answers for thousands of devices.
class Receiver {
public:
    // Frames the queue holds at most; past it a frame is counted as lost.
    static constexpr size_t kMaxQueued = 1 << 20;

    // thread_ is declared last, so fd_, the flags, the lock and the queue exist before Loop
    // starts.
    explicit Receiver(int fd) : fd_(fd), thread_([this] { Loop(); }) {}
    ~Receiver() { Stop(); }
    // Safe to call twice: after the first join, joinable is false, so Run and the destructors can
    // both call it.
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Waits up to timeoutMs for frames; moves all queued ones into `out`.
    void Take(std::deque<std::vector<uint8_t>>& out, int timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Waits only when nothing is queued and a timeout is given. The predicate guards against
        // spurious wakeups.
        if (queue_.empty() && timeoutMs > 0)
            cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !queue_.empty(); });
        // Swapping into an empty deque hands over the whole queue in constant time. Otherwise
        // frames are appended in order.
        if (out.empty()) {
            out.swap(queue_);
            return;
        }
        for (auto& f : queue_) out.push_back(std::move(f));
        queue_.clear();
    }
    long Dropped() const { return dropped_.load(); }

private:
    // Polling in 50 ms steps lets stop_ be seen within that time.
    void Loop() {
        constexpr unsigned kBatch = 64;
        constexpr size_t kFrame = 2048;  // a frame of the link fits
        std::vector<uint8_t> buffers(kBatch * kFrame);
        mmsghdr msgs[kBatch];
        iovec parts[kBatch];
        sockaddr_ll from[kBatch];
        std::vector<std::vector<uint8_t>> got;
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            for (;;) {
                // Headers are rebuilt before each call because recvmmsg overwrites msg_len and the
                // name lengths.
                for (unsigned i = 0; i < kBatch; ++i) {
                    parts[i] = iovec{buffers.data() + i * kFrame, kFrame};
                    msgs[i] = mmsghdr{};
                    msgs[i].msg_hdr.msg_iov = &parts[i];
                    msgs[i].msg_hdr.msg_iovlen = 1;
                    msgs[i].msg_hdr.msg_name = &from[i];
                    msgs[i].msg_hdr.msg_namelen = sizeof from[i];
                }
                // MSG_DONTWAIT ends the inner loop once the socket is empty, instead of blocking.
                const int n = recvmmsg(fd_, msgs, kBatch, MSG_DONTWAIT, nullptr);
                if (n <= 0) break;
                got.clear();
                for (int i = 0; i < n; ++i) {
                    // A packet socket also sees frames this host sends, including the simulator's
                    // own answers; skipping them keeps the devices from hearing themselves.
                    if (from[i].sll_pkttype == PACKET_OUTGOING) continue;
                    const uint8_t* f = buffers.data() + static_cast<size_t>(i) * kFrame;
                    got.emplace_back(f, f + msgs[i].msg_len);
                }
                if (got.empty()) continue;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    for (auto& f : got) {
                        // Past 1,048,576 queued frames, a frame is counted and discarded, so this
                        // thread never waits on the devices' loop.
                        if (queue_.size() >= kMaxQueued) {
                            ++dropped_;
                            continue;
                        }
                        queue_.push_back(std::move(f));
                    }
                }
                cv_.notify_one();
                // A short batch means the socket is drained. A full batch of 64 tries again at
                // once.
                if (static_cast<unsigned>(n) < kBatch) break;
            }
        }
    }

    const int fd_;
    std::atomic<bool> stop_{false};
    std::atomic<long> dropped_{0};
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::vector<uint8_t>> queue_;
    std::thread thread_;
};

// The devices on the wire: answers queued with their delay, downloads on
// worker threads, one loop until the time, the frame count or a signal ends it.
class Simulator {
public:
    // With a duplicate MAC the later device overwrites the earlier one in byMac_, so unicast
    // frames reach only the later device.
    Simulator(const Options& opt, std::vector<SimDevice> devices, int fd)
        : opt_(opt), devices_(std::move(devices)), fd_(fd), rng_(opt.seed) {
        for (size_t i = 0; i < devices_.size(); ++i) byMac_[MacValue(devices_[i].mac.data())] = i;
    }
    // The receiver stops before the descriptor is closed, so its thread never polls a closed fd.
    ~Simulator() {
        receiver_.Stop();
        close(fd_);
    }

    // A firmware download must match this length and digest.
    void ExpectFirmware(long bytes, std::string sha256) {
        expectBytes_ = bytes;
        expectSha_ = std::move(sha256);
    }

    // Each pass sends due answers, checks for the end, reports finished downloads, then waits for
    // frames, but no longer than until the next answer falls due.
    void Run() {
        Emit(SimJson{{"event", "ready"}, {"interface", opt_.interface}, {"devices", devices_.size()}});
        const auto deadline = Clock::now() + std::chrono::seconds(opt_.maxSeconds);
        while (!g_stop && Clock::now() < deadline) {
            SendDue();
            // After the frame bound, the run continues until every queued answer is sent and every
            // download is joined and reported.
            if (framesDone_ && pending_.empty()) {
                std::lock_guard<std::mutex> lock(asyncMutex_);
                if (asyncDone_.empty() && workers_.empty()) break;
            }
            ReportDownloads();
            int timeoutMs = 50;
            if (!pending_.empty()) {
                auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(pending_.top().when - Clock::now());
                // Example: the next answer is due in 12 ms, so the wait is 12 ms. An overdue
                // answer gives 0.
                timeoutMs = std::max<int>(0, std::min<int>(timeoutMs, static_cast<int>(wait.count())));
            }
            // Once the frame bound is reached no frames are read, but sleeping still lets delayed
            // answers leave on time.
            if (framesDone_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
                continue;
            }
            receiver_.Take(frames_, timeoutMs);
            if (frames_.empty()) continue;
            ReceiveFrames();
            // Workers whose result has been queued can be joined.
            if (framesDone_) JoinWorkers();
        }
        // No worker outlives the Simulator. Results that arrive only after the loop ends are not
        // reported.
        JoinWorkers();
        receiver_.Stop();
        // overflow is the receiver's count of frames discarded on a full queue.
        Emit(SimJson{{"event", "exit"},
                     {"received", received_},
                     {"answers", answers_},
                     {"sent", sent_},
                     {"lost", lost_},
                     {"overflow", receiver_.Dropped()}});
    }

private:
    void QueueAnswer(const SimDevice& d, const SimAnswer& a, const std::array<uint8_t, 6>& toMac,
                     const std::string& toIp, int toPort) {
        auto packet = std::make_unique<DevicePacket>();
        packet->PeerMac = toMac;
        packet->PeerIp = toIp;
        packet->PeerPort = toPort;
        packet->PayloadLength = static_cast<int32_t>(a.payload.size());
        // An answer longer than kPayloadCapacity is neither queued nor counted.
        if (a.payload.size() > kPayloadCapacity) return;
        std::memcpy(packet->Payload.data(), a.payload.data(), a.payload.size());
        FrameSource src;
        src.mac = d.mac;
        ParseIpv4(d.ip, src.ip);
        src.port = kDevicePort;
        std::vector<uint8_t> frame(kMaxFrameSize);
        // The IP identification increases per frame and wraps from 65535 to 0.
        int n = BuildDeviceFrame(*packet, src, ipId_++, frame.data(), frame.size());
        if (n < 0) {
            Emit(SimJson{{"event", "error"}, {"mac", d.MacKey()}, {"reason", "answer does not fit a frame"}});
            return;
        }
        frame.resize(static_cast<size_t>(n));
        // The answer falls due delayMs after now, so a delay of 0 goes out on the next SendDue.
        pending_.push(Pending{Clock::now() + std::chrono::milliseconds(a.delayMs), order_++, std::move(frame)});
        ++answers_;
        if (!opt_.quietAnswers)
            Emit(SimJson{{"event", a.event},
                         {"mac", d.MacKey()},
                         {"msg", a.msgId},
                         {"wire", d.wire == SimWire::kEnvelope ? "envelope" : "bare"}});
    }

    // Sends the answers that are due.
    void SendDue() {
        while (!pending_.empty() && pending_.top().when <= Clock::now()) {
            const auto& f = pending_.top().frame;
            // Only a fully accepted frame counts as sent. The frame is popped either way, so a
            // failed send is not retried.
            if (send(fd_, f.data(), f.size(), 0) == static_cast<ssize_t>(f.size())) ++sent_;
            pending_.pop();
            // The pause also follows the last frame of a burst.
            if (opt_.paceUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(opt_.paceUs));
        }
    }

    // Finished downloads: an upgrade checked against the expected file (the
    // device then boots and says so), a fetched file reported.
    void ReportDownloads() {
        std::vector<AsyncResult> done;
        {
            // Swapping under the lock lets workers post new results while these are reported.
            std::lock_guard<std::mutex> lock(asyncMutex_);
            done.swap(asyncDone_);
        }
        for (const auto& r : done) {
            SimDevice& d = devices_[r.device];
            if (!r.upgrade) {
                Emit(SimJson{{"event", "fetch"},
                             {"mac", d.MacKey()},
                             {"url", r.url},
                             {"ok", r.fetched.bytes >= 0},
                             {"bytes", r.fetched.bytes}});
                continue;
            }
            std::string reason;
            // A failed transfer (-1) and an empty body (0) both count as failed. Length is checked
            // before the digest, e.g. 999,424 bytes where 1,000,000 were expected gives "length
            // mismatch" whatever the digest.
            if (r.fetched.bytes <= 0)
                reason = "download failed";
            else if (expectBytes_ >= 0 && r.fetched.bytes != expectBytes_)
                reason = "length mismatch";
            else if (expectBytes_ >= 0 && r.fetched.sha256 != expectSha_)
                reason = "digest mismatch";
            const bool ok = reason.empty();
            // A device that reboots into its old version keeps it.
            if (ok && !r.version.empty() && d.faults.upgrade != SimUpgradeFault::kOldVersion) d.firmware = r.version;
            Emit(SimJson{{"event", "upgrade"},
                         {"mac", d.MacKey()},
                         {"ok", ok},
                         {"bytes", r.fetched.bytes},
                         {"ms", r.fetched.ms},
                         {"sha256", r.fetched.sha256},
                         {"reason", reason},
                         {"firmware", d.firmware}});
            // The notice goes to the PC address seen last, which need not be the one that asked
            // for the upgrade.
            if (ok && !pcIp_.empty()) {
                // A bootup notice is a bare header with no body, queued with no delay.
                std::vector<uint8_t> boot(kPacketHeaderSize);
                WritePacketHeader(boot.data(), MSG_DEVICE_BOOTUP, kHeaderSealField2, 0);
                QueueAnswer(d, SimAnswer{boot, 0, "bootup", MSG_DEVICE_BOOTUP}, pcMac_, pcIp_, pcPort_);
            }
        }
    }

    // Every frame the receiver has taken from the socket, in order.
    void ReceiveFrames() {
        while (!frames_.empty()) {
            std::vector<uint8_t> frame = std::move(frames_.front());
            frames_.pop_front();
            std::memcpy(buf_.data(), frame.data(), std::min(frame.size(), buf_.size()));
            HandleFrame(std::min(frame.size(), buf_.size()));
            // received_ counts only accepted frames, so rejected frames never reach the bound. The
            // rest of the batch is discarded.
            if (opt_.maxFrames > 0 && received_ >= opt_.maxFrames) {
                framesDone_ = true;
                frames_.clear();
                break;
            }
            // Answers fall due while a long batch is handled.
            if (!pending_.empty() && (received_ & 255) == 0) SendDue();
        }
    }

    // One received frame of buf_: logged, then handled by the device it is
    // for (every device for a group address).
    void HandleFrame(size_t len) {
        if (len < kFrameHeadersSize) return;
        // Offset 36 is the UDP destination port: 14 bytes of Ethernet header, then a 20-byte IPv4
        // header, then the 2-byte source port.
        const uint16_t dport = static_cast<uint16_t>((buf_[36] << 8) | buf_[37]);
        if (dport != kDevicePort) return;
        auto packet = std::make_unique<DevicePacket>();
        // Frames for other ports are left silently; only frames for the device port that fail the
        // check are reported.
        FrameCheck check = ParseDeviceFrame(buf_.data(), len, packet.get());
        if (check != FrameCheck::kAccepted) {
            Emit(SimJson{{"event", "drop"}, {"reason", FrameCheckText(check)}});
            return;
        }
        ++received_;
        // Remembered for notices a device sends by itself, such as the bootup after an upgrade.
        pcMac_ = packet->PeerMac;
        pcIp_ = packet->PeerIp;
        pcPort_ = packet->PeerPort;
        // The lowest bit of the first destination octet marks a group (multicast or broadcast)
        // address.
        const bool group = buf_[0] & 0x01;
        PacketHeader h;
        ReadPacketHeader(packet->Payload.data(), static_cast<size_t>(packet->PayloadLength), &h);
        const bool envelope = HasEnvelopeMagic(packet->Body(), h.BodyLength);
        char dest[20];
        // Twelve hex digits and the terminating NUL fit in 20 bytes.
        std::snprintf(dest, sizeof dest, "%02X%02X%02X%02X%02X%02X", buf_[0], buf_[1], buf_[2], buf_[3], buf_[4],
                      buf_[5]);
        Emit(SimJson{{"event", "recv"},
                     {"to", dest},
                     {"from", packet->PeerIp},
                     {"port", packet->PeerPort},
                     {"msg", h.MsgId},
                     {"field", h.SealField},
                     {"wire", envelope ? "envelope" : "bare"},
                     {"ipid", (buf_[18] << 8) | buf_[19]}});
        std::vector<size_t> targets;
        // A group frame goes to every device in index order. A unicast frame goes to the one
        // device with that MAC, or to none.
        if (group) {
            for (size_t i = 0; i < devices_.size(); ++i) targets.push_back(i);
        } else if (auto it = byMac_.find(MacValue(buf_.data())); it != byMac_.end()) {
            targets.push_back(it->second);
        }
        for (size_t t : targets) {
            SimDevice& d = devices_[t];
            // All devices draw from the one seeded generator, so a seed gives the same losses when
            // the same frames arrive in the same order.
            SimOutcome o = HandleDevicePayload(d, packet->Payload.data(), static_cast<size_t>(packet->PayloadLength),
                                               group, opt_.answerAnyForm, rng_);
            if (!o.event.empty()) {
                // A loss is counted by finding "event":"lost" in the device's record text.
                if (o.event.find("\"event\":\"lost\"") != std::string::npos) ++lost_;
                Emit(o.event);
            }
            for (const auto& a : o.answers) QueueAnswer(d, a, packet->PeerMac, packet->PeerIp, packet->PeerPort);
            if (!o.upgradeUrl.empty()) LaunchDownload(t, true, o.upgradeUrl, o.upgradeVersion);
            for (const auto& u : o.fetchUrls) LaunchDownload(t, false, u, "");
        }
    }

    // A download on its own thread; its result is reported by the loop.
    void LaunchDownload(size_t t, bool upgrade, const std::string& url, const std::string& version) {
        std::lock_guard<std::mutex> lock(asyncMutex_);
        // With the kFetchFails fault, an upgrade download is broken off after 64 KiB, which makes
        // it fail.
        const long cut = upgrade && devices_[t].faults.upgrade == SimUpgradeFault::kFetchFails ? 64 * 1024 : 0;
        workers_.emplace_back([this, t, upgrade, url, version, cut, timeout = opt_.fetchTimeout] {
            std::string saveAs;
            if (!upgrade && !opt_.fetchDir.empty()) {
                // The file name is the text after the last '/'; with no '/', rfind's npos + 1
                // wraps to 0 and the whole URL is used. Example: ".../cfg/a.txt" is kept as
                // <fetchDir>/<MacKey>-a.txt.
                std::string name = url.substr(url.rfind('/') + 1);
                // A URL ending in '/', and the names "." and "..", are kept as "file" so they do
                // not name a directory.
                if (name.empty() || name == "." || name == "..") name = "file";
                saveAs = opt_.fetchDir + "/" + devices_[t].MacKey() + "-" + name;
            }
            // The download runs without the lock, so other workers and the loop are not held up.
            // Only posting the result takes the lock.
            Fetched fetched = Download(url, timeout, cut, saveAs);
            std::lock_guard<std::mutex> l(asyncMutex_);
            asyncDone_.push_back(AsyncResult{t, upgrade, url, version, fetched});
        });
    }

    void JoinWorkers() {
        std::vector<std::thread> all;
        {
            std::lock_guard<std::mutex> lock(asyncMutex_);
            // Joining happens outside the lock because a worker needs asyncMutex_ to post its
            // result; joining while holding it would deadlock.
            all.swap(workers_);
        }
        for (auto& w : all) w.join();
    }

    // A reference: the Options in main outlive the Simulator.
    const Options& opt_;
    std::vector<SimDevice> devices_;
    std::map<uint64_t, size_t> byMac_;
    const int fd_;
    std::mt19937 rng_;
    long expectBytes_ = -1;
    std::string expectSha_;
    std::vector<uint8_t> buf_ = std::vector<uint8_t>(65536);
    std::priority_queue<Pending, std::vector<Pending>, std::greater<Pending>> pending_;
    uint64_t order_ = 0;
    uint16_t ipId_ = 1;
    std::mutex asyncMutex_;
    std::vector<AsyncResult> asyncDone_;
    std::vector<std::thread> workers_;
    long received_ = 0, answers_ = 0, lost_ = 0, sent_ = 0;
    bool framesDone_ = false;
    // Where the last PC message came from, for notices the device sends by itself.
    std::array<uint8_t, 6> pcMac_{};
    std::string pcIp_;
    // Used only once a frame has set pcIp_; before that no notice is sent.
    int pcPort_ = 8503;
    std::deque<std::vector<uint8_t>> frames_;
    Receiver receiver_{fd_};  // last: its thread starts once the rest is built
};

}  // namespace

int main(int argc, char** argv) {
    // Line buffering flushes each JSON line even when standard output is a pipe.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Options opt;
    // Status 2 is for bad options or configuration, 1 for an unusable interface, and 0 after a
    // run.
    if (!ParseOptions(argc, argv, opt) || opt.interface.empty()) {
        Usage(stderr);
        return 2;
    }
    // A bound of zero or less becomes 30 seconds, so every run ends by itself.
    if (opt.maxSeconds <= 0) opt.maxSeconds = 30;
    std::vector<SimDevice> devices;
    if (!BuildDevices(opt, devices)) return 2;
    long expectBytes = -1;
    std::string expectSha;
    // The expected firmware is measured once, before any device starts.
    if (!opt.expectFirmware.empty() && !FileDigest(opt.expectFirmware, &expectBytes, &expectSha)) {
        std::fprintf(stderr, "torvane-devsim: cannot read --expect-firmware %s\n", opt.expectFirmware.c_str());
        return 2;
    }
    const int fd = OpenWire(opt.interface);
    if (fd < 0) return 1;

    // The handler only sets g_stop; the loop sees it on its next pass, which comes within about 50
    // ms.
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    // The Simulator owns fd from here and closes it in its destructor.
    Simulator sim(opt, std::move(devices), fd);
    sim.ExpectFirmware(expectBytes, expectSha);
    sim.Run();
    return 0;
}
