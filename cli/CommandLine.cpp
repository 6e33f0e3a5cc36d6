/*
 * Parses torvane-cli's arguments with CLI11 and runs the one command they name. BuildCliParser
 * declares the program options on the top-level parser and again on each command's subparser, so
 * they may stand before or after the command's name. RunCommandLine merges the two sets, wraps the
 * command's Run in a Progress and a store-error watch, and turns parse failures into one-line
 * usage errors with status 2. The help command, --help and --version are answered without running
 * a command.
 */
#include "cli/CommandLine.h"

#include <CLI/CLI.hpp>
#include <memory>
#include <mutex>
#include <set>

#include "cli/Arguments.h"
#include "cli/Command.h"
#include "cli/Parser.h"
#include "cli/Progress.h"
#include "common/Log.h"
#include "common/Utilities.h"
#include "store/Database.h"
#include "common/Version.h"

namespace {

constexpr const char* kProgram = kCliProgram;

// Called for the top-level parser and once per command, each time with its own ProgramOptions;
// TakeLast keeps the last of repeated --home values.
void DeclareProgramOptions(CLI::App& app, ProgramOptions& options) {
    AddPath(app, "--home", options.home, "program home (default: $TORVANE_HOME, else the executable's folder when it is a writable home, else $XDG_DATA_HOME/torvane)",
            PathKind::kAny, "DIR")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // allow_extra_args(false) makes each --interface take exactly one name, so the next word is
    // not swallowed; the check answers an error text for an empty name and an empty string
    // otherwise.
    AddTexts(app, "--interface", options.interfaces, "NAME", "open only this adapter (repeatable)",
             [](const std::string& name) { return name.empty() ? std::string("empty adapter name") : std::string(); })
        ->allow_extra_args(false);
    AddFlag(app, "--progress", options.progress, "show the job's progress on standard error even when it is no terminal");
    AddFlag(app, "--quiet", options.quiet, "show no progress, not even on a terminal (wins over --progress)");
}

// Usage errors: one line naming the command and what is wrong, then where
// the help is. Help and version go to out with status 0.
int ReportParseError(const CLI::App& app, const CLI::ParseError& e, std::ostream& out, std::ostream& err) {
    // Help and version arrive as a ParseError with the Success exit code; app.exit prints them.
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
        app.exit(e, out, err);
        out.flush();
        return 0;
    }
    const std::vector<CLI::App*> chosen = app.get_subcommands();
    const std::string who = chosen.empty() ? kProgram : std::string(kProgram) + " " + chosen.front()->get_name();
    const std::vector<std::string> extras = app.remaining(true);
    // A RequiredError with no subcommand parsed is require_subcommand(1) failing: no word named a
    // command.
    const bool noCommand = chosen.empty() && dynamic_cast<const CLI::RequiredError*>(&e) != nullptr;
    std::string message = e.what();
    // Leftover words replace the parser's text. A word of two or more characters starting with '-'
    // is an unknown option. Otherwise, with no command chosen, 'frob' gives unknown command
    // 'frob', and after a command it is an unexpected argument.
    if ((dynamic_cast<const CLI::ExtrasError*>(&e) || noCommand) && !extras.empty()) {
        const std::string& first = extras.front();
        if (first.size() > 1 && first[0] == '-')
            message = "unknown option " + first;
        else if (chosen.empty())
            message = "unknown command '" + first + "'";
        else
            message = "unexpected argument " + first;
    } else if (noCommand) {
        // No leftover word is to blame, so the whole program help follows, still with status 2.
        err << kProgram << ": no command given\n\n" << app.help() << std::flush;
        return 2;
    }
    err << who << ": " << message << "\nRun '" << who << " --help' for more information.\n" << std::flush;
    return 2;
}

// Store errors while a command runs. They may come from the core's threads;
// each distinct text goes to err once (the log keeps every one), and any of
// them makes the command fail.
struct StoreErrors {
    // Guards shown and count against reports from several threads.
    std::mutex mutex;
    std::set<std::string> shown;
    size_t count = 0;
};

std::shared_ptr<StoreErrors> WatchStoreErrors(const std::string& who, std::ostream& err) {
    auto errors = std::make_shared<StoreErrors>();
    // The lambda shares ownership of errors, so the record outlives this call; err is captured by
    // reference, which is why RunCommandLine clears the reporter before returning.
    SetStoreErrorReporter([errors, who, &err](const std::string& message) {
        GetLogger()->Error("%s: %s", "Torvane System", message.c_str());
        std::lock_guard<std::mutex> lock(errors->mutex);
        ++errors->count;
        // insert reports true only for a new text, so repeats are counted but not printed.
        if (errors->shown.insert(message).second) err << who << ": store error: " << message << '\n' << std::flush;
    });
    return errors;
}

