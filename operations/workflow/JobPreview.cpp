/*
 * Turns a planned job into per-device preview rows without sending anything, and renders them as
 * text. Each Preview function copies each device's MAC and address plus what would travel or why
 * nothing would. A job-level shortage text and runnable flag say whether the job would stop.
 * PreviewText lays the rows out one block per device.
 */
#include "operations/workflow/JobPreview.h"

JobPreview PreviewIpChange(const BatchPlan& plan, size_t devices) {
    JobPreview p;
    // An address shortage yields no device rows, only the filled-in shortage message, and the job
    // cannot run.
    if (!plan.enough) {
        p.runnable = false;
        p.shortage = TooFewAddressesMessage(kTooFewAddressesText, plan.available, devices);
        return p;
    }
    for (const BatchTarget& t : plan.targets) {
        DevicePreview d;
        d.mac = t.record.MAC;
        d.ip = t.record.IPAddress;
        d.newIp = t.newIp;
        d.action = "Set IP";
        // The network lines travel as one message.
        d.slices.push_back(t.lines);
        p.devices.push_back(std::move(d));
    }
    return p;
}

JobPreview PreviewReset(const std::vector<DeviceRecord>& devices) {
    JobPreview p;
    for (const DeviceRecord& r : devices) {
        DevicePreview d;
        d.mac = r.MAC;
        d.ip = r.IPAddress;
        d.action = "Reset";
        p.devices.push_back(std::move(d));
    }
    return p;
}

JobPreview PreviewSubmission(const CAutoPSubmission& submission, bool showSecrets, bool allowShortage) {
    JobPreview p;
    // A pool shortage only stops the job when allowShortage is false; its rows are still listed.
    if (submission.PoolShortDevices() > 0) {
        p.shortage = submission.PoolShortText();
        p.runnable = allowShortage;
    }
    // Without showSecrets, each line is re-split and masked against the submission's secret keys
    // before it is shown.
    const auto shown = [&](const std::string& line) {
        if (showSecrets) return line;
        std::string key, value;
        SplitKeyValue(line, &key, &value);
        return MaskedLine(key, value, submission.SecretKeys());
    };
    for (const AutoPTarget& t : submission.Targets()) {
        DevicePreview d;
        d.mac = t.device.mac;
        d.ip = t.device.ip;
        d.action = "Configure";
        // The plan gives line indices grouped per message, plus indices that would never leave,
        // each with a reason.
        const SlicePlan plan = submission.PlanFor(t);
        for (const auto& indices : plan.slices) {
            std::vector<std::string> slice;
            for (size_t i : indices) slice.push_back(shown(t.lines[i]));
            d.slices.push_back(std::move(slice));
        }
        for (const auto& [i, why] : plan.unsent) d.unsent.push_back(shown(t.lines[i]) + ": " + why);
        // An empty slice list is reported in two ways: the device had no lines, or none of its
        // lines could be sent.
        if (d.slices.empty()) d.skip = t.lines.empty() ? "no line for this device" : "no line can be sent";
        p.devices.push_back(std::move(d));
    }
    return p;
}

JobPreview PreviewUpgrade(const std::vector<UpgradeItem>& items, const std::string& version, int canary) {
    JobPreview p;
    int sent = 0;
    for (const UpgradeItem& item : items) {
        DevicePreview d;
        d.mac = item.mac;
        d.ip = item.ip;
        d.from = item.firmware;
        d.to = version;
        d.action = "Upgrade";
        // The same rule the schedule applies before sending.
        if (item.firmware == version)
            d.skip = "already on the version";
        else if (sent++ < canary)
            d.stage = "canary";
        p.devices.push_back(std::move(d));
    }
    return p;
}

std::string PreviewText(const JobPreview& preview) {
    std::string text;
    if (!preview.shortage.empty()) text += preview.shortage + "\n\n";
    for (const DevicePreview& d : preview.devices) {
        text += d.mac + "  " + d.ip;
        if (!d.newIp.empty()) text += "  ->  " + d.newIp;
        // An unknown current firmware is shown as "?".
        if (!d.to.empty()) text += "  " + (d.from.empty() ? std::string("?") : d.from) + "  ->  " + d.to;
        if (!d.stage.empty()) text += "  (" + d.stage + ")";
        text += "\n";
        if (!d.skip.empty()) text += "  skipped: " + d.skip + "\n";
        for (size_t s = 0; s < d.slices.size(); ++s) {
            // Messages are numbered only when a device's lines span more than one.
            if (d.slices.size() > 1) text += "  message " + std::to_string(s + 1) + ":\n";
            for (const std::string& line : d.slices[s]) text += "    " + line + "\n";
        }
        for (const std::string& u : d.unsent) text += "  not sent: " + u + "\n";
    }
    return text;
}
