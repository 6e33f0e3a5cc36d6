// Input checks, network lines, batch allocation and the dialog's fields.
#include <gtest/gtest.h>

#include <set>

#include "OpsTestSupport.h"
#include "operations/workflow/IpChange.h"
#include "operations/workflow/ResetFlow.h"

namespace {

// CheckIpInput takes the five fields in the order ip, mask, gateway, primary DNS, secondary DNS
// and returns one error per failing field, each with its field and message, in that same order; an
// empty result means the input is accepted, and an empty secondary DNS is accepted.
TEST(IpInput, ChecksEveryFieldInOrder) {
    using F = std::array<std::string, kIpFieldCount>;
    // ip, mask, gateway, dns1, dns2
    EXPECT_TRUE(CheckIpInput(F{"192.168.1.10", "255.255.255.0", "192.168.1.1", "8.8.8.8", ""}).empty());
    EXPECT_TRUE(CheckIpInput(F{"001.2.3.4", "255.0.255.0", "1.9.3.1", "8.8.8.8", "9.9.9.9"}).empty());
    // The gateway must lie in the subnet of address and mask, or the device is out of reach.
    struct GatewayCase {
        const char *ip, *mask, *gateway;
        bool refused;
    };
    for (const GatewayCase& c : {GatewayCase{"10.5.6.7", "255.255.255.0", "10.5.7.1", true},
                                 GatewayCase{"10.5.6.7", "255.255.254.0", "10.5.7.1", false},
                                 GatewayCase{"192.168.1.10", "255.255.255.128", "192.168.1.129", true},
                                 GatewayCase{"192.168.1.10", "255.255.255.128", "192.168.1.126", false}}) {
        auto gw = CheckIpInput(F{c.ip, c.mask, c.gateway, "8.8.8.8", ""});
        // A refused gateway adds exactly one error, and an accepted one adds none; the streamed
        // gateway and mask name the case that failed.
        ASSERT_EQ(gw.size(), c.refused ? 1u : 0u) << c.gateway << " / " << c.mask;
        if (c.refused) {
            EXPECT_EQ(gw[0].field, kFieldGateway);
            EXPECT_EQ(gw[0].message, "The gateway is not in the subnet of the IP address and subnet mask.");
        }
    }
    // Too many octets, too few octets and an octet above 255 each give only the address error, so
    // a malformed address adds no gateway-subnet error as well.
    for (const char* bad : {"1.2.3.4.5", "1.2.3", "256.1.1.1", "1.2.3.999"}) {
        auto errs = CheckIpInput(F{bad, "255.255.255.0", "1.2.3.1", "8.8.8.8", ""});
        ASSERT_EQ(errs.size(), 1u) << bad;
        EXPECT_EQ(errs[0].message, "Invalid IP address.");
    }
    // Every field fails at once: an empty required field gets "Please enter …", a malformed one
    // "Invalid …", and no subnet error is added beside them, which leaves exactly five messages in
    // field order.
    auto errs = CheckIpInput(F{"", "x", "", "1.2.3", "bad"});
    ASSERT_EQ(errs.size(), 5u);
    EXPECT_EQ(errs[0].message, "Please enter the IP address.");
    EXPECT_EQ(errs[1].message, "Invalid subnet mask.");
    EXPECT_EQ(errs[2].message, "Please enter the gateway.");
    EXPECT_EQ(errs[3].message, "Invalid primary DNS.");
    EXPECT_EQ(errs[4].message, "Invalid secondary DNS.");
    // A given secondary DNS must be an address (the batch dialog checks it too).
    for (const char* bad : {"a=b", "1.2.3", "8.8.8.8\nConfig.X=1"}) {
        auto dns2 = CheckIpInput(F{"10.0.0.5", "255.255.255.0", "10.0.0.1", "8.8.8.8", bad});
        ASSERT_EQ(dns2.size(), 1u) << bad;
        EXPECT_EQ(dns2[0].field, kFieldSecondaryDns);
    }
}

// With DHCP set, BuildNetworkLines returns only the Type=0 line and ignores the other arguments,
// which need not even be addresses. Note the argument order: address, gateway, mask, then the two
// DNS servers.
TEST(IpInput, NetworkLines) {
    EXPECT_EQ(BuildNetworkLines(true, "1.2.3.4", "g", "m", "d1", "d2"),
              std::vector<std::string>{"Config.Network.LAN.Type=0"});
    // The static form returns six lines: Type=2, then address, gateway, mask, primary DNS and
    // secondary DNS.
    auto lines = BuildNetworkLines(false, "1.2.3.4", "1.2.3.1", "255.255.255.0", "8.8.8.8", "");
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "Config.Network.LAN.Type=2");
    EXPECT_EQ(lines[1], "Config.Network.LAN.StaticIP=1.2.3.4");
    EXPECT_EQ(lines[2], "Config.Network.LAN.DefaultGateway=1.2.3.1");
    EXPECT_EQ(lines[3], "Config.Network.LAN.SubnetMask=255.255.255.0");
    // An empty secondary DNS is still sent as its key with an empty value, not left out.
    EXPECT_EQ(lines[5], "Config.Network.LAN.SecondaryDNS=");
}