// `help` alone is the program's help, `help COMMAND` that command's, as --help
// writes them.
int ShowHelp(const CliParser& parser, std::ostream& out, std::ostream& err) {
    if (parser.helpTopic.empty()) {
        // app.help() would show the help of `help` itself, the command chosen.
        out << parser.app.get_formatter()->make_help(&parser.app, kProgram, CLI::AppFormatMode::Normal)
            << std::flush;
        return 0;
    }
    // The topic may name any command or 'help' itself.
    std::vector<const CLI::App*> subs(parser.parsers.begin(), parser.parsers.end());
    subs.push_back(parser.help);
    for (const CLI::App* sub : subs) {
        if (sub->get_name() != parser.helpTopic) continue;
        out << sub->help(kProgram) << std::flush;
        return 0;
    }
    err << kProgram << " help: unknown command '" << parser.helpTopic << "'\nRun '" << kProgram
        << " --help' for the list of commands.\n" << std::flush;
    return 2;
}

}  // namespace

std::unique_ptr<CliParser> BuildCliParser() {
    auto parser = std::make_unique<CliParser>();
    CLI::App& app = parser->app;
    app.get_formatter()->label("SUBCOMMAND", "COMMAND");
    app.get_formatter()->column_width(36);
    app.set_version_flag("--version", std::string(kProgram) + " " + TORVANE_VERSION_TEXT, "print the version and exit");
    app.set_help_flag("-h,--help", "print this help and exit");
    app.require_subcommand(1);
    app.footer(
        "Every command also takes --home, --interface, --progress and --quiet. Results go to standard output:\n"
        "JSON lines, or with --format a table or CSV (a table by default on a terminal). Diagnostics and\n"
        "progress go to standard error. Exit status: 0 success, 1 a device or row failed, 2 a usage error.\n"
        "'torvane-cli help COMMAND' shows one command's help.");

    DeclareProgramOptions(app, parser->before);
    parser->commands = AllCommands();
    // Sized before any option binds: DeclareProgramOptions keeps references to after[i], which
    // growing the vector inside the loop would leave dangling.
    parser->after.resize(parser->commands.size());
    // commands, parsers and after share an index, by which RunCommandLine goes from the parsed
    // subparser to its command and its options.
    for (size_t i = 0; i < parser->commands.size(); ++i) {
        Command& command = *parser->commands[i];
        CLI::App* sub = app.add_subcommand(command.Name(), command.Summary());
        sub->group("Commands");
        sub->set_help_flag("-h,--help", "print this help and exit");
        DeclareProgramOptions(*sub, parser->after[i]);
        command.Declare(*sub);
        parser->parsers.push_back(sub);
    }
    CLI::App* help = app.add_subcommand("help", "show the help of the program or of one command");
    help->group("Commands");
    help->set_help_flag("-h,--help", "print this help and exit");
    help->add_option("COMMAND", parser->helpTopic, "the command whose help is shown")->type_name("");
    parser->help = help;
    return parser;
}

int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   TerminalStreams terminals) {
    std::unique_ptr<CliParser> parser = BuildCliParser();
    CLI::App& app = parser->app;
    const ProgramOptions& before = parser->before;
    const std::vector<CLI::App*>& parsers = parser->parsers;
    const std::vector<std::unique_ptr<Command>>& commands = parser->commands;

    try {
        // CLI11's vector form of parse takes the arguments last one first.
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        return ReportParseError(app, e, out, err);
    }

    if (parser->help->parsed()) return ShowHelp(*parser, out, err);

    size_t chosen = 0;
    while (chosen < parsers.size() && !parsers[chosen]->parsed()) ++chosen;
    if (chosen == parsers.size()) return 2;  // require_subcommand(1) leaves no other way

    const ProgramOptions& options = parser->after[chosen];
    // A --home after the command wins over one before it; --interface names add up, those before
    // the command first; --progress and --quiet count from either side.
    const std::string home = options.home.empty() ? before.home : options.home;
    std::vector<std::string> interfaces = before.interfaces;
    interfaces.insert(interfaces.end(), options.interfaces.begin(), options.interfaces.end());
    if (!home.empty()) {
        SetProgramHome(home);
        InvalidateThreadDBs();
    }
    if (!interfaces.empty()) SetHostAdapters(interfaces);
    Progress progress(err, Progress::ModeFor(terminals.err, before.progress || options.progress,
                                             before.quiet || options.quiet));
    CommandIo io{out, err, progress, terminals.out};
    const std::string who = std::string(kProgram) + " " + commands[chosen]->Name();
    std::shared_ptr<StoreErrors> storeErrors = WatchStoreErrors(who, err);
    int status = commands[chosen]->Run(io);
    progress.Done();
    SetStoreErrorReporter(nullptr);
    std::lock_guard<std::mutex> lock(storeErrors->mutex);
    // More reports than distinct texts means repeats were hidden, e.g. 3 reports of 2 texts end
    // with '3 store errors in all'.
    if (storeErrors->count > storeErrors->shown.size())
        err << who << ": " << storeErrors->count << " store errors in all\n" << std::flush;
    // A store error turns success into 1; a non-zero status from the command is kept as it is.
    if (status == 0 && storeErrors->count > 0) status = 1;
    return status;
}
