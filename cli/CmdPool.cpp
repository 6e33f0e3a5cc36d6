// torvane-cli pool: the address pool. `list` prints one JSON line per record
// (passwords masked unless --show-secrets), `import FILE.csv` replaces the
// pool with a file's rows (all or nothing), `export FILE.csv` writes it.
#include <string>
#include <vector>

#include "cli/Arguments.h"
#include "cli/Command.h"
#include "cli/Output.h"
#include "store/Database.h"
#include "store/Pool.h"

namespace {

constexpr const char kForms[] =
    "usage: torvane-cli pool list [--show-secrets]\n"
    "       torvane-cli pool import FILE.csv\n"
    "       torvane-cli pool export FILE.csv";

class PoolCommand : public Command {
public:
    PoolCommand() : Command("pool", "list, import or export the address pool") {}

    void Declare(CLI::App& app) override {
        app.add_option("ACTION", action_, "what to do: list, import or export")
            ->check(CLI::IsMember({"list", "import", "export"}))
            ->required();
        AddPath(app, "FILE", file_, "the pool CSV file to import or export", PathKind::kAny, "FILE.csv");
        // Registers --show-passwords as a second name for the same switch.
        AddShowSecrets(app, showPasswords_, ",--show-passwords");
        app.footer(kForms);
    }

    int Run(CommandIo& io) override {
        // list must have no FILE and import or export must have one. For example, a bare "pool
        // import" prints "give the CSV file" and exits 2.
        if ((action_ == "list") != file_.empty()) {
            io.err << "torvane-cli pool: " << (file_.empty() ? "give the CSV file" : "list takes no file") << '\n'
                   << kForms << '\n';
            return 2;
        }
        OpenStore();
        try {
            if (action_ == "list") {
                for (PoolRecord r : PoolTable::Instance().ListPool()) {
                    JsonLine line = {{"id", r.ID}};
                    // Each value column becomes a JSON key named after the column, so the output
                    // follows PoolValueColumns.
                    for (const std::string& c : PoolValueColumns()) {
                        std::string v = *PoolRecordField(r, c);
                        // Only a non-empty password is masked, so an empty one still shows that no
                        // password is set.
                        if (c == "Password" && !showPasswords_ && !v.empty()) v = "********";
                        line[c] = v;
                    }
                    line["deviceType"] = r.DeviceType;
                    WriteJsonLine(io.out, line);
                }
                return 0;
            }
            if (action_ == "import") {
                // On success, the count printed is read back from the table after the replacement,
                // not counted from the file.
                const PoolCsvResult result = ImportPoolCsv(file_);
                if (result != PoolCsvResult::Ok) return Fail(io, PoolCsvText(result, false));
                WriteJsonLine(io.out, {{"imported", PoolTable::Instance().ListPool().size()}, {"file", file_}});
                return 0;
            }
            // The rows are read once, so the count printed is the number of rows written.
            const std::vector<PoolRecord> rows = PoolTable::Instance().ListPool();
            const PoolCsvResult result = WritePoolCsv(file_, rows);
            if (result != PoolCsvResult::Ok) return Fail(io, PoolCsvText(result, true));
            WriteJsonLine(io.out, {{"exported", rows.size()}, {"file", file_}});
            return 0;
        } catch (const std::exception& e) {
            return Fail(io, e.what());
        }
    }

private:
    // The error goes to both stderr and stdout as a JSON line, so a script reading only stdout
    // still sees the failure.
    static int Fail(CommandIo& io, const std::string& text) {
        io.err << "torvane-cli pool: " << text << '\n';
        WriteJsonLine(io.out, {{"error", text}});
        return 1;
    }

    std::string action_, file_;
    bool showPasswords_ = false;
};

}  // namespace

std::unique_ptr<Command> NewPoolCommand() { return std::make_unique<PoolCommand>(); }