// AllocateAddresses counts the usable hosts of the subnet, which excludes the network address, the
// broadcast address and the gateway. For a /24 that is 256 − 2 − 1 = 253. It then hands out
// addresses from the start address upward, skips the gateway and wraps to the first host after the
// top; "enough" is false and no addresses are given when count exceeds available.
TEST(Allocation, HandsOutUsableAddressesOfTheSubnetOnly) {
    struct Case {
        std::string start, mask, gateway;
        size_t count;
        bool enough;
        unsigned available;
        std::vector<std::string> addresses;
    } cases[] = {
        {"192.168.1.10", "255.255.255.0", "192.168.1.12", 3, true, 253,
         {"192.168.1.10", "192.168.1.11", "192.168.1.13"}},
        // Near the top: wraps to the subnet's first host instead of leaving it.
        {"192.168.1.253", "255.255.255.0", "192.168.1.1", 3, true, 253,
         {"192.168.1.253", "192.168.1.254", "192.168.1.2"}},
        // The start is the gateway / the network address / the broadcast address.
        {"192.168.1.1", "255.255.255.0", "192.168.1.1", 2, true, 253, {"192.168.1.2", "192.168.1.3"}},
        {"192.168.1.0", "255.255.255.0", "192.168.1.1", 1, true, 253, {"192.168.1.2"}},
        {"192.168.1.255", "255.255.255.0", "192.168.1.254", 2, true, 253, {"192.168.1.1", "192.168.1.2"}},
        // /30: two hosts, one is the gateway.
        {"10.0.0.5", "255.255.255.252", "10.0.0.5", 3, false, 1, {}},
        {"10.0.0.5", "255.255.255.252", "10.0.0.5", 1, true, 1, {"10.0.0.6"}},
        {"10.0.0.6", "255.255.255.252", "10.0.0.1", 2, true, 2, {"10.0.0.6", "10.0.0.5"}},
        // /31, /32 and an empty mask offer nothing.
        {"10.0.0.4", "255.255.255.254", "10.0.0.1", 1, false, 0, {}},
        {"10.0.0.4", "255.255.255.255", "10.0.0.1", 1, false, 0, {}},
        {"10.0.0.4", "0.0.0.0", "10.0.0.1", 1, false, 0, {}},
        // Across a /23's inner boundary: .255 and .0 inside it are ordinary hosts.
        {"10.1.0.254", "255.255.254.0", "10.1.0.1", 3, true, 509, {"10.1.0.254", "10.1.0.255", "10.1.1.0"}},
    };
    for (const auto& c : cases) {
        Allocation a = AllocateAddresses(c.start, c.mask, c.gateway, c.count);
        EXPECT_EQ(a.enough, c.enough) << c.start << "/" << c.mask;
        EXPECT_EQ(a.available, c.available) << c.start << "/" << c.mask;
        EXPECT_EQ(a.addresses, c.addresses) << c.start << "/" << c.mask;
    }
}

// Starting at .200, the allocation wraps past .254 to .2 and covers every one of the 253 usable
// hosts exactly once. The checks below confirm that the network, broadcast and gateway addresses
// never appear and that nothing leaves 172.16.5.
TEST(Allocation, FillsAWholeSubnetWithoutRepeats) {
    Allocation a = AllocateAddresses("172.16.5.200", "255.255.255.0", "172.16.5.1", 253);
    ASSERT_TRUE(a.enough);
    std::set<std::string> seen(a.addresses.begin(), a.addresses.end());
    EXPECT_EQ(seen.size(), 253u);
    EXPECT_FALSE(seen.count("172.16.5.0"));
    EXPECT_FALSE(seen.count("172.16.5.255"));
    EXPECT_FALSE(seen.count("172.16.5.1"));
    for (const auto& ip : seen) EXPECT_EQ(ip.rfind("172.16.5.", 0), 0u) << ip;
    // A 254th device is one more than the subnet holds, so it is refused.
    EXPECT_FALSE(AllocateAddresses("172.16.5.200", "255.255.255.0", "172.16.5.1", 254).enough);
}

