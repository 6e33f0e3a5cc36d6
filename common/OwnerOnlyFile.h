#pragma once
// Files written for people that may hold what others must not read.
#include <string>

// Writes text as the whole file at path, readable and writable by its owner
// only (an existing file is truncated and made so too). False when it cannot.
bool WriteOwnerOnlyFile(const std::string& path, const std::string& text);
