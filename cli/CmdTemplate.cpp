// torvane-cli template: the AutoP templates of the composer without windows.
//   template list [--kind catalog|manual]         one JSON line per template
//   template show ID [--kind K]                   one template (a catalogue one with its items)
//   template save --kind manual --name NAME --file LINES.txt
//   template save --kind catalog --name NAME --items ID[=VALUE]...
//   template delete ID [--kind K]
// Catalogue and manual templates count their IDs apart: --kind chooses when
// both have the ID. Names are checked as the name dialog checks them.
#include <optional>
#include <string>
#include <vector>

#include "cli/Arguments.h"
#include "cli/Command.h"
#include "cli/Output.h"
#include "common/Utilities.h"
#include "operations/workflow/AutoPTemplates.h"
#include "store/Database.h"

namespace {

// Printed after every usage error and as the help footer.
constexpr const char kForms[] =
    "usage: torvane-cli template list [--kind catalog|manual] [--show-secrets]\n"
    "       torvane-cli template show ID [--kind catalog|manual] [--show-secrets]\n"
    "       torvane-cli template save --kind manual --name NAME --file LINES.txt\n"
    "       torvane-cli template save --kind catalog --name NAME --items ID[=VALUE]...\n"
    "       torvane-cli template delete ID [--kind catalog|manual]";

// The template content is masked unless --show-secrets is given, so lines and listings hide the
// same values.
JsonLine TemplateJson(int kind, const TemplateRecord& r, bool showSecrets) {
    return {{"id", r.ID}, {"kind", TemplateKindName(kind)}, {"name", r.Name}, {"content", MaskedText(r.AutoP, showSecrets)},
            {"created", r.CreateTime}};
}

// An item's value as its lines would show it.
std::string ShownItemValue(const AutoPItem& item, bool showSecrets) {
    // With --show-secrets the value is returned as stored.
    if (showSecrets) return item.ItemValue;
    // Tries ItemCmd1 first, then ItemCmd2; the first key whose masking changes the value decides
    // how it is shown, and if neither changes it the value is shown as stored.
    for (const std::string& key : {item.ItemCmd1, item.ItemCmd2})
        if (!key.empty() && MaskedValue(key, item.ItemValue, {}) != item.ItemValue)
            return MaskedValue(key, item.ItemValue, {});
    return item.ItemValue;
}

class TemplateCommand : public Command {
public:
    TemplateCommand() : Command("template", "list, show, save or delete AutoP templates") {}

    void Declare(CLI::App& app) override {
        app.add_option("ACTION", action_, "list, show, save or delete")
            ->check(CLI::IsMember({"list", "show", "save", "delete"}))
            ->required();
        // The lowest allowed ID is 1, so the default 0 can stand for "no ID given" in Run.
        AddCount(app, "ID", id_, 1, 0x7FFFFFFF, "for show and delete: the template's ID");
        app.add_option("--kind", kind_, "catalog (catalogue items with values) or manual (typed lines)")
            ->check(CLI::IsMember({"catalog", "manual"}));
        app.add_option("--name", name_, "for save: the new template's name")->type_name("NAME");
        AddPath(app, "--file", file_, "for save --kind manual: the lines, one a row", PathKind::kExistingFile,
                "LINES.txt");
        AddTexts(app, "--items", items_, "ID[=VALUE]", "for save --kind catalog: the items (catalog list)",
                 [](const std::string& t) {
                     // Only the part before '=' is checked: "12=on" passes, while "=on", "x1" and
                     // a ten-digit ID are all refused.
                     const std::string id = t.substr(0, t.find('='));
                     return id.empty() || id.size() > 9 || id.find_first_not_of("0123456789") != std::string::npos
                                ? "not an item ID: " + t
                                : std::string();
                 });
        AddShowSecrets(app, showSecrets_);
        app.footer(kForms);
    }

