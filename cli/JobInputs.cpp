/*
 * Reads what a sending job needs before it runs. SelectAnswering runs one discovery, for the
 * wanted MACs or for every device with `all`, and builds the selection keyed by each record's MAC.
 * ReadTemplate looks up a stored template by ID and kind and fills TemplateContent with its
 * catalogue items or its text.
 */
#include "cli/JobInputs.h"

#include "cli/Format.h"
#include "cli/Output.h"
#include "operations/workflow/AutoPTemplates.h"
#include "store/Templates.h"

SelectionMap SelectAnswering(CommandIo& io, IDevicePort& port, RecordWriter& writer,
                             const std::vector<std::string>& macs, bool all, double waitSeconds, int& failures) {
    // With `all`, no MACs are passed to discovery. The wait is truncated to milliseconds, so 2.5 s
    // gives 2500.
    auto found = DiscoverWithProgress(io, port, all ? std::vector<std::string>{} : macs,
                                      static_cast<int>(waitSeconds * 1000));
    SelectionMap selection;
    if (all) {
        for (const auto& [mac, record] : found) selection[record.MAC] = MakeSelectedDevice(record);
        return selection;
    }
    // A MAC given twice is written and counted twice when missing, and is selected once when
    // found, since the second entry overwrites the first.
    for (const std::string& m : macs) {
        auto it = found.find(m);
        if (it == found.end()) {
            writer.Write({{"mac", m}, {"status", "Not found"}});
            ++failures;
        } else {
            selection[it->second.MAC] = MakeSelectedDevice(it->second);
        }
    }
    return selection;
}

std::optional<int> ReadTemplate(CommandIo& io, const std::string& command, int id, const std::string& kind,
                                TemplateContent& content) {
    const auto found = FindTemplates(static_cast<uint32_t>(id), TemplateKindOf(kind));
    // No match gives exit status 1, and more than one match, one of each kind, gives 2.
    if (found.size() != 1) {
        io.err << "torvane-cli " << command << ": "
               << (found.empty() ? "no template " + std::to_string(id) + " (template list shows them)"
                                 : "both kinds have template " + std::to_string(id) + ": give --kind")
               << '\n';
        return found.empty() ? 1 : 2;
    }
    // A catalogue template carries only items and any other template carries only text. The field
    // that is not filled keeps whatever value it had.
    content.catalogue = found[0].first == kTemplateCatalogue;
    if (content.catalogue)
        content.items = TemplateItemsAsTicked(static_cast<uint32_t>(id));
    else
        content.text = found[0].second.AutoP;
    return std::nullopt;
}
