#pragma once
// The manual page and the bash completion of torvane-cli, written from the
// declared commands (cli/Parser.h) at build time by torvane-cli-docs, so that
// a new command or option shows in both without anyone editing them.
#include <ostream>
#include <string>

// troff for man(7): torvane-cli.1.
void WriteManPage(std::ostream& out, const std::string& version);
// A bash completion script for commands, options and their values.
void WriteBashCompletion(std::ostream& out);
