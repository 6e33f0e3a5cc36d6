#pragma once
// Helpers shared by the store's own sources (and its tests); not for callers
// outside the store.
#include <string>
#include <string_view>

#include "store/CppSQLite3.h"

// The text ExecuteSQL logs for a command: secrets masked, then cut to its
// first 300 characters.
std::string SqlLogText(std::string_view sql);

// Reads a column as text, unescaped or not, copied by the fixed-capacity rule
// when capacity is not 0 (a text that does not fit gives empty).
std::string ColumnText(const CppSQLite3Cursor& row, int index, size_t capacity, bool unescape);

// Sets DBVersion to `version` (inserting the row when the table exists but the
// row does not). Failures are logged.
void WriteDatabaseVersion(unsigned version);

// The number a script's file name stands for ("10.sql" gives 10, "abc.sql" 0).
unsigned ScriptNumber(const std::string& fileName);
