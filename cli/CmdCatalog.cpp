// torvane-cli catalog list: the configuration catalogue as JSON lines (nodes
// depth first, each node's groups, each group's items with their options), so
// that a script can find the item IDs `config --items` takes.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/Cli.h"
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

void PrintNode(const CatalogTreeNode& n, int depth) {
    const CatalogNode& node = n.node;
    PrintJsonLine({{"kind", JsonQuote("node")},
                   {"id", std::to_string(node.ID)},
                   {"parent", std::to_string(node.ParentID)},
                   {"depth", std::to_string(depth)},
                   {"leaf", node.LeafNode == 1 ? "true" : "false"},
                   {"type", std::to_string(node.Type)},
                   {"name", JsonQuote(node.Name)}});
    for (const GroupRecord& g : CatalogTable::Instance().ListGroups({node.ID})) {
        PrintJsonLine({{"kind", JsonQuote("group")},
                       {"id", std::to_string(g.ID)},
                       {"node", std::to_string(g.CatalogID)},
                       {"type", std::to_string(g.Type)},
                       {"name", JsonQuote(g.Name)}});
        const int count = CatalogTable::Instance().CountItems(g.ID);
        for (const ItemRecord& item : CatalogTable::Instance().ListItems(g.ID, 0, std::max(count, 1))) {
            std::string options = "[";
            if (item.ItemType == kItemSelection) {
                bool first = true;
                for (const OptionRecord& o : CatalogTable::Instance().ListOptions(item.ID)) {
                    options += (first ? "" : ",") + std::string("{\"name\":") + JsonQuote(o.Name) +
                               ",\"value\":" + JsonQuote(o.Value) + "}";
                    first = false;
                }
            }
            options += "]";
            PrintJsonLine({{"kind", JsonQuote("item")},
                           {"id", std::to_string(item.ID)},
                           {"group", std::to_string(item.GroupID)},
                           {"type", std::to_string(item.Type)},
                           {"itemType", std::to_string(item.ItemType)},
                           {"itemKind", JsonQuote(KindName(item.ItemType))},
                           {"name", JsonQuote(item.Name)},
                           {"cmd1", JsonQuote(item.ItemCmd1)},
                           {"cmd2", JsonQuote(item.ItemCmd2)},
                           {"value", JsonQuote(item.ItemType == kItemPool ? std::string() : item.ItemValue)},
                           {"options", options}});
        }
    }
    for (const auto& child : n.children) PrintNode(child, depth + 1);
}

int RunCatalog(CliContext& ctx) {
    if (ctx.args.size() != 1 || ctx.args[0] != "list") {
        std::fprintf(stderr, "usage: torvane-cli catalog list\n");
        return 2;
    }
    OpenStore();
    try {
        for (const auto& root : BuildCatalogTree()) PrintNode(root, 0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "torvane-cli catalog: %s\n", e.what());
        return 1;
    }
    return 0;
}

}  // namespace

TORVANE_CLI_COMMAND("catalog", "list  the configuration catalogue (nodes, groups, items) as JSON lines", RunCatalog);
