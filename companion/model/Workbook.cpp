/*
 * Reads one named sheet of a workbook into a table of text rows, and writes such a table as a new
 * .xlsx. ReadSheet first checks that the file opens and sends compound files to the FreeXL reader;
 * anything else is opened as a zip. There, workbook.xml gives the sheet's relation ID, the
 * relations give its part, shared strings are read when present, and the sheet's rows and cells
 * are placed by their row and column references. Every read is bounded by WorkbookLimits: entry
 * count, part or file size, rows, columns and cell length. WriteTextSheet writes a ".part" file
 * and renames it onto the target only when every step succeeded.
 */
#include "companion/model/Workbook.h"

#include <freexl.h>
#include <tinyxml2.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>

namespace {

// zip_discard closes the archive without writing anything back; it is opened read-only.
struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

// Missing is kept apart so the caller decides whether a part is optional.
enum class PartResult { Ok, Missing, TooLarge, Broken };

// Reads one part, never more than the limit whatever the zip claims.
PartResult ReadPart(zip_t* z, const std::string& name, size_t limit, std::string& out) {
    const zip_int64_t index = zip_name_locate(z, name.c_str(), 0);
    if (index < 0) return PartResult::Missing;
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(index), 0);
    if (!f) return PartResult::Broken;
    out.clear();
    // The size check comes before each append, so out never exceeds the limit whatever size the
    // zip records. With a limit of 100000, the second 65536-byte chunk would give 131072, so the
    // result is TooLarge.
    char buf[65536];
    PartResult result = PartResult::Ok;
    for (;;) {
        const zip_int64_t n = zip_fread(f, buf, sizeof buf);
        if (n < 0) {
            result = PartResult::Broken;
            break;
        }
        if (n == 0) break;
        if (out.size() + static_cast<size_t>(n) > limit) {
            result = PartResult::TooLarge;
            break;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    zip_fclose(f);
    return result;
}

// OOXML writes control characters as _xHHHH_.
std::string DecodeEscapes(std::string_view text) {
    // Text without "_x" is returned unchanged without building a new string.
    if (text.find("_x") == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // The escape is seven characters, "_x" plus four hex digits plus "_", so i + 6 must be
        // inside the text. For example, "a_x0009_b" becomes "a", a tab, "b".
        if (text[i] == '_' && i + 6 < text.size() && text[i + 1] == 'x' && text[i + 6] == '_') {
            unsigned v = 0;
            bool hex = true;
            for (size_t k = i + 2; k < i + 6; ++k) {
                const char c = text[k];
                v <<= 4;
                if (c >= '0' && c <= '9') v |= c - '0';
                else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
                else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
                else hex = false;
            }
            // Only values below 0x80 become one byte; larger values and non-hex digits keep the
            // seven characters as literal text.
            if (hex && v < 0x80) {
                out += static_cast<char>(v);
                i += 6;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Text of <t> elements below e, skipping phonetic runs.
void CollectText(const tinyxml2::XMLElement* e, std::string& out) {
    // Recurses into rich-text runs and similar children; phonetic runs are skipped so their
    // reading text does not join the cell text.
    for (const tinyxml2::XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
        const std::string_view name = c->Name();
        if (name == "t") {
            if (const char* t = c->GetText()) out += t;
        } else if (name != "rPh" && name != "phoneticPr") {
            CollectText(c, out);
        }
    }
}

// Column number (0-based) of a reference like "AB12"; -1 when none.
int ColumnOf(const char* ref) {
    // Only uppercase letters count, at most four, as base-26 digits. "AB12" gives 1*26 + 2 = 28,
    // returned as 27. With no leading letter the result is -1, and the caller uses the next
    // column.
    if (!ref) return -1;
    int col = 0;
    int letters = 0;
    for (; *ref >= 'A' && *ref <= 'Z' && letters < 4; ++ref, ++letters) col = col * 26 + (*ref - 'A' + 1);
    return letters ? col - 1 : -1;
}

// Counting stops once n passes stopAfter, so the result is at most stopAfter + 1 and the scan does
// not continue through a huge part.
size_t CountOccurrences(const std::string& text, std::string_view what, size_t stopAfter) {
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos && n <= stopAfter; pos = text.find(what, pos + 1))
        ++n;
    return n;
}

// A target starting with "/" is relative to the package root; any other is relative to xl/, so
// "worksheets/sheet1.xml" becomes "xl/worksheets/sheet1.xml".
std::string ResolveTarget(const std::string& target) {
    if (!target.empty() && target[0] == '/') return target.substr(1);
    return "xl/" + target;
}

}  // namespace

namespace {

// Frees the FreeXL handle; unique_ptr skips the call when the handle is null.
struct XlsCloser {
    void operator()(const void* h) const { freexl_close(h); }
};
using XlsPtr = std::unique_ptr<const void, XlsCloser>;

// The legacy binary workbook (BIFF in a compound file), read with FreeXL into
// the same table of texts and under the same limits as a .xlsx.
WorkbookReadResult ReadLegacySheet(const std::string& path, const std::string& sheetName,
                                   std::vector<std::vector<std::string>>& rows, const WorkbookLimits& limits) {
    // A legacy file has no parts, so the whole file size is held to maxPartBytes.
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(path, ec);
    if (ec) return WorkbookReadResult::Unreadable;
    if (bytes > limits.maxPartBytes) return WorkbookReadResult::TooLarge;
    const void* raw = nullptr;
    const int opened = freexl_open(path.c_str(), &raw);
    // Taken into ownership before the result is checked, so any handle that was set is closed on
    // every return.
    XlsPtr xls(raw);
    if (opened == FREEXL_FILE_NOT_FOUND) return WorkbookReadResult::Unreadable;
    if (opened != FREEXL_OK || !xls) return WorkbookReadResult::NotWorkbook;
    unsigned int info = 0;
    // A file with a password cannot be read: it is no workbook to us.
    if (freexl_get_info(xls.get(), FREEXL_BIFF_PASSWORD, &info) != FREEXL_OK || info != FREEXL_BIFF_PLAIN)
        return WorkbookReadResult::NotWorkbook;
    if (freexl_get_info(xls.get(), FREEXL_BIFF_SHEET_COUNT, &info) != FREEXL_OK)
        return WorkbookReadResult::NotWorkbook;
    // Sheets are found by name, taking the first match; FreeXL takes the index as an unsigned
    // short, hence the 0xFFFF bound.
    int sheet = -1;
    for (unsigned int i = 0; i < info && i <= 0xFFFF && sheet < 0; ++i) {
        const char* name = nullptr;
        if (freexl_get_worksheet_name(xls.get(), static_cast<unsigned short>(i), &name) == FREEXL_OK && name &&
            sheetName == name)
            sheet = static_cast<int>(i);
    }
    if (sheet < 0) return WorkbookReadResult::NoSheet;
    unsigned int rowCount = 0;
    unsigned short columnCount = 0;
    if (freexl_select_active_worksheet(xls.get(), static_cast<unsigned short>(sheet)) != FREEXL_OK ||
        freexl_worksheet_dimensions(xls.get(), &rowCount, &columnCount) != FREEXL_OK)
        return WorkbookReadResult::NotWorkbook;
    // Too many rows is rejected, while extra columns are cut to maxColumns below.
    if (rowCount > limits.maxRows) return WorkbookReadResult::TooLarge;
    const unsigned short columns =
        static_cast<unsigned short>(std::min<size_t>(columnCount, limits.maxColumns));
    // Every row starts empty, and a row's cells grow only as far as its last non-empty cell.
    rows.assign(rowCount, {});
    for (unsigned int r = 0; r < rowCount; ++r) {
        std::vector<std::string>& cells = rows[r];
        for (unsigned short c = 0; c < columns; ++c) {
            FreeXL_CellValue cell{};
            if (freexl_get_cell_value(xls.get(), r, c, &cell) != FREEXL_OK) return WorkbookReadResult::NotWorkbook;
            std::string value;
            switch (cell.type) {
                case FREEXL_CELL_INT: value = std::to_string(cell.value.int_value); break;
                case FREEXL_CELL_DOUBLE: {
                    char text[32];
                    // %.15g drops a needless fraction: 3.0 reads as "3" and 0.1 as "0.1", so typed
                    // numbers such as an ItemType match their text.
                    std::snprintf(text, sizeof text, "%.15g", cell.value.double_value);
                    value = text;
                    break;
                }
                case FREEXL_CELL_TEXT:
                case FREEXL_CELL_SST_TEXT:
                case FREEXL_CELL_DATE:
                case FREEXL_CELL_DATETIME:
                case FREEXL_CELL_TIME:
                    // Dates and times are taken as the text FreeXL gives for them.
                    if (cell.value.text_value) value = cell.value.text_value;
                    break;
                default: break;
            }
            // Cut to the cell limit before the empty check, so stored cells never exceed it.
            if (value.size() > limits.maxCellBytes) value.resize(limits.maxCellBytes);
            if (value.empty()) continue;
            if (cells.size() <= c) cells.resize(c + 1u);
            cells[c] = std::move(value);
        }
    }
    // Rows end at the last one that holds something, as a .xlsx sheet's do.
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return WorkbookReadResult::Ok;
}

// A compound file (the container of the legacy binary workbook) begins so.
bool IsCompoundFile(const std::string& path) {
    static constexpr unsigned char kMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    unsigned char head[8] = {};
    // A file shorter than eight bytes cannot match.
    const bool match = std::fread(head, 1, sizeof head, f) == sizeof head && std::memcmp(head, kMagic, 8) == 0;
    std::fclose(f);
    return match;
}

}  // namespace

WorkbookReadResult ReadSheet(const std::string& path, const std::string& sheetName,
                             std::vector<std::vector<std::string>>& rows, const WorkbookLimits& limits) {
    // Cleared first, so the table holds nothing from an earlier call.
    rows.clear();
    {
        // A file that cannot be opened is reported as Unreadable before libzip or FreeXL sees it.
        std::FILE* probe = std::fopen(path.c_str(), "rb");
        if (!probe) return WorkbookReadResult::Unreadable;
        std::fclose(probe);
    }
    if (IsCompoundFile(path)) return ReadLegacySheet(path, sheetName, rows, limits);
    int err = 0;
    ZipPtr zip(zip_open(path.c_str(), ZIP_RDONLY, &err));
    // Open and read errors mean Unreadable; any other libzip error, such as a file that is no zip,
    // means NotWorkbook.
    if (!zip) return err == ZIP_ER_OPEN || err == ZIP_ER_READ ? WorkbookReadResult::Unreadable
                                                               : WorkbookReadResult::NotWorkbook;
    // The entry count is checked before any part is read.
    if (zip_get_num_entries(zip.get(), 0) > static_cast<zip_int64_t>(limits.maxEntries))
        return WorkbookReadResult::TooLarge;

    // Maps a part read to a result; a missing optional part gives Ok with empty text.
    auto part = [&](const std::string& name, std::string& out, bool required) -> WorkbookReadResult {
        switch (ReadPart(zip.get(), name, limits.maxPartBytes, out)) {
            case PartResult::Ok: return WorkbookReadResult::Ok;
            case PartResult::Missing:
                out.clear();
                return required ? WorkbookReadResult::NotWorkbook : WorkbookReadResult::Ok;
            case PartResult::TooLarge: return WorkbookReadResult::TooLarge;
            case PartResult::Broken: return WorkbookReadResult::NotWorkbook;
        }
        return WorkbookReadResult::NotWorkbook;
    };

    // The sheet's part: workbook.xml names it, the relations give its file.
    std::string text;
    // workbook.xml is required; the r:id of the first sheet with the wanted name is kept, and no
    // match means NoSheet.
    if (auto r = part("xl/workbook.xml", text, true); r != WorkbookReadResult::Ok) return r;
    tinyxml2::XMLDocument doc;
    if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS || !doc.RootElement())
        return WorkbookReadResult::NotWorkbook;
    std::string relId;
    if (const auto* sheets = doc.RootElement()->FirstChildElement("sheets"))
        for (const auto* s = sheets->FirstChildElement("sheet"); s; s = s->NextSiblingElement("sheet")) {
            const char* name = s->Attribute("name");
            if (name && sheetName == name) {
                const char* id = s->Attribute("r:id");
                relId = id ? id : "";
                break;
            }
        }
    if (relId.empty()) return WorkbookReadResult::NoSheet;
    if (auto r = part("xl/_rels/workbook.xml.rels", text, true); r != WorkbookReadResult::Ok) return r;
    doc.Clear();
    if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS || !doc.RootElement())
        return WorkbookReadResult::NotWorkbook;
    std::string sheetPart;
    for (const auto* rel = doc.RootElement()->FirstChildElement("Relationship"); rel;
         rel = rel->NextSiblingElement("Relationship")) {
        const char* id = rel->Attribute("Id");
        const char* target = rel->Attribute("Target");
        // No break here, so if several relationships have the ID, the last one wins.
        if (id && target && relId == id) sheetPart = ResolveTarget(target);
    }
    if (sheetPart.empty()) return WorkbookReadResult::NotWorkbook;

    // Shared strings (optional part).
    std::vector<std::string> shared;
    // Optional: without shared strings, text stays empty and no "s" cell index can be valid.
    if (auto r = part("xl/sharedStrings.xml", text, false); r != WorkbookReadResult::Ok) return r;
    if (!text.empty()) {
        doc.Clear();
        if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS || !doc.RootElement())
            return WorkbookReadResult::NotWorkbook;
        for (const auto* si = doc.RootElement()->FirstChildElement("si"); si; si = si->NextSiblingElement("si")) {
            std::string s;
            CollectText(si, s);
            // The cut happens before escapes are decoded, so a decoded string can end shorter than
            // the limit.
            if (s.size() > limits.maxCellBytes) s.resize(limits.maxCellBytes);
            shared.push_back(DecodeEscapes(s));
        }
    }

    if (auto r = part(sheetPart, text, true); r != WorkbookReadResult::Ok) return r;
    // Counted before parsing, so a sheet of a million rows costs no tree.
    if (CountOccurrences(text, "<row", limits.maxRows) > limits.maxRows) return WorkbookReadResult::TooLarge;
    doc.Clear();
    if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS || !doc.RootElement())
        return WorkbookReadResult::NotWorkbook;
    // The raw XML is released once parsed; only the tree is needed from here.
    text.clear();
    text.shrink_to_fit();
    const auto* data = doc.RootElement()->FirstChildElement("sheetData");
    // A sheet with no sheetData gives an empty table and Ok.
    if (!data) return WorkbookReadResult::Ok;
    size_t nextRow = 1;
    for (const auto* row = data->FirstChildElement("row"); row; row = row->NextSiblingElement("row")) {
        // A missing "r" takes the next row number. Numbers must rise: r=1 then r=4 leaves rows 2
        // and 3 as empty vectors, while r=0 or a repeated number gives TooLarge.
        size_t number = row->UnsignedAttribute("r", static_cast<unsigned>(nextRow));
        if (number < nextRow || number > limits.maxRows) return WorkbookReadResult::TooLarge;
        nextRow = number + 1;
        if (rows.size() < number) rows.resize(number);
        std::vector<std::string>& cells = rows[number - 1];
        int nextCol = 0;
        for (const auto* c = row->FirstChildElement("c"); c; c = c->NextSiblingElement("c")) {
            int col = ColumnOf(c->Attribute("r"));
            // A cell without a reference takes the column after the previous cell.
            if (col < 0) col = nextCol;
            nextCol = col + 1;
            // Cells past the column limit are skipped, not rejected.
            if (static_cast<size_t>(col) >= limits.maxColumns) continue;
            const char* type = c->Attribute("t");
            std::string value;
            if (type && std::strcmp(type, "inlineStr") == 0) {
                if (const auto* is = c->FirstChildElement("is")) CollectText(is, value);
            } else if (const auto* v = c->FirstChildElement("v"); v && v->GetText()) {
                value = v->GetText();
                // Type "s" stores an index into the shared strings, and an index out of range
                // means NotWorkbook. Other types keep the text of v as written.
                if (type && std::strcmp(type, "s") == 0) {
                    const unsigned long index = std::strtoul(value.c_str(), nullptr, 10);
                    if (index >= shared.size()) return WorkbookReadResult::NotWorkbook;
                    value = shared[index];
                }
            }
            // Cut to the cell limit, then escapes are decoded.
            if (value.size() > limits.maxCellBytes) value.resize(limits.maxCellBytes);
            if (cells.size() <= static_cast<size_t>(col)) cells.resize(col + 1);
            cells[col] = DecodeEscapes(value);
        }
    }
    return WorkbookReadResult::Ok;
}

