#pragma once
// The state and rules of a paged device list (the configuration list and the
// IP list): filters, search, sorting, paging, ticks and the refresh timers.
// The window shows Rows() and the paging figures and forwards its controls'
// events here; nothing here knows about Qt.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "operations/workflow/DeviceCatalog.h"
#include "operations/workflow/DevicePort.h"
#include "operations/workflow/Timers.h"
#include "store/DeviceTable.h"

struct SelectedDevice {
    int ID = 0;
    int Type = 0;
    std::string model;
    std::string ip;
    std::string mac;
};
SelectedDevice MakeSelectedDevice(const DeviceRecord& record);
using SelectionMap = std::map<std::string, SelectedDevice>;  // keyed by the MAC text as stored

// Upgrade: the firmware page's list, without type filter or paging (every
// matching device), sorted by IP, MAC, model or firmware, redrawn every 500 ms
// for as long as it lives.
enum class ListKind { Config, Ip, Upgrade };

struct ListRow {
    DeviceRecord record;
    bool ticked = false;
};

// Told about every change so that a model/view can follow row by row.
class IDeviceListObserver {
public:
    virtual ~IDeviceListObserver() = default;
    virtual void BeginReset() {}
    virtual void EndReset() {}
    virtual void BeginInsert(int /*row*/) {}
    virtual void EndInsert() {}
    virtual void BeginRemove(int /*row*/) {}
    virtual void EndRemove() {}
    virtual void RowChanged(int /*row*/) {}
    // Paging figures, check-all state or counter changed.
    virtual void StateChanged() {}
};

struct PagingState {
    unsigned count = 0;  // devices matching the filter
    int page = 0;        // 0-based
    int pages = 1;       // at least 1
    bool firstEnabled = false, prevEnabled = false, nextEnabled = false, lastEnabled = false;
};

// Page figures for `count` rows of `perPage`; a page beyond the new last one
// (rows gone meanwhile) becomes the last one.
void SetPagingCount(PagingState& paging, unsigned count, int perPage);
// The page "Go" asks for: the typed number less one, kept within the pages.
int PageGoIndex(const PagingState& paging, const std::string& text);

class CDeviceListFlow {
public:
    enum { kTimerFast = 1, kTimerSlow = 2 };
    static constexpr int kFastIntervalMs = 500;
    static constexpr int kFastRefreshes = 10;
    enum SortButton { kSortIp = 0, kSortMac = 1, kSortModel = 2, kSortFirmware = 3 };
    static constexpr int kSortButtons = 4;

    CDeviceListFlow(ListKind kind, ITimerHost& timers, IDevicePort* port, std::shared_ptr<IDeviceCatalog> catalog);

    void SetObserver(IDeviceListObserver* observer) { observer_ = observer; }
    // Store errors caught in handlers are handed here (the window shows them).
    void SetErrorHandler(std::function<void(const std::string&)> handler) { onError_ = std::move(handler); }

    ListKind Kind() const { return kind_; }
    // The page size the lists are built for; a taller list shows more.
    int DefaultRowsPerPage() const { return kind_ == ListKind::Config ? 13 : 14; }
    int RowsPerPage() const { return rowsPerPage_ > 0 ? rowsPerPage_ : DefaultRowsPerPage(); }
    // The rows the list's height holds (never fewer than the default). The
    // page shown keeps its first row in view; a change redraws the page.
    // False when nothing changed.
    bool SetRowsFitting(int rows);
    int SlowIntervalMs() const { return kind_ == ListKind::Config ? 1000 : 5000; }

    // "windowinit": default sort, timers.
    void Init();
    void OnTimer(int id);

    // Filters.
    const std::set<int>& TypeFilter() const { return typeFilter_; }
    void SetTypeFilter(const std::set<int>& filter);
    // "All", or the names of the chosen types in ascending type order joined by ";".
    std::string TypeButtonText(const std::function<std::string(const std::string&)>& translate = {}) const;
    // Models the model combo offers after the last type change (empty: all).
    std::vector<std::string> ModelsForFilter() const;
    const std::string& Model() const { return model_; }
    void SetModel(const std::string& model);  // combo selection
    // The search box's text; read at every refresh.
    void SetSearchText(const std::string& text) { search_ = text; }
    const std::string& SearchText() const { return search_; }
    // btn_search. The configuration and IP lists keep the ticks of every device
    // still in the device table, shown or hidden by the filter; the upgrade list
    // (which acts on the rows it shows) starts again without ticks.
    void Search();
    // btn_refresh. False when discovery could not be sent (the window says so);
    // the list is emptied and restarted either way.
    bool RefreshButton();
    // Another list refreshed with discovery.
    void ResetList();

