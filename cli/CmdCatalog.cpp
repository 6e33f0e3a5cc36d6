// torvane-cli catalog: the catalogue's workbook exchange without windows, on
// the same classes as Torvane_M.
//   catalog export --type NAME FILE.xlsx   one model type (a root node's name)
//   catalog import FILE.xlsx               one JSON line per rejected row, then a summary
#include <cstdio>

#include "cli/Cli.h"
#include "common/Utilities.h"
#include "companion/model/CatalogueExchange.h"
#include "store/CppSQLite3.h"
#include "store/Database.h"

namespace {

constexpr const char* kUsage =
    "usage: torvane-cli catalog export --type NAME FILE.xlsx\n"
    "       torvane-cli catalog import FILE.xlsx\n";

int Usage(const char* why) {
    std::fprintf(stderr, "torvane-cli catalog: %s\n%s", why, kUsage);
    return 2;
}

int Export(std::vector<std::string>& args) {
    std::string type;
    if (!TakeOption(args, "--type", type) || type.empty()) return Usage("--type NAME is required");
    if (args.size() != 1) return Usage("one FILE.xlsx is required");
    if (!HasWorkbookExtension(args[0])) return Usage("the file must end in .xlsx");
    const int modelType = ModelTypeOfRootName(type);
    if (modelType < 0) {
        std::fprintf(stderr, "torvane-cli catalog: no root node named '%s'\n", type.c_str());
        return 1;
    }
    // An existing file is kept; the export takes the next free name, as in the window.
    const std::string path = FreeWorkbookPath(args[0]);
    const ExportResult result = ExportCatalogue(modelType, path);
    if (result.status != ExchangeStatus::Finished) {
        std::fprintf(stderr, "torvane-cli catalog: %s\n", ExchangeMessage(result.status, true));
        return 1;
    }
    PrintJsonLine({{"exported", std::to_string(result.rows)}, {"type", JsonQuote(type)}, {"file", JsonQuote(path)}});
    return 0;
}

int Import(std::vector<std::string>& args) {
    if (args.size() != 1) return Usage("one FILE.xlsx is required");
    if (!FileExists(args[0])) {
        std::fprintf(stderr, "torvane-cli catalog: File does not exist.\n");
        return 1;
    }
    if (!HasWorkbookExtension(args[0])) {
        std::fprintf(stderr, "torvane-cli catalog: %s\n", ExchangeMessage(ExchangeStatus::FormatError, false));
        return 1;
    }
    const ImportResult result = ImportCatalogue(args[0]);
    if (result.status != ExchangeStatus::Finished && result.status != ExchangeStatus::RowsRejected &&
        result.rejected.empty()) {
        std::fprintf(stderr, "torvane-cli catalog: %s\n", ExchangeMessage(result.status, false));
        return 1;
    }
    for (const ImportRow& row : result.rejected)
        PrintJsonLine({{"row", JsonQuote(row.IdText)},
                       {"itemName", JsonQuote(row.ItemName)},
                       {"reason", JsonQuote(row.Reason)}});
    PrintJsonLine({{"stored", std::to_string(result.stored)},
                   {"rejected", std::to_string(result.rejected.size())},
                   {"errorWorkbook", JsonQuote(result.errorWorkbook)}});
    if (result.status == ExchangeStatus::SaveFailed)
        std::fprintf(stderr, "torvane-cli catalog: %s\n", ExchangeMessage(result.status, false));
    return result.rejected.empty() ? 0 : 1;
}

int RunCatalog(CliContext& ctx) {
    if (ctx.args.empty()) return Usage("export or import?");
    const std::string sub = ctx.args.front();
    std::vector<std::string> args(ctx.args.begin() + 1, ctx.args.end());
    if (sub != "export" && sub != "import") return Usage(("unknown subcommand " + sub).c_str());
    if (!FileExists(DatabasePath())) {
        std::fprintf(stderr, "torvane-cli catalog: no database at %s\n", DatabasePath().c_str());
        return 1;
    }
    try {
        OpenStore();
        return sub == "export" ? Export(args) : Import(args);
    } catch (const CppSQLite3Exception& e) {
        std::fprintf(stderr, "torvane-cli catalog: %s\n", e.Message().c_str());
        return 1;
    }
}

}  // namespace

TORVANE_CLI_COMMAND("catalog", "export --type NAME FILE.xlsx | import FILE.xlsx: the catalogue as a workbook",
                    RunCatalog);
