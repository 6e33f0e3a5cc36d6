/*
 * Connects the AutoP templates to the template store: it checks new names, saves catalogue and
 * manual templates, drives the template chooser and both editors, turns command-line item
 * arguments into catalogue items, and looks templates up by ID and kind name. Every store access
 * passes through GuardStore, which logs an exception, passes its text to the caller's handler and
 * reports false. That lets each flow leave its state empty or unchanged instead of throwing. The
 * catalogue editor edits the template's items through its own CAutoPCatalogFlow browser, whose
 * ticked list holds the template's items and values.
 */
#include "operations/workflow/AutoPTemplates.h"

#include <cstdlib>

#include "common/Log.h"
#include "fileservices/Staging.h"

// Returns true only when body finished without throwing. An empty handler means the error is only
// logged.
bool GuardStore(const char* tag, const StoreErrorHandler& onError, const std::function<void()>& body) {
    try {
        body();
        return true;
    } catch (const std::exception& e) {  // CppSQLite3Exception among them
        GetLogger()->Error("%s: %s", tag, e.what());
        if (onError) onError(e.what());
        return false;
    }
}

std::string CheckNewTemplateName(int kind, const std::string& name) {
    // An empty result means the name is free. Any other result is the text the dialog shows.
    if (name.empty()) return kEmptyTemplateNameText;
    bool exists = false;
    std::string storeError;
    // Without an answer the name cannot be known to be free: the store's
    // error is the message and the dialog stays open.
    GuardStore("CTemplateNameDlg", [&](const std::string& e) { storeError = e; }, [&] {
        TemplateTable& t = TemplateTable::Instance();
        // The kind picks which table is searched, so a catalogue template and a manual template
        // may share a name.
        exists = kind == kTemplateCatalogue ? t.UITemplateNameExists(name) : t.ManualTemplateNameExists(name);
    });
    if (!storeError.empty()) return storeError;
    return exists ? kTemplateNameExistsText : std::string();
}

std::vector<AutoPItem> TemplateItemsAsTicked(uint32_t templateId) {
    std::vector<AutoPItem> items;
    for (TemplateItemRecord& r : TemplateTable::Instance().ListUITemplateItems(templateId)) {
        AutoPItem item = std::move(r.Item);
        // The template's stored value replaces the catalogue value, so the ticked row shows what
        // the template holds.
        item.ItemValue = r.Value;
        items.push_back(std::move(item));
    }
    return items;
}

namespace {
// The (item ID, value) pairs a catalogue template keeps, in ticked order.
std::vector<TemplateItemRecord> TemplateItemsOf(const std::vector<AutoPItem>& ticked) {
    std::vector<TemplateItemRecord> records;
    for (const AutoPItem& item : ticked) {
        TemplateItemRecord r;
        // Only the item ID and the ticked value are kept. The rest of the item is read from the
        // catalogue again when the template is loaded.
        r.ItemInfoID = static_cast<uint32_t>(item.ID);
        r.Value = item.ItemValue;
        records.push_back(std::move(r));
    }
    return records;
}
}  // namespace

bool SaveCatalogueTemplate(const std::string& name, const std::vector<AutoPItem>& ticked) {
    const std::vector<TemplateItemRecord> records = TemplateItemsOf(ticked);
    bool saved = false;
    // There is no error handler, so a store exception leaves saved false and is only logged.
    GuardStore("CDeviceConfigAutoPUIView", {}, [&] { saved = TemplateTable::Instance().AddUITemplate(name, records); });
    return saved;
}

bool SaveManualTemplate(const std::string& name, const std::string& text) {
    bool saved = false;
    GuardStore("CDeviceConfigAutoPManualView", {},
               [&] { saved = TemplateTable::Instance().AddManualTemplate(name, text) == 1; });
    return saved;
}

// ---- chooser ----

void CTemplateChooserFlow::Reload() {
    // Cleared first, so a store error leaves the chooser with an empty list rather than the old
    // rows.
    rows_.clear();
    GuardStore("CTemplateDlg", onError_, [&] {
        TemplateTable& t = TemplateTable::Instance();
        rows_ = kind_ == kTemplateCatalogue ? t.ListUITemplates() : t.ListManualTemplates();
    });
}

bool CTemplateChooserFlow::ApplyAsks(int tickedCount, const std::string& manualText) const {
    // True when applying the template would replace something already there: ticked items for a
    // catalogue template, typed text for a manual one.
    return kind_ == kTemplateCatalogue ? tickedCount > 0 : !manualText.empty();
}

void CTemplateChooserFlow::Delete(uint32_t id) {
    GuardStore("CTemplateDlg", onError_, [&] {
        TemplateTable& t = TemplateTable::Instance();
        if (kind_ == kTemplateCatalogue)
            t.DeleteUITemplate(id);
        else
            t.DeleteManualTemplate(id);
    });
    // The list is read again even after a failed delete, so it shows what the store holds now.
    Reload();
}

// ---- editors ----

