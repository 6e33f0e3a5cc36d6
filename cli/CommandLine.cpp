#include "cli/CommandLine.h"

#include <CLI/CLI.hpp>
#include <memory>

#include "cli/Arguments.h"
#include "cli/Command.h"
#include "common/Utilities.h"
#include "store/Database.h"
#include "common/Version.h"

namespace {

constexpr char kProgram[] = "torvane-cli";

// --home and --interface: every command takes them, before its name as well
// as after it.
struct ProgramOptions {
    std::string home;
    std::vector<std::string> interfaces;
};

void DeclareProgramOptions(CLI::App& app, ProgramOptions& options) {
    AddPath(app, "--home", options.home, "program home (default: $TORVANE_HOME, else the executable's folder when it is a writable home, else $XDG_DATA_HOME/torvane)",
            PathKind::kAny, "DIR")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    AddTexts(app, "--interface", options.interfaces, "NAME", "open only this adapter (repeatable)",
             [](const std::string& name) { return name.empty() ? std::string("empty adapter name") : std::string(); })
        ->allow_extra_args(false);
}

// Usage errors: one line naming the command and what is wrong, then where
// the help is. Help and version go to out with status 0.
int ReportParseError(const CLI::App& app, const CLI::ParseError& e, std::ostream& out, std::ostream& err) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
        app.exit(e, out, err);
        out.flush();
        return 0;
    }
    const std::vector<CLI::App*> chosen = app.get_subcommands();
    const std::string who = chosen.empty() ? kProgram : std::string(kProgram) + " " + chosen.front()->get_name();
    const std::vector<std::string> extras = app.remaining(true);
    const bool noCommand = chosen.empty() && dynamic_cast<const CLI::RequiredError*>(&e) != nullptr;
    std::string message = e.what();
    if ((dynamic_cast<const CLI::ExtrasError*>(&e) || noCommand) && !extras.empty()) {
        const std::string& first = extras.front();
        if (first.size() > 1 && first[0] == '-')
            message = "unknown option " + first;
        else if (chosen.empty())
            message = "unknown command '" + first + "'";
        else
            message = "unexpected argument " + first;
    } else if (noCommand) {
        err << kProgram << ": no command given\n\n" << app.help() << std::flush;
        return 2;
    }
    err << who << ": " << message << "\nRun '" << who << " --help' for more information.\n" << std::flush;
    return 2;
}

}  // namespace

int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    CLI::App app("Torvane's device jobs from the command line, one command per job.", kProgram);
    app.get_formatter()->label("SUBCOMMAND", "COMMAND");
    app.get_formatter()->column_width(36);
    app.set_version_flag("--version", std::string(kProgram) + " " + TORVANE_VERSION_TEXT, "print the version and exit");
    app.set_help_flag("-h,--help", "print this help and exit");
    app.require_subcommand(1);
    app.footer(
        "Every command also takes --home and --interface. Results are JSON lines on standard output,\n"
        "diagnostics go to standard error. Exit status: 0 success, 1 a device or row failed, 2 a usage error.");

    ProgramOptions before;
    DeclareProgramOptions(app, before);
    std::vector<std::unique_ptr<Command>> commands = AllCommands();
    std::vector<ProgramOptions> after(commands.size());
    std::vector<CLI::App*> parsers;
    for (size_t i = 0; i < commands.size(); ++i) {
        CLI::App* sub = app.add_subcommand(commands[i]->Name(), commands[i]->Summary());
        sub->group("Commands");
        sub->set_help_flag("-h,--help", "print this help and exit");
        DeclareProgramOptions(*sub, after[i]);
        commands[i]->Declare(*sub);
        parsers.push_back(sub);
    }

    try {
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        return ReportParseError(app, e, out, err);
    }

    size_t chosen = 0;
    while (chosen < parsers.size() && !parsers[chosen]->parsed()) ++chosen;
    if (chosen == parsers.size()) return 2;  // require_subcommand(1) leaves no other way

    const ProgramOptions& options = after[chosen];
    const std::string home = options.home.empty() ? before.home : options.home;
    std::vector<std::string> interfaces = before.interfaces;
    interfaces.insert(interfaces.end(), options.interfaces.begin(), options.interfaces.end());
    if (!home.empty()) {
        SetProgramHome(home);
        InvalidateThreadDBs();
    }
    if (!interfaces.empty()) SetHostAdapters(interfaces);
    CommandIo io{out, err};
    return commands[chosen]->Run(io);
}
