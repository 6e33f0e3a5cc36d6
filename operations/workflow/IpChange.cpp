/*
 * Checks the IP dialog's fields, builds the network configuration lines, and hands out batch
 * addresses by treating the mask's zero bits as a host number. SubnetOf reduces start and mask to
 * network, host bits and block size. AvailableAddresses counts hosts from that, and
 * AllocateAddresses walks host numbers upward from the start's host number, wrapping within the
 * block. PlanBatch pairs each device with an address and its lines, and SendBatch delivers them.
 * CIpDialogState holds one device's fields and merges its reports without overwriting what the
 * user typed since the last report.
 */
#include "operations/workflow/IpChange.h"

#include <algorithm>
#include <chrono>

#include "common/Utilities.h"

namespace {

// Indexed by IpField. CheckIpInput's loop stops at kFieldPrimaryDns, so the secondary DNS entry
// here is never read; that field may stay empty.
const char* const kEmptyMessages[kIpFieldCount] = {
    UiText("Please enter the IP address."), UiText("Please enter the subnet mask."), UiText("Please enter the gateway."),
    UiText("Please enter the primary DNS."), ""};
const char* const kInvalidMessages[kIpFieldCount] = {UiText("Invalid IP address."), UiText("Invalid subnet mask."),
                                                     UiText("Invalid gateway."), UiText("Invalid primary DNS."),
                                                     UiText("Invalid secondary DNS.")};

// Bits of `value` at the one bits of `bits`, packed to the low end, and back.
uint32_t ExtractBits(uint32_t value, uint32_t bits) {
    // k counts mask bits seen so far, so value's bit at the k-th one bit of `bits` lands at
    // position k. Example: bits 0xF0, value 0x50 gives 0b0101 = 5. This also works for masks whose
    // one bits are not contiguous.
    uint32_t out = 0;
    int k = 0;
    for (int i = 0; i < 32; ++i) {
        if (bits & (1u << i)) {
            if (value & (1u << i)) out |= 1u << k;
            ++k;
        }
    }
    return out;
}

// Inverse of ExtractBits: the k-th low bit of value goes to the k-th one bit of `bits`. Example:
// value 5, bits 0xF0 gives 0x50.
uint32_t DepositBits(uint32_t value, uint32_t bits) {
    uint32_t out = 0;
    int k = 0;
    for (int i = 0; i < 32; ++i) {
        if (bits & (1u << i)) {
            if (value & (1u << k)) out |= 1u << i;
            ++k;
        }
    }
    return out;
}

struct Subnet {
    uint32_t network = 0;
    uint32_t hostBits = 0;  // inverted mask
    uint64_t block = 0;     // addresses in the subnet
    bool usable = false;    // offers host addresses at all
};

Subnet SubnetOf(const std::string& start, const std::string& mask) {
    Subnet s;
    uint32_t a = 0, m = 0;
    if (!ParseIpv4(start, a) || !ParseIpv4(mask, m)) return s;
    int ones = __builtin_popcount(m);
    s.hostBits = ~m;
    s.network = a & m;
    // The shift is done in 64 bits because 32 - ones reaches 32 for a mask with no one bit.
    s.block = uint64_t{1} << (32 - ones);
    s.usable = ones > 0 && s.block >= 4;
    return s;
}

}  // namespace

std::vector<IpFieldError> CheckIpInput(const std::array<std::string, kIpFieldCount>& fields) {
    std::vector<IpFieldError> errors;
    // Only the first four fields are required; secondary DNS is checked after the loop, and only
    // when given.
    for (int f = kFieldIp; f <= kFieldPrimaryDns; ++f) {
        const std::string& text = fields[f];
        if (text.empty())
            errors.push_back({static_cast<IpField>(f), kEmptyMessages[f]});
        else if (!IsValidIpText(text))
            errors.push_back({static_cast<IpField>(f), kInvalidMessages[f]});
    }
    // A gateway outside the subnet of address and mask leaves the device unreachable.
    uint32_t ip = 0, mask = 0, gateway = 0;
    if (ParseIpv4(fields[kFieldIp], ip) && ParseIpv4(fields[kFieldSubnetMask], mask) &&
        ParseIpv4(fields[kFieldGateway], gateway) && ((ip ^ gateway) & mask) != 0)
        errors.push_back({kFieldGateway, UiText("The gateway is not in the subnet of the IP address and subnet mask.")});
    const std::string& dns2 = fields[kFieldSecondaryDns];
    if (!dns2.empty() && !IsValidIpText(dns2))
        errors.push_back({kFieldSecondaryDns, kInvalidMessages[kFieldSecondaryDns]});
    return errors;
}

