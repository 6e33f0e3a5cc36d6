#pragma once
// Remote reset: one "ResetToFactory" message per device, nothing awaited.
#include <set>
#include <string>
#include <vector>

#include "common/Text.h"
#include "operations/workflow/DevicePort.h"
#include "store/DeviceTable.h"

struct ResetOutcome {
    std::string mac;
    std::string ip;
    bool sent = false;
};

// Sends to one device. False when it could not be packed or no adapter took it.
bool ResetDevice(IDevicePort& port, const DeviceRecord& record);
// Sends to every record whose MAC is selected, in the records' order, back to back.
std::vector<ResetOutcome> ResetDevices(IDevicePort& port, const std::vector<DeviceRecord>& records,
                                       const std::set<std::string>& macs);

// The closing message: success only when the message left for at least one device.
inline constexpr const char* kResetSentText =
    UiText("The command was sent successfully.Please go to the device to check the reset result.");
inline constexpr const char* kResetNotSentText = UiText("The command could not be sent to any device.");
const char* ResetClosingText(const std::vector<ResetOutcome>& outcomes);
