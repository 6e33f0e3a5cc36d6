// torvane-cli catalog: the configuration catalogue without windows.
//   catalog list                           the tree as JSON lines (nodes depth first, each
//                                          node's groups, each group's items with their
//                                          options), so a script finds the IDs `config --items` takes
// and the workbook exchange, on the same classes as Torvane_M:
//   catalog export --type NAME FILE.xlsx   one model type (a root node's name)
//   catalog import FILE.xlsx               one JSON line per rejected row, then a summary
#include <algorithm>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

#include "cli/Arguments.h"
#include "cli/Command.h"
#include "cli/Output.h"
#include "cli/Progress.h"
#include "common/Utilities.h"
#include "companion/model/CatalogueExchange.h"
#include "operations/workflow/AutoPCatalog.h"
#include "store/Catalog.h"
#include "store/CppSQLite3.h"
#include "store/Database.h"

namespace {

// Runs the catalog command. The list action walks the tree that BuildCatalogTree returns and
// prints each node as a JSON line, then that node's groups, then each group's items, going depth
// first. The export and import actions check the workbook name and hand the work to
// ExportCatalogue and ImportCatalogue, reporting through io. Run picks the action; List opens the
// store itself, and the other two actions need the database file to exist before OpenStore is
// called. Exit 2 means bad arguments, 1 a failure or rejected rows, and 0 success. KindName gives
// the label for an item's itemKind field, and any unlisted type shows as Other.
const char* KindName(int kind) {
    switch (kind) {
        case kItemSelection: return "Selection";
        case kItemInput: return "Input";
        case kItemPool: return "Pool";
        case kItemFile: return "File";
        default: return "Other";
    }
}

// Prints one node and everything below it. The recursion passes depth + 1, so a root is depth 0
// and its children are depth 1. Each node's groups and items come before its first child's line.
void PrintNode(std::ostream& out, const CatalogTreeNode& n, int depth) {
    const CatalogNode& node = n.node;
    WriteJsonLine(out, {{"kind", "node"},
                        {"id", node.ID},
                        {"parent", node.ParentID},
                        {"depth", depth},
                        {"leaf", node.LeafNode == 1},
                        {"type", node.Type},
                        {"name", node.Name}});
    namespace table = CatalogTable;
    for (const GroupRecord& g : table::ListGroups({node.ID})) {
        WriteJsonLine(out, {{"kind", "group"}, {"id", g.ID}, {"node", g.CatalogID}, {"type", g.Type}, {"name", g.Name}});
        // The group's item count is the last argument to ListItems, raised to at least 1 so that
        // an empty group never passes 0.
        const int count = table::CountItems(g.ID);
        for (const ItemRecord& item : table::ListItems(g.ID, 0, std::max(count, 1))) {
            // Only selection items fill this array. Every other kind prints an empty array, so
            // each item line has the same fields.
            JsonLine options = JsonLine::array();
            if (item.ItemType == kItemSelection)
                for (const OptionRecord& o : table::ListOptions(item.ID))
                    options.push_back({{"name", o.Name}, {"value", o.Value}});
            // A pool item's value field is written as an empty string; every other kind shows its
            // ItemValue.
            WriteJsonLine(out, {{"kind", "item"},
                                {"id", item.ID},
                                {"group", item.GroupID},
                                {"type", item.Type},
                                {"itemType", item.ItemType},
                                {"itemKind", KindName(item.ItemType)},
                                {"name", item.Name},
                                {"cmd1", item.ItemCmd1},
                                {"cmd2", item.ItemCmd2},
                                {"value", item.ItemType == kItemPool ? std::string() : item.ItemValue},
                                {"options", options}});
        }
    }
    for (const auto& child : n.children) PrintNode(out, child, depth + 1);
}

// Argument errors print the reason and a pointer to --help, then return 2. This keeps them apart
// from the 1 used for run-time failures.
int Usage(CommandIo& io, const std::string& why) {
    io.err << "torvane-cli catalog: " << why << "\nRun 'torvane-cli catalog --help' for more information.\n";
    return 2;
}

// The checks run in order: a missing --type, then a name without the workbook extension, both
// usage errors (2). An unknown root name is a run-time failure (1).
int Export(CommandIo& io, const std::string& type, const std::string& file) {
    if (type.empty()) return Usage(io, "--type NAME is required");
    if (!HasWorkbookExtension(file)) return Usage(io, "the file must end in .xlsx");
    // A negative model type means no root node has this name.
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
    // Reports the path actually written, which differs from FILE when FreeWorkbookPath had to pick
    // another name.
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
    const ImportResult result = ImportCatalogue(file, {}, {}, [&io](size_t done, size_t total) {
        // About a hundred steps: a line per row would flood a log of --progress.
        if (done != total && done % std::max<size_t>(1, total / 100) != 0) return;
        // Progress fires every total/100 rows and on the last row. For example, 250 rows give a
        // step of 2, so rows 2, 4, ... 250 are shown; with under 100 rows the step is 1, so every
        // row is shown.
        io.progress.Update("import: " + std::to_string(done) + " of " + std::to_string(total) + " rows");
    });
    // Only a status other than Finished or RowsRejected, with no rejected rows, is a plain
    // failure. If rows were rejected, they are printed below whatever the status.
    if (result.status != ExchangeStatus::Finished && result.status != ExchangeStatus::RowsRejected &&
        result.rejected.empty()) {
        io.err << "torvane-cli catalog: " << ExchangeMessage(result.status, false) << '\n';
        return 1;
    }
    // One JSON line per rejected row comes first, then the summary line.
    for (const ImportRow& row : result.rejected)
        WriteJsonLine(io.out, {{"row", row.IdText}, {"itemName", row.ItemName}, {"reason", row.Reason}});
    WriteJsonLine(io.out, {{"stored", result.stored},
                           {"rejected", result.rejected.size()},
                           {"errorWorkbook", result.errorWorkbook}});
    // SaveFailed only reaches this point with rejected rows, because with none the check above
    // already returned 1.
    if (result.status == ExchangeStatus::SaveFailed)
        io.err << "torvane-cli catalog: " << ExchangeMessage(result.status, false) << '\n';
    // Exit 1 whenever any row was rejected, even if the other rows were stored.
    return result.rejected.empty() ? 0 : 1;
}

class CatalogCommand : public Command {
public:
    CatalogCommand() : Command("catalog", "the configuration catalogue: list it, export or import a workbook") {}