std::vector<std::string> BuildNetworkLines(bool dhcp, const std::string& ip, const std::string& gateway,
                                           const std::string& mask, const std::string& dns1,
                                           const std::string& dns2) {
    // The address, gateway, mask and DNS arguments are ignored for DHCP.
    if (dhcp) return {"Config.Network.LAN.Type=0"};
    return {"Config.Network.LAN.Type=2",
            "Config.Network.LAN.StaticIP=" + ip,
            "Config.Network.LAN.DefaultGateway=" + gateway,
            "Config.Network.LAN.SubnetMask=" + mask,
            "Config.Network.LAN.PrimaryDNS=" + dns1,
            "Config.Network.LAN.SecondaryDNS=" + dns2};
}

std::vector<std::string> NetworkStatusKeys() {
    return {"Config.Network.LAN.Type", "Config.Status.IP",         "Config.Status.Gateway",
            "Config.Status.Netmask",   "Config.Status.PrimaryDNS", "Config.Status.SecondaryDNS"};
}

// Subtracts the gateway only when it lies in the subnet and is not the network or broadcast host
// number, because those two are already excluded. Example: /24 with gateway .1 gives 256 - 2 - 1 =
// 253. The result is clamped to fit unsigned.
unsigned AvailableAddresses(const std::string& start, const std::string& mask, const std::string& gateway) {
    Subnet s = SubnetOf(start, mask);
    if (!s.usable) return 0;
    uint64_t hosts = s.block - 2;
    uint32_t g = 0;
    if (ParseIpv4(gateway, g) && (g & ~s.hostBits) == s.network) {
        uint32_t h = ExtractBits(g, s.hostBits);
        if (h != 0 && h != s.block - 1) --hosts;
    }
    return static_cast<unsigned>(std::min<uint64_t>(hosts, UINT32_MAX));
}

Allocation AllocateAddresses(const std::string& start, const std::string& mask, const std::string& gateway,
                             size_t count) {
    Allocation out;
    out.available = AvailableAddresses(start, mask, gateway);
    // When short, addresses stays empty and only available is reported.
    if (out.available < count) return out;
    out.enough = true;
    if (count == 0) return out;
    Subnet s = SubnetOf(start, mask);
    uint32_t a = 0, g = 0;
    // Ignoring the parse result is possible here: available >= count > 0 implies SubnetOf parsed
    // both start and mask.
    ParseIpv4(start, a);
    bool haveGateway = ParseIpv4(gateway, g);
    const uint64_t first = ExtractBits(a, s.hostBits);
    // k is bounded by block, so the walk covers the subnet at most once and never repeats a host
    // number. Example: start .250/24, gateway .1, count 8: hosts 250 to 254, then skip 255, 0 and
    // 1, then 2 to 4.
    for (uint64_t k = 0; k < s.block && out.addresses.size() < count; ++k) {
        uint64_t h = (first + k) % s.block;
        if (h == 0 || h == s.block - 1) continue;  // network and broadcast address
        uint32_t candidate = s.network | DepositBits(static_cast<uint32_t>(h), s.hostBits);
        if (haveGateway && candidate == g) continue;
        out.addresses.push_back(Ipv4ToText(candidate));
    }
    return out;
}

std::string TooFewAddressesMessage(const std::string& templ, unsigned available, size_t devices) {
    std::string text = templ;
    auto replace = [&](const std::string& what, const std::string& with) {
        // The search resumes after the inserted text, so a replacement containing the token cannot
        // loop. Example: "$1$" with 253 becomes "253".
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
            text.replace(at, what.size(), with);
    };
    replace("$1$", std::to_string(available));
    replace("$2$", std::to_string(devices));
    return text;
}

BatchPlan PlanBatch(const std::vector<DeviceRecord>& devices, bool dhcp, const std::string& start,
                    const std::string& mask, const std::string& gateway, const std::string& dns1,
                    const std::string& dns2) {
    BatchPlan plan;
    // The check holds for DHCP too: the fields must describe a subnet that fits.
    Allocation alloc = AllocateAddresses(start, mask, gateway, devices.size());
    plan.available = alloc.available;
    plan.enough = alloc.enough;
    if (!plan.enough) return plan;
    // When enough, alloc.addresses holds exactly devices.size() entries, so indexing by i stays in
    // range. DHCP targets keep an empty newIp.
    for (size_t i = 0; i < devices.size(); ++i) {
        BatchTarget t;
        t.record = devices[i];
        if (!dhcp) t.newIp = alloc.addresses[i];
        t.lines = BuildNetworkLines(dhcp, t.newIp, gateway, mask, dns1, dns2);
        plan.targets.push_back(std::move(t));
    }
    return plan;
}

