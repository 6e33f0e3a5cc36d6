/*
 * Renders a command's JSON lines as JSON, an aligned table or CSV, and provides the text helpers
 * those formats need. RecordWriter resolves kAuto once, from whether out is a terminal. Write
 * sends JSON lines straight out and appends CSV records as they come, with the header before the
 * first record. Table rows are collected instead, and Finish lays them out after measuring each
 * shown column. Cell text passes through ValidUtf8, and TableCellText escapes control bytes for
 * the table. DisplayWidth counts terminal columns with a UTF-8 decoder and ranges of code point
 * widths.
 */
#include "cli/Format.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "cli/Progress.h"
#include "store/Pool.h"  // CsvCell

namespace {

// The next code point of text at i (advancing i), or -1 for an invalid byte
// (i advances by one): no overlong forms, surrogates or values past U+10FFFF.
long NextCodePoint(const std::string& text, size_t& i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length = 0;
    long cp = 0, min = 0;
    // A byte below 0x80 is a whole code point by itself.
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        ++i;
        return -1;
    }
    // A sequence cut off by the end of the text is invalid.
    if (i + length > text.size()) {
        ++i;
        return -1;
    }
    // Each continuation byte must be 10xxxxxx and adds six bits. For example, E2 82 AC gives 2,
    // then (2<<6)|0x02 = 0x82, then (0x82<<6)|0x2C = 0x20AC.
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return -1;
        }
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        // On failure i moves by only one, so the next byte is tried again as a lead, and a bad
        // sequence yields one failure per byte.
        ++i;
        return -1;
    }
    i += length;
    return cp;
}

constexpr char kReplacement[] = "\xEF\xBF\xBD";

bool InRanges(long cp, std::initializer_list<std::pair<long, long>> ranges) {
    for (const auto& [first, last] : ranges)
        if (cp >= first && cp <= last) return true;
    return false;
}

// The zero-width ranges are checked before the double-width ones. Everything else, control
// characters included, counts as one column.
int CodePointWidth(long cp) {
    if (InRanges(cp, {{0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
                      {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xE0100, 0xE01EF}}))
        return 0;
    if (InRanges(cp, {{0x1100, 0x115F}, {0x2329, 0x232A}, {0x2E80, 0x303E}, {0x3040, 0xA4CF}, {0xAC00, 0xD7A3},
                      {0xF900, 0xFAFF}, {0xFE10, 0xFE19}, {0xFE30, 0xFE6F}, {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6},
                      {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD}}))
        return 2;
    return 1;
}

// Flattens a JSON value for one cell. Strings are shown bare and null is shown empty. Arrays and
// objects are joined with "; ", objects as key=value, recursively. Numbers come from dump. For
// example, {"a":1,"b":[true,null]} reads "a=1; b=true; ".
std::string ValueText(const JsonLine& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return {};
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    if (value.is_array()) {
        std::string text;
        for (const JsonLine& element : value) text += (text.empty() ? "" : "; ") + ValueText(element);
        return text;
    }
    if (value.is_object()) {
        std::string text;
        for (const auto& [key, element] : value.items())
            text += (text.empty() ? "" : "; ") + key + "=" + ValueText(element);
        return text;
    }
    return value.dump();
}

}  // namespace

std::string ValidUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t start = i;
        // Valid sequences are copied byte for byte, and each invalid byte becomes one replacement
        // sequence.
        if (NextCodePoint(text, i) < 0)
            out += kReplacement;
        else
            out.append(text, start, i - start);
    }
    return out;
}

std::string TableCellText(const std::string& text) {
    std::string out;
    // This runs on the validated text, so bytes from 0x80 up belong to valid sequences and pass
    // through. Only C0 controls and DEL are escaped. For example, ESC becomes the four characters
    // \x1b.
    for (char c : ValidUtf8(text)) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7F) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", u);
            out += escaped;
        }
    }
    return out;
}

size_t DisplayWidth(const std::string& text) {
    size_t width = 0;
    for (size_t i = 0; i < text.size();) {
        const long cp = NextCodePoint(text, i);
        // An invalid byte counts as one column.
        width += cp < 0 ? 1 : static_cast<size_t>(CodePointWidth(cp));
    }
    return width;
}

std::string CsvRecord(const std::vector<std::string>& cells) {
    std::string out;
    for (size_t i = 0; i < cells.size(); ++i) out += (i ? "," : "") + CsvCell(cells[i]);
    return out + "\r\n";
}

const std::vector<std::string>& FormatNames() {
    static const std::vector<std::string> kNames = {"json", "table", "csv"};
    return kNames;
}