    // Sorting.
    void ClickSort(SortButton button);
    int SortTag(SortButton button) const { return sortTags_[button]; }
    std::string SortColumn() const;
    bool SortAscending() const;

    // Paging.
    void FirstPage();
    void PrevPage();
    void NextPage();
    void LastPage();
    // btn_page_go: nothing for an empty text; else the text the box shows afterwards.
    std::optional<std::string> PageGo(const std::string& text);
    const PagingState& Paging() const { return paging_; }

    // Rows and ticks.
    const std::vector<ListRow>& Rows() const { return rows_; }
    void SetRowTicked(int row, bool ticked);
    void SetCheckAll(bool ticked);
    bool CheckAll() const { return checkAll_; }
    const SelectionMap& Selection() const { return selection_; }
    unsigned TickedCount() const { return static_cast<unsigned>(selection_.size()); }  // across pages
    // Ticked devices the current type, model and search filter leaves out.
    unsigned HiddenTickedCount() const { return hiddenTicked_; }
    // Ticks every device the filter matches, on every page.
    void SelectAllMatching();
    void ClearSelection();
    // The ticked count, followed by `hiddenNote` (its "$1$" the hidden count)
    // in brackets when the filter hides ticked devices: "5 (2 hidden by the filter)".
    std::string SelectedFigure(const std::string& hiddenNote) const;
    // Counter label: "$1$"/"$2$" replaced as the list kind says (the ticked
    // count written by SelectedFigure).
    std::string CounterText(const std::string& format, const std::string& hiddenNote = "$1$ hidden by the filter") const;

    int FastRefreshCount() const { return fastCount_; }
    void MergeRefresh() { Guard([&] { Refresh(false); }); }
    void FullRefresh() { Guard([&] { Refresh(true); }); }

    // The IP list's operations.
    // Stops both timers (dialogs run meanwhile) / starts them again.
    void PauseTimers();
    void ResumeTimers();
    // Stops timer 1 and zeroes its counter / starts it again (resets).
    void PauseFastRefresh();
    void ResumeFastRefresh();
    // The records of the ticked rows, in list order (the upgrade list).
    std::vector<DeviceRecord> TickedRecords() const;
    // Every record of the catalogue's types that is selected, in the order the
    // list shows them (its sort), so batch addresses follow what the user sees.
    std::vector<DeviceRecord> SelectedRecords();

private:
    void Refresh(bool full);
    void UpdatePaging();
    void ReReadSelection();
    void EmptyRows();
    void RecomputeCheckAll();
    // After a filter change: checkbox off, ticks of vanished devices dropped.
    void FilterChanged();
    void CountHiddenTicks();
    std::vector<DeviceRecord> MatchingDevices() const;
    std::vector<int> QueryTypes() const;
    std::vector<int> QueryAllTypes() const;
    unsigned CountDevicesFor() const;
    void Guard(const std::function<void()>& body);
    void Changed() {
        if (observer_) observer_->StateChanged();
    }

    ListKind kind_;
    ITimerHost& timers_;
    IDevicePort* port_;
    std::shared_ptr<IDeviceCatalog> catalog_;
    IDeviceListObserver* observer_ = nullptr;
    std::function<void(const std::string&)> onError_;

    std::set<int> typeFilter_{-1};
    std::string model_;
    std::string search_;
    int sortTags_[kSortButtons] = {1, 0, 0, 0};
    int fastCount_ = 0;
    std::vector<ListRow> rows_;
    SelectionMap selection_;
    bool checkAll_ = false;
    PagingState paging_;
    int rowsPerPage_ = 0;  // 0: the default
    unsigned hiddenTicked_ = 0;
    // The filter and count the hidden count was worked out for.
    std::string hiddenKey_;
};

// Replaces every "$1$" and "$2$".
std::string FormatCounter(const std::string& format, unsigned one, unsigned two);
