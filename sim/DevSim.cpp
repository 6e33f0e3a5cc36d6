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

#include <chrono>
#include <cstdio>
#include <cstring>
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

volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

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

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&](std::string& v) {
            if (i + 1 >= argc) return false;
            v = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            Usage(stdout);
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

void Emit(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

void Emit(const SimJson& line) { Emit(SimJsonText(line)); }

uint64_t MacValue(const uint8_t* m) {
    uint64_t v = 0;
    for (int i = 0; i < 6; ++i) v = (v << 8) | m[i];
    return v;
}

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
    if (pipe(pipefd) != 0) return result;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], 1);
        close(pipefd[0]);
        close(pipefd[1]);
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) dup2(devnull, 2);
        std::string t = std::to_string(timeoutSeconds);
        execlp("curl", "curl", "-s", "-f", "--max-time", t.c_str(), target.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipefd[1]);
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
        if (cut) kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
    }
    result.ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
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

struct Pending {
    Clock::time_point when;
    uint64_t order;
    std::vector<uint8_t> frame;
    bool operator>(const Pending& o) const { return when != o.when ? when > o.when : order > o.order; }
};

struct AsyncResult {
    size_t device;
    bool upgrade;
    std::string url, version;
    Fetched fetched;
};

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Options opt;
    if (!ParseOptions(argc, argv, opt) || opt.interface.empty()) {
        Usage(stderr);
        return 2;
    }
    if (opt.maxSeconds <= 0) opt.maxSeconds = 30;

    // Devices.
    std::vector<SimDevice> devices;
    for (const auto& def : opt.deviceDefs) {
        SimDevice d;
        d.faults = opt.faults;
        d.refuse = opt.refuse;
        std::string why;
        if (!ParseSimDevice(def, &d, &why)) {
            std::fprintf(stderr, "torvane-devsim: --device %s: %s\n", def.c_str(), why.c_str());
            return 2;
        }
        d.InitValues();
        devices.push_back(d);
    }
    if (opt.count > 0) {
        uint8_t base[6];
        std::string norm = NormalizeMac(opt.baseMac);
        uint32_t ip0 = 0;
        if (norm.empty() || !MacTextToBytes(norm, base) || !ParseIpv4(opt.baseIp, ip0)) {
            std::fprintf(stderr, "torvane-devsim: bad --base-mac or --base-ip\n");
            return 2;
        }
        for (int i = 0; i < opt.count; ++i) {
            SimDevice d;
            MacFromValue(MacValue(base) + static_cast<uint64_t>(i), d.mac);
            d.ip = Ipv4ToText(ip0 + static_cast<uint32_t>(i));
            d.type = opt.type;
            d.model = opt.model;
            d.firmware = opt.firmware;
            d.wire = opt.wire == "envelope" ? SimWire::kEnvelope
                     : opt.wire == "bare"   ? SimWire::kBare
                                            : (i % 2 ? SimWire::kEnvelope : SimWire::kBare);
            d.faults = opt.faults;
            d.refuse = opt.refuse;
            d.InitValues();
            devices.push_back(d);
        }
    }
    if (devices.empty()) {
        std::fprintf(stderr, "torvane-devsim: no devices (use --device or --count)\n");
        return 2;
    }
    long expectBytes = -1;
    std::string expectSha;
    if (!opt.expectFirmware.empty() && !FileDigest(opt.expectFirmware, &expectBytes, &expectSha)) {
        std::fprintf(stderr, "torvane-devsim: cannot read --expect-firmware %s\n", opt.expectFirmware.c_str());
        return 2;
    }
    std::map<uint64_t, size_t> byMac;
    for (size_t i = 0; i < devices.size(); ++i) byMac[MacValue(devices[i].mac.data())] = i;

    // The wire.
    const unsigned ifindex = if_nametoindex(opt.interface.c_str());
    if (ifindex == 0) {
        std::fprintf(stderr, "torvane-devsim: no interface %s\n", opt.interface.c_str());
        return 1;
    }
    int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_IP));
    if (fd < 0) {
        std::perror("torvane-devsim: socket(AF_PACKET)");
        return 1;
    }
    int rcvbuf = 8 * 1024 * 1024;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &rcvbuf, sizeof rcvbuf);
    int sndbuf = 8 * 1024 * 1024;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &sndbuf, sizeof sndbuf);
    sockaddr_ll ll{};
    ll.sll_family = AF_PACKET;
    ll.sll_protocol = htons(ETH_P_IP);
    ll.sll_ifindex = static_cast<int>(ifindex);
    if (bind(fd, reinterpret_cast<sockaddr*>(&ll), sizeof ll) != 0) {
        std::perror("torvane-devsim: bind");
        return 1;
    }
    packet_mreq mr{};
    mr.mr_ifindex = static_cast<int>(ifindex);
    mr.mr_type = PACKET_MR_PROMISC;
    setsockopt(fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mr, sizeof mr);

    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    std::mt19937 rng(opt.seed);
    std::priority_queue<Pending, std::vector<Pending>, std::greater<Pending>> pending;
    uint64_t order = 0;
    uint16_t ipId = 1;
    std::mutex asyncMutex;
    std::vector<AsyncResult> asyncDone;
    std::vector<std::thread> workers;
    long received = 0, answers = 0, lost = 0, sent = 0;
    // Where the last PC message came from, for notices the device sends by itself.
    std::array<uint8_t, 6> pcMac{};
    std::string pcIp;
    int pcPort = 8503;

    auto queueAnswer = [&](const SimDevice& d, const SimAnswer& a, const std::array<uint8_t, 6>& toMac,
                           const std::string& toIp, int toPort) {
        auto packet = std::make_unique<DevicePacket>();
        packet->PeerMac = toMac;
        packet->PeerIp = toIp;
        packet->PeerPort = toPort;
        packet->PayloadLength = static_cast<int32_t>(a.payload.size());
        if (a.payload.size() > kPayloadCapacity) return;
        std::memcpy(packet->Payload.data(), a.payload.data(), a.payload.size());
        FrameSource src;
        src.mac = d.mac;
        ParseIpv4(d.ip, src.ip);
        src.port = kDevicePort;
        std::vector<uint8_t> frame(kMaxFrameSize);
        int n = BuildDeviceFrame(*packet, src, ipId++, frame.data(), frame.size());
        if (n < 0) {
            Emit(SimJson{{"event", "error"}, {"mac", d.MacKey()}, {"reason", "answer does not fit a frame"}});
            return;
        }
        frame.resize(static_cast<size_t>(n));
        pending.push(Pending{Clock::now() + std::chrono::milliseconds(a.delayMs), order++, std::move(frame)});
        ++answers;
        if (!opt.quietAnswers)
            Emit(SimJson{{"event", a.event},
                         {"mac", d.MacKey()},
                         {"msg", a.msgId},
                         {"wire", d.wire == SimWire::kEnvelope ? "envelope" : "bare"}});
    };

    Emit(SimJson{{"event", "ready"}, {"interface", opt.interface}, {"devices", devices.size()}});

    const auto start = Clock::now();
    const auto deadline = start + std::chrono::seconds(opt.maxSeconds);
    std::vector<uint8_t> buf(65536);
    bool framesDone = false;
    while (!g_stop && Clock::now() < deadline) {
        // Send what is due.
        while (!pending.empty() && pending.top().when <= Clock::now()) {
            const auto& f = pending.top().frame;
            if (send(fd, f.data(), f.size(), 0) == static_cast<ssize_t>(f.size())) ++sent;
            pending.pop();
            if (opt.paceUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(opt.paceUs));
        }
        if (framesDone && pending.empty()) {
            std::lock_guard<std::mutex> lock(asyncMutex);
            if (asyncDone.empty() && workers.empty()) break;
        }
        // Finished downloads.
        {
            std::vector<AsyncResult> done;
            {
                std::lock_guard<std::mutex> lock(asyncMutex);
                done.swap(asyncDone);
            }
            for (const auto& r : done) {
                SimDevice& d = devices[r.device];
                if (r.upgrade) {
                    std::string reason;
                    if (r.fetched.bytes <= 0)
                        reason = "download failed";
                    else if (expectBytes >= 0 && r.fetched.bytes != expectBytes)
                        reason = "length mismatch";
                    else if (expectBytes >= 0 && r.fetched.sha256 != expectSha)
                        reason = "digest mismatch";
                    const bool ok = reason.empty();
                    // A device that reboots into its old version keeps it.
                    if (ok && !r.version.empty() && d.faults.upgrade != SimUpgradeFault::kOldVersion)
                        d.firmware = r.version;
                    Emit(SimJson{{"event", "upgrade"},
                                 {"mac", d.MacKey()},
                                 {"ok", ok},
                                 {"bytes", r.fetched.bytes},
                                 {"ms", r.fetched.ms},
                                 {"sha256", r.fetched.sha256},
                                 {"reason", reason},
                                 {"firmware", d.firmware}});
                    if (ok && !pcIp.empty()) {
                        std::vector<uint8_t> boot(kPacketHeaderSize);
                        WritePacketHeader(boot.data(), MSG_DEVICE_BOOTUP, kHeaderSealField2, 0);
                        queueAnswer(d, SimAnswer{boot, 0, "bootup", MSG_DEVICE_BOOTUP}, pcMac, pcIp, pcPort);
                    }
                } else {
                    Emit(SimJson{{"event", "fetch"},
                                 {"mac", d.MacKey()},
                                 {"url", r.url},
                                 {"ok", r.fetched.bytes >= 0},
                                 {"bytes", r.fetched.bytes}});
                }
            }
        }
        int timeoutMs = 50;
        if (!pending.empty()) {
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(pending.top().when - Clock::now());
            timeoutMs = std::max<int>(0, std::min<int>(timeoutMs, static_cast<int>(wait.count())));
        }
        if (framesDone) {
            std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
            continue;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) continue;
        for (;;) {
            sockaddr_ll from{};
            socklen_t fromLen = sizeof from;
            ssize_t n = recvfrom(fd, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n <= 0) break;
            if (from.sll_pkttype == PACKET_OUTGOING) continue;
            const size_t len = static_cast<size_t>(n);
            if (len < kFrameHeadersSize) continue;
            const uint16_t dport = static_cast<uint16_t>((buf[36] << 8) | buf[37]);
            if (dport != kDevicePort) continue;
            auto packet = std::make_unique<DevicePacket>();
            FrameCheck check = ParseDeviceFrame(buf.data(), len, packet.get());
            if (check != FrameCheck::kAccepted) {
                Emit(SimJson{{"event", "drop"}, {"reason", FrameCheckText(check)}});
                continue;
            }
            ++received;
            pcMac = packet->PeerMac;
            pcIp = packet->PeerIp;
            pcPort = packet->PeerPort;
            const bool group = buf[0] & 0x01;
            PacketHeader h;
            ReadPacketHeader(packet->Payload.data(), static_cast<size_t>(packet->PayloadLength), &h);
            const bool envelope = HasEnvelopeMagic(packet->Body(), h.BodyLength);
            char dest[20];
            std::snprintf(dest, sizeof dest, "%02X%02X%02X%02X%02X%02X", buf[0], buf[1], buf[2], buf[3], buf[4],
                          buf[5]);
            Emit(SimJson{{"event", "recv"},
                         {"to", dest},
                         {"from", packet->PeerIp},
                         {"port", packet->PeerPort},
                         {"msg", h.MsgId},
                         {"field", h.SealField},
                         {"wire", envelope ? "envelope" : "bare"},
                         {"ipid", (buf[18] << 8) | buf[19]}});
            std::vector<size_t> targets;
            if (group) {
                for (size_t i = 0; i < devices.size(); ++i) targets.push_back(i);
            } else if (auto it = byMac.find(MacValue(buf.data())); it != byMac.end()) {
                targets.push_back(it->second);
            }
            for (size_t t : targets) {
                SimDevice& d = devices[t];
                SimOutcome o = HandleDevicePayload(d, packet->Payload.data(), static_cast<size_t>(packet->PayloadLength),
                                                   group, opt.answerAnyForm, rng);
                if (!o.event.empty()) {
                    if (o.event.find("\"event\":\"lost\"") != std::string::npos) ++lost;
                    Emit(o.event);
                }
                for (const auto& a : o.answers) queueAnswer(d, a, packet->PeerMac, packet->PeerIp, packet->PeerPort);
                auto launch = [&](bool upgrade, const std::string& url, const std::string& version) {
                    std::lock_guard<std::mutex> lock(asyncMutex);
                    const long cut = upgrade && d.faults.upgrade == SimUpgradeFault::kFetchFails ? 64 * 1024 : 0;
                    workers.emplace_back([&, t, upgrade, url, version, cut, timeout = opt.fetchTimeout] {
                        std::string saveAs;
                        if (!upgrade && !opt.fetchDir.empty()) {
                            std::string name = url.substr(url.rfind('/') + 1);
                            if (name.empty() || name == "." || name == "..") name = "file";
                            saveAs = opt.fetchDir + "/" + devices[t].MacKey() + "-" + name;
                        }
                        Fetched fetched = Download(url, timeout, cut, saveAs);
                        std::lock_guard<std::mutex> l(asyncMutex);
                        asyncDone.push_back(AsyncResult{t, upgrade, url, version, fetched});
                    });
                };
                if (!o.upgradeUrl.empty()) launch(true, o.upgradeUrl, o.upgradeVersion);
                for (const auto& u : o.fetchUrls) launch(false, u, "");
            }
            if (opt.maxFrames > 0 && received >= opt.maxFrames) {
                framesDone = true;
                break;
            }
        }
        // Workers whose result has been queued can be joined.
        if (framesDone) {
            std::vector<std::thread> all;
            {
                std::lock_guard<std::mutex> lock(asyncMutex);
                all.swap(workers);
            }
            for (auto& w : all) w.join();
        }
    }
    {
        std::vector<std::thread> all;
        {
            std::lock_guard<std::mutex> lock(asyncMutex);
            all.swap(workers);
        }
        for (auto& w : all) w.join();
    }
    close(fd);
    Emit(SimJson{{"event", "exit"}, {"received", received}, {"answers", answers}, {"sent", sent}, {"lost", lost}});
    return 0;
}
