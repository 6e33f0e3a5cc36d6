#pragma once
// Single and batch IP modification: input checks, the network lines, the
// allocation of batch addresses in the subnet, and the dialog's fields as a
// device's report fills them.
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/Text.h"
#include "operations/workflow/DevicePort.h"
#include "store/DeviceTable.h"

enum IpField { kFieldIp = 0, kFieldSubnetMask, kFieldGateway, kFieldPrimaryDns, kFieldSecondaryDns, kIpFieldCount };

struct IpFieldError {
    IpField field;
    std::string message;
};

// Checks in the order IP, subnet mask, gateway, primary DNS, secondary DNS
// (when given), alike for one device and for a batch. Every failing field is
// listed; the first one's message is the one shown.
std::vector<IpFieldError> CheckIpInput(const std::array<std::string, kIpFieldCount>& fields);

// "Config.Network.LAN.Type=0" alone for DHCP, else the six static lines.
std::vector<std::string> BuildNetworkLines(bool dhcp, const std::string& ip, const std::string& gateway,
                                           const std::string& mask, const std::string& dns1,
                                           const std::string& dns2);
// The keys a dialog asks the device for when it opens.
std::vector<std::string> NetworkStatusKeys();

// ---- Batch allocation ----
// Addresses the subnet of `mask` around `start` can hand out: every host
// address but the network and broadcast address and the gateway. A mask with
// no one bit, /31 and /32 offer none.
unsigned AvailableAddresses(const std::string& start, const std::string& mask, const std::string& gateway);

struct Allocation {
    bool enough = false;
    unsigned available = 0;
    std::vector<std::string> addresses;  // one per device when enough
};
// Upward from the start address, wrapping to the subnet's first host at its
// end; skips the network and broadcast address and the gateway, never leaves
// the subnet of start and mask, never repeats an address.
Allocation AllocateAddresses(const std::string& start, const std::string& mask, const std::string& gateway,
                             size_t count);

// "Available IP addresses in this subnet: $1$. ..." with the figures in place.
std::string TooFewAddressesMessage(const std::string& templ, unsigned available, size_t devices);
inline constexpr const char* kTooFewAddressesText =
    UiText("Available IP addresses in this subnet: $1$. Number of devices selected: $2$. Please ensure there are "
           "enough IP addresses to allocate to the devices.");

struct BatchTarget {
    DeviceRecord record;
    std::string newIp;  // empty for DHCP
    std::vector<std::string> lines;
};
struct BatchPlan {
    bool enough = false;
    unsigned available = 0;
    std::vector<BatchTarget> targets;
};
BatchPlan PlanBatch(const std::vector<DeviceRecord>& devices, bool dhcp, const std::string& start,
                    const std::string& mask, const std::string& gateway, const std::string& dns1,
                    const std::string& dns2);

// What the result tracking needs from a sent change.
struct SentChange {
    std::map<std::string, std::vector<std::string>> lines;  // MAC -> lines
    std::map<std::string, bool> sent;                        // MAC -> did it leave
};
// Sends each target its lines to its current address, back to back. When
// given, `yield` runs whenever about sliceMs of sending has passed since the
// last time, so a window's thread can handle its events during a long batch.
SentChange SendBatch(IDevicePort& port, const BatchPlan& plan, const std::function<void()>& yield = {},
                     int sliceMs = 20);

// ---- The dialog's fields ----
class CIpDialogState {
public:
    void SetTarget(const DeviceRecord& record);  // MAC, IP and the four network texts
    const std::string& TargetMac() const { return mac_; }
    const std::string& TargetIp() const { return ip_; }

    const std::string& Text(IpField f) const { return fields_[f]; }
    void SetText(IpField f, const std::string& text) { fields_[f] = text; }
    const std::array<std::string, kIpFieldCount>& Fields() const { return fields_; }
    bool Dhcp() const { return dhcp_; }
    void SetDhcp(bool on) { dhcp_ = on; }

    // Asks the target for its current network values.
    bool SendInitialRequest(IDevicePort& port) const;
    // Applies a configuration report: fields the user has not changed follow
    // it, the target IP follows Config.Status.IP. False when it was for
    // another device or changed nothing.
    bool ApplyReport(const std::string& mac, const std::vector<std::string>& lines);

    std::vector<IpFieldError> Check() const { return CheckIpInput(fields_); }
    std::vector<std::string> SingleLines() const;

private:
    std::string mac_, ip_;
    std::array<std::string, kIpFieldCount> fields_;
    std::array<std::optional<std::string>, kIpFieldCount> lastReported_;
    bool dhcp_ = false;
    std::optional<std::string> dhcpLastReported_;
};
