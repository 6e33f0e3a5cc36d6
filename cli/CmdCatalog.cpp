// torvane-cli catalog: the catalogue's workbook exchange without windows, on
// the same classes as Torvane_M.
//   catalog export --type NAME FILE.xlsx   one model type (a root node's name)
//   catalog import FILE.xlsx               one JSON line per rejected row, then a summary
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

#include "cli/Arguments.h"
#include "cli/Command.h"
#include "cli/Output.h"
#include "common/Utilities.h"
#include "companion/model/CatalogueExchange.h"
#include "store/CppSQLite3.h"
#include "store/Database.h"

namespace {

int Usage(CommandIo& io, const std::string& why) {
    io.err << "torvane-cli catalog: " << why << "\nRun 'torvane-cli catalog --help' for more information.\n";
    return 2;
}

int Export(CommandIo& io, const std::string& type, const std::string& file) {
    if (type.empty()) return Usage(io, "--type NAME is required");
    if (!HasWorkbookExtension(file)) return Usage(io, "the file must end in .xlsx");
    const int modelType = ModelTypeOfRootName(type);
    if (modelType < 0) {
        io.err << "torvane-cli catalog: no root node named '" << type << "'\n";
        return 1;
    }
    // An existing file is kept; the export takes the next free name, as in the window.
    const std::string path = FreeWorkbookPath(file);
    const ExportResult result = ExportCatalogue(modelType, path);
    if (result.status != ExchangeStatus::Finished) {
        io.err << "torvane-cli catalog: " << ExchangeMessage(result.status, true) << '\n';
        return 1;
    }
    WriteJsonLine(io.out, {{"exported", result.rows}, {"type", type}, {"file", path}});
    return 0;
}

int Import(CommandIo& io, const std::string& file) {
    if (!FileExists(file)) {
        io.err << "torvane-cli catalog: File does not exist.\n";
        return 1;
    }
    if (!HasWorkbookExtension(file)) {
        io.err << "torvane-cli catalog: " << ExchangeMessage(ExchangeStatus::FormatError, false) << '\n';
        return 1;
    }
    const ImportResult result = ImportCatalogue(file);
    if (result.status != ExchangeStatus::Finished && result.status != ExchangeStatus::RowsRejected &&
        result.rejected.empty()) {
        io.err << "torvane-cli catalog: " << ExchangeMessage(result.status, false) << '\n';
        return 1;
    }
    for (const ImportRow& row : result.rejected)
        WriteJsonLine(io.out, {{"row", row.IdText}, {"itemName", row.ItemName}, {"reason", row.Reason}});
    WriteJsonLine(io.out, {{"stored", result.stored},
                           {"rejected", result.rejected.size()},
                           {"errorWorkbook", result.errorWorkbook}});
    if (result.status == ExchangeStatus::SaveFailed)
        io.err << "torvane-cli catalog: " << ExchangeMessage(result.status, false) << '\n';
    return result.rejected.empty() ? 0 : 1;
}

class CatalogCommand : public Command {
public:
    CatalogCommand() : Command("catalog", "the configuration catalogue: export or import a workbook") {}

    void Declare(CLI::App& app) override {
        app.add_option("ACTION", action_, "export (one model type to FILE.xlsx) or import (FILE.xlsx)")
            ->check(CLI::IsMember({"export", "import"}))
            ->required();
        AddPath(app, "FILE", file_, "the workbook (.xlsx)", PathKind::kAny, "FILE.xlsx");
        app.add_option("--type", type_, "for export: the model type, a root node's name (Door, Indoor, ...)")
            ->type_name("NAME");
    }

    int Run(CommandIo& io) override {
        if (file_.empty()) return Usage(io, "one FILE.xlsx is required");
        if (!FileExists(DatabasePath())) {
            io.err << "torvane-cli catalog: no database at " << DatabasePath() << '\n';
            return 1;
        }
        try {
            OpenStore();
            return action_ == "export" ? Export(io, type_, file_) : Import(io, file_);
        } catch (const CppSQLite3Exception& e) {
            io.err << "torvane-cli catalog: " << e.Message() << '\n';
            return 1;
        }
    }

private:
    std::string action_;
    std::string file_;
    std::string type_;
};

}  // namespace

std::unique_ptr<Command> NewCatalogCommand() { return std::make_unique<CatalogCommand>(); }
