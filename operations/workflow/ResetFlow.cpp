/*
 * Sends factory-reset messages through an IDevicePort and summarises the results. ResetDevices
 * keeps only the selected MACs, and ResetClosingText chooses the closing text from their outcomes.
 */
#include "operations/workflow/ResetFlow.h"

#include <algorithm>

bool ResetDevice(IDevicePort& port, const DeviceRecord& record) {
    return SendResetMessage(port, record.IPAddress, record.MAC);
}

std::vector<ResetOutcome> ResetDevices(IDevicePort& port, const std::vector<DeviceRecord>& records,
                                       const std::set<std::string>& macs) {
    std::vector<ResetOutcome> out;
    for (const DeviceRecord& record : records) {
        // MACs must match exactly as the record spells them; records that are not selected get no
        // outcome.
        if (!macs.count(record.MAC)) continue;
        out.push_back(ResetOutcome{record.MAC, record.IPAddress, ResetDevice(port, record)});
    }
    return out;
}

const char* ResetClosingText(const std::vector<ResetOutcome>& outcomes) {
    bool any = std::any_of(outcomes.begin(), outcomes.end(), [](const ResetOutcome& o) { return o.sent; });
    return any ? kResetSentText : kResetNotSentText;
}
