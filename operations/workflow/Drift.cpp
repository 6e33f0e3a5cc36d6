/*
 * Turns a template's lines into ordered key/value pairs, sets them against what a device reports,
 * and writes restore lines from the drift found.
 */
#include "operations/workflow/Drift.h"

#include <set>

#include "operations/workflow/AutoPSubmit.h"
#include "operations/workflow/DevicePort.h"

std::vector<std::pair<std::string, std::string>> ExpectedValues(const std::vector<std::string>& lines) {
    std::vector<std::pair<std::string, std::string>> values;
    std::map<std::string, size_t> at;
    for (const std::string& line : lines) {
        std::string key, value;
        if (!SplitKeyValue(line, &key, &value)) continue;
        // `at` maps each key to its slot in `values`, so a repeated key overwrites its value in
        // place: "a=1", "b=2", "a=3" give a=3 then b=2.
        auto [it, added] = at.emplace(key, values.size());
        if (added)
            values.emplace_back(key, value);
        else
            values[it->second].second = value;
    }
    return values;
}

std::vector<DriftKey> CompareDrift(const std::vector<std::pair<std::string, std::string>>& expected,
                                   const std::map<std::string, std::string>& reported) {
    std::vector<DriftKey> drift;
    for (const auto& [key, value] : expected) {
        auto it = reported.find(key);
        if (it != reported.end() && it->second == value) continue;
        // reportedKnown is false only when the key is absent. This separates a device that
        // reported an empty value from one that reported nothing.
        DriftKey d{key, value, it == reported.end() ? std::string() : it->second, it != reported.end()};
        drift.push_back(std::move(d));
    }
    return drift;
}

std::string ShownDriftValue(const std::string& key, const std::string& value) { return MaskedValue(key, value, {}); }

std::string RestoreLines(const std::vector<std::vector<DriftKey>>& drifts) {
    std::string text;
    // When several devices drifted on the same key, the first one met gives its expected value,
    // and later ones for that key are dropped.
    std::set<std::string> written;
    for (const auto& keys : drifts)
        for (const DriftKey& d : keys)
            if (written.insert(d.key).second) text += d.key + "=" + d.expected + "\n";
    return text;
}
