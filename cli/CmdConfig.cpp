// torvane-cli config: AutoP lines to devices, typed (--line, --file) or
// composed from catalogue items (--items, pool items included; each device
// draws its own pool record), sent in slices of 15 and followed to their
// results; one JSON line per device, and optionally a CSV report.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "common/Utilities.h"
#include "fileservices/Staging.h"
#include "operations/workflow/AutoPSubmit.h"
#include "operations/workflow/DeviceListFlow.h"
#include "operations/workflow/Headless.h"
#include "operations/workflow/ResultCsv.h"
#include "operations/workflow/ResultTracker.h"
#include "store/Catalog.h"
#include "store/Database.h"

namespace {

constexpr const char* kName = "config";

int Usage(const std::string& why) {
    std::fprintf(stderr, "torvane-cli config: %s\n", why.c_str());
    std::fprintf(stderr,
                 "usage: torvane-cli config (MAC... | --all)\n"
                 "         (--line KEY=VALUE [--line KEY=VALUE]... | --file LINES.txt | --items ID[=VALUE]...)\n"
                 "         [--wait SECONDS] [--track-seconds SECONDS] [--no-track] [--report FILE.csv]\n"
                 "         [--allow-pool-shortage]\n");
    return 2;
}

bool TakeSeconds(std::vector<std::string>& args, const char* name, double& out) {
    std::string v;
    if (!TakeOption(args, name, v)) return true;
    char* end = nullptr;
    out = std::strtod(v.c_str(), &end);
    return end && !*end && out >= 0 && out <= 3600;
}

// The arguments after --items up to the next option.
std::vector<std::string> TakeItemArgs(std::vector<std::string>& args, bool* given) {
    std::vector<std::string> itemArgs;
    *given = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--items") continue;
        *given = true;
        size_t j = i + 1;
        while (j < args.size() && args[j].rfind("--", 0) != 0) itemArgs.push_back(args[j++]);
        args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(j));
        --i;
    }
    return itemArgs;
}

// Reads each "ID[=VALUE]" from the catalogue. A value overrides the item's
// own for this job only; a file item's local file is staged for TFTP.
bool ComposeItems(const std::vector<std::string>& itemArgs, std::vector<AutoPItem>& items, std::string* why) {
    for (const std::string& itemArg : itemArgs) {
        const size_t eq = itemArg.find('=');
        const std::string idText = itemArg.substr(0, eq);
        char* end = nullptr;
        const long id = std::strtol(idText.c_str(), &end, 10);
        if (idText.empty() || !end || *end || id <= 0 || id > 0x7FFFFFFF) {
            *why = "not an item ID: " + itemArg;
            return false;
        }
        auto found = CatalogTable::Instance().GetItem(static_cast<int>(id));
        if (found.empty()) {
            *why = "no catalogue item " + idText + " (torvane-cli catalog list shows them)";
            return false;
        }
        AutoPItem item = found[0];
        if (eq != std::string::npos) {
            const std::string value = itemArg.substr(eq + 1);
            if (item.ItemType == kItemPool) {
                *why = "item " + idText + " takes its value from the address pool";
                return false;
            }
            if (item.ItemType == kItemSelection) {
                std::string allowed;
                bool ok = false;
                for (const OptionRecord& o : CatalogTable::Instance().ListOptions(item.ID)) {
                    ok = ok || o.Value == value;
                    allowed += (allowed.empty() ? "" : ", ") + o.Value;
                }
                if (!ok) {
                    *why = "item " + idText + " takes one of: " + allowed;
                    return false;
                }
            }
            item.ItemValue = value;
            if (item.ItemType == kItemFile) {
                auto staged = StageConfigFile(value);
                if (!staged) {
                    *why = "cannot stage " + value;
                    return false;
                }
                item.ItemValue = *staged;
            }
        }
        items.push_back(item);
    }
    return true;
}

