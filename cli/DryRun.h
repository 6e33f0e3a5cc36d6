#pragma once
// --dry-run of the commands that send to devices: the job is worked out in
// full and printed per device (what would be sent, or why the device would be
// skipped), and nothing is sent to any device nor taken from the pool.
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/Format.h"

struct JobPreview;

CLI::Option* AddDryRun(CLI::App& app, bool& value);
// The columns of a preview's lines (and of "Not found" lines beside them).
std::vector<Column> PreviewColumns();
// Writes one line per device, and the shortage (also on err, naming `who`).
// Answers the exit status the job would have before any device answers: 1
// when it could not run or `failures` wanted devices are missing, else 0.
int WritePreview(CommandIo& io, RecordWriter& writer, const JobPreview& preview, const std::string& who,
                 int failures);
