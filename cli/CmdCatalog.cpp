// torvane-cli catalog list: the configuration catalogue as JSON lines (nodes
// depth first, each node's groups, each group's items with their options), so
// that a script can find the item IDs `config --items` takes.
#include <algorithm>
#include <string>

#include "cli/Arguments.h"
#include "cli/Command.h"
#include "cli/Output.h"
#include "operations/workflow/AutoPCatalog.h"
#include "store/Catalog.h"
#include "store/Database.h"

namespace {

const char* KindName(int kind) {
    switch (kind) {
        case kItemSelection: return "Selection";
        case kItemInput: return "Input";
        case kItemPool: return "Pool";
        case kItemFile: return "File";
        default: return "Other";
    }
}

void PrintNode(std::ostream& out, const CatalogTreeNode& n, int depth) {
    const CatalogNode& node = n.node;
    WriteJsonLine(out, {{"kind", "node"},
                        {"id", node.ID},
                        {"parent", node.ParentID},
                        {"depth", depth},
                        {"leaf", node.LeafNode == 1},
                        {"type", node.Type},
                        {"name", node.Name}});
    CatalogTable& table = CatalogTable::Instance();
    for (const GroupRecord& g : table.ListGroups({node.ID})) {
        WriteJsonLine(out, {{"kind", "group"}, {"id", g.ID}, {"node", g.CatalogID}, {"type", g.Type}, {"name", g.Name}});
        const int count = table.CountItems(g.ID);
        for (const ItemRecord& item : table.ListItems(g.ID, 0, std::max(count, 1))) {
            JsonLine options = JsonLine::array();
            if (item.ItemType == kItemSelection)
                for (const OptionRecord& o : table.ListOptions(item.ID))
                    options.push_back({{"name", o.Name}, {"value", o.Value}});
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

class CatalogCommand : public Command {
public:
    CatalogCommand() : Command("catalog", "list the configuration catalogue (nodes, groups, items)") {}

    void Declare(CLI::App& app) override {
        app.add_option("ACTION", action_, "what to do: list")->check(CLI::IsMember({"list"}))->required();
    }

    int Run(CommandIo& io) override {
        OpenStore();
        try {
            for (const auto& root : BuildCatalogTree()) PrintNode(io.out, root, 0);
        } catch (const std::exception& e) {
            io.err << "torvane-cli catalog: " << e.what() << '\n';
            return 1;
        }
        return 0;
    }

private:
    std::string action_;
};

}  // namespace

std::unique_ptr<Command> NewCatalogCommand() { return std::make_unique<CatalogCommand>(); }
