/*
 * Turns ticked catalogue items or typed text into key=value lines per selected device, draws
 * address-pool values for those lines, checks that each line can reach its device alone, and then
 * sends each device its lines in slices. CPoolAllocator holds the pool snapshot and what was
 * handed out, and writes it only when Commit is called. One of the three Prepare calls must run
 * before Send, because each one resets the shared targets, selection and secret keys. Send fills
 * each target's sent flag, message count and unsent reasons, and SentFlags, UnsentReasons,
 * DeviceLines and HandTo read them back. Masking shapes only what people see; devices get the real
 * values.
 */
#include "operations/workflow/AutoPSubmit.h"

#include <algorithm>

#include "common/Log.h"
#include "common/Text.h"
#include "store/Database.h"

// The match is case-sensitive, so ".url" does not count.
bool HasUrlMark(const std::string& text) { return text.find(".Url") != std::string::npos; }

void MoveUrlItemsLast(std::vector<AutoPItem>& items) {
    // stable_partition keeps the order inside both parts, so the items without ".Url" keep their
    // relative order, as do the URL items behind them.
    std::stable_partition(items.begin(), items.end(), [](const AutoPItem& item) {
        return !HasUrlMark(item.ItemCmd1) && !HasUrlMark(item.ItemCmd2);
    });
}

void MoveUrlLinesLast(std::vector<std::string>& lines) {
    std::stable_partition(lines.begin(), lines.end(), [](const std::string& l) { return !HasUrlMark(l); });
}

// Both CR and LF end a line, so "a\r\n\r\nb" yields {"a", "b"}: the empty pieces between
// separators are dropped.
std::vector<std::string> SplitManualText(const std::string& text) {
    std::vector<std::string> lines;
    std::string current;
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            if (!current.empty()) lines.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) lines.push_back(std::move(current));
    return lines;
}

// Both keys get the same value, so an item with ItemCmd1 and ItemCmd2 yields two lines and an item
// with neither yields none.
std::vector<std::string> ItemLines(const AutoPItem& item, const std::string& value) {
    std::vector<std::string> out;
    if (!item.ItemCmd1.empty()) out.push_back(item.ItemCmd1 + "=" + value);
    if (!item.ItemCmd2.empty()) out.push_back(item.ItemCmd2 + "=" + value);
    return out;
}

// ---- Pool ----

CPoolAllocator::CPoolAllocator() : pool_(PoolTable::Instance().ListPool()) {}

std::optional<std::string> CPoolAllocator::Take(const std::string& column, int modelType) {
    // A bit of 0 means the model type never uses the pool, and a column outside the pool columns
    // is refused the same way.
    const int bit = PoolBitOfModelType(modelType);
    if (bit == 0 || !IsPoolColumn(column)) return std::nullopt;
    for (const PoolRecord& row : pool_) {
        // Rows already consumed by an earlier device are skipped, so each device draws from rows
        // nobody else used.
        if (!(row.DeviceType & bit) || consumed_.count(row.ID)) continue;
        auto key = std::make_pair(row.ID, column);
        if (unavailable_.count(key)) continue;
        // Flags only advance, so a value found taken stays taken for this submission.
        unavailable_.insert(key);
        std::string value = PoolTable::Instance().GetPoolValue(column, kPoolValueFree, row.ID);
        // An empty answer means the value is not free, and the next matching row is tried.
        if (value.empty()) continue;
        taken_.push_back(key);
        // A device that draws two columns from row 7 lists row 7 once, and EndDevice then consumes
        // it.
        if (std::find(deviceRows_.begin(), deviceRows_.end(), row.ID) == deviceRows_.end())
            deviceRows_.push_back(row.ID);
        return value;
    }
    return std::nullopt;
}

void CPoolAllocator::EndDevice() {
    for (int id : deviceRows_) {
        // insert(...).second is true only the first time a row is consumed, so usedOrder_ records
        // each row once, in the order devices finished.
        if (consumed_.insert(id).second) usedOrder_.push_back(id);
    }
    deviceRows_.clear();
}

