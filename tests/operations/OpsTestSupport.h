#pragma once
// Shared fixtures of the operations tests: a program home with a real device
// table, a recording device port, and a catalogue of three device types.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "operations/workflow/DeviceCatalog.h"
#include "operations/workflow/DevicePort.h"
#include "store/DeviceTable.h"

// One packet the port was asked to send, opened.
struct SentMessage {
    int msgId = 0;
    std::string peerIp;
    std::string peerMac;  // twelve upper-case digits
    int peerPort = 0;
    std::string xml;      // the opened body
    size_t frameBytes = 0;  // the Ethernet frame it would travel in
    // The texts of every <Item> element, in order.
    std::vector<std::string> Items() const;
};

class FakePort : public IDevicePort {
public:
    int Send(DevicePacket& packet) override;
    int Discover(int rounds) override;
    int DeleteAllDevices() override;
    bool Subscribe(IReportListener* listener) override;
    bool Unsubscribe(IReportListener* listener) override;

    // Delivers a report to every subscriber, as the core's worker would.
    void Report(const std::string& mac, const std::vector<std::string>& lines, const std::string& ip = "10.0.0.9");
    // A discover answer and a Bootup message, as the core's worker passes them on.
    void Answer(const std::string& mac, const std::string& ip, const std::string& firmware);
    void Bootup(const std::string& mac, const std::string& ip);
    std::vector<SentMessage> Sent();
    std::vector<SentMessage> SentWithId(int id);
    void ClearSent();

    int discoverRounds = 0;
    int discoverCalls = 0;
    int deleteCalls = 0;
    int discoverResult = 0;
    bool failSends = false;
    std::vector<IReportListener*> listeners;

private:
    std::mutex mutex_;
    std::vector<SentMessage> sent_;
};

std::shared_ptr<IDeviceCatalog> TestCatalog();  // Door 0, Indoor 2, Video Phone 3

class OpsStoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Adds a device row; MAC twelve digits.
    void AddDevice(const std::string& mac, const std::string& ip, int type = 2, const std::string& model = "M1",
                   int status = 0);
    void SetStatus(const std::string& mac, int status);
    void SetIp(const std::string& mac, const std::string& ip);
    std::unique_ptr<TempDir> home_;
    std::vector<std::string> storeErrors_;
};

// The source tree (resources/ for the schema scripts).
std::string OpsSourceDir();

// "0C1100000001"-style MACs.
std::string TestMac(int n);
