// torvane-cli pool: the address pool. `list` prints one JSON line per record
// (passwords masked unless --show-passwords), `import FILE.csv` replaces the
// pool with a file's rows (all or nothing), `export FILE.csv` writes it.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "store/Database.h"
#include "store/Pool.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: torvane-cli pool list [--show-passwords]\n"
                 "       torvane-cli pool import FILE.csv\n"
                 "       torvane-cli pool export FILE.csv\n");
    return 2;
}

int Fail(const char* text) {
    std::fprintf(stderr, "torvane-cli pool: %s\n", text);
    PrintJsonLine({{"error", JsonQuote(text)}});
    return 1;
}

int RunPool(CliContext& ctx) {
    auto& args = ctx.args;
    const bool show = TakeFlag(args, "--show-passwords");
    if (args.empty()) return Usage();
    const std::string sub = args[0];
    if ((sub == "list" && args.size() != 1) || (sub != "list" && args.size() != 2)) return Usage();
    if (sub != "list" && sub != "import" && sub != "export") return Usage();
    OpenStore();
    try {
        if (sub == "list") {
            for (PoolRecord r : PoolTable::Instance().ListPool()) {
                std::vector<std::pair<std::string, std::string>> fields{{"id", std::to_string(r.ID)}};
                for (const std::string& c : PoolValueColumns()) {
                    std::string v = *PoolRecordField(r, c);
                    if (c == "Password" && !show && !v.empty()) v = "********";
                    fields.emplace_back(c, JsonQuote(v));
                }
                fields.emplace_back("deviceType", std::to_string(r.DeviceType));
                PrintJsonLine(fields);
            }
            return 0;
        }
        if (sub == "import") {
            PoolCsvResult result = ImportPoolCsv(args[1]);
            if (result != PoolCsvResult::Ok) return Fail(PoolCsvText(result, false));
            PrintJsonLine({{"imported", std::to_string(PoolTable::Instance().ListPool().size())},
                           {"file", JsonQuote(args[1])}});
            return 0;
        }
        std::vector<PoolRecord> rows = PoolTable::Instance().ListPool();
        PoolCsvResult result = WritePoolCsv(args[1], rows);
        if (result != PoolCsvResult::Ok) return Fail(PoolCsvText(result, true));
        PrintJsonLine({{"exported", std::to_string(rows.size())}, {"file", JsonQuote(args[1])}});
        return 0;
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
}

}  // namespace

TORVANE_CLI_COMMAND("pool", "list | import FILE.csv | export FILE.csv  the address pool", RunPool);
