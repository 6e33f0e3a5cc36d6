#pragma once
// One torvane-cli command: it declares its options and positional arguments
// on its own parser (see cli/Arguments.h for the kinds) and runs with the
// values the parser left in its members. The parser, the help and the usage
// errors belong to cli/CommandLine.cpp; a command only does its job.
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace CLI {
class App;
}

class Progress;

// Where a command writes: results to out (JSON lines, or the --format it was
// given through cli/Format.h), diagnostics to err, and the job's progress
// through `progress` (cli/Progress.h), which decides whether it shows.
struct CommandIo {
    std::ostream& out;
    std::ostream& err;
    Progress& progress;
    // A person reads out: the default format follows it.
    bool outIsTerminal = false;
};

class Command {
public:
    Command(std::string name, std::string summary) : name_(std::move(name)), summary_(std::move(summary)) {}
    virtual ~Command() = default;
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    const std::string& Name() const { return name_; }
    // One line in the program's list of commands.
    const std::string& Summary() const { return summary_; }

    // Declares the command's options and positional arguments, bound to members.
    virtual void Declare(CLI::App& app) = 0;
    // Runs after a successful parse; answers the exit status (0 success,
    // 1 a device or row failed, 2 a usage error the parser cannot see).
    virtual int Run(CommandIo& io) = 0;

private:
    std::string name_;
    std::string summary_;
};

// Every command, in the order the help lists them (cli/Commands.cpp).
std::vector<std::unique_ptr<Command>> AllCommands();
