#pragma once
// Collects the values one device reports for a set of configuration keys:
// what torvane-cli's request asks for and prints. Reports arrive on the core's
// worker thread; the reader polls from its own.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "operations/workflow/DevicePort.h"

class CKeyCollector : public IReportListener {
public:
    // The keys in the order asked; a key asked twice counts once.
    CKeyCollector(const std::string& mac, const std::vector<std::string>& keys);

    // Takes the wanted keys' values from a report of the device (the MAC in
    // any spelling); other devices' reports and other keys are ignored.
    void OnReport(const std::string& mac, const std::string& ip, int port,
                  const std::vector<std::string>& lines) override;

    const std::vector<std::string>& Keys() const { return keys_; }
    bool Complete() const;
    std::map<std::string, std::string> Values() const;
    // The keys not reported yet, in the order asked.
    std::vector<std::string> Missing() const;

private:
    const std::string mac_;
    std::vector<std::string> keys_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> values_;
};
