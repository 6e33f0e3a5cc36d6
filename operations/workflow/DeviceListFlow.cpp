/*
 * Keeps one of three device lists (Ip, Config, Upgrade) in step with DeviceTable. It holds the
 * shown rows, the ticked selection keyed by MAC, the paging and the sort tags, and reports each
 * row insert, removal, change and reset to the observer when one is set. A fast timer refreshes
 * the list for kFastRefreshes rounds, after which Ip and Config move to a slow timer, while
 * Upgrade merges on every fast tick. Store reads run inside Guard, so their exceptions are logged
 * and reported, never thrown.
 */
#include "operations/workflow/DeviceListFlow.h"

#include <algorithm>
#include <exception>

#include "common/Log.h"
#include "common/Text.h"
#include "common/Utilities.h"
#include "store/CppSQLite3.h"

namespace {
// The lists ask the count for any status (4) and the page for any status (100).
constexpr int kAnyStatusCount = 4;
constexpr int kAnyStatusPage = 100;

// Each match is replaced from left to right, and the search resumes after the inserted text, so a
// replacement that contains `what` is not replaced again; for example ("a$1$b", "$1$", "7") gives
// "a7b".
std::string ReplaceAll(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

}  // namespace

SelectedDevice MakeSelectedDevice(const DeviceRecord& record) {
    return SelectedDevice{record.ID, record.Type, record.DisplayName, record.IPAddress, record.MAC};
}

// $1$ is filled in before $2$; for example "$1$ of $2$" with 3 and 10 gives "3 of 10".
std::string FormatCounter(const std::string& format, unsigned one, unsigned two) {
    return ReplaceAll(ReplaceAll(format, "$1$", std::to_string(one)), "$2$", std::to_string(two));
}

CDeviceListFlow::CDeviceListFlow(ListKind kind, ITimerHost& timers, IDevicePort* port,
                                 std::shared_ptr<IDeviceCatalog> catalog)
    : kind_(kind), timers_(timers), port_(port), catalog_(std::move(catalog)) {}

// With no error handler set, the failure is only logged.
void CDeviceListFlow::Guard(const std::function<void()>& body) {
    // A store failure in a timer or click must never end the program.
    try {
        body();
    } catch (const std::exception& e) {  // CppSQLite3Exception among them
        GetLogger()->Error("%s: %s", "CDeviceListFlow", e.what());
        if (onError_) onError_(e.what());
    }
}

// Tag 0 means a column is not sorted, 1 ascending and 2 descending, so the list starts sorted by
// IP, ascending. Ip starts its slow timer at once; Config starts it only when OnTimer ends the
// fast rounds.
void CDeviceListFlow::Init() {
    sortTags_[kSortIp] = 1;
    sortTags_[kSortMac] = 0;
    sortTags_[kSortModel] = 0;
    sortTags_[kSortFirmware] = 0;
    fastCount_ = 0;
    timers_.StartTimer(kTimerFast, kFastIntervalMs);
    if (kind_ == ListKind::Ip) timers_.StartTimer(kTimerSlow, SlowIntervalMs());
    Changed();
}

void CDeviceListFlow::OnTimer(int id) {
    if (id == kTimerFast) {
        if (kind_ == ListKind::Upgrade) {
            MergeRefresh();
            return;
        }
        // The fast timer merges kFastRefreshes times and then stops on the next tick. For example,
        // with 5 rounds, ticks 1 to 5 merge and tick 6 stops the timer. The Upgrade list returned
        // above, so its fast timer is never stopped here.
        if (fastCount_ > kFastRefreshes - 1) {
            fastCount_ = 0;
            timers_.StopTimer(kTimerFast);
            if (kind_ == ListKind::Config) timers_.StartTimer(kTimerSlow, SlowIntervalMs());
            return;
        }
        ++fastCount_;
        MergeRefresh();
    } else if (id == kTimerSlow) {
        // Each slow tick on the Ip list sends two discovery rounds before merging; Config only
        // merges.
        if (kind_ == ListKind::Ip && port_) port_->Discover(2);  // a failure here is ignored
        MergeRefresh();
    }
}

std::vector<int> CDeviceListFlow::QueryTypes() const {
    // A -1 in the filter selects every catalogue type number, and none when no catalogue is held.
    if (typeFilter_.count(-1)) return catalog_ ? AllTypeNumbers(*catalog_) : std::vector<int>{};
    return {typeFilter_.begin(), typeFilter_.end()};
}

void CDeviceListFlow::SetTypeFilter(const std::set<int>& filter) {
    typeFilter_ = filter;
    // The models offered depend on the chosen types, so the model choice is reset, and Config goes
    // back to its first page.
    model_.clear();  // the combo goes back to "All"
    FilterChanged();
    if (kind_ == ListKind::Config) paging_.page = 0;
    FullRefresh();
}

std::string CDeviceListFlow::TypeButtonText(const std::function<std::string(const std::string&)>& translate) const {
    if (typeFilter_.count(-1)) return translate ? translate("All") : "All";
    std::vector<DeviceTypeEntry> types = catalog_ ? catalog_->Types() : std::vector<DeviceTypeEntry>{};
    std::string text;
    bool first = true;
    // Names follow ascending type number, joined by ';'. A filter number missing from the
    // catalogue adds nothing, so {3, 99} with only type 3 known gives one name.
    for (int t : typeFilter_) {  // std::set: ascending
        for (const auto& entry : types) {
            if (entry.type != t) continue;
            if (!first) text += ";";
            first = false;
            text += translate ? translate(entry.name) : entry.name;
            break;
        }
    }
    return text;
}

std::vector<std::string> CDeviceListFlow::ModelsForFilter() const {
    if (!catalog_) return {};
    if (typeFilter_.count(-1)) return AllModelNames(*catalog_);
    return ModelsOfTypes(*catalog_, {typeFilter_.begin(), typeFilter_.end()});
}

void CDeviceListFlow::SetModel(const std::string& model) {
    model_ = model;
    FilterChanged();
    if (kind_ == ListKind::Config) paging_.page = 0;
    FullRefresh();
}

void CDeviceListFlow::Search() {
    FilterChanged();
    if (kind_ == ListKind::Config) paging_.page = 0;
    FullRefresh();
}

// The shown rows change, so the tick-all state is dropped.
void CDeviceListFlow::FilterChanged() {
    checkAll_ = false;
    if (kind_ == ListKind::Upgrade) {
        // The upgrade acts on the ticked rows it shows: a tick it no longer
        // shows must not stay behind unseen.
        SetCheckAll(false);
        ClearSelection();
        return;
    }
    if (selection_.empty()) return;
    // Ticks stay with the devices; only those gone from the table are dropped.
    Guard([&] {
        std::set<std::string> present;
        for (const DeviceRecord& record :
             DeviceTable::Instance().ListDevicesPage(QueryAllTypes(), 0, 0, "", "", kAnyStatusPage, "", true))
            present.insert(record.MAC);
        std::erase_if(selection_, [&](const auto& entry) { return !present.count(entry.first); });
    });
}

std::vector<DeviceRecord> CDeviceListFlow::MatchingDevices() const {
    // Offset and count 0 are used as the whole filtered set, not one page, which is what
    // CountHiddenTicks and SelectAllMatching need.
    return DeviceTable::Instance().ListDevicesPage(QueryTypes(), 0, 0, model_, search_, kAnyStatusPage, "", true);
}

void CDeviceListFlow::CountHiddenTicks() {
    if (kind_ == ListKind::Upgrade || selection_.empty()) {
        hiddenTicked_ = 0;
        hiddenKey_.clear();
        return;
    }
    // Ticking on the page never changes what is hidden: read the whole
    // filter's devices again only when the filter, the count or the ticks changed.
    std::string key = model_ + '\n' + search_ + '\n' + std::to_string(paging_.count) + '\n' +
                      std::to_string(selection_.size());
    for (int t : typeFilter_) key += ',' + std::to_string(t);
    if (key == hiddenKey_) return;
    unsigned shown = 0;
    for (const DeviceRecord& record : MatchingDevices()) shown += selection_.count(record.MAC) ? 1u : 0u;
    // Hidden ticks are the selected devices outside the current filter. For example, 5 ticked with
    // 3 of them matching gives 2. The min keeps the subtraction from going below zero.
    hiddenTicked_ = static_cast<unsigned>(selection_.size()) - std::min<unsigned>(shown, selection_.size());
    hiddenKey_ = std::move(key);
}

void CDeviceListFlow::SelectAllMatching() {
    Guard([&] {
        // Every matching device is ticked, on any page; a record with no MAC is skipped because it
        // cannot be a selection key.
        for (const DeviceRecord& record : MatchingDevices())
            if (!record.MAC.empty()) selection_[record.MAC] = MakeSelectedDevice(record);
        // Rows already ticked are left alone; every other row is re-checked against the selection
        // and reported to the observer.
        for (size_t i = 0; i < rows_.size(); ++i) {
            if (rows_[i].ticked) continue;
            rows_[i].ticked = selection_.count(rows_[i].record.MAC) != 0;
            if (observer_) observer_->RowChanged(static_cast<int>(i));
        }
        RecomputeCheckAll();
        // In the Config list each change to the ticks also reads the total count again.
        if (kind_ == ListKind::Config) paging_.count = CountDevicesFor();
        CountHiddenTicks();
    });
    Changed();
}

// Empties the device table and rediscovers it. The answer is false only when Discover returned a
// negative value; with no port it is true, and the DeleteAllDevices result is ignored.
bool CDeviceListFlow::RefreshButton() {
    timers_.StopTimer(kTimerFast);
    fastCount_ = 0;
    bool discovered = true;
    if (port_) {
        port_->DeleteAllDevices();
        discovered = port_->Discover(2) >= 0;
    }
    ClearSelection();
    EmptyRows();
    checkAll_ = false;
    if (kind_ == ListKind::Config) paging_.page = 0;
    Guard([&] { UpdatePaging(); });
    timers_.StartTimer(kTimerFast, kFastIntervalMs);
    Changed();
    return discovered;
}

// Does what RefreshButton does with its list, ticks and paging, but without touching the devices,
// and restarts the fast rounds from zero.
void CDeviceListFlow::ResetList() {
    ClearSelection();
    EmptyRows();
    checkAll_ = false;
    if (kind_ == ListKind::Config) paging_.page = 0;
    Guard([&] { UpdatePaging(); });
    fastCount_ = 0;
    timers_.StartTimer(kTimerFast, kFastIntervalMs);
    Changed();
}

void CDeviceListFlow::ClickSort(SortButton button) {
    // Clicking the sorted column flips it between 1 and 2; any other column starts at 1
    // (ascending). All other tags are cleared, so at most one tag is nonzero.
    int next = sortTags_[button] == 1 ? 2 : 1;
    for (int& t : sortTags_) t = 0;
    sortTags_[button] = next;
    FullRefresh();
}

std::string CDeviceListFlow::SortColumn() const {
    static const char* const kColumns[kSortButtons] = {"IPAddress", "MAC", "DisplayName", "Firmware"};
    // The first nonzero tag gives the column; with no tag set the column is empty and the order
    // ascending.
    for (int i = 0; i < kSortButtons; ++i)
        if (sortTags_[i] != 0) return kColumns[i];
    return {};
}

bool CDeviceListFlow::SortAscending() const {
    for (int t : sortTags_)
        if (t != 0) return t == 1;
    return true;
}

bool CDeviceListFlow::SetRowsFitting(int rows) {
    // The page size never falls below the default, and the Upgrade list, which has no pages, is
    // never resized.
    const int perPage = std::max(rows, DefaultRowsPerPage());
    if (perPage == RowsPerPage() || kind_ == ListKind::Upgrade) return false;
    const int firstRow = paging_.page * RowsPerPage();
    rowsPerPage_ = perPage;
    // The page is chosen so that the old first row stays in view. For example, page 3 at 20 rows
    // starts at row 60, and at 25 rows that is page 2 (rows 50 to 74).
    paging_.page = firstRow / perPage;
    FullRefresh();
    return true;
}

void SetPagingCount(PagingState& paging, unsigned count, int perPage) {
    paging.count = count;
    // Pages are the count divided by perPage, rounded up, and at least 1. For example, 45 devices
    // at 20 per page give 3 pages, and 0 devices give 1. The current page is then clamped into
    // range.
    paging.pages = std::max(1, static_cast<int>((count + static_cast<unsigned>(perPage) - 1) / perPage));
    paging.page = std::clamp(paging.page, 0, paging.pages - 1);
    paging.firstEnabled = paging.prevEnabled = paging.page != 0;
    paging.nextEnabled = paging.lastEnabled = paging.page + 1 < paging.pages;
}

int PageGoIndex(const PagingState& paging, const std::string& text) {
    const long n = TextToInt(text);
    // The typed number is 1-based and clamped into the pages: "99" with 3 pages gives index 2.
    return static_cast<int>(std::clamp<long>(n - 1, 0, paging.pages - 1));
}

void CDeviceListFlow::FirstPage() {
    Guard([&] {
        // The count is read again first, so a list that shrank cannot leave the page outside the
        // new range.
        UpdatePaging();
        paging_.page = 0;
        Refresh(true);
    });
}

void CDeviceListFlow::PrevPage() {
    Guard([&] {
        UpdatePaging();
        if (paging_.page != 0) --paging_.page;
        Refresh(true);
    });
}

void CDeviceListFlow::NextPage() {
    Guard([&] {
        UpdatePaging();
        if (paging_.page + 1 < paging_.pages) ++paging_.page;
        Refresh(true);
    });
}

void CDeviceListFlow::LastPage() {
    Guard([&] {
        UpdatePaging();
        paging_.page = paging_.pages - 1;
        Refresh(true);
    });
}

std::optional<std::string> CDeviceListFlow::PageGo(const std::string& text) {
    // Empty text leaves the page alone and returns nothing. Otherwise the box is given the page
    // actually reached, 1-based, which is the current page even when the store read failed.
    if (text.empty()) return std::nullopt;
    Guard([&] {
        UpdatePaging();
        paging_.page = PageGoIndex(paging_, text);
        Refresh(true);
    });
    return std::to_string(paging_.page + 1);
}

void CDeviceListFlow::EmptyRows() {
    // Reset notifications are sent only when there were rows to remove.
    if (rows_.empty()) return;
    if (observer_) observer_->BeginReset();
    rows_.clear();
    if (observer_) observer_->EndReset();
}

void CDeviceListFlow::RecomputeCheckAll() {
    // True only when there is at least one row and every row is ticked; an empty list is never all
    // ticked.
    checkAll_ = !rows_.empty() &&
                std::all_of(rows_.begin(), rows_.end(), [](const ListRow& r) { return r.ticked; });
}

void CDeviceListFlow::UpdatePaging() {
    const int perPage = RowsPerPage();
    // The list may have shrunk under the page shown (refresh, search, devices gone).
    SetPagingCount(paging_,
                   kind_ == ListKind::Upgrade ? static_cast<unsigned>(rows_.size()) : CountDevicesFor(), perPage);
}

unsigned CDeviceListFlow::CountDevicesFor() const {
    return DeviceTable::Instance().CountDevices(QueryTypes(), model_, search_, kAnyStatusCount);
}

void CDeviceListFlow::Refresh(bool full) {
    if (full) EmptyRows();
    UpdatePaging();  // first, so the page asked for exists
    const int perPage = RowsPerPage();
    std::vector<DeviceRecord> page =
        kind_ == ListKind::Upgrade
            ? DeviceTable::Instance().ListDevices(model_, search_, SortColumn(), SortAscending())
            : DeviceTable::Instance().ListDevicesPage(QueryTypes(), static_cast<unsigned>(perPage * paging_.page),
                                                      perPage, model_, search_, kAnyStatusPage, SortColumn(),
                                                      SortAscending());
    for (const DeviceRecord& record : page) {
        // A record with no MAC cannot be matched or ticked, so it is not shown.
        if (record.MAC.empty()) continue;
        // Rows are found by MAC ignoring case; a found row is updated in place and reported only
        // when its name, IP or MAC text differs, or its firmware does in the Upgrade list.
        auto it = std::find_if(rows_.begin(), rows_.end(),
                               [&](const ListRow& r) { return EqualsNoCase(r.record.MAC, record.MAC); });
        if (it != rows_.end()) {
            if (it->record.DisplayName != record.DisplayName || it->record.IPAddress != record.IPAddress ||
                it->record.MAC != record.MAC ||
                (kind_ == ListKind::Upgrade && it->record.Firmware != record.Firmware)) {
                it->record = record;
                if (observer_) observer_->RowChanged(static_cast<int>(it - rows_.begin()));
            }
            continue;
        }
        // A new row starts ticked when the selection holds its exact MAC.
        ListRow row{record, selection_.count(record.MAC) != 0};
        if (observer_) observer_->BeginInsert(static_cast<int>(rows_.size()));
        rows_.push_back(std::move(row));
        if (observer_) observer_->EndInsert();
    }
    // Rows are walked backwards, so that erasing one leaves the indices of the rows still to visit
    // unchanged.
    for (size_t i = rows_.size(); i-- > 0;) {
        bool onPage = std::any_of(page.begin(), page.end(),
                                  [&](const DeviceRecord& r) { return r.MAC == rows_[i].record.MAC; });
        if (onPage) continue;
        if (observer_) observer_->BeginRemove(static_cast<int>(i));
        rows_.erase(rows_.begin() + static_cast<long>(i));
        if (observer_) observer_->EndRemove();
    }
    // Rows kept from before and rows appended stand where the chosen order
    // puts them: the arrow on the header must not say what the rows do not do.
    std::vector<ListRow> ordered;
    ordered.reserve(rows_.size());
    // The rows are rebuilt in the page's order, and a MAC the page lists twice is taken only once.
    for (const DeviceRecord& record : page) {
        auto it = std::find_if(rows_.begin(), rows_.end(), [&](const ListRow& r) { return r.record.MAC == record.MAC; });
        if (it != rows_.end() && std::none_of(ordered.begin(), ordered.end(),
                                              [&](const ListRow& r) { return r.record.MAC == record.MAC; }))
            ordered.push_back(*it);
    }
    // The reset happens only when every row was placed and the order really differs; when the
    // counts differ, the current order is kept.
    const bool moved = ordered.size() == rows_.size() &&
                       !std::equal(ordered.begin(), ordered.end(), rows_.begin(),
                                   [](const ListRow& a, const ListRow& b) { return a.record.MAC == b.record.MAC; });
    if (moved) {
        if (observer_) observer_->BeginReset();
        rows_ = std::move(ordered);
        if (observer_) observer_->EndReset();
    }
    RecomputeCheckAll();
    // The upgrade list has no pages: its count is the rows it now holds.
    if (kind_ == ListKind::Upgrade) paging_.count = static_cast<unsigned>(rows_.size());
    if (kind_ == ListKind::Config) ReReadSelection();
    CountHiddenTicks();
    Changed();
}

void CDeviceListFlow::ReReadSelection() {
    if (selection_.empty()) return;
    std::map<std::string, std::string> keyOf;  // bare MAC -> selection key
    // Selection keys and table MACs are both compared after BareMac, so each matched entry keeps
    // its key but takes the table's current name, IP and type.
    for (const auto& [key, dev] : selection_) keyOf[BareMac(key)] = key;
    for (const DeviceRecord& record :
         DeviceTable::Instance().ListDevicesPage(QueryAllTypes(), 0, 0, "", "", kAnyStatusPage, "", true)) {
        auto it = keyOf.find(BareMac(record.MAC));
        if (it != keyOf.end()) selection_[it->second] = MakeSelectedDevice(record);
    }
}

std::vector<int> CDeviceListFlow::QueryAllTypes() const {
    return catalog_ ? AllTypeNumbers(*catalog_) : std::vector<int>{};
}

void CDeviceListFlow::SetRowTicked(int row, bool ticked) {
    // A row outside the list is ignored. Ticking may complete the tick-all state, while unticking
    // always clears it.
    if (row < 0 || row >= static_cast<int>(rows_.size())) return;
    ListRow& r = rows_[row];
    r.ticked = ticked;
    if (ticked) {
        selection_[r.record.MAC] = MakeSelectedDevice(r.record);
        RecomputeCheckAll();
    } else {
        selection_.erase(r.record.MAC);
        checkAll_ = false;
    }
    if (observer_) observer_->RowChanged(row);
    if (kind_ == ListKind::Config) Guard([&] { paging_.count = CountDevicesFor(); });
    Changed();
}

void CDeviceListFlow::SetCheckAll(bool ticked) {
    checkAll_ = ticked;
    // Only the rows shown are changed; ticks on other pages stay as they are. A row is reported
    // only when its tick actually flips.
    for (size_t i = 0; i < rows_.size(); ++i) {
        ListRow& r = rows_[i];
        if (r.ticked != ticked && observer_) {
            r.ticked = ticked;
            observer_->RowChanged(static_cast<int>(i));
        }
        r.ticked = ticked;
        if (ticked)
            selection_[r.record.MAC] = MakeSelectedDevice(r.record);
        else
            selection_.erase(r.record.MAC);
    }
    Changed();
}

void CDeviceListFlow::ClearSelection() {
    selection_.clear();
    hiddenTicked_ = 0;
    hiddenKey_.clear();
    bool any = false;
    for (auto& r : rows_) {
        any = any || r.ticked;
        r.ticked = false;
    }
    // Every row is reported when any row was ticked. The caller must call Changed itself.
    if (any && observer_) {
        for (size_t i = 0; i < rows_.size(); ++i) observer_->RowChanged(static_cast<int>(i));
    }
}

std::string CDeviceListFlow::SelectedFigure(const std::string& hiddenNote) const {
    std::string figure = std::to_string(selection_.size());
    // For example, 5 selected with 2 hidden and the note "$1$ hidden" give "5 (2 hidden)".
    if (hiddenTicked_ > 0) figure += " (" + FormatCounter(hiddenNote, hiddenTicked_, 0) + ")";
    return figure;
}

std::string CDeviceListFlow::CounterText(const std::string& format, const std::string& hiddenNote) const {
    if (kind_ != ListKind::Ip)
        return ReplaceAll(ReplaceAll(format, "$2$", std::to_string(paging_.count)), "$1$", SelectedFigure(hiddenNote));
    return FormatCounter(format, paging_.count, 0);
}

void CDeviceListFlow::PauseTimers() {
    timers_.StopTimer(kTimerFast);
    timers_.StopTimer(kTimerSlow);
    // The fast count is reset, so resuming starts a full set of fast rounds.
    fastCount_ = 0;
}

void CDeviceListFlow::ResumeTimers() {
    timers_.StartTimer(kTimerFast, kFastIntervalMs);
    // Both timers start whatever the list's kind.
    timers_.StartTimer(kTimerSlow, SlowIntervalMs());
}

void CDeviceListFlow::PauseFastRefresh() {
    timers_.StopTimer(kTimerFast);
    fastCount_ = 0;
}

void CDeviceListFlow::ResumeFastRefresh() { timers_.StartTimer(kTimerFast, kFastIntervalMs); }

// Reads fresh table records for the ticked devices in every type, whatever the filter, in the
// current sort order. Devices gone from the table are left out, and a store error yields what was
// read before it.
std::vector<DeviceRecord> CDeviceListFlow::SelectedRecords() {
    std::vector<DeviceRecord> out;
    if (selection_.empty()) return out;
    Guard([&] {
        for (DeviceRecord& record :
             DeviceTable::Instance().ListDevicesPage(QueryAllTypes(), 0, 0, "", "", kAnyStatusPage, SortColumn(),
                                                     SortAscending())) {
            if (selection_.count(record.MAC)) out.push_back(std::move(record));
        }
    });
    return out;
}

// Only the rows shown, as they are held now, with no store read.
std::vector<DeviceRecord> CDeviceListFlow::TickedRecords() const {
    std::vector<DeviceRecord> out;
    for (const ListRow& row : rows_)
        if (row.ticked) out.push_back(row.record);
    return out;
}