bool CPoolAllocator::Commit() {
    // Closes the last device in case its caller did not call EndDevice, so that device's rows are
    // also marked used.
    EndDevice();
    // Nothing was handed out, so no transaction is opened.
    if (taken_.empty() && usedOrder_.empty()) return true;
    bool ok = RunInTransaction([&](CppSQLite3DB&) {
        for (const auto& [row, column] : taken_)
            if (PoolTable::Instance().SetPoolValueFlag(kPoolValueTaken, row, column) != 0) return false;
        return PoolTable::Instance().MarkPoolRowsUsed(usedOrder_) == 0;
    });
    if (!ok) GetLogger()->Info("%s:ChangePoolListStatus error!", "CDeviceConfigView::AutoPItem2String");
    // The lists are cleared whether or not the write succeeded, so a second Commit writes nothing.
    taken_.clear();
    usedOrder_.clear();
    return ok;
}

// ---- Submission ----

const char* CAutoPSubmission::CheckText(Check check) {
    switch (check) {
        case Check::kNoItems: return kNoCommandText;
        case Check::kNoContent: return kNoContentText;
        case Check::kNoDevice: return kNoDeviceText;
        case Check::kLineTooLong: return kLineTooLongText;
        case Check::kOk: break;
    }
    return "";
}

std::string CAutoPSubmission::CheckMessage(Check check) const {
    std::string text = CheckText(check);
    // Only kLineTooLong substitutes the refused line, and only the first "$1$" is replaced.
    if (const size_t at = text.find("$1$"); check == Check::kLineTooLong && at != std::string::npos)
        text.replace(at, 3, refusedLine_);
    return text;
}

CAutoPSubmission::Check CAutoPSubmission::CheckLinesFit() {
    refusedLine_.clear();
    // Whether a line fits alone depends on it and on the device's seal form
    // only, so each pair is packed once.
    std::set<std::pair<bool, std::string>> checked;
    for (const AutoPTarget& t : targets_) {
        const bool envelope = UsesEnvelopeSeal(t.device.mac);
        for (const std::string& line : t.lines) {
            // Lines longer than kMaxLineLength are passed over by this check. The set also skips a
            // (seal form, line) pair already tested for another device.
            if (Utf16Length(line) > kMaxLineLength || !checked.emplace(envelope, line).second) continue;
            // The single line is packed as a one-line update for this device.
            if (UpdateFitsOneFrame(t.device.mac, {line}, maxFrame_)) continue;
            std::string key, value;
            SplitKeyValue(line, &key, &value);
            // A line without '=' is named as it stands; otherwise its value is masked with the
            // same rules as the outcome, so secrets never reach the message or the log.
            refusedLine_ = line.find('=') == std::string::npos ? line : MaskedLine(key, value, secretKeys_);
            GetLogger()->Error("%s: the line \"%s\" does not fit in one message; nothing was sent.",
                               "CDeviceConfigView::Send", refusedLine_.c_str());
            return Check::kLineTooLong;
        }
    }
    return Check::kOk;
}

CAutoPSubmission::Check CAutoPSubmission::PrepareCatalogue(std::vector<AutoPItem>& items,
                                                           const SelectionMap& selection) {
    // An empty item list is logged, unlike in the three-argument overload.
    if (items.empty()) {
        GetLogger()->Error("%s: AutoP cmd list is empty.", "CDeviceConfigView::OnBtnUIViewSubmitClicked");
        return Check::kNoItems;
    }
    if (selection.empty()) {
        // Even with no device selected, the caller's list is reordered, so the window's ticked
        // list shows URL items last.
        MoveUrlItemsLast(items);
        return Check::kNoDevice;
    }
    const bool usesPool = std::any_of(items.begin(), items.end(),
                                      [](const AutoPItem& i) { return i.ItemType == kItemPool; });
    // The pool is read from the store only when some item uses it; otherwise an empty allocator
    // stands in, and the pool table is not read.
    CPoolAllocator pool = usesPool ? CPoolAllocator() : CPoolAllocator(std::vector<PoolRecord>{});
    Check check = PrepareCatalogue(items, selection, pool);
    // The allocator is kept so that CommitPool can write what this composition drew.
    pool_.emplace(std::move(pool));
    return check;
}

