// The commands of torvane-cli, in the order the help lists them. A new
// command is its own cli/Cmd*.cpp defining its factory; here it is declared
// and listed (and its file named in CMakeLists.txt).
#include "cli/Command.h"

std::unique_ptr<Command> NewDiscoverCommand();
std::unique_ptr<Command> NewDevicesCommand();
std::unique_ptr<Command> NewServeCommand();
std::unique_ptr<Command> NewSetIpCommand();
std::unique_ptr<Command> NewRequestCommand();
std::unique_ptr<Command> NewResetCommand();
std::unique_ptr<Command> NewUpgradeCommand();
std::unique_ptr<Command> NewConfigCommand();
std::unique_ptr<Command> NewCheckCommand();
std::unique_ptr<Command> NewPoolCommand();
std::unique_ptr<Command> NewCatalogCommand();
std::unique_ptr<Command> NewTemplateCommand();
std::unique_ptr<Command> NewFilesCommand();
std::unique_ptr<Command> NewAccountCommand();
std::unique_ptr<Command> NewJobsCommand();

std::vector<std::unique_ptr<Command>> AllCommands() {
    std::vector<std::unique_ptr<Command>> commands;
    for (auto factory : {
             NewDiscoverCommand,
             NewDevicesCommand,
             NewServeCommand,
             NewSetIpCommand,
             NewRequestCommand,
             NewResetCommand,
             NewUpgradeCommand,
             NewConfigCommand,
             NewCheckCommand,
             NewPoolCommand,
             NewCatalogCommand,
             NewTemplateCommand,
             NewFilesCommand,
             NewAccountCommand,
             NewJobsCommand,
         })
        commands.push_back(factory());
    return commands;
}
