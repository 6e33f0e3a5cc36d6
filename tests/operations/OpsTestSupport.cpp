/*
 * Shared fakes and fixtures for the operations tests. FakePort records each packet it is asked to
 * send, with its message id, peer and XML body, in a list guarded by a mutex. It does not transmit
 * anything; instead a test pushes reports, answers and bootups by hand to every listener that
 * subscribed. OpsStoreTest gives a test a throwaway program home with the SQL scripts copied in
 * and the database upgraded, and collects every store error reported meanwhile. Small helpers
 * supply a fixed device catalogue, the source tree's location and generated MACs.
 */
#include "OpsTestSupport.h"

#include <filesystem>

#include "protocol/Cipher.h"
#include "common/Utilities.h"
#include "store/Database.h"

namespace fs = std::filesystem;

// Returns the text between each <Item> and the next </Item>, in order, with no nesting. b + 6
// skips the six characters of "<Item>". Scanning stops at the first opening tag that has no
// closing tag.
std::vector<std::string> SentMessage::Items() const {
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        size_t b = xml.find("<Item>", at);
        if (b == std::string::npos) break;
        size_t e = xml.find("</Item>", b);
        if (e == std::string::npos) break;
        out.push_back(xml.substr(b + 6, e - b - 6));
        at = e;
    }
    return out;
}

int FakePort::Send(DevicePacket& packet) {
    PacketHeader header;
    // A payload whose header cannot be read returns -1 before anything is recorded.
    if (!ReadPacketHeader(packet.Payload.data(), static_cast<size_t>(packet.PayloadLength), &header)) return -1;
    SentMessage m;
    m.msgId = header.MsgId;
    m.peerIp = packet.PeerIp;
    m.peerMac = MacBytesToText(packet.PeerMac.data());
    m.peerPort = packet.PeerPort;
    // The recorded frame size is the payload length plus a fixed 42: a 100-byte payload is
    // recorded as 142.
    m.frameBytes = static_cast<size_t>(packet.PayloadLength) + 42;
    std::string body(packet.Body(), header.BodyLength);
    // A body that starts with '<' is kept as it is. Any other body goes to OpenText with the
    // peer's MAC text, which fills xml.
    if (!body.empty() && body[0] == '<')
        m.xml = body;
    else
        OpenText(body, m.peerMac, &m.xml);
    std::lock_guard lock(mutex_);
    sent_.push_back(m);
    // The message is recorded before failSends is consulted, so a send the test forces to fail
    // still appears in Sent.
    return failSends ? -1 : 0;
}

// Only counts calls and rounds and returns the configured result. No device answers unless the
// test calls Answer itself.
int FakePort::Discover(int rounds) {
    ++discoverCalls;
    discoverRounds += rounds;
    return discoverResult;
}

int FakePort::DeleteAllDevices() {
    ++deleteCalls;
    return DeviceTable::Instance().DeleteAllDevices();
}

// A listener that is already subscribed is refused, so no listener receives the same event twice.
bool FakePort::Subscribe(IReportListener* listener) {
    for (auto* l : listeners)
        if (l == listener) return false;
    listeners.push_back(listener);
    return true;
}

bool FakePort::Unsubscribe(IReportListener* listener) {
    for (size_t i = 0; i < listeners.size(); ++i) {
        if (listeners[i] == listener) {
            listeners.erase(listeners.begin() + static_cast<long>(i));
            return true;
        }
    }
    return false;
}

// Every report is delivered as if it came from port 8500.
void FakePort::Report(const std::string& mac, const std::vector<std::string>& lines, const std::string& ip) {
    for (auto* l : listeners) l->OnReport(mac, ip, 8500, lines);
}

void FakePort::Answer(const std::string& mac, const std::string& ip, const std::string& firmware) {
    for (auto* l : listeners) l->OnDeviceAnswer(mac, ip, firmware);
}

void FakePort::Bootup(const std::string& mac, const std::string& ip) {
    for (auto* l : listeners) l->OnDeviceBootup(mac, ip);
}

// Returns a copy taken under the lock, so callers can go through it while Send keeps recording.
std::vector<SentMessage> FakePort::Sent() {
    std::lock_guard lock(mutex_);
    return sent_;
}

// Filters a copy from Sent, so the lock is not held while filtering.
std::vector<SentMessage> FakePort::SentWithId(int id) {
    std::vector<SentMessage> out;
    for (auto& m : Sent())
        if (m.msgId == id) out.push_back(m);
    return out;
}

void FakePort::ClearSent() {
    std::lock_guard lock(mutex_);
    sent_.clear();
}

// Three device types with the codes 0, 2 and 3. No entry has code 1.
std::shared_ptr<IDeviceCatalog> TestCatalog() {
    return std::make_shared<CFixedDeviceCatalog>(std::vector<DeviceTypeEntry>{
        {0, "Door", {"D10", "D20"}},
        {2, "Indoor", {"M1", "M2"}},
        {3, "Video Phone", {"V1"}},
    });
}

std::string OpsSourceDir() {
    // The environment when it names the tree, else the tree this test was built from.
    const char* d = std::getenv("TORVANE_SOURCE_DIR");
    return d && *d ? std::string(d) : std::string(TORVANE_OPS_SOURCE_ROOT);
}

// The home is set before InvalidateThreadDBs so that the next database opened is the one in this
// home. The error reporter captures this, so it is installed before UpgradeDatabase runs and can
// record what the upgrade reports.
void OpsStoreTest::SetUp() {
    home_ = std::make_unique<TempDir>("torvane-ops");
    fs::create_directories(home_->path() + "/DB/SQL");
    for (const auto& e : fs::directory_iterator(OpsSourceDir() + "/resources/DB/SQL"))
        fs::copy_file(e.path(), home_->path() + "/DB/SQL/" + e.path().filename().string());
    SetProgramHome(home_->path());
    InvalidateThreadDBs();
    SetStoreErrorReporter([this](const std::string& m) { storeErrors_.push_back(m); });
    UpgradeDatabase();
}

// The database is closed before the temporary home is removed, and the reporter is cleared because
// it captures this fixture.
void OpsStoreTest::TearDown() {
    CloseThreadDB();
    SetStoreErrorReporter(nullptr);
    home_.reset();
}

void OpsStoreTest::AddDevice(const std::string& mac, const std::string& ip, int type, const std::string& model,
                             int status) {
    DeviceRecord r;
    r.MAC = mac;
    r.IPAddress = ip;
    r.Type = type;
    r.DisplayName = model;
    r.Firmware = "29.1.2";
    ASSERT_EQ(DeviceTable::Instance().AddDevice(&r), 0);
    // Status 0 leaves the row as inserted; any other value is written afterwards.
    if (status != 0) SetStatus(mac, status);
}

void OpsStoreTest::SetStatus(const std::string& mac, int status) {
    // Fails the test if Execute returns nonzero. ASSERT_EQ only returns from this helper, so the
    // caller keeps running.
    ASSERT_EQ(GetThreadDB()->Execute("update Devices set Status=" + std::to_string(status) + " where MAC='" + mac + "'"),
              0);
}

void OpsStoreTest::SetIp(const std::string& mac, const std::string& ip) {
    ASSERT_EQ(GetThreadDB()->Execute("update Devices set IPAddress='" + ip + "' where MAC='" + mac + "'"), 0);
}

// Same form as the network test's MACs with a different prefix: TestMac(255) = "0C11000000FF".
std::string TestMac(int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0C11%08X", n);
    return buf;
}
