#pragma once
// How a command that lists devices or results prints them. The rows are the
// command's JSON lines; the format decides how they reach standard output:
//   json   the lines as they are, each as it happens (for scripts; the default
//          when standard output is not a terminal)
//   table  columns aligned to their content, once the job has ended (the
//          default on a terminal); columns empty in every row are left out
//   csv    RFC 4180 in UTF-8 with a header row, every column always present
// Exit codes never depend on the format.
#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/Command.h"
#include "cli/Output.h"

enum class OutputFormat { kAuto, kJson, kTable, kCsv };

// The names --format takes, in the order the help gives them.
const std::vector<std::string>& FormatNames();
// Declares --format json|table|csv on a command; kAuto when not given.
CLI::Option* AddFormat(CLI::App& app, OutputFormat& format);
// kAuto resolved: a table for a person at a terminal, JSON lines otherwise.
OutputFormat ResolveFormat(OutputFormat format, bool outIsTerminal);

// One column of the table and the CSV: its title (the header), the key of
// the JSON line it shows and, when the value needs words, how it reads.
struct Column {
    std::string title;
    std::string key;
    std::function<std::string(const JsonLine& value)> text = {};
};

// Writes a command's rows in the chosen format. A line that has none of the
// columns' keys (an error summary, said on standard error as well) is a row
// only in JSON.
class RecordWriter {
public:
    RecordWriter(CommandIo& io, OutputFormat format, std::vector<Column> columns);
    ~RecordWriter() { Finish(); }
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    void Write(const JsonLine& line);
    // Prints the table (it needs every row to size its columns); idempotent.
    void Finish();

private:
    std::vector<std::string> Cells(const JsonLine& line) const;

    CommandIo& io_;
    const OutputFormat format_;
    const std::vector<Column> columns_;
    bool headerWritten_ = false;
    bool finished_ = false;
    std::vector<std::vector<std::string>> rows_;  // the table's, until Finish
};

// The text as valid UTF-8: each invalid byte becomes U+FFFD, as in the JSON lines.
std::string ValidUtf8(const std::string& text);
// The text for one table cell: control characters as C escapes ("\n", "\x1b"),
// so that a name can neither break the row nor drive the terminal.
std::string TableCellText(const std::string& text);
// Terminal columns the (valid UTF-8) text takes: East Asian wide and
// full-width characters two, combining marks none, others one.
size_t DisplayWidth(const std::string& text);
// One CSV record of the cells, ended by CR LF.
std::string CsvRecord(const std::vector<std::string>& cells);
