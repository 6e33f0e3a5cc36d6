#pragma once
// torvane-cli: one command per job. Each command lives in its own cli/Cmd*.cpp
// and registers itself with TORVANE_CLI_COMMAND; main() handles the options
// every command shares (--home, --interface) before dispatching.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/Text.h"  // JsonQuote

struct CliContext {
    std::string home;                     // --home DIR (empty: default home)
    std::vector<std::string> interfaces;  // --interface NAME, repeatable
    std::vector<std::string> args;        // the command's own arguments
};

using CliHandler = std::function<int(CliContext&)>;

struct CliCommand {
    std::string name;
    std::string synopsis;  // one line for --help
    CliHandler run;
};

std::map<std::string, CliCommand>& CliCommands();

struct CliRegistrar {
    CliRegistrar(const std::string& name, const std::string& synopsis, CliHandler run) {
        CliCommands()[name] = CliCommand{name, synopsis, std::move(run)};
    }
};

#define TORVANE_CLI_CONCAT2(a, b) a##b
#define TORVANE_CLI_CONCAT(a, b) TORVANE_CLI_CONCAT2(a, b)
#define TORVANE_CLI_COMMAND(name, synopsis, fn) \
    static CliRegistrar TORVANE_CLI_CONCAT(g_cliRegistrar_, __LINE__)(name, synopsis, fn)

// Helpers for commands.
// Prints one JSON object line from ordered key/value pairs (values already JSON).
void PrintJsonLine(const std::vector<std::pair<std::string, std::string>>& fields);
// Option parsing inside a command: takes "--name VALUE" or "--name=VALUE" out of args.
bool TakeOption(std::vector<std::string>& args, const std::string& name, std::string& value);
bool TakeFlag(std::vector<std::string>& args, const std::string& name);
