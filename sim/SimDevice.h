#pragma once
// Simulated devices: what each one is, what it keeps, and how it answers the
// messages the PC sends. The wire is handled by DevSim.cpp; this part turns
// one received device payload into the payloads to send back.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/DevicePacket.h"

// What the simulator prints: JSON lines whose fields keep the order written.
using SimJson = nlohmann::ordered_json;
std::string SimJsonText(const SimJson& line);

enum class SimWire { kBare, kEnvelope };

// How a device mishandles a firmware upgrade.
enum class SimUpgradeFault {
    kNone,
    kNoFetch,     // acknowledges the message but never fetches the file
    kFetchFails,  // its download breaks off part way
    kOldVersion,  // fetches the file, reboots into the old version
    kSilent,      // goes silent on receiving the message (answers nothing more)
};

// Faults a device can be told to show.
struct SimFaults {
    SimUpgradeFault upgrade = SimUpgradeFault::kNone;
    bool silent = false;     // never answers anything
    bool malformed = false;  // answers with broken XML (sealed correctly)
    bool wrongKey = false;   // seals answers with a wrong password
    int lossPercent = 0;     // drops this share of its answers
    int delayMs = 0;         // waits this long before each answer
};

struct SimDevice {
    std::array<uint8_t, 6> mac{};
    std::string ip;
    std::string type = "2";
    std::string model;     // may be empty: the PC then names it by firmware
    std::string firmware = "31.1.0.1";
    std::string macField;  // MAC text put in discover answers (default "AA:BB:...")
    SimWire wire = SimWire::kBare;
    SimFaults faults;
    // Lines the device refuses to apply: "KEY" refuses any value of the key,
    // "KEY=VALUE" that value only. A refused line leaves the kept value as it was.
    std::vector<std::string> refuse;

    // Configuration values the device keeps (key -> value).
    std::map<std::string, std::string> values;
    std::map<std::string, std::string> factory;
    std::string factoryIp;

    std::string MacKey() const;  // twelve upper-case hex digits
    bool Refuses(const std::string& key, const std::string& value) const;
    void InitValues();           // factory values from ip
};

// One payload to send, with its delay and a description for the log.
struct SimAnswer {
    std::vector<uint8_t> payload;  // header + body
    int delayMs = 0;
    std::string event;  // "answer" / "ack" / "report" ...
    int msgId = 0;
};

// What one received message did.
struct SimOutcome {
    std::string event;                // JSON object text describing it (one line), or empty
    std::vector<SimAnswer> answers;
    // A firmware download to run: url -> on success set firmware to version.
    std::string upgradeUrl, upgradeVersion;
    std::vector<std::string> fetchUrls;  // files named in configuration
};

// Parses "key=value,key=value" device descriptions; false with *why on error.
bool ParseSimDevice(const std::string& def, SimDevice* device, std::string* why);

// Builds the discover answer of a device (sealed with the discovery password in
// its wire form, or broken as its faults say).
std::vector<uint8_t> BuildDiscoverAnswer(const SimDevice& device, uint32_t seq);

// Handles one payload addressed to `device` (or to the discovery group when
// `discovery` is set). `rng` decides losses. answerAnyForm: answer Discovers of
// either seal form.
SimOutcome HandleDevicePayload(SimDevice& device, const uint8_t* payload, size_t length, bool discovery,
                               bool answerAnyForm, std::mt19937& rng);

