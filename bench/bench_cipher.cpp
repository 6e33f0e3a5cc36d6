// Seal+Open of a 1 KiB body beside raw EVP AES-256-CBC encrypt+decrypt of the
// same bytes in the same run; prints the ratio at the end.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "protocol/Cipher.h"

namespace {

// Seal/Open and DeriveCipherKey both take this one password, so the bare helpers and the raw
// library loops encrypt under the same 32-byte key.
const std::string kPassword = "0011AABBCCDD";

// Repeats one configuration line until the text reaches 1,024 bytes, then cuts it to exactly
// 1,024. Every benchmark here reports 1,024 bytes per iteration, and 1,024 is 64 AES blocks, which
// the raw loops need because they turn padding off.
std::string Body1K() {
    std::string text;
    while (text.size() < 1024) text += "\t\t<Item>Config.Network.LAN.IPAddress=192.168.100.200</Item>\r\n";
    text.resize(1024);
    return text;
}

// range(0) picks the envelope form. The two registrations produce the run names
// "BM_SealOpen/envelope:0" and ":1", which RatioReporter::Ratios looks up.
void BM_SealOpen(benchmark::State& state) {
    const bool envelope = state.range(0) != 0;
    const std::string text = Body1K();
    // The 64 spare bytes past the text leave room in the buffer for the terminator and for Seal's
    // in-place output.
    std::vector<char> buf(text.size() + 64, '\0');
    for (auto _ : state) {
        // The plaintext is copied back on every iteration, so each Seal starts from the same input
        // whatever Open left in the shared buffer. This copy is timed in both envelope cases.
        std::memcpy(buf.data(), text.data(), text.size());
        // Seal receives no input length, only an out-parameter for the sealed length, so the text
        // is terminated here.
        buf[text.size()] = '\0';
        int length = 0;
        // SkipWithError marks the run as errored. RatioReporter then ignores that run, so a
        // failing helper prints no ratio instead of a misleading one.
        if (Seal(buf.data(), buf.data(), kPassword, &length, envelope) != 0) state.SkipWithError("seal");
        if (Open(buf.data(), buf.data(), kPassword, length) != 0) state.SkipWithError("open");
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1024);
}
BENCHMARK(BM_SealOpen)->Arg(0)->Arg(1)->ArgName("envelope");

// The plain library calls: a context per operation, as a caller without our
// helpers would write them; the key is the same 32 bytes.
void BM_RawEvp(benchmark::State& state) {
    const std::string text = Body1K();
    const std::string key = DeriveCipherKey(kPassword);
    const unsigned char iv[16] = {};
    // Each output buffer keeps one spare block, so the Final calls at data() + l1 stay in bounds.
    std::vector<unsigned char> enc(text.size() + 16), dec(text.size() + 16);
    for (auto _ : state) {
        int l1 = 0, l2 = 0;
        // A fresh context is created and freed for each operation. That allocation and setup cost
        // is what separates this benchmark from BM_RawEvpReusedCtx.
        EVP_CIPHER_CTX* e = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(e, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), iv);
        // With padding off, the input must be a whole number of 16-byte blocks. The 1,024-byte
        // body is, so the Final calls write nothing.
        EVP_CIPHER_CTX_set_padding(e, 0);
        EVP_EncryptUpdate(e, enc.data(), &l1, reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
        EVP_EncryptFinal_ex(e, enc.data() + l1, &l2);
        EVP_CIPHER_CTX_free(e);
        EVP_CIPHER_CTX* d = EVP_CIPHER_CTX_new();
        EVP_DecryptInit_ex(d, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), iv);
        EVP_CIPHER_CTX_set_padding(d, 0);
        // The decrypt reads text.size() bytes rather than l1 + l2. The two are equal because
        // padding is off.
        EVP_DecryptUpdate(d, dec.data(), &l1, enc.data(), static_cast<int>(text.size()));
        EVP_DecryptFinal_ex(d, dec.data() + l1, &l2);
        EVP_CIPHER_CTX_free(d);
        benchmark::DoNotOptimize(dec.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1024);
}
BENCHMARK(BM_RawEvp);

// The fastest the library goes: one context reused, cipher fetched once.
void BM_RawEvpReusedCtx(benchmark::State& state) {
    const std::string text = Body1K();
    const std::string key = DeriveCipherKey(kPassword);
    const unsigned char iv[16] = {};
    std::vector<unsigned char> enc(text.size() + 16), dec(text.size() + 16);
    // The cipher is fetched once outside the loop, so the per-init algorithm lookup is not timed.
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        int l1 = 0, l2 = 0;
        // The last argument selects encryption (1) here and decryption (0) at the second init.
        // Re-initialising the one context with the key and IV resets it between the two
        // directions.
        EVP_CipherInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()), iv, 1);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_CipherUpdate(ctx, enc.data(), &l1, reinterpret_cast<const unsigned char*>(text.data()),
                         static_cast<int>(text.size()));
        EVP_CipherFinal_ex(ctx, enc.data() + l1, &l2);
        EVP_CipherInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()), iv, 0);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_CipherUpdate(ctx, dec.data(), &l1, enc.data(), static_cast<int>(text.size()));
        EVP_CipherFinal_ex(ctx, dec.data() + l1, &l2);
        benchmark::DoNotOptimize(dec.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1024);
}
BENCHMARK(BM_RawEvpReusedCtx);

// Keeps each run's time per iteration for the ratio line.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Records each run's per-iteration CPU time under its run name. A "median" aggregate
    // overwrites that time and marks the name, so later plain iteration runs of the same name no
    // longer replace the median.
    void ReportRuns(const std::vector<Run>& runs) override {
        // CPU time: the machine is shared, so wall time carries other jobs' load.
        // With repetitions the median wins over single runs.
        for (const Run& r : runs) {
            // Runs that called SkipWithError are left out of the ratio figures.
            if (r.error_occurred) continue;
            if (r.run_type == Run::RT_Iteration && !medians_.count(r.run_name.str()))
                times_[r.run_name.str()] = r.GetAdjustedCPUTime();
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                medians_.insert(r.run_name.str());
                times_[r.run_name.str()] = r.GetAdjustedCPUTime();
            }
        }
        // Forwards to the base class so the console table is still printed as usual.
        ConsoleReporter::ReportRuns(runs);
    }
    // Prints Seal+Open time over each baseline's time. For example, 3.0 µs over 1.5 µs prints
    // 2.00. A name that never ran reads as 0.0 through the lookup lambda.
    void Ratios() const {
        auto t = [&](const char* n) {
            auto it = times_.find(n);
            return it == times_.end() ? 0.0 : it->second;
        };
        for (const char* base : {"BM_RawEvp", "BM_RawEvpReusedCtx"}) {
            // Skips a baseline that a filter left unrun, which also avoids dividing by zero.
            if (t(base) <= 0) continue;
            std::printf("CPU-time ratio Seal+Open(bare)/%s = %.2f, Seal+Open(envelope)/%s = %.2f\n", base,
                        t("BM_SealOpen/envelope:0") / t(base), base, t("BM_SealOpen/envelope:1") / t(base));
        }
    }

private:
    std::map<std::string, double> times_;
    std::set<std::string> medians_;
};

}  // namespace

// The custom reporter replaces the default console reporter, and Ratios runs only after every
// selected benchmark has finished.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.Ratios();
    benchmark::Shutdown();
    return 0;
}
