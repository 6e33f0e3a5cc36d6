// The workbook layer alone, without the catalogue store: writes the
// benchmark's catalogue sheet (the same cells bench/catalog_openpyxl.py writes)
// or reads a workbook's "Sheet1", and prints what it did with the time it took.
// Peak memory is measured from outside (bench/bench_catalog.sh).
//
// Usage: bench_bench_workbook write FILE ROWS OPTIONS
//        bench_bench_workbook read FILE
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "companion/model/CatalogueExchange.h"
#include "companion/model/Workbook.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Row i of the benchmark catalogue; bench/catalog_openpyxl.py builds the same.
std::vector<std::string> BenchRow(int i, int options) {
    std::string cell;
    for (int o = 0; o < options; ++o) cell += "Option " + std::to_string(o) + ":" + std::to_string(o) + ";";
    return {std::to_string(i + 1),
            "Indoor",
            "Directory " + std::to_string(i / 1000),
            "Leaf " + std::to_string(i / 100),
            "Group " + std::to_string(i / 20),
            "Item " + std::to_string(i),
            "0",
            "Config.Bench.Item" + std::to_string(i) + ".Value",
            "",
            "0",
            cell,
            "Benchmark item " + std::to_string(i)};
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "write" && argc == 5) {
        const int rows = std::atoi(argv[3]), options = std::atoi(argv[4]);
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<std::vector<std::string>> sheet = {CatalogueHeaders()};
        for (int i = 0; i < rows; ++i) sheet.push_back(BenchRow(i, options));
        if (!WriteTextSheet(argv[2], sheet, CatalogueHeaderNotes(), 12)) {
            std::fprintf(stderr, "cannot write %s\n", argv[2]);
            return 1;
        }
        std::printf("{\"wrote\":%d,\"seconds\":%.3f}\n", rows, Seconds(t0));
        return 0;
    }
    if (mode == "read" && argc == 3) {
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<std::vector<std::string>> sheet;
        if (ReadSheet(argv[2], "Sheet1", sheet) != WorkbookReadResult::Ok) {
            std::fprintf(stderr, "cannot read %s\n", argv[2]);
            return 1;
        }
        size_t cells = 0;
        for (const auto& row : sheet) cells += row.size();
        std::printf("{\"rows\":%zu,\"cells\":%zu,\"seconds\":%.3f}\n", sheet.size(), cells, Seconds(t0));
        return 0;
    }
    std::fprintf(stderr, "usage: %s write FILE ROWS OPTIONS | read FILE\n", argv[0]);
    return 2;
}