CLI::Option* AddFormat(CLI::App& app, OutputFormat& format) {
    // Built from FormatNames, so the accepted names and the help's order share one list. at()
    // meets only names the validator below has already accepted, because CLI11 checks before
    // calling the option function.
    static const std::map<std::string, OutputFormat> kNames = {
        {FormatNames()[0], OutputFormat::kJson}, {FormatNames()[1], OutputFormat::kTable},
        {FormatNames()[2], OutputFormat::kCsv}};
    return app
        .add_option_function<std::string>(
            "--format", [&format](const std::string& name) { format = kNames.at(name); },
            "json (JSON lines), table (aligned columns) or csv (with a header row); default: table on a terminal, "
            "else json")
        ->type_name("FORMAT")
        ->check(CLI::Validator(
            [](std::string& name) {
                return kNames.count(name) ? std::string() : "'" + name + "' is not a format: json, table or csv";
            },
            ""))
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

OutputFormat ResolveFormat(OutputFormat format, bool outIsTerminal) {
    if (format != OutputFormat::kAuto) return format;
    return outIsTerminal ? OutputFormat::kTable : OutputFormat::kJson;
}

RecordWriter::RecordWriter(CommandIo& io, OutputFormat format, std::vector<Column> columns)
    : io_(io), format_(ResolveFormat(format, io.outIsTerminal)), columns_(std::move(columns)) {}

// A missing key gives an empty cell, which keeps every row as wide as columns_. A column's own
// text function takes precedence over ValueText.
std::vector<std::string> RecordWriter::Cells(const JsonLine& line) const {
    std::vector<std::string> cells;
    for (const Column& c : columns_) {
        auto it = line.find(c.key);
        if (it == line.end())
            cells.emplace_back();
        else
            cells.push_back(ValidUtf8(c.text ? c.text(*it) : ValueText(*it)));
    }
    return cells;
}

void RecordWriter::Write(const JsonLine& line) {
    // Results going to the terminal the progress is drawn on take its place.
    if (format_ != OutputFormat::kTable && io_.outIsTerminal) io_.progress.Interrupt();
    if (format_ == OutputFormat::kJson) {
        WriteJsonLine(io_.out, line);
        return;
    }
    // A line with none of the column keys is written only as JSON and is dropped from the table
    // and CSV.
    const bool isRow = std::any_of(columns_.begin(), columns_.end(),
                                   [&](const Column& c) { return line.contains(c.key); });
    if (!isRow) return;
    if (format_ == OutputFormat::kTable) {
        rows_.push_back(Cells(line));
        return;
    }
    if (!headerWritten_) {
        std::vector<std::string> titles;
        for (const Column& c : columns_) titles.push_back(c.title);
        io_.out << CsvRecord(titles);
        headerWritten_ = true;
    }
    // Each record is flushed, so CSV reaches a pipe as each row happens, like JSON does.
    io_.out << CsvRecord(Cells(line)) << std::flush;
}

void RecordWriter::Finish() {
    // finished_ stops a second printing when Finish is called explicitly and again by the
    // destructor.
    if (finished_) return;
    finished_ = true;
    if (format_ == OutputFormat::kCsv && !headerWritten_) {
        // An empty inventory is still a file a spreadsheet opens with its header.
        std::vector<std::string> titles;
        for (const Column& c : columns_) titles.push_back(c.title);
        io_.out << CsvRecord(titles) << std::flush;
        headerWritten_ = true;
    }
    if (format_ != OutputFormat::kTable) return;
    // A column empty in every row is left out. With no rows at all, nothing is printed, not even
    // the titles.
    std::vector<size_t> shown;  // columns with a value in some row
    for (size_t c = 0; c < columns_.size(); ++c)
        if (std::any_of(rows_.begin(), rows_.end(), [&](const auto& row) { return !row[c].empty(); }))
            shown.push_back(c);
    if (shown.empty()) return;
    std::vector<std::vector<std::string>> lines;
    lines.emplace_back();
    for (size_t c : shown) lines.back().push_back(TableCellText(columns_[c].title));
    for (const auto& row : rows_) {
        lines.emplace_back();
        for (size_t c : shown) lines.back().push_back(TableCellText(row[c]));
    }
    // Widths count the title row too. Each cell except the last is padded to its column width plus
    // two spaces, so a column of width 5 pads "MAC" with 4 spaces.
    std::vector<size_t> widths(shown.size(), 0);
    for (const auto& line : lines)
        for (size_t k = 0; k < line.size(); ++k) widths[k] = std::max(widths[k], DisplayWidth(line[k]));
    io_.progress.Done();
    for (const auto& line : lines) {
        std::string text;
        for (size_t k = 0; k < line.size(); ++k) {
            text += line[k];
            if (k + 1 < line.size()) text += std::string(widths[k] - DisplayWidth(line[k]) + 2, ' ');
        }
        // A line that is all spaces ends up empty, because npos + 1 is 0.
        text.erase(text.find_last_not_of(' ') + 1);  // an empty last cell leaves no padding behind
        io_.out << text << '\n';
    }
    io_.out << std::flush;
}
