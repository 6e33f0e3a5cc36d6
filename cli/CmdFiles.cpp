// torvane-cli files: the imported AutoP files of the composer's file dialog.
//   files list                  one JSON line per file, newest first
//   files import FILE           staged in Download/ConfigUrl/<GUID>/ and recorded with its TFTP URL
//   files export ID DIR [--replace]   a copy of the file into DIR
//   files delete ID             the record, and its staging folder
// `torvane-cli serve` (or a config job naming the URL) serves the files.
#include <optional>
#include <string>
#include <vector>

#include "cli/Arguments.h"
#include "cli/Command.h"
#include "cli/Output.h"
#include "operations/workflow/ImportFiles.h"
#include "store/Database.h"

namespace {

// Usage text shown after every command-line error; its four forms match the argument counts that
// Run enforces.
constexpr const char kForms[] =
    "usage: torvane-cli files list\n"
    "       torvane-cli files import FILE\n"
    "       torvane-cli files export ID DIR [--replace]\n"
    "       torvane-cli files delete ID";

// Gives list and import the same output shape: the record's ID, name, TFTP URL, staging path and
// creation time.
JsonLine FileJson(const ImportFileRecord& r) {
    return {{"id", r.ID}, {"name", r.Name}, {"url", r.URL}, {"path", r.Path}, {"created", r.CreateTime}};
}

class FilesCommand : public Command {
public:
    FilesCommand() : Command("files", "list, import, export or delete the imported AutoP files") {}

    // ACTION must be one of four words, but ARGS accepts any number of strings, so Run checks the
    // count once it knows the action.
    void Declare(CLI::App& app) override {
        app.add_option("ACTION", action_, "list, import, export or delete")
            ->check(CLI::IsMember({"list", "import", "export", "delete"}))
            ->required();
        // import FILE, export ID DIR, delete ID: checked by Run, which knows the action.
        app.add_option("ARGS", args_, "import: the file; export: the ID and the folder; delete: the ID")
            ->type_name("FILE | ID [DIR]");
        AddFlag(app, "--replace", replace_, "for export: replace a file of the same name in DIR");
    }

    int Run(CommandIo& io) override {
        // Arguments each action needs: list 0, export 2, import and delete 1. For example, "files
        // export 7" has one argument against 2 wanted, so it ends with exit 2.
        const size_t wanted = action_ == "list" ? 0 : action_ == "export" ? 2 : 1;
        if (args_.size() != wanted) return Usage(io, "wrong number of arguments for " + action_);
        if (replace_ && action_ != "export") return Usage(io, "--replace goes with export");
        int id = 0;
        if (action_ == "export" || action_ == "delete") {
            // ParseId returns 0 for any text it rejects, and "0" is also refused here, so a valid
            // ID is always at least 1.
            id = ParseId(args_[0]);
            if (id <= 0) return Usage(io, "not a file ID: " + args_[0]);
        }
        // Everything from opening the store onward is inside the try, so any std::exception
        // becomes a message and exit 1 instead of a usage error.
        try {
            OpenStore();
            CImportFileFlow flow;
            std::string error;
            flow.SetErrorHandler([&](const std::string& e) { error = e; });
            if (action_ == "import") {
                const ImportOutcome outcome = flow.Import(args_[0]);
                if (!outcome.ok) return Fail(io, outcome.text);
                // The new record is read back from the store so the printed fields are the stored
                // ones; if the lookup finds nothing, the outcome's own record is printed instead.
                const auto record = Find(outcome.record.ID);
                WriteJsonLine(io.out, FileJson(record ? *record : outcome.record));
                return 0;
            }
            if (action_ == "list") {
                for (const ImportFileRecord& r : CImportFileControl::Instance().ListImportFiles(0, 0))
                    WriteJsonLine(io.out, FileJson(r));
                return 0;
            }
            // Export and delete both need the stored record; an unknown ID is a failed action
            // (exit 1), not a usage error.
            const auto record = Find(static_cast<uint32_t>(id));
            if (!record) return Fail(io, "no imported file " + args_[0]);
            if (action_ == "export") {
                // The destination and whether it already exists are worked out before anything is
                // copied, so without --replace an existing file stops the command and DIR is left
                // unchanged.
                const ExportPlan plan = CImportFileFlow::PlanExport(*record, args_[1]);
                if (plan.exists && !replace_) return Fail(io, plan.destination + " exists (--replace replaces it)");
                const std::string text = CImportFileFlow::Export(plan);
                // Export reports success only through this exact text; any other text is passed on
                // as the error.
                if (text != kExportDoneText) return Fail(io, text);
                WriteJsonLine(io.out, {{"exported", record->ID}, {"file", plan.destination}});
                return 0;
            }
            // For Delete, an empty returned text means success.
            const std::string text = flow.Delete(id, record->Path);
            if (!text.empty()) return Fail(io, text);
            WriteJsonLine(io.out, {{"deleted", record->ID}, {"name", record->Name}});
            return 0;
        } catch (const std::exception& e) {
            return Fail(io, e.what());
        }
    }

private:
    // Accepts only 1 to 9 digits, so std::stoi cannot overflow: the largest accepted value is
    // 999999999. "0042" gives 42, while "", "-3", "12a" and "1234567890" all give 0.
    static int ParseId(const std::string& text) {
        if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
        return std::stoi(text);
    }
    // Scans the full listing and returns the first record whose ID matches.
    static std::optional<ImportFileRecord> Find(uint32_t id) {
        for (const ImportFileRecord& r : CImportFileControl::Instance().ListImportFiles(0, 0))
            if (r.ID == id) return r;
        return std::nullopt;
    }
    // Exit 2 marks a bad command line, and the forms are printed so the user sees the right shape.
    static int Usage(CommandIo& io, const std::string& why) {
        io.err << "torvane-cli files: " << why << '\n' << kForms << '\n';
        return 2;
    }
    // Exit 1 marks an action that was understood but failed.
    static int Fail(CommandIo& io, const std::string& why) {
        io.err << "torvane-cli files: " << why << '\n';
        return 1;
    }

    std::string action_;
    std::vector<std::string> args_;
    bool replace_ = false;
};

}  // namespace

std::unique_ptr<Command> NewFilesCommand() { return std::make_unique<FilesCommand>(); }
