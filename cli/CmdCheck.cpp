// torvane-cli check: asks devices for the keys of a stored template and
// prints, per device, the keys whose reported value differs from the
// template's (values masked as everywhere; compared as they are). Exit 1 when
// any device drifts, was not found or did not answer.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/Arguments.h"
#include "cli/DeviceCommand.h"
#include "cli/Format.h"
#include "cli/JobInputs.h"
#include "cli/Output.h"
#include "cli/Progress.h"
#include "common/OwnerOnlyFile.h"
#include "operations/workflow/AutoPSubmit.h"
#include "operations/workflow/DeviceListFlow.h"
#include "operations/workflow/Drift.h"
#include "operations/workflow/Headless.h"
#include "operations/workflow/KeyCollector.h"
#include "store/Database.h"

namespace {

// Runs the check command on top of DeviceCommand. Prepare validates the device choice and reads
// the template into template_. RunOnDevices then selects the answering devices and composes each
// one's expected lines as config would. It subscribes one key collector per device and asks for
// the missing keys until all have reported or the timeout ends. Each device's reported values are
// then compared with the expected ones and written as one record; the drifted keys can also be
// saved as lines. failures counts devices that drifted, stayed silent or were not selected, and
// any of them makes the exit 1.
constexpr const char kForms[] =
    "usage: torvane-cli check (MAC... | --all) --template ID [--kind catalog|manual]\n"
    "         [--wait SECONDS] [--timeout SECONDS] [--as-lines FILE]";

// The Drift column joins the drifted keys with "; ". For example, two keys give "a: 1 -> 2; b: x
// -> (not reported)", where a null reported value means the device never gave that key.
std::vector<Column> CheckColumns() {
    // "Key: template -> device" for each drifted key.
    const auto drift = [](const JsonLine& value) {
        std::string text;
        for (const JsonLine& d : value) {
            const std::string reported =
                d["reported"].is_null() ? std::string("(not reported)") : d["reported"].get<std::string>();
            text += (text.empty() ? "" : "; ") + d.value("key", std::string()) + ": " +
                    d.value("expected", std::string()) + " -> " + reported;
        }
        return text;
    };
    return {{"MAC", "mac"}, {"IP", "ip"}, {"Status", "status"}, {"Checked", "checked"}, {"Drift", "drift", drift}};
}

class CheckCommand : public DeviceCommand {
public:
    CheckCommand() : DeviceCommand("check", "report devices whose configuration drifted from a template") {}

    void Declare(CLI::App& app) override {
        AddMacs(app, "MAC", macs_, "the devices to check");
        AddFlag(app, "--all", all_, "every device that answers discovery");
        // The template ID runs from 1 to the largest int and is required, so Prepare always has
        // one to read.
        AddCount(app, "--template", templateId_, 1, 0x7FFFFFFF, "the stored template to check against (template list)")
            ->type_name("ID")
            ->required();
        app.add_option("--kind", templateKind_, "the template's kind, when both kinds have the ID")
            ->check(CLI::IsMember({"catalog", "manual"}));
        AddSeconds(app, "--wait", waitSeconds_, "time the devices have to answer discovery");
        AddSeconds(app, "--timeout", timeoutSeconds_, "time the devices have to report every key");
        AddPath(app, "--as-lines", asLines_,
                "write the template's lines of the drifted keys here (owner-only), for config --file");
        AddFormat(app, format_);
        app.footer(kForms);
    }

protected:
    // Device choice is checked before the store is opened: MACs and --all exclude each other, and
    // one of them is needed. A status from ReadTemplate ends the command.
    std::optional<int> Prepare(CommandIo& io) override {
        if (all_ && !macs_.empty()) return Usage(io, "give MACs or --all, not both");
        if (!all_ && macs_.empty()) return Usage(io, "no device given");
        OpenStore();
        return ReadTemplate(io, "check", templateId_, templateKind_, template_);
    }

