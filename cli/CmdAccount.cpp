// torvane-cli account passwd: changes the password of the stored account the
// window program and the companion log in with. The passwords are read from
// the terminal without echo (current, new, new again), or, when standard
// input is no terminal, as lines from it (current, new, and optionally new
// again) for scripts.
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "cli/Arguments.h"
#include "cli/Command.h"
#include "cli/Output.h"
#include "store/Accounts.h"
#include "store/Database.h"

namespace {

constexpr const char kForms[] = "usage: torvane-cli account passwd [--user NAME]";

// One line of standard input without its line end; nullopt at its end.
std::optional<std::string> ReadInputLine() {
    std::string line;
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return line.empty() ? std::nullopt : std::optional<std::string>(line);
        if (c == '\n') break;
        if (line.size() < 4096) line += c;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Asks on err and reads the answer with the terminal's echo off.
std::optional<std::string> ReadHidden(std::ostream& err, const char* prompt) {
    err << prompt << std::flush;
    termios saved{};
    const bool terminal = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::optional<std::string> line = ReadInputLine();
    if (terminal) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    return line;
}

class AccountCommand : public Command {
public:
    AccountCommand() : Command("account", "change the password of the stored account") {}

    void Declare(CLI::App& app) override {
        app.add_option("ACTION", action_, "passwd: change the password")
            ->check(CLI::IsMember({"passwd"}))
            ->required();
        app.add_option("--user", user_, "the account's name")->type_name("NAME")->capture_default_str();
        app.footer(kForms);
    }

    int Run(CommandIo& io) override {
        const bool terminal = ::isatty(STDIN_FILENO) == 1;
        std::optional<std::string> current, fresh, repeated;
        if (terminal) {
            current = ReadHidden(io.err, "Current password: ");
            if (current) fresh = ReadHidden(io.err, "New password: ");
            if (fresh) repeated = ReadHidden(io.err, "Repeat the new password: ");
        } else {
            current = ReadInputLine();
            if (current) fresh = ReadInputLine();
            if (fresh) repeated = ReadInputLine();
            if (fresh && !repeated) repeated = fresh;  // a script need not repeat it
        }
        if (!current || !fresh || !repeated) {
            io.err << "torvane-cli account: the current and the new password are needed\n" << kForms << '\n';
            return 2;
        }
        OpenStore();
        const PasswordChange result = ChangeAdminPassword(user_, *current, *fresh, *repeated);
        if (result != PasswordChange::Ok) {
            io.err << "torvane-cli account: " << PasswordChangeText(result) << '\n';
            return 1;
        }
        WriteJsonLine(io.out, {{"changed", user_}});
        return 0;
    }

private:
    std::string action_;
    std::string user_ = kDefaultAdminName;
};

}  // namespace

std::unique_ptr<Command> NewAccountCommand() { return std::make_unique<AccountCommand>(); }