CAutoPSubmission::Check CAutoPSubmission::PrepareCatalogue(std::vector<AutoPItem>& items,
                                                           const SelectionMap& selection, CPoolAllocator& pool) {
    if (items.empty()) return Check::kNoItems;
    MoveUrlItemsLast(items);
    if (selection.empty()) return Check::kNoDevice;
    manual_ = false;
    selection_ = selection;
    manualLines_.clear();
    targets_.clear();
    poolShort_ = 0;
    secretKeys_.clear();
    for (const AutoPItem& item : items) {
        // Only pool items named "Password" add their keys, so values drawn from that column are
        // masked wherever the outcome is shown.
        if (item.ItemType != kItemPool || item.Name != "Password") continue;
        if (!item.ItemCmd1.empty()) secretKeys_.insert(item.ItemCmd1);
        if (!item.ItemCmd2.empty()) secretKeys_.insert(item.ItemCmd2);
    }

    // Each device composes its own lines, in selection order, so that every
    // one of them draws its own pool record.
    std::map<std::string, std::vector<std::string>> linesOf;
    for (const auto& [mac, device] : selection) {
        std::vector<std::string> lines;
        bool shortOfPool = false;
        for (const AutoPItem& item : items) {
            // Each device gets only the items of its own model type.
            if (item.Type != device.Type) continue;
            if (item.ItemType == kItemPool) {
                auto value = pool.Take(item.Name, item.Type);
                if (!value) {
                    // A missing value counts as a shortage only when the type and column do use
                    // the pool. A type whose pool bit is 0 gets no line from the item but is not
                    // counted.
                    shortOfPool = shortOfPool || (PoolBitOfModelType(item.Type) != 0 && IsPoolColumn(item.Name));
                    continue;
                }
                for (auto& l : ItemLines(item, *value)) lines.push_back(std::move(l));
            } else if (item.ItemType == kItemSelection || item.ItemType == kItemInput || item.ItemType == kItemFile) {
                // Other item types produce no line.
                for (auto& l : ItemLines(item, item.ItemValue)) lines.push_back(std::move(l));
            }
        }
        // Rows this device drew from are closed here, before the next device draws.
        pool.EndDevice();
        // poolShort_ counts devices, not items: a device short on two columns adds 1.
        if (shortOfPool) ++poolShort_;
        linesOf[mac] = std::move(lines);
    }
    // Sent by ascending type, MAC order within a type.
    std::vector<const SelectedDevice*> order;
    for (const auto& [mac, device] : selection) order.push_back(&device);
    // stable_sort keeps the selection map's order among devices of the same type.
    std::stable_sort(order.begin(), order.end(),
                     [](const SelectedDevice* a, const SelectedDevice* b) { return a->Type < b->Type; });
    for (const SelectedDevice* d : order) {
        // Each MAC appears once in the selection, so moving its lines out leaves nothing needed
        // behind.
        auto& lines = linesOf[d->mac];
        targets_.push_back(AutoPTarget{*d, std::move(lines)});
    }
    return CheckLinesFit();
}

CAutoPSubmission::Check CAutoPSubmission::PrepareManual(const std::string& text, const SelectionMap& selection) {
    // Empty text returns kNoContent without a log entry. Text made only of line breaks, such as
    // "\r\n", is logged below and gets the same answer.
    if (text.empty()) return Check::kNoContent;
    std::vector<std::string> lines = SplitManualText(text);
    if (lines.empty()) {
        GetLogger()->Error("%s: AutoP content is empty.", "CDeviceConfigView::OnBtnManualViewSubmitClicked");
        return Check::kNoContent;
    }
    if (selection.empty()) return Check::kNoDevice;
    MoveUrlLinesLast(lines);
    manual_ = true;
    selection_ = selection;
    manualLines_ = lines;
    targets_.clear();
    // Manual lines use no pool, so CommitPool becomes a no-op.
    pool_.reset();
    poolShort_ = 0;
    // Every device gets an identical copy of the lines, in the selection map's order.
    for (const auto& [mac, device] : selection) targets_.push_back(AutoPTarget{device, lines});
    return CheckLinesFit();
}

