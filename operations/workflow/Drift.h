#pragma once
// Drift of a device from a template: the template's lines as key and value
// (the last line of a key wins, as the device applies them in order), set
// against what the device reports for those keys. Values are compared as
// they are; what people see of them is masked by the one masking rule.
#include <map>
#include <string>
#include <utility>
#include <vector>

struct DriftKey {
    std::string key;
    std::string expected;  // the template's value (real)
    std::string reported;  // the device's value (real); empty when not reported
    bool reportedKnown = false;
};

// Key and value of each line, in the order of each key's first line; lines
// without a key are left out.
std::vector<std::pair<std::string, std::string>> ExpectedValues(const std::vector<std::string>& lines);
// The keys whose reported value differs from the expected one, or that were
// not reported at all, in the expected order.
std::vector<DriftKey> CompareDrift(const std::vector<std::pair<std::string, std::string>>& expected,
                                   const std::map<std::string, std::string>& reported);
// What a person is shown of a value of this key (masked as the log masks it).
std::string ShownDriftValue(const std::string& key, const std::string& value);
// The lines that put the drifted keys back (real values), each key once in
// the order first met: what `config --file` sends.
std::string RestoreLines(const std::vector<std::vector<DriftKey>>& drifts);