int RunConfig(CliContext& ctx) {
    auto& args = ctx.args;
    bool itemsGiven = false;
    const std::vector<std::string> itemArgs = TakeItemArgs(args, &itemsGiven);
    std::vector<std::string> lines;
    for (std::string line; TakeOption(args, "--line", line);) {
        if (line.find('=') == std::string::npos) return Usage("--line takes KEY=VALUE: " + line);
        lines.push_back(line);
    }
    std::string file, report;
    const bool fromFile = TakeOption(args, "--file", file);
    const bool wantReport = TakeOption(args, "--report", report);
    const bool all = TakeFlag(args, "--all");
    const bool track = !TakeFlag(args, "--no-track");
    const bool allowShort = TakeFlag(args, "--allow-pool-shortage");
    double waitSeconds = 5, trackSeconds = 40;
    if (!TakeSeconds(args, "--wait", waitSeconds) || !TakeSeconds(args, "--track-seconds", trackSeconds))
        return Usage("--wait and --track-seconds take 0..3600 seconds");
    std::vector<std::string> macs;
    for (const std::string& a : args) {
        if (a.rfind("--", 0) == 0) return Usage("unknown option " + a);
        if (NormalizeMac(a).empty()) return Usage("not a MAC address: " + a);
        macs.push_back(a);
    }
    if (all && !macs.empty()) return Usage("give MACs or --all, not both");
    if (!all && macs.empty()) return Usage("no device given");
    if ((itemsGiven ? 1 : 0) + (lines.empty() ? 0 : 1) + (fromFile ? 1 : 0) != 1)
        return Usage("give exactly one of --line, --file and --items");
    if (itemsGiven && itemArgs.empty()) return Usage("--items needs at least one item ID");
    if (wantReport && !track) return Usage("--report needs the results: leave out --no-track");

    std::string text;
    if (fromFile) {
        if (!FileExists(file)) return Usage("cannot read " + file);
        text = ReadTextFile(file);
    } else {
        for (const std::string& l : lines) text += l + "\n";
    }
    OpenStore();
    std::vector<AutoPItem> items;
    if (itemsGiven) {
        std::string why;
        try {
            if (!ComposeItems(itemArgs, items, &why)) return Usage(why);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "torvane-cli config: %s\n", e.what());
            return 1;
        }
    }
    // Devices fetch staged files from the TFTP server while the job runs.
    bool serveFiles = text.find("tftp://") != std::string::npos;
    for (const AutoPItem& i : items) serveFiles = serveFiles || i.ItemValue.find("tftp://") != std::string::npos;

    StartHeadlessCore(kName, serveFiles);
    IDevicePort& port = CoreDevicePort();
    auto found = DiscoverWanted(port, macs, static_cast<int>(waitSeconds * 1000));
    int failures = 0;
    SelectionMap selection;
    if (all) {
        for (const auto& [mac, record] : found) selection[record.MAC] = MakeSelectedDevice(record);
    } else {
        for (const std::string& m : macs) {
            auto it = found.find(m);
            if (it == found.end()) {
                PrintJsonLine({{"mac", JsonQuote(m)}, {"status", JsonQuote("Not found")}});
                ++failures;
            } else {
                selection[it->second.MAC] = MakeSelectedDevice(it->second);
            }
        }
    }
    if (selection.empty()) {
        StopHeadlessCore();
        if (all) std::fprintf(stderr, "torvane-cli config: no device answered discovery\n");
        return 1;
    }

    CAutoPSubmission submission(port);
    try {
        const auto check =
            itemsGiven ? submission.PrepareCatalogue(items, selection) : submission.PrepareManual(text, selection);
        if (check != CAutoPSubmission::Check::kOk) {
            StopHeadlessCore();
            return Usage(CAutoPSubmission::CheckText(check));
        }
        if (submission.PoolShortDevices() > 0 && !allowShort) {
            const std::string why = submission.PoolShortText();
            std::fprintf(stderr, "torvane-cli config: %s (nothing sent; --allow-pool-shortage sends anyway)\n",
                         why.c_str());
            PrintJsonLine({{"error", JsonQuote(why)},
                           {"devices", std::to_string(submission.PoolShortDevices())}});
            StopHeadlessCore();
            return 1;
        }
        if (!submission.CommitPool()) std::fprintf(stderr, "torvane-cli config: the pool could not be updated\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "torvane-cli config: %s\n", e.what());
        StopHeadlessCore();
        return 1;
    }
    submission.Send();

    if (!track) {
        for (const AutoPTarget& t : submission.Targets()) {
            const bool ok = t.sent;
            failures += ok ? 0 : 1;
            PrintJsonLine({{"mac", JsonQuote(t.device.mac)}, {"ip", JsonQuote(t.device.ip)},
                           {"sent", ok ? "true" : "false"}});
        }
        StopHeadlessCore();
        return failures ? 1 : 0;
    }
    CManualTimers timers;
    {
        CResultTracker tracker(timers, port);
        timers.SetHandler([&](int id) { tracker.OnTimer(id); });
        submission.HandTo(tracker);
        tracker.Start();
        RunTimersUntil(timers, [&] { return tracker.Completed(); }, static_cast<int64_t>(trackSeconds * 1000));
        tracker.StatusPass();
        for (const ResultRow& row : tracker.Rows()) {
            if (row.status != kResultSuccess && row.status != kResultCommandSent) ++failures;
            std::string line = ResultRowJson(tracker, row, "") + "\n";
            std::fwrite(line.data(), 1, line.size(), stdout);
        }
        std::fflush(stdout);
        if (wantReport && !WriteResultCsv(report, tracker)) {
            std::fprintf(stderr, "torvane-cli config: cannot write %s\n", report.c_str());
            ++failures;
        }
        timers.SetHandler(nullptr);
    }
    StopHeadlessCore();
    return failures ? 1 : 0;
}

}  // namespace

TORVANE_CLI_COMMAND("config",
                    "(MAC...|--all) (--line K=V... | --file F | --items ID[=V]...)  send AutoP lines and follow them",
                    RunConfig);
