#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "cli/Cli.h"
#include "common/Fatal.h"
#include "common/Text.h"
#include "common/Utilities.h"
#include "common/Version.h"

std::map<std::string, CliCommand>& CliCommands() {
    static std::map<std::string, CliCommand> commands;
    return commands;
}

void PrintJsonLine(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string line = "{";
    bool first = true;
    for (const auto& [k, v] : fields) {
        if (!first) line += ",";
        first = false;
        line += JsonQuote(k) + ":" + v;
    }
    line += "}\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

bool TakeOption(std::vector<std::string>& args, const std::string& name, std::string& value) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == name && i + 1 < args.size()) {
            value = args[i + 1];
            args.erase(args.begin() + i, args.begin() + i + 2);
            return true;
        }
        if (args[i].rfind(name + "=", 0) == 0) {
            value = args[i].substr(name.size() + 1);
            args.erase(args.begin() + i);
            return true;
        }
    }
    return false;
}

bool TakeFlag(std::vector<std::string>& args, const std::string& name) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == name) {
            args.erase(args.begin() + i);
            return true;
        }
    }
    return false;
}

static void PrintUsage(std::FILE* to) {
    std::fprintf(to,
                 "Usage: torvane-cli [--home DIR] [--interface NAME]... COMMAND [ARGS]\n"
                 "\nOptions:\n"
                 "  --home DIR        program home (default: $TORVANE_HOME, else the executable's folder when\n"
                 "                    it is a writable home, else $XDG_DATA_HOME/torvane)\n"
                 "  --interface NAME  open only this adapter (repeatable)\n"
                 "  --help            show this help\n"
                 "  --version         show the version\n"
                 "\nCommands:\n");
    for (const auto& [name, cmd] : CliCommands()) std::fprintf(to, "  %-10s %s\n", name.c_str(), cmd.synopsis.c_str());
    std::fprintf(to, "\nResults are JSON lines on standard output; diagnostics go to standard error.\n");
}

int main(int argc, char** argv) {
    SetFatalReporter([](const std::string& text, const std::string& caption) {
        std::fprintf(stderr, "torvane-cli: %s: %s\n", caption.c_str(), text.c_str());
    });
    CliContext ctx;
    std::string command;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (!command.empty()) {
            ctx.args.push_back(a);
        } else if (a == "--help" || a == "-h") {
            PrintUsage(stdout);
            return 0;
        } else if (a == "--version") {
            std::printf("torvane-cli %s\n", TORVANE_VERSION_TEXT);
            return 0;
        } else if ((a == "--home" || a == "--interface") && i + 1 < argc) {
            (a == "--home" ? ctx.home : ctx.interfaces.emplace_back()) = argv[++i];
        } else if (a.rfind("--home=", 0) == 0) {
            ctx.home = a.substr(7);
        } else if (a.rfind("--interface=", 0) == 0) {
            ctx.interfaces.push_back(a.substr(12));
        } else if (a.rfind("--", 0) == 0) {
            std::fprintf(stderr, "torvane-cli: unknown option %s\n", a.c_str());
            PrintUsage(stderr);
            return 2;
        } else {
            command = a;
        }
    }
    if (command.empty()) {
        PrintUsage(stderr);
        return 2;
    }
    auto it = CliCommands().find(command);
    if (it == CliCommands().end()) {
        std::fprintf(stderr, "torvane-cli: unknown command '%s'\n", command.c_str());
        PrintUsage(stderr);
        return 2;
    }
    if (!ctx.home.empty()) SetProgramHome(ctx.home);
    if (!ctx.interfaces.empty()) SetHostAdapters(ctx.interfaces);
    return it->second.run(ctx);
}
