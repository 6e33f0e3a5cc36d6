/*
 * Builds the fixtures the core tests share: a temporary program home seeded from the build output,
 * payloads sealed as devices seal them, received packets wrapped around those payloads, and a
 * runner that captures the core's log. DiscoverAnswer and ReportPayload compose XML text and pass
 * it to SealedPayload, whose bytes FromDevice copies into a DevicePacket.
 */
#include "CoreTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "common/Log.h"
#include "protocol/Cipher.h"
#include "core/Control.h"
#include "protocol/MsgHandle.h"
#include "common/DeviceModelCatalog.h"
#include "common/Utilities.h"
#include "store/Database.h"

namespace fs = std::filesystem;

// The schema and catalogue are copied before the home and catalogue path are switched to them, and
// OpenStore comes last so it opens the new home's database.
CoreHome::CoreHome() : dir_("torvane-core") {
    fs::create_directories(dir_.path() + "/DB");
    fs::copy(BinDir() + "/DB/SQL", dir_.path() + "/DB/SQL", fs::copy_options::recursive);
    fs::create_directories(dir_.path() + "/config");
    fs::copy_file(BinDir() + "/config/DeviceModel.xml", CatalogPath());
    SetProgramHome(dir_.path());
    InvalidateThreadDBs();
    CDeviceModelCatalog::Instance().SetPath(CatalogPath());
    OpenStore();
}

// The thread's database is closed in the body, so it is closed before dir_, a member, is
// destroyed.
CoreHome::~CoreHome() { CloseThreadDB(); }

std::vector<uint8_t> SealedPayload(uint16_t msgId, const std::string& text, const std::string& password,
                                   bool envelope) {
    std::string body = SealText(text, password, envelope);
    // The buffer is header plus sealed body; the header is written in place and the body is copied
    // right after it.
    std::vector<uint8_t> p(kPacketHeaderSize + body.size());
    WritePacketHeader(p.data(), msgId, kHeaderSealField2, static_cast<uint16_t>(body.size()));
    std::memcpy(p.data() + kPacketHeaderSize, body.data(), body.size());
    return p;
}

std::vector<uint8_t> DiscoverAnswer(const AnswerFields& f, bool envelope) {
    std::string text = "<Msg>\r\n\t<Type>DiscoverAck</Type>\r\n\t<Protocal>2.0</Protocal>\r\n\t<Params>\r\n"
                       "\t\t<Type>" + f.type + "</Type>\r\n\t\t<IP>" + f.ip + "</IP>\r\n\t\t<FW>" + f.fw +
                       "</FW>\r\n\t\t<MAC>" + f.mac + "</MAC>\r\n\t\t<Model>" + f.model +
                       "</Model>\r\n\t</Params>\r\n</Msg>\r\n";
    return SealedPayload(MSG_DISCOVER_ACK, text, kDiscoveryPassword, envelope);
}

std::vector<uint8_t> ReportPayload(const std::vector<std::string>& lines, const std::string& macKey, bool envelope) {
    std::string text = "<Msg>\r\n\t<Type>ReportConfig</Type>\r\n\t<Params>\r\n";
    for (const auto& l : lines) text += "\t\t<Item>" + l + "</Item>\r\n";
    text += "\t</Params>\r\n</Msg>\r\n";
    return SealedPayload(MSG_REPORT_CONFIG, text, macKey, envelope);
}

DevicePacket FromDevice(const std::array<uint8_t, 6>& mac, const std::string& ip, const std::vector<uint8_t>& payload) {
    DevicePacket p;
    p.PeerMac = mac;
    p.PeerIp = ip;
    p.PeerPort = kDevicePort;
    p.PayloadLength = static_cast<int32_t>(payload.size());
    std::memcpy(p.Payload.data(), payload.data(), payload.size());
    return p;
}

// Stores the low 48 bits most significant first: Mac(0x025A00000001) gives {02,5A,00,00,00,01}.
// Higher bits are dropped.
std::array<uint8_t, 6> Mac(uint64_t value) {
    std::array<uint8_t, 6> m{};
    for (int i = 5; i >= 0; --i) {
        m[static_cast<size_t>(i)] = static_cast<uint8_t>(value & 0xFF);
        value >>= 8;
    }
    return m;
}

std::string StartCoreAndLogUntilIdle(CControl& core) {
    SetLogToStderr(true);
    ::testing::internal::CaptureStderr();
    core.StartThreads();
    // Waits up to 60000 ms; a timeout fails the calling test without ending it, so the log is
    // still returned.
    EXPECT_TRUE(core.WaitIdle(60000));
    const std::string log = ::testing::internal::GetCapturedStderr();
    SetLogToStderr(false);
    return log;
}
