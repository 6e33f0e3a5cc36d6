#pragma once
// AutoP composition and submission: the ticked catalogue items (or typed
// lines) become key=value lines per device, pool values are drawn one device
// at a time, and every device gets its lines in slices of at most 15, back to
// back. The window, torvane-cli and the benchmark share this class.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/Text.h"
#include "operations/workflow/DeviceListFlow.h"
#include "operations/workflow/DevicePort.h"
#include "store/Catalog.h"
#include "store/Pool.h"

// One catalogue item as ticked and composed: the item row with the value to send.
using AutoPItem = ItemRecord;


inline constexpr const char kNoCommandText[] = "Please select at least one command.";
inline constexpr const char kNoContentText[] = "Please enter the content.";
inline constexpr const char kNoDeviceText[] = "Please select device first!";
inline constexpr const char* kLineTooLongText =
    UiText("The line \"$1$\" is too long to be sent to a device, even in a message of its own. Please shorten it; "
           "nothing was sent.");

// ".Url" anywhere (exact case).
bool HasUrlMark(const std::string& text);
// Items with ".Url" in either key, and lines with ".Url", move behind the
// others; the order within both parts is kept.
void MoveUrlItemsLast(std::vector<AutoPItem>& items);
void MoveUrlLinesLast(std::vector<std::string>& lines);
// Typed text: carriage returns become line feeds, empty pieces are dropped.
std::vector<std::string> SplitManualText(const std::string& text);
// key=value for each non-empty key of the item.
std::vector<std::string> ItemLines(const AutoPItem& item, const std::string& value);

// Draws pool values for one device after the other. Reads the pool once; a
// value is asked of the store once at most, and a row a device drew from is
// not offered to later devices. Nothing is written until Commit.
class CPoolAllocator {
public:
    CPoolAllocator();  // reads the pool (store errors reach the caller)
    explicit CPoolAllocator(std::vector<PoolRecord> pool) : pool_(std::move(pool)) {}

    // The first free value of `column` for a device of `modelType`; nullopt
    // when no row gives one (or the type or column never use the pool).
    std::optional<std::string> Take(const std::string& column, int modelType);
    // The rows the current device drew from are consumed.
    void EndDevice();
    // Flags every value handed out as taken and marks the rows used, in one
    // transaction. False (logged) when that fails.
    bool Commit();
    size_t RowsConsumed() const { return consumed_.size(); }

private:
    std::vector<PoolRecord> pool_;
    std::set<std::pair<int, std::string>> unavailable_;  // (row, column) known not free
    std::set<int> consumed_;
    std::vector<int> deviceRows_;
    std::vector<std::pair<int, std::string>> taken_;
    std::vector<int> usedOrder_;
};

struct AutoPTarget {
    SelectedDevice device;
    std::vector<std::string> lines;
    bool sent = false;
    bool hasMessage = false;  // some slice was handed to the port
    std::map<size_t, const char*> unsent{};  // line index -> why it never left (after Send)
};

// Asked before anything is sent: $1$ selected devices, $2$ lines in all.
inline constexpr const char* kSubmitQuestion = UiText("Send the configuration to $1$ device(s)? Lines to send: $2$.");

class CAutoPSubmission {
public:
    enum class Check { kOk, kNoItems, kNoContent, kNoDevice, kLineTooLong };
    // The message for a check; kLineTooLong's holds "$1$" for the line.
    static const char* CheckText(Check check);
    // kLineTooLong: the first line that cannot reach a device even alone
    // (secret values masked), to name in the message.
    const std::string& RefusedLine() const { return refusedLine_; }
    std::string CheckMessage(Check check) const;

    explicit CAutoPSubmission(IDevicePort& port) : port_(port) {}

    // Catalogue view: moves URL items of `items` last (the list itself, as
    // the window's ticked list follows), then composes each device's lines;
    // devices in ascending type order, MAC order within a type. Pool values
    // are drawn in selection order. Store errors reach the caller.
    Check PrepareCatalogue(std::vector<AutoPItem>& items, const SelectionMap& selection);
    Check PrepareCatalogue(std::vector<AutoPItem>& items, const SelectionMap& selection, CPoolAllocator& pool);
    // Manual view: the same lines for every device, in MAC order.
    Check PrepareManual(const std::string& text, const SelectionMap& selection);
    // A job sent again: each selected device gets exactly the lines it was
    // sent before (pool values included), masked with the same secret keys.
    Check PrepareResend(const std::map<std::string, std::vector<std::string>>& linesOf,
                        const SelectionMap& selection, const std::set<std::string>& secretKeys);

    // Devices that some pool item could not serve (they get no line from it).
    int PoolShortDevices() const { return poolShort_; }
    std::string PoolShortText() const;      // what the pool cannot do
    std::string PoolShortQuestion() const;  // the same, asking whether to go on
    // Writes what the pool handed out (catalogue composition only; no-op otherwise).
    bool CommitPool();

    // Sends every device its slices; the sent flags follow. Safe on a worker
    // thread (only the port is touched).
    void Send();
    // How Send would cut a target's lines into messages (nothing is sent).
    SlicePlan PlanFor(const AutoPTarget& target) const;
    // A link narrower than Ethernet's 1514 bytes (tests); before Prepare.
    void SetMaxFrameBytes(size_t bytes) { maxFrame_ = bytes; }

    bool Manual() const { return manual_; }
    const std::vector<AutoPTarget>& Targets() const { return targets_; }
    const std::vector<std::string>& ManualLines() const { return manualLines_; }
    SelectionMap Selection() const { return selection_; }
    std::map<std::string, bool> SentFlags() const;
    // What the result window awaits per device: exactly its own lines.
    std::map<std::string, std::vector<std::string>> DeviceLines() const;
    // Per device, aligned with its lines: why a line never left ("" for those that did).
    std::map<std::string, std::vector<std::string>> UnsentReasons() const;
    size_t MessagesSent() const { return messages_; }
    // Keys whose values came from the pool's Password column: sent as they
    // are, but masked wherever the outcome is shown or exported (beside
    // what MaskedLine masks for every line).
    const std::set<std::string>& SecretKeys() const { return secretKeys_; }

    // Hands the outcome to the result window or a tracker (same setters).
    template <class Tracker>
    void HandTo(Tracker& tracker) const {
        tracker.SetSelection(selection_);
        if (manual_)
            tracker.SetManualLines(manualLines_);
        else
            tracker.SetNetworkLines(DeviceLines());
        tracker.SetSentFlags(SentFlags());
        tracker.SetUnsentReasons(UnsentReasons());
    }

private:
    // Refuses the submission when some line cannot travel even alone to a
    // device it is meant for.
    Check CheckLinesFit();

    IDevicePort& port_;
    bool manual_ = false;
    SelectionMap selection_;
    std::vector<std::string> manualLines_;
    std::vector<AutoPTarget> targets_;
    std::optional<CPoolAllocator> pool_;
    int poolShort_ = 0;
    size_t messages_ = 0;
    std::set<std::string> secretKeys_;
    std::string refusedLine_;
    size_t maxFrame_ = 0;  // 0: the link's
};

// What people are shown of a line (result window, detail dialog, result CSV,
// command output): the value masked as the log masks it (secret keys, URL
// passwords), and wholly for the keys given (values from the pool's Password
// column). Devices always get the real value.
std::string MaskedValue(const std::string& key, const std::string& value, const std::set<std::string>& secretKeys);
std::string MaskedLine(const std::string& key, const std::string& value, const std::set<std::string>& secretKeys);
// Lines or a template's text as shown to people; `show` leaves it as it is.
std::string MaskedText(const std::string& text, bool show = false);
