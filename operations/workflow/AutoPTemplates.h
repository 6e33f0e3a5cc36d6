#pragma once
// AutoP templates: naming a new one, the chooser's list with its apply
// question, edit and delete, the two editors, and what saving and applying
// mean for the composer. Kind 0 keeps catalogue items with their values,
// kind 1 a typed text. The dialogs show these classes; torvane-cli runs them
// too. Store errors are caught in every handler and handed to the error
// handler (the dialogs show them), never let through.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "operations/workflow/AutoPCatalog.h"
#include "operations/workflow/AutoPSubmit.h"
#include "store/Templates.h"

inline constexpr const char kEmptyTemplateNameText[] = "Please enter the template name.";
inline constexpr const char kTemplateNameExistsText[] = "The name is already exist.";
inline constexpr const char kOverwriteByTemplateQuestion[] =
    "Are you sure you want to use the template configuration to overwrite the existing configuration?";
inline constexpr const char kDeleteTemplateQuestion[] = "Are you sure you want to delete this item?";
inline constexpr const char kTemplateSavedText[] = "Saved successfully";
inline constexpr const char kTemplateNotSavedText[] = "Saved failed";

using StoreErrorHandler = std::function<void(const std::string&)>;

// Runs body; a store error is logged under `tag`, handed to onError, and
// gives false.
bool GuardStore(const char* tag, const StoreErrorHandler& onError, const std::function<void()>& body);

// The name dialog's check of a new template's name, as typed (no trimming):
// empty text, then a name a template of the same kind already has. The
// message to show (a store error's text when the store cannot answer), or
// empty when the name is accepted.
std::string CheckNewTemplateName(int kind, const std::string& name);

// A catalogue template's items as the composer ticks them: each catalogue
// item with the template's value, in template order (items deleted from the
// catalogue drop out). Store errors reach the caller.
std::vector<AutoPItem> TemplateItemsAsTicked(uint32_t templateId);

// Catalogue items named by "ID[=VALUE]" texts, as the command line gives
// them: a value replaces the item's own for this job (a selection item takes
// one of its option values, a pool item none, a file item's local file is
// staged for TFTP). False with the reason in *why. Store errors reach the caller.
bool ItemsFromArguments(const std::vector<std::string>& itemArgs, std::vector<AutoPItem>& items, std::string* why);

// "catalog" and "manual", the kinds' names on the command line; other texts
// (the empty one too) name no kind.
const char* TemplateKindName(int kind);
std::optional<int> TemplateKindOf(const std::string& name);

// The templates with this ID (catalogue and manual IDs are counted apart),
// of the one kind when given, as (kind, record). Store errors reach the caller.
std::vector<std::pair<int, TemplateRecord>> FindTemplates(uint32_t id, std::optional<int> kind);

// Saving a composition under a checked name: the (item ID, value) pairs of the
// ticked list in its order, or the text. False when the store refused it.
bool SaveCatalogueTemplate(const std::string& name, const std::vector<AutoPItem>& ticked);
bool SaveManualTemplate(const std::string& name, const std::string& text);

// The chooser of one kind.
class CTemplateChooserFlow {
public:
    explicit CTemplateChooserFlow(int kind) : kind_(kind) {}
    void SetErrorHandler(StoreErrorHandler handler) { onError_ = std::move(handler); }
    int Kind() const { return kind_; }

    // Catalogue templates newest first, manual ones in stored order.
    void Reload();
    const std::vector<TemplateRecord>& Rows() const { return rows_; }

    // Whether applying must ask first: the composer has ticked items (kind 0)
    // or text (kind 1).
    bool ApplyAsks(int tickedCount, const std::string& manualText) const;
    void Choose(uint32_t id) { chosen_ = id; }
    uint32_t ChosenTemplate() const { return chosen_; }

    // btn_delete after Yes: the template goes (the result is not looked at)
    // and the list is read again.
    void Delete(uint32_t id);

private:
    int kind_;
    StoreErrorHandler onError_;
    std::vector<TemplateRecord> rows_;
    uint32_t chosen_ = 0;
};

// The manual template editor.
class CManualTemplateEditFlow {
public:
    explicit CManualTemplateEditFlow(uint32_t id) : id_(id) {}
    void SetErrorHandler(StoreErrorHandler handler) { onError_ = std::move(handler); }
    // Reads the template; false when it is gone or the store failed.
    bool Load();
    const TemplateRecord& Record() const { return record_; }
    // btn_ok: stored as entered, neither an empty name nor a used one refused.
    void Save(const std::string& name, const std::string& text);

private:
    uint32_t id_;
    StoreErrorHandler onError_;
    TemplateRecord record_;
};

// The catalogue template editor: the composer's catalogue browser in its
// editor mode, started with the template's items ticked.
class CUITemplateEditFlow {
public:
    explicit CUITemplateEditFlow(uint32_t id);
    void SetErrorHandler(StoreErrorHandler handler);
    // Reads the template and its items and loads the browser; false when the
    // template is gone or the store failed.
    bool Load();
    const TemplateRecord& Record() const { return record_; }
    CAutoPCatalogFlow& Browser() { return browser_; }
    // btn_ok: the message to show when nothing is ticked (the dialog stays
    // open); otherwise the ticked entries are stored in ticked order under
    // `name` and the answer is empty.
    std::string Save(const std::string& name);

private:
    uint32_t id_;
    StoreErrorHandler onError_;
    TemplateRecord record_;
    CAutoPCatalogFlow browser_{CAutoPCatalogFlow::Mode::kTemplateEditor};
};