    int Run(CommandIo& io) override {
        const bool needsId = action_ == "show" || action_ == "delete";
        // An ID is needed by show and delete and refused by the others: "show" alone or "list 5"
        // both exit 2.
        if (needsId != (id_ != 0)) return Usage(io, needsId ? "give the template's ID" : action_ + " takes no ID");
        if (action_ != "save" && (!name_.empty() || !file_.empty() || !items_.empty()))
            return Usage(io, "--name, --file and --items go with save");
        // Errors thrown by the store or the template helpers become exit 1 with their message.
        try {
            OpenStore();
            if (action_ == "list") return List(io);
            if (action_ == "save") return Save(io);
            // Without --kind the kind is empty, so both kinds are searched; that is how one ID can
            // match twice.
            const auto found = FindTemplates(static_cast<uint32_t>(id_), TemplateKindOf(kind_));
            if (found.empty()) return Fail(io, "no template " + std::to_string(id_));
            if (found.size() > 1) return Usage(io, "both kinds have template " + std::to_string(id_) + ": give --kind");
            const auto& [kind, record] = found[0];
            if (action_ == "show") {
                JsonLine line = TemplateJson(kind, record, showSecrets_);
                if (kind == kTemplateCatalogue) {
                    JsonLine items = JsonLine::array();
                    // The items are read through TemplateItemsAsTicked and shown through
                    // ShownItemValue, so hidden values stay masked unless --show-secrets is given.
                    for (const AutoPItem& i : TemplateItemsAsTicked(record.ID))
                        items.push_back({{"id", i.ID}, {"name", i.Name}, {"value", ShownItemValue(i, showSecrets_)}});
                    line["items"] = std::move(items);
                }
                WriteJsonLine(io.out, line);
                return 0;
            }
            // Deletion goes through the chooser flow, which reports problems through the handler
            // rather than a return value; an empty error string means it worked.
            CTemplateChooserFlow chooser(kind);
            std::string error;
            chooser.SetErrorHandler([&](const std::string& e) { error = e; });
            chooser.Delete(record.ID);
            if (!error.empty()) return Fail(io, error);
            WriteJsonLine(io.out, {{"deleted", record.ID}, {"kind", TemplateKindName(kind)}, {"name", record.Name}});
            return 0;
        } catch (const std::exception& e) {
            return Fail(io, e.what());
        }
    }

private:
    int List(CommandIo& io) {
        // Catalogue templates are listed first, then manual ones; --kind skips the other kind.
        for (int kind : {kTemplateCatalogue, kTemplateManual}) {
            if (!kind_.empty() && TemplateKindOf(kind_) != kind) continue;
            CTemplateChooserFlow chooser(kind);
            std::string error;
            chooser.SetErrorHandler([&](const std::string& e) { error = e; });
            chooser.Reload();
            // A reload error stops the listing, but lines already written for the catalogue kind
            // stay on the output.
            if (!error.empty()) return Fail(io, error);
            for (const TemplateRecord& r : chooser.Rows()) WriteJsonLine(io.out, TemplateJson(kind, r, showSecrets_));
        }
        return 0;
    }

    int Save(CommandIo& io) {
        const std::optional<int> kind = TemplateKindOf(kind_);
        if (!kind) return Usage(io, "save needs --kind catalog or --kind manual");
        // Each kind takes one input source: a manual template only --file, a catalogue template
        // only --items.
        if (*kind == kTemplateManual && (file_.empty() || !items_.empty()))
            return Usage(io, "a manual template takes --file LINES.txt");
        if (*kind == kTemplateCatalogue && (items_.empty() || !file_.empty()))
            return Usage(io, "a catalogue template takes --items ID[=VALUE]...");
        const std::string message = CheckNewTemplateName(*kind, name_);
        // An empty name is a usage error (exit 2); any other name problem, such as one already
        // taken, exits with 1.
        if (message == kEmptyTemplateNameText) return Usage(io, message);
        if (!message.empty()) return Fail(io, message);
        bool saved = false;
        if (*kind == kTemplateManual) {
            const std::string text = ReadTextFile(file_);
            // An empty or unreadable file gives empty text and is refused before anything is
            // saved.
            if (text.empty()) return Fail(io, kNoContentText);
            saved = SaveManualTemplate(name_, text);
        } else {
            std::vector<AutoPItem> items;
            std::string why;
            if (!ItemsFromArguments(items_, items, &why)) return Usage(io, why);
            saved = SaveCatalogueTemplate(name_, items);
        }
        if (!saved) return Fail(io, kTemplateNotSavedText);
        // The name is new to its kind: the newest template of that name is this one.
        CTemplateChooserFlow chooser(*kind);
        chooser.Reload();
        const TemplateRecord* newest = nullptr;
        for (const TemplateRecord& r : chooser.Rows())
            if (r.Name == name_ && (!newest || r.ID > newest->ID)) newest = &r;
        if (newest) WriteJsonLine(io.out, TemplateJson(*kind, *newest, showSecrets_));
        return 0;
    }

    static int Usage(CommandIo& io, const std::string& why) {
        io.err << "torvane-cli template: " << why << '\n' << kForms << '\n';
        return 2;
    }
    static int Fail(CommandIo& io, const std::string& why) {
        io.err << "torvane-cli template: " << why << '\n';
        return 1;
    }

    // action_ is always one of the four actions, since Declare checks it against that set.
    std::string action_, kind_, name_, file_;
    std::vector<std::string> items_;
    int id_ = 0;
    bool showSecrets_ = false;
};

}  // namespace

std::unique_ptr<Command> NewTemplateCommand() { return std::make_unique<TemplateCommand>(); }