SentChange SendBatch(IDevicePort& port, const BatchPlan& plan, const std::function<void()>& yield, int sliceMs) {
    SentChange out;
    auto sliceStart = std::chrono::steady_clock::now();
    for (const BatchTarget& t : plan.targets) {
        // The timer restarts after yield, so time spent handling events does not shorten the next
        // slice. The check comes before each send, so the first yield waits at least one slice.
        if (yield && std::chrono::steady_clock::now() - sliceStart >= std::chrono::milliseconds(sliceMs)) {
            yield();
            sliceStart = std::chrono::steady_clock::now();
        }
        // Results are keyed by MAC, so a second target with the same MAC overwrites the first. The
        // lines are recorded whether or not the send succeeds.
        out.lines[t.record.MAC] = t.lines;
        out.sent[t.record.MAC] = SendUpdateLines(port, t.record.IPAddress, t.record.MAC, t.lines);
    }
    return out;
}

// ---- CIpDialogState ----

void CIpDialogState::SetTarget(const DeviceRecord& record) {
    mac_ = record.MAC;
    ip_ = record.IPAddress;
    fields_[kFieldIp] = record.IPAddress;
    fields_[kFieldSubnetMask] = record.SubnetMask;
    fields_[kFieldGateway] = record.Gateway;
    fields_[kFieldPrimaryDns] = record.DNS1;
    fields_[kFieldSecondaryDns] = record.DNS2;
}

bool CIpDialogState::SendInitialRequest(IDevicePort& port) const {
    return SendRequestKeys(port, ip_, mac_, NetworkStatusKeys());
}

bool CIpDialogState::ApplyReport(const std::string& mac, const std::vector<std::string>& lines) {
    // Compared raw first, then normalized, so differently formatted MACs of the same device still
    // match.
    if (mac != mac_ && NormalizeMac(mac) != NormalizeMac(mac_)) return false;
    static const std::pair<const char*, IpField> kStatusKeys[] = {
        {"Config.Status.IP", kFieldIp},
        {"Config.Status.Gateway", kFieldGateway},
        {"Config.Status.Netmask", kFieldSubnetMask},
        {"Config.Status.PrimaryDNS", kFieldPrimaryDns},
        {"Config.Status.SecondaryDNS", kFieldSecondaryDns},
    };
    bool changed = false;
    for (const std::string& line : lines) {
        std::string key, value;
        // Lines without '=' or with an empty value are skipped, so a report never blanks a field.
        if (line.find('=') == std::string::npos || !SplitKeyValue(line, &key, &value) || value.empty()) continue;
        if (key == "Config.Network.LAN.Type") {
            // DHCP follows the report only while the user's choice still matches the last reported
            // type; no report yet counts as static. Example: dhcp_ false and a report of "0" turns
            // DHCP on; if the user then picks static, the next "0" leaves it static.
            bool lastWasDhcp = dhcpLastReported_ && *dhcpLastReported_ == "0";
            if (dhcp_ == lastWasDhcp) {
                bool reported = value == "0";
                changed = changed || dhcp_ != reported;
                dhcp_ = reported;
            }
            dhcpLastReported_ = value;
            continue;
        }
        for (const auto& [k, field] : kStatusKeys) {
            if (key != k) continue;
            const std::string last = lastReported_[field].value_or(std::string());
            // A field is replaced only while it equals the previous report's value (empty before
            // the first report). So text entered since then, including text set by SetTarget,
            // stays as it is.
            if (fields_[field] == last && fields_[field] != value) {
                fields_[field] = value;
                changed = true;
            }
            lastReported_[field] = value;
            // The target address follows the device's own report regardless of user edits, so
            // requests keep reaching it.
            if (field == kFieldIp && ip_ != value) {
                ip_ = value;
                changed = true;
            }
        }
    }
    return changed;
}

std::vector<std::string> CIpDialogState::SingleLines() const {
    // Arguments are passed in BuildNetworkLines' order, with gateway before mask.
    return BuildNetworkLines(dhcp_, fields_[kFieldIp], fields_[kFieldGateway], fields_[kFieldSubnetMask],
                             fields_[kFieldPrimaryDns], fields_[kFieldSecondaryDns]);
}
