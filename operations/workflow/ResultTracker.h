#pragma once
// Follows every device a configuration was sent to: asks each device still in
// progress for the keys it was sent (every 5 s, six cycles), compares what the
// devices report with what was sent, and gives each device a final status.
//
// Threads: the owner's thread (timers, status pass, address refresh, detail),
// the tracker's own worker (request cycles: it reads only the snapshot of rows
// in progress it is handed under the lock) and the core's dispatch thread
// (OnReport: expected lines only). Nothing here calls back on another thread
// than the owner's.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "operations/workflow/DeviceListFlow.h"
#include "operations/workflow/DevicePort.h"
#include "operations/workflow/Timers.h"

struct ExpectedLine {
    enum { kWaiting = 0, kConfirmed = 1, kFailed = 2, kUrlConfirmed = 3 };
    int status = kWaiting;
    std::string key;
    std::string value;
    std::string reason{};  // why a failed line never left the PC, when it did not
};

enum ResultStatus {
    kResultInProgress = 1,
    kResultSuccess = 2,
    kResultFailed = 3,
    kResultTimeOut = 4,
    kResultPartial = 5,
    kResultCommandSent = 6,
};
const char* ResultStatusText(int status);      // "In progress", "Success", ...
const char* ExpectedLineStatusText(int status);  // "Time out", "Success", "Failed", "Command sent successfully."
// What a line's result reads: why it never left when that is known, else its status text.
const char* ExpectedLineResultText(const ExpectedLine& line);

struct ResultRow {
    std::string model;
    std::string ip;
    std::string mac;
    int status = kResultInProgress;
    bool unsentLines = false;  // some line never left: the detail tells why
};

class IResultObserver {
public:
    virtual ~IResultObserver() = default;
    virtual void RowChanged(int /*row*/) {}
    virtual void Completed() {}
};

class CResultTracker : public IReportListener {
public:
    enum { kTimerRequest = 1, kTimerStatus = 2, kTimerAddress = 3 };
    static constexpr int kRequestIntervalMs = 5000;
    static constexpr int kStatusIntervalMs = 3000;
    static constexpr int kAddressIntervalMs = 3000;
    static constexpr unsigned kFinalCycle = 5;  // from this cycle on a mismatch is final
    static constexpr size_t kMaxRequestLine = 190;

    // Subscribes to the port's reports at once.
    CResultTracker(ITimerHost& timers, IDevicePort& port);
    // Unsubscribes, then stops and joins the worker.
    ~CResultTracker() override;
    CResultTracker(const CResultTracker&) = delete;
    CResultTracker& operator=(const CResultTracker&) = delete;

    void SetObserver(IResultObserver* observer) { observer_ = observer; }
    void SetErrorHandler(std::function<void(const std::string&)> handler) { onError_ = std::move(handler); }

    // Inputs, before Start.
    void SetSelection(const SelectionMap& selection) { selection_ = selection; }
    void SetManualLines(const std::vector<std::string>& lines);
    void SetCatalogueLines(const std::map<int, std::vector<std::string>>& perType,
                           const std::vector<std::string>& allTypes);
    void SetNetworkLines(const std::map<std::string, std::vector<std::string>>& lines);
    void SetSentFlags(const std::map<std::string, bool>& sent) { sent_ = sent; }
    // Per device, aligned with the lines handed over for it: why a line never
    // left ("" for lines that did). Such lines fail from the start.
    void SetUnsentReasons(const std::map<std::string, std::vector<std::string>>& reasons) { unsent_ = reasons; }

    // Builds the expected lines and rows, runs a status pass, starts the worker
    // and the three timers.
    void Start();
    void OnTimer(int id);
    void OnReport(const std::string& mac, const std::string& ip, int port,
                  const std::vector<std::string>& lines) override;

    const std::vector<ResultRow>& Rows() const { return rows_; }
    bool Completed() const { return completed_; }
    unsigned Cycles() const { return cycles_.load(); }
    std::optional<std::vector<ExpectedLine>> Detail(const std::string& mac);
    // Blocks until the worker has run every cycle posted so far (tests, the command line).
    void WaitWorkerIdle();

    // How long the worker's request cycles took (benchmarks).
    struct CycleStats {
        unsigned cycles = 0;
        double maxMs = 0;
        double totalMs = 0;
        size_t messages = 0;  // RequestConfig messages that left
    };
    CycleStats Stats();

    // Runs one status pass / address refresh now (timers 2 and 3 do this).
    void StatusPass();
    void AddressRefresh();
    // The time to follow the job is up: a last status pass in which a line
    // still awaited ends its device "Time out", as the final cycle would.
    void EndTracking();

private:
    void RunStatusPass(bool timeUp);
    void BuildExpected();
    void RunRequestCycle();
    void WorkerLoop(std::stop_token stop);

    ITimerHost& timers_;
    IDevicePort& port_;
    IResultObserver* observer_ = nullptr;
    std::function<void(const std::string&)> onError_;
    bool subscribed_ = false;

    SelectionMap selection_;
    std::vector<std::string> manual_;
    std::map<int, std::vector<std::string>> perType_;
    std::vector<std::string> allTypes_;
    std::map<std::string, std::vector<std::string>> network_;
    std::map<std::string, bool> sent_;
    std::map<std::string, std::vector<std::string>> unsent_;

    std::vector<ResultRow> rows_;  // owner's thread only
    bool completed_ = false;
    std::atomic<unsigned> cycles_{0};

    // Guarded by mutex_: the expected lines, the snapshot of rows in progress
    // handed to the worker, and the worker's queue.
    std::mutex mutex_;
    std::map<std::string, std::vector<ExpectedLine>> expected_;  // keyed by the MAC as stored
    std::map<std::string, std::string> bareToKey_;              // bare MAC -> key of expected_
    std::map<std::string, std::string> inProgress_;             // MAC -> address to ask
    int pendingCycles_ = 0;
    CycleStats stats_;
    bool workerBusy_ = false;
    std::condition_variable_any wake_;
    std::condition_variable idle_;
    std::jthread worker_;
};