    void Declare(CLI::App& app) override {
        app.add_option("ACTION", action_,
                       "list (the tree with groups and items), export (one model type to FILE.xlsx) or import (FILE.xlsx)")
            ->check(CLI::IsMember({"list", "export", "import"}))
            ->required();
        // FILE is optional to the parser; Run requires it only for export and import.
        AddPath(app, "FILE", file_, "the workbook (.xlsx)", PathKind::kAny, "FILE.xlsx");
        app.add_option("--type", type_, "for export: the model type, a root node's name (Door, Indoor, ...)")
            ->type_name("NAME");
    }

    int Run(CommandIo& io) override {
        // list needs no FILE and does its own store opening and error handling.
        if (action_ == "list") return List(io);
        if (file_.empty()) return Usage(io, "one FILE.xlsx is required");
        // Export and import need an existing database file, checked before OpenStore is called.
        if (!FileExists(DatabasePath())) {
            io.err << "torvane-cli catalog: no database at " << DatabasePath() << '\n';
            return 1;
        }
        // This block catches only CppSQLite3Exception, whereas List catches any std::exception.
        try {
            OpenStore();
            return action_ == "export" ? Export(io, type_, file_) : Import(io, file_);
        } catch (const CppSQLite3Exception& e) {
            io.err << "torvane-cli catalog: " << e.Message() << '\n';
            return 1;
        }
    }

private:
    static int List(CommandIo& io) {
        try {
            OpenStore();
            for (const auto& root : BuildCatalogTree()) PrintNode(io.out, root, 0);
        } catch (const std::exception& e) {
            io.err << "torvane-cli catalog: " << e.what() << '\n';
            return 1;
        }
        return 0;
    }

    // One of list, export or import, enforced by the IsMember check in Declare.
    std::string action_;
    std::string file_;
    // Used only by export; import ignores it.
    std::string type_;
};

}  // namespace

std::unique_ptr<Command> NewCatalogCommand() { return std::make_unique<CatalogCommand>(); }