bool WriteTextSheet(const std::string& path, const std::vector<std::vector<std::string>>& rows,
                    const std::vector<SheetComment>& comments, int columns) {
    // Writing goes to a temporary file so a failed write never leaves a partial workbook at path.
    const std::string temp = path + ".part";
    lxw_workbook* wb = workbook_new(temp.c_str());
    if (!wb) return false;
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Sheet1");
    lxw_format* textFormat = workbook_add_format(wb);
    // "@" is the text number format, so every cell is stored and shown as text.
    format_set_num_format(textFormat, "@");
    bool ok = ws && textFormat;
    // Columns formatted as text, so cells typed later stay texts too.
    if (ok && columns > 0) worksheet_set_column(ws, 0, static_cast<lxw_col_t>(columns - 1), 18, textFormat);
    // A write failure counts only for non-empty texts; once ok is false, later rows are not
    // written.
    for (size_t r = 0; ok && r < rows.size(); ++r)
        for (size_t c = 0; c < rows[r].size(); ++c)
            if (worksheet_write_string(ws, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c), rows[r][c].c_str(),
                                       textFormat) != LXW_NO_ERROR && !rows[r][c].empty())
                ok = false;
    for (const SheetComment& note : comments)
        if (ok && worksheet_write_comment(ws, static_cast<lxw_row_t>(note.row), static_cast<lxw_col_t>(note.column),
                                          note.text.c_str()) != LXW_NO_ERROR)
            ok = false;
    // Always closed, even after a failure, so the library frees the workbook.
    const lxw_error closed = workbook_close(wb);
    std::error_code ec;
    // On any failure the temporary file is removed and the target is left as it was.
    if (!ok || closed != LXW_NO_ERROR) {
        std::filesystem::remove(temp, ec);
        return false;
    }
    // The rename puts the finished file at path; if it fails, the temporary file is removed and
    // false is returned.
    std::filesystem::rename(temp, path, ec);
    if (!ec) return true;
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return false;
}
