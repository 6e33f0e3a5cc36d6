#pragma once
// The whole parser of torvane-cli: the program's options, the `help` command
// and every declared command, in the order the help lists them. The command
// line parses with it; the manual page and the bash completion are written
// from the same declarations (cli/Docs.h), so they cannot drift apart.
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/Command.h"

constexpr char kCliProgram[] = "torvane-cli";

// The options every command takes, before its name as well as after it.
struct ProgramOptions {
    std::string home;
    std::vector<std::string> interfaces;
    bool progress = false;
    bool quiet = false;
};

struct CliParser {
    CLI::App app{"Torvane's device jobs from the command line, one command per job.", kCliProgram};
    ProgramOptions before;                    // given before the command's name
    std::vector<std::unique_ptr<Command>> commands;
    std::vector<ProgramOptions> after;        // per command, given after its name
    std::vector<CLI::App*> parsers;           // per command
    CLI::App* help = nullptr;                 // `help [COMMAND]`
    std::string helpTopic;
};

std::unique_ptr<CliParser> BuildCliParser();