CAutoPSubmission::Check CAutoPSubmission::PrepareResend(const std::map<std::string, std::vector<std::string>>& linesOf,
                                                        const SelectionMap& selection,
                                                        const std::set<std::string>& secretKeys) {
    if (selection.empty()) return Check::kNoDevice;
    manual_ = false;
    selection_ = selection;
    manualLines_.clear();
    targets_.clear();
    pool_.reset();
    poolShort_ = 0;
    secretKeys_ = secretKeys;
    for (const auto& [mac, device] : selection) {
        auto it = linesOf.find(mac);
        // A selected device with no recorded lines gets an empty list. DeviceLines later omits it,
        // and Send plans no slice for it.
        targets_.push_back(AutoPTarget{device, it == linesOf.end() ? std::vector<std::string>{} : it->second});
    }
    return CheckLinesFit();
}

std::string CAutoPSubmission::PoolShortText() const {
    // With poolShort_ at 2 this reads "…no values left for 2 of the selected devices…".
    return "The address pool has no values left for " + std::to_string(poolShort_) +
           " of the selected devices; they will be sent their other lines only.";
}

std::string CAutoPSubmission::PoolShortQuestion() const { return PoolShortText() + " Do you want to continue?"; }

bool CAutoPSubmission::CommitPool() { return pool_ ? pool_->Commit() : true; }

SlicePlan CAutoPSubmission::PlanFor(const AutoPTarget& target) const {
    const std::string& mac = target.device.mac;
    // The predicate tells the planner whether a group of lines fits one frame to this device, so
    // slices are sized per device and seal form.
    return PlanSlices(target.lines, [this, &mac](const std::vector<std::string>& lines) {
        return UpdateFitsOneFrame(mac, lines, maxFrame_);
    });
}

void CAutoPSubmission::Send() {
    for (AutoPTarget& t : targets_) {
        const std::string mac = t.device.mac;
        SlicePlan plan = PlanFor(t);
        // Lines the plan could not place arrive with their reasons already set. Lines whose slice
        // then fails are added below.
        t.unsent = std::move(plan.unsent);
        for (const auto& indices : plan.slices) {
            std::vector<std::string> slice;
            for (size_t i : indices) slice.push_back(t.lines[i]);
            // hasMessage is set before the send is attempted, so a device whose slices all failed
            // still appears in SentFlags, as false.
            t.hasMessage = true;
            ++messages_;
            // Once a slice has left, the device counts as sent.
            if (SendUpdateLines(port_, t.device.ip, mac, slice))
                t.sent = true;
            else
                for (size_t i : indices) t.unsent[i] = kNotSentNoAdapter;
        }
    }
}

std::string MaskedValue(const std::string& key, const std::string& value, const std::set<std::string>& secretKeys) {
    // An empty value is shown as empty, never as "***".
    if (value.empty()) return value;
    if (secretKeys.count(key)) return "***";
    // The log's rule, so that a line reads the same wherever it is shown.
    const std::string prefix = key + "=";
    const std::string masked = MaskSecrets(prefix + value);
    // MaskSecrets runs on the whole "key=value" so that a line reads the same as in the log. If
    // masking altered the "key=" prefix itself, the entire value is shown as "***".
    return masked.compare(0, prefix.size(), prefix) == 0 ? masked.substr(prefix.size()) : "***";
}

std::string MaskedLine(const std::string& key, const std::string& value, const std::set<std::string>& secretKeys) {
    return key + "=" + MaskedValue(key, value, secretKeys);
}

std::string MaskedText(const std::string& text, bool show) { return show ? text : MaskSecrets(text); }

std::map<std::string, bool> CAutoPSubmission::SentFlags() const {
    std::map<std::string, bool> flags;
    for (const AutoPTarget& t : targets_)
        if (t.hasMessage) flags[t.device.mac] = t.sent;
    return flags;
}

std::map<std::string, std::vector<std::string>> CAutoPSubmission::UnsentReasons() const {
    std::map<std::string, std::vector<std::string>> reasons;
    for (const AutoPTarget& t : targets_) {
        if (t.unsent.empty()) continue;
        std::vector<std::string>& list = reasons[t.device.mac];
        list.assign(t.lines.size(), std::string());
        for (const auto& [i, why] : t.unsent) list[i] = why;
    }
    return reasons;
}

std::map<std::string, std::vector<std::string>> CAutoPSubmission::DeviceLines() const {
    std::map<std::string, std::vector<std::string>> lines;
    for (const AutoPTarget& t : targets_)
        if (!t.lines.empty()) lines[t.device.mac] = t.lines;
    return lines;
}