    int RunOnDevices(CommandIo& io, DeviceSession& session) override {
        IDevicePort& port = session.port;
        RecordWriter writer(io, format_, CheckColumns());
        int failures = 0;
        // SelectAnswering adds to failures for devices it could not select. An empty selection
        // ends with 1, with a message only for --all.
        const SelectionMap selection = SelectAnswering(io, port, writer, macs_, all_, waitSeconds_, failures);
        if (selection.empty()) {
            if (all_) io.err << "torvane-cli check: no device answered discovery\n";
            return 1;
        }

        // The lines each device would be sent, composed as config composes
        // them; pool items are the device's own values and are not checked.
        CAutoPSubmission composed(port);
        // With an empty allocator, pool items draw no values here, so they add nothing to compare.
        CPoolAllocator noPool{std::vector<PoolRecord>{}};
        const auto check = template_.catalogue ? composed.PrepareCatalogue(template_.items, selection, noPool)
                                               : composed.PrepareManual(template_.text, selection);
        // kLineTooLong is let through: the composed lines only supply expected values, and this
        // submission is never sent.
        if (check != CAutoPSubmission::Check::kOk && check != CAutoPSubmission::Check::kLineTooLong) {
            io.err << "torvane-cli check: " << composed.CheckMessage(check) << '\n';
            return 1;
        }

        // Per device: the expected key/value pairs from its composed lines, and a collector owned
        // here that is subscribed to the port for those keys.
        struct Asked {
            SelectedDevice device;
            std::vector<std::pair<std::string, std::string>> expected;
            std::unique_ptr<CKeyCollector> collector;
        };
        std::vector<Asked> asked;
        for (const AutoPTarget& t : composed.Targets()) {
            Asked a{t.device, ExpectedValues(t.lines), nullptr};
            std::vector<std::string> keys;
            for (const auto& kv : a.expected) keys.push_back(kv.first);
            a.collector = std::make_unique<CKeyCollector>(t.device.mac, keys);
            // Subscribed by raw pointer. Moving the unique_ptr into asked keeps the same object,
            // so Unsubscribe later receives the same pointer.
            port.Subscribe(a.collector.get());
            asked.push_back(std::move(a));
        }
        // Asked again every 2 s for what is still missing, until all is
        // reported or time is up.
        const auto ask = [&] {
            for (const Asked& a : asked)
                if (!a.collector->Complete())
                    SendRequestGroups(port, a.device.ip, a.device.mac, a.collector->Missing(), "torvane-cli check");
        };
        // The first request goes out before the timers run. After that, ask repeats every 2000 ms
        // while RunTimersUntil waits for allReported, with timeoutSeconds_ turned into
        // milliseconds (10 s gives 10000).
        ask();
        CManualTimers timers;
        // Also updates the progress line on each call, counting the devices whose collector is
        // complete.
        const auto allReported = [&] {
            size_t complete = 0;
            for (const Asked& a : asked) complete += a.collector->Complete();
            io.progress.Update("check: " + std::to_string(complete) + " of " + std::to_string(asked.size()) +
                               " devices reported");
            return complete == asked.size();
        };
        RunTimersUntil(timers, allReported, static_cast<int64_t>(timeoutSeconds_ * 1000), ask, 2000);
        io.progress.Done();
        // Each collector is unsubscribed before the comparison, while asked still owns it.
        for (const Asked& a : asked) port.Unsubscribe(a.collector.get());

        std::vector<std::vector<DriftKey>> drifts;
        for (const Asked& a : asked) {
            const auto values = a.collector->Values();
            JsonLine line = {{"mac", a.device.mac}, {"ip", a.device.ip}};
            // A device with expected keys but no reported value counts as a failure with checked
            // 0, not as drift. A device with nothing expected goes on to the comparison.
            if (values.empty() && !a.expected.empty()) {
                // Silence is not agreement.
                line["status"] = "No answer";
                line["checked"] = 0;
                ++failures;
                writer.Write(line);
                continue;
            }
            const std::vector<DriftKey> drift = CompareDrift(a.expected, values);
            line["status"] = drift.empty() ? "No drift" : "Drift";
            line["checked"] = a.expected.size();
            JsonLine keys = JsonLine::array();
            for (const DriftKey& d : drift) {
                JsonLine k = {{"key", d.key}, {"expected", ShownDriftValue(d.key, d.expected)}};
                // When reportedKnown is false, null is written, which the Drift column shows as
                // "(not reported)".
                k["reported"] = d.reportedKnown ? JsonLine(ShownDriftValue(d.key, d.reported)) : JsonLine(nullptr);
                keys.push_back(k);
            }
            line["drift"] = keys;
            failures += drift.empty() ? 0 : 1;
            // drifts holds one entry per compared device, in order; silent devices add none, so
            // they add no lines to the --as-lines file.
            drifts.push_back(drift);
            writer.Write(line);
        }
        // Written only when --as-lines was given. A failed write returns through Fail in place of
        // the drift result.
        if (!asLines_.empty() && !WriteOwnerOnlyFile(asLines_, RestoreLines(drifts)))
            return Fail(io, "cannot write " + asLines_);
        return failures ? 1 : 0;
    }

private:
    static int Usage(CommandIo& io, const std::string& why) {
        io.err << "torvane-cli check: " << why << '\n' << kForms << '\n';
        return 2;
    }

    OutputFormat format_ = OutputFormat::kAuto;
    std::vector<std::string> macs_;
    bool all_ = false;
    int templateId_ = 0;
    std::string templateKind_, asLines_;
    // Defaults shown in the help: 5 s to answer discovery and 10 s to report the keys.
    double waitSeconds_ = 5, timeoutSeconds_ = 10;
    TemplateContent template_;  // what Prepare read
};

}  // namespace

std::unique_ptr<Command> NewCheckCommand() { return std::make_unique<CheckCommand>(); }
