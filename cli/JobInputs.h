#pragma once
// What the commands that send configuration read before their job: the
// devices that answered, and a stored template's content.
#include <optional>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "operations/workflow/AutoPSubmit.h"
#include "operations/workflow/DeviceListFlow.h"

class RecordWriter;

// The devices that answered discovery: every one with `all`, else the wanted
// ones; a wanted one that did not answer is written as "Not found" and counted.
SelectionMap SelectAnswering(CommandIo& io, IDevicePort& port, RecordWriter& writer,
                             const std::vector<std::string>& macs, bool all, double waitSeconds, int& failures);

// A stored template as it is sent: its catalogue items (composed per device,
// pool items drawing per device) or its text.
struct TemplateContent {
    bool catalogue = false;
    std::vector<AutoPItem> items;
    std::string text;
};
// The one template of this ID (of the kind named, if any). nullopt when read;
// else the reason on err after "torvane-cli COMMAND: " and the exit status
// (1 no such template, 2 both kinds have the ID). Store errors throw.
std::optional<int> ReadTemplate(CommandIo& io, const std::string& command, int id, const std::string& kind,
                                TemplateContent& content);
