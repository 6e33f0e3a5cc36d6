#pragma once
// Plain .xlsx (and legacy .xls) reading and .xlsx writing for the catalogue exchange: a sheet is a
// table of texts. Writing goes through libxlsxwriter; reading opens the zip with
// libzip and parses the parts with tinyxml2, bounded so that a hostile file
// (zip bomb, huge sheet, giant cells) ends with an error instead of a hang.
#include <cstddef>
#include <string>
#include <vector>

struct WorkbookLimits {
    size_t maxPartBytes = 64u << 20;    // one uncompressed part (sheet, shared strings)
    size_t maxEntries = 4096;           // files in the zip
    size_t maxRows = 200000;            // rows of the sheet
    size_t maxCellBytes = 32767 * 4;    // longer cells are cut to this (they fit no field anyway)
    size_t maxColumns = 16;             // columns kept per row (A.. on)
};

enum class WorkbookReadResult {
    Ok,
    Unreadable,    // the file cannot be opened for reading
    NotWorkbook,   // not a zip, or the parts a workbook needs are missing or malformed
    NoSheet,       // no sheet of that name
    TooLarge,      // a part, the rows or the entries exceed the limits
};

// Reads the sheet called sheetName: rows[r][c] is the text of row r + 1,
// column c + 1 (missing cells are empty; rows end at the last row present).
// A legacy binary workbook (.xls) is read too, through FreeXL, under the same
// limits (its whole file counts as one part); numbers come as their shortest text.
WorkbookReadResult ReadSheet(const std::string& path, const std::string& sheetName,
                             std::vector<std::vector<std::string>>& rows, const WorkbookLimits& limits = {});

struct SheetComment {
    int row = 0;  // 0-based
    int column = 0;
    std::string text;
};

// Writes one sheet "Sheet1" with every cell in the text format "@" (so typed
// values stay texts), the given rows (row 0 first) and comments. Written to a
// temporary file beside path and renamed over it, so a failed save leaves no
// half file. False when the file cannot be written.
bool WriteTextSheet(const std::string& path, const std::vector<std::vector<std::string>>& rows,
                    const std::vector<SheetComment>& comments, int columns);