// TooFewAddressesMessage fills the available count and then the device count into the template,
// here 1 and 3.
TEST(Allocation, TooFewAddressesMessage) {
    EXPECT_EQ(TooFewAddressesMessage(kTooFewAddressesText, 1, 3),
              "Available IP addresses in this subnet: 1. Number of devices selected: 3. Please ensure there are "
              "enough IP addresses to allocate to the devices.");
}

// Uses OpsStoreTest's setup and teardown unchanged.
class IpSendTest : public OpsStoreTest {};

// PlanBatch allocates one address per device in the records' order and builds each target's lines.
// SendBatch sends each target an update-config message and records, per MAC, whether it was sent
// and which lines it carried.
TEST_F(IpSendTest, BatchSendsEachDeviceItsAddressToItsCurrentOne) {
    std::vector<DeviceRecord> devices;
    for (int i = 0; i < 3; ++i) {
        DeviceRecord r;
        r.MAC = TestMac(i);
        r.IPAddress = "10.5.5." + std::to_string(20 + i);
        devices.push_back(r);
    }
    FakePort port;
    BatchPlan plan = PlanBatch(devices, false, "192.168.1.10", "255.255.255.0", "192.168.1.12", "8.8.8.8", "");
    ASSERT_TRUE(plan.enough);
    SentChange sent = SendBatch(port, plan);
    auto msgs = port.SentWithId(MSG_UPDATE_CONFIG);
    ASSERT_EQ(msgs.size(), 3u);
    const char* expectIp[] = {"192.168.1.10", "192.168.1.11", "192.168.1.13"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(msgs[i].peerMac, TestMac(i));
        // Each message goes to the address and port the device has now, not to its new address.
        EXPECT_EQ(msgs[i].peerIp, devices[i].IPAddress);
        EXPECT_EQ(msgs[i].peerPort, 8500);
        auto items = msgs[i].Items();
        ASSERT_EQ(items.size(), 6u);
        EXPECT_EQ(items[1], std::string("Config.Network.LAN.StaticIP=") + expectIp[i]);
        EXPECT_TRUE(sent.sent.at(TestMac(i)));
        EXPECT_EQ(sent.lines.at(TestMac(i)), plan.targets[i].lines);
    }
    // DHCP: one line each, the subnet check still made.
    BatchPlan dhcp = PlanBatch(devices, true, "10.0.0.5", "255.255.255.252", "10.0.0.5", "8.8.8.8", "");
    EXPECT_FALSE(dhcp.enough);
    dhcp = PlanBatch(devices, true, "10.0.0.5", "255.255.255.0", "10.0.0.1", "8.8.8.8", "");
    ASSERT_TRUE(dhcp.enough);
    for (const auto& t : dhcp.targets) EXPECT_EQ(t.lines, std::vector<std::string>{"Config.Network.LAN.Type=0"});
    // A send that leaves on no adapter is recorded as not sent.
    port.failSends = true;
    SentChange failed = SendBatch(port, plan);
    EXPECT_FALSE(failed.sent.at(TestMac(0)));
}

// SetTarget copies the record into the fields. ApplyReport returns true for a report from the
// target MAC, moves TargetIp to the reported Config.Status.IP and fills only fields that are still
// empty, so the mask is filled here and the record's address is not.
TEST(IpDialogState, TheAddressStartsAsTheRecordsAndAnEmptyOneFollowsReports) {
    DeviceRecord r;
    r.MAC = "0C1100000001";
    r.IPAddress = "10.5.5.20";
    r.Gateway = "10.5.5.1";
    CIpDialogState s;
    s.SetTarget(r);
    EXPECT_EQ(s.Text(kFieldIp), "10.5.5.20");
    EXPECT_EQ(s.Text(kFieldGateway), "10.5.5.1");
    EXPECT_TRUE(s.ApplyReport("0C1100000001", {"Config.Status.IP=10.5.5.21", "Config.Status.Netmask=255.255.255.0"}));
    EXPECT_EQ(s.Text(kFieldIp), "10.5.5.20");  // only empty fields are filled at first
    EXPECT_EQ(s.TargetIp(), "10.5.5.21");      // requests still reach the device
    EXPECT_EQ(s.Text(kFieldSubnetMask), "255.255.255.0");
    // With no address in the record, the IP field starts empty, so the first report fills it.
    CIpDialogState blank;
    r.IPAddress.clear();
    blank.SetTarget(r);
    EXPECT_TRUE(blank.ApplyReport("0C1100000001", {"Config.Status.IP=10.5.5.22"}));
    EXPECT_EQ(blank.Text(kFieldIp), "10.5.5.22");
}

