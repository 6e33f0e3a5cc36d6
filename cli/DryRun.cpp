/*
 * Turns a JobPreview into the output of --dry-run. AddDryRun declares the flag, PreviewColumns
 * gives the table and CSV columns for the preview lines, and WritePreview writes any shortage and
 * then one line per device through the RecordWriter. Every line it writes carries dryRun true, so
 * a reader can tell it apart from a real result.
 */
#include "cli/DryRun.h"

#include "cli/Arguments.h"
#include "operations/workflow/JobPreview.h"

CLI::Option* AddDryRun(CLI::App& app, bool& value) {
    return AddFlag(app, "--dry-run", value,
                   "discover and compose everything, print what each device would be sent, send nothing");
}

std::vector<Column> PreviewColumns() {
    // Each message's lines, the messages apart: "A=1; B=2 | C=3".
    const auto slices = [](const JsonLine& value) {
        std::string text;
        for (const JsonLine& slice : value) {
            std::string lines;
            for (const JsonLine& l : slice) lines += (lines.empty() ? "" : "; ") + l.get<std::string>();
            text += (text.empty() ? "" : " | ") + lines;
        }
        return text;
    };
    const auto list = [](const JsonLine& value) {
        std::string text;
        for (const JsonLine& l : value) text += (text.empty() ? "" : "; ") + l.get<std::string>();
        return text;
    };
    return {{"MAC", "mac"},      {"IP", "ip"},         {"Status", "status"},        {"Action", "action"},
            {"New IP", "newIp"}, {"From", "from"},     {"To", "to"},                {"Stage", "stage"},
            {"Lines", "slices", slices}, {"Not sent", "unsent", list}, {"Reason", "reason"}};
}

int WritePreview(CommandIo& io, RecordWriter& writer, const JobPreview& preview, const std::string& who,
                 int failures) {
    // A shortage is reported even when the job could still run, and only a job that cannot run
    // adds that nothing was sent. The error line has none of the preview columns' keys, so only
    // JSON output keeps it.
    if (!preview.shortage.empty()) {
        io.err << who << ": " << preview.shortage
               << (preview.runnable ? "" : " The job would not run; nothing was sent.") << '\n';
        writer.Write({{"error", preview.shortage}, {"dryRun", true}, {"runnable", preview.runnable}});
    }
    for (const DevicePreview& d : preview.devices) {
        JsonLine line = {{"mac", d.mac}, {"ip", d.ip}, {"dryRun", true}};
        line["status"] = d.skip.empty() ? "Would send" : "Would skip";
        line["action"] = d.action;
        // newIp is kept even when empty for a Set IP action, so that action always shows its
        // address cell.
        if (!d.newIp.empty() || d.action == "Set IP") line["newIp"] = d.newIp;
        // from is written only together with a non-empty to.
        if (!d.to.empty()) {
            line["from"] = d.from;
            line["to"] = d.to;
        }
        if (!d.stage.empty()) line["stage"] = d.stage;
        if (!d.slices.empty()) line["slices"] = d.slices;
        if (!d.unsent.empty()) line["unsent"] = d.unsent;
        if (!d.skip.empty()) line["reason"] = d.skip;
        writer.Write(line);
    }
    // For example, a runnable preview with 2 wanted devices not found gives 1, and one with none
    // missing gives 0.
    return preview.runnable && failures == 0 ? 0 : 1;
}