bool CManualTemplateEditFlow::Load() {
    bool found = false;
    GuardStore("CAutoPManualTemplateEditDlg", onError_,
               [&] { found = TemplateTable::Instance().GetManualTemplate(id_, &record_); });
    return found;
}

void CManualTemplateEditFlow::Save(const std::string& name, const std::string& text) {
    GuardStore("CAutoPManualTemplateEditDlg", onError_,
               [&] { TemplateTable::Instance().UpdateManualTemplate(id_, name, text); });
}

CUITemplateEditFlow::CUITemplateEditFlow(uint32_t id) : id_(id) {}

void CUITemplateEditFlow::SetErrorHandler(StoreErrorHandler handler) {
    // The same handler is kept here and given to the browser, so errors from either reach the same
    // dialog. It is copied first because it is then moved.
    onError_ = handler;
    browser_.SetErrorHandler(std::move(handler));
}

bool CUITemplateEditFlow::Load() {
    bool found = false;
    GuardStore("CAutoPUITemplateEditDlg", onError_, [&] {
        found = TemplateTable::Instance().GetUITemplate(id_, &record_);
        // The ticked list is filled only when the template exists, and before ReloadAll, which
        // keeps the ticked list, so the first page's boxes reflect the template.
        if (found) browser_.MutableTicked() = TemplateItemsAsTicked(id_);
    });
    browser_.ReloadAll();
    return found;
}

std::string CUITemplateEditFlow::Save(const std::string& name) {
    const std::vector<AutoPItem>& ticked = browser_.Ticked();
    // Nothing is written when no item is ticked. Otherwise an empty string comes back, and a store
    // error goes to the handler instead.
    if (ticked.empty()) return kNoCommandText;
    const std::vector<TemplateItemRecord> records = TemplateItemsOf(ticked);
    GuardStore("CAutoPUITemplateEditDlg", onError_,
               [&] { TemplateTable::Instance().UpdateUITemplate(id_, name, records); });
    return {};
}

bool ItemsFromArguments(const std::vector<std::string>& itemArgs, std::vector<AutoPItem>& items, std::string* why) {
    for (const std::string& itemArg : itemArgs) {
        // An argument is "ID" or "ID=value": "12=on" gives ID 12 and value "on", while "12" keeps
        // the catalogue's value.
        const size_t eq = itemArg.find('=');
        const std::string idText = itemArg.substr(0, eq);
        char* end = nullptr;
        const long id = std::strtol(idText.c_str(), &end, 10);
        // strtol must consume the whole ID text, so "12x" and "" are refused. The ID must also lie
        // between 1 and 0x7FFFFFFF, so it fits an int.
        if (idText.empty() || !end || *end || id <= 0 || id > 0x7FFFFFFF) {
            *why = "not an item ID: " + itemArg;
            return false;
        }
        std::optional<ItemRecord> found = CatalogTable::GetItem(static_cast<int>(id));
        if (!found) {
            *why = "no catalogue item " + idText + " (torvane-cli catalog list shows them)";
            return false;
        }
        AutoPItem item = *found;
        if (eq != std::string::npos) {
            const std::string value = itemArg.substr(eq + 1);
            if (item.ItemType == kItemPool) {
                *why = "item " + idText + " takes its value from the address pool";
                return false;
            }
            if (item.ItemType == kItemSelection) {
                std::string allowed;
                bool ok = false;
                for (const OptionRecord& o : CatalogTable::ListOptions(item.ID)) {
                    // Every option value is collected for the message, even after a match, so the
                    // error lists all allowed values separated by commas.
                    ok = ok || o.Value == value;
                    allowed += (allowed.empty() ? "" : ", ") + o.Value;
                }
                if (!ok) {
                    *why = "item " + idText + " takes one of: " + allowed;
                    return false;
                }
            }
            item.ItemValue = value;
            if (item.ItemType == kItemFile) {
                auto staged = StageConfigFile(value);
                if (!staged) {
                    *why = "cannot stage " + value;
                    return false;
                }
                // A file item carries the staged name, not the local path that was given.
                item.ItemValue = *staged;
            }
        }
        items.push_back(item);
    }
    return true;
}

std::vector<std::pair<int, TemplateRecord>> FindTemplates(uint32_t id, std::optional<int> kind) {
    std::vector<std::pair<int, TemplateRecord>> found;
    TemplateTable& t = TemplateTable::Instance();
    TemplateRecord r;
    // One ID may exist in both tables. With no kind given, both matches are returned, the
    // catalogue one first.
    if ((!kind || *kind == kTemplateCatalogue) && t.GetUITemplate(id, &r)) found.emplace_back(kTemplateCatalogue, r);
    if ((!kind || *kind == kTemplateManual) && t.GetManualTemplate(id, &r)) found.emplace_back(kTemplateManual, r);
    return found;
}

// Any kind other than the catalogue kind is named "manual".
const char* TemplateKindName(int kind) { return kind == kTemplateCatalogue ? "catalog" : "manual"; }

std::optional<int> TemplateKindOf(const std::string& name) {
    if (name == "catalog") return kTemplateCatalogue;
    if (name == "manual") return kTemplateManual;
    return std::nullopt;
}
