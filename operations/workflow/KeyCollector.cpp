/*
 * Gathers one device's reported values for a fixed list of keys. The constructor fixes the
 * normalized MAC and the list of keys with duplicates removed. OnReport fills values_ under the
 * mutex on the report thread, and Complete, Values and Missing read values_ under the same lock
 * from the polling thread.
 */
#include "operations/workflow/KeyCollector.h"

#include <algorithm>

#include "common/Utilities.h"

CKeyCollector::CKeyCollector(const std::string& mac, const std::vector<std::string>& keys) : mac_(NormalizeMac(mac)) {
    // The linear search drops repeats and keeps the order asked, so keys {A,B,A} become {A,B}, and
    // Complete then needs only two values.
    for (const std::string& k : keys)
        if (std::find(keys_.begin(), keys_.end(), k) == keys_.end()) keys_.push_back(k);
}

void CKeyCollector::OnReport(const std::string& mac, const std::string&, int, const std::vector<std::string>& lines) {
    // mac_ is const after construction, so the MAC can be compared before the lock is taken.
    if (NormalizeMac(mac) != mac_) return;
    std::lock_guard lock(mutex_);
    for (const std::string& line : lines) {
        std::string key, value;
        if (line.find('=') == std::string::npos || !SplitKeyValue(line, &key, &value)) continue;
        if (std::find(keys_.begin(), keys_.end(), key) != keys_.end()) values_[key] = value;
    }
}

bool CKeyCollector::Complete() const {
    std::lock_guard lock(mutex_);
    // values_ only ever holds wanted keys, each once, so equal sizes mean every key has arrived; a
    // later report of a key overwrites its value.
    return values_.size() == keys_.size();
}

std::map<std::string, std::string> CKeyCollector::Values() const {
    std::lock_guard lock(mutex_);
    return values_;
}

std::vector<std::string> CKeyCollector::Missing() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> missing;
    for (const std::string& k : keys_)
        if (!values_.count(k)) missing.push_back(k);
    return missing;
}