// SendInitialRequest asks the record's address for NetworkStatusKeys in a single request-config
// message.
TEST(IpDialogState, ReportFillsOnlyUntouchedFieldsAndMovesTheTarget) {
    DeviceRecord r;
    r.MAC = "0C1100000001";
    r.IPAddress = "10.5.5.20";
    CIpDialogState s;
    s.SetTarget(r);
    FakePort port;
    ASSERT_TRUE(s.SendInitialRequest(port));
    auto req = port.SentWithId(MSG_REQUEST_CONFIG);
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0].Items(), NetworkStatusKeys());
    EXPECT_EQ(req[0].peerIp, "10.5.5.20");

    s.SetText(kFieldIp, "192.168.1.50");  // the user typed a new address
    // A report from another MAC returns false and changes nothing.
    EXPECT_FALSE(s.ApplyReport("0C1100000002", {"Config.Status.IP=10.9.9.9"}));
    // LAN.Type=2 clears DHCP, Type=0 sets it. Status.Gateway and Status.Netmask go into their
    // fields unless the user has typed there.
    EXPECT_TRUE(s.ApplyReport("0C1100000001", {"Config.Network.LAN.Type=2", "Config.Status.IP=10.5.5.21",
                                               "Config.Status.Gateway=10.5.5.1", "Config.Status.Netmask=255.255.255.0",
                                               "Config.Status.SecondaryDNS="}));
    EXPECT_EQ(s.Text(kFieldIp), "192.168.1.50");
    EXPECT_EQ(s.TargetIp(), "10.5.5.21");
    EXPECT_EQ(s.Text(kFieldGateway), "10.5.5.1");
    EXPECT_EQ(s.Text(kFieldSubnetMask), "255.255.255.0");
    EXPECT_FALSE(s.Dhcp());
    // A later report moves fields still showing the last report, not typed ones.
    s.SetText(kFieldGateway, "192.168.1.1");
    s.ApplyReport("0C1100000001", {"Config.Network.LAN.Type=0", "Config.Status.Gateway=10.5.5.254",
                                   "Config.Status.Netmask=255.255.0.0"});
    EXPECT_EQ(s.Text(kFieldGateway), "192.168.1.1");
    EXPECT_EQ(s.Text(kFieldSubnetMask), "255.255.0.0");
    EXPECT_TRUE(s.Dhcp());
    // The user unticks DHCP: a report saying DHCP again leaves it alone.
    s.SetDhcp(false);
    s.ApplyReport("0C1100000001", {"Config.Network.LAN.Type=0"});
    EXPECT_FALSE(s.Dhcp());
}

// ResetDevices sends a remote-control message only to the records whose MAC is listed, and returns
// one outcome per such device. ResetClosingText picks the "sent" text only when at least one
// outcome was sent; an empty list and a list in which every send failed both give the "not sent"
// text.
TEST_F(IpSendTest, ResetSendsResetToFactoryAndSaysSuccessOnlyWhenSomethingLeft) {
    std::vector<DeviceRecord> recs(3);
    for (int i = 0; i < 3; ++i) {
        recs[i].MAC = TestMac(i);
        recs[i].IPAddress = "10.5.5." + std::to_string(i + 1);
    }
    FakePort port;
    auto out = ResetDevices(port, recs, {TestMac(2), TestMac(0)});
    ASSERT_EQ(out.size(), 2u);
    auto msgs = port.SentWithId(MSG_REMOTE_CONTROL);
    ASSERT_EQ(msgs.size(), 2u);
    // The MAC list names device 2 before device 0, yet the messages follow the records.
    EXPECT_EQ(msgs[0].peerMac, TestMac(0));  // the records' order
    EXPECT_EQ(msgs[1].peerMac, TestMac(2));
    EXPECT_NE(msgs[0].xml.find("ResetToFactory"), std::string::npos);
    EXPECT_NE(msgs[0].xml.find("2.0"), std::string::npos);
    EXPECT_EQ(msgs[0].xml.find("Params"), std::string::npos);
    EXPECT_STREQ(ResetClosingText(out), kResetSentText);
    EXPECT_STREQ(ResetClosingText({}), kResetNotSentText);
    port.failSends = true;
    EXPECT_STREQ(ResetClosingText(ResetDevices(port, recs, {TestMac(1)})), kResetNotSentText);
}

}  // namespace
