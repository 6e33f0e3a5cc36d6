#pragma once
// Aids for the control-core tests: a program home with the shipped schema and
// catalogue, and device payloads built the way a device builds them (here,
// not by the simulator, so the core is checked against fixed expectations).
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "protocol/DevicePacket.h"
#include "tests/support/TestSupport.h"

// A fresh program home: DB/SQL and config/DeviceModel.xml from the build's
// home, the database opened and migrated on the calling thread.
class CoreHome {
public:
    CoreHome();
    ~CoreHome();
    const std::string& path() const { return dir_.path(); }
    std::string CatalogPath() const { return dir_.path() + "/config/DeviceModel.xml"; }

private:
    TempDir dir_;
};

struct AnswerFields {
    std::string type = "2";
    std::string ip = "10.5.5.10";
    std::string fw = "31.1.0.1";
    std::string mac = "02:5A:00:00:00:01";
    std::string model = "IM-310";
};

// Discover answer (id 289, field 2) sealed with the discovery password.
std::vector<uint8_t> DiscoverAnswer(const AnswerFields& f, bool envelope);
// Any body text sealed with a password behind a header.
std::vector<uint8_t> SealedPayload(uint16_t msgId, const std::string& text, const std::string& password,
                                   bool envelope);
// Configuration report (id 259) sealed with the device MAC.
std::vector<uint8_t> ReportPayload(const std::vector<std::string>& lines, const std::string& macKey, bool envelope);
// A received packet from a device.
DevicePacket FromDevice(const std::array<uint8_t, 6>& mac, const std::string& ip, const std::vector<uint8_t>& payload);

std::array<uint8_t, 6> Mac(uint64_t value);

class CControl;
// Starts the core's worker and tick threads, waits until the queue is empty,
// and returns what was logged meanwhile ("[level] text" lines).
std::string StartCoreAndLogUntilIdle(CControl& core);
