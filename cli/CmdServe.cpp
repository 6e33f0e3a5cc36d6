// torvane-cli serve: runs the control core with its TFTP server and the HTTP
// service until SIGINT or SIGTERM, then stops everything (nginx included).
#include <signal.h>
#include <time.h>

#include <atomic>

#include "cli/Arguments.h"
#include "cli/Command.h"
#include "cli/Output.h"
#include "common/Utilities.h"
#include "fileservices/HttpService.h"
#include "fileservices/Staging.h"
#include "fileservices/TftpServer.h"
#include "core/Session.h"

namespace {

class ServeCommand : public Command {
public:
    ServeCommand()
        : Command("serve", "serve files to devices over TFTP (69) and HTTP (8086) until SIGINT/SIGTERM") {}

    void Declare(CLI::App& app) override {
        AddFlag(app, "--no-http", noHttp_, "serve over TFTP only, without the HTTP service");
    }

    int Run(CommandIo& io) override {
        // Every thread started from here on inherits the blocked signals; this
        // thread alone takes them.
        sigset_t stopSignals;
        sigemptyset(&stopSignals);
        sigaddset(&stopSignals, SIGINT);
        sigaddset(&stopSignals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

        static std::atomic<bool> tftpPortBusy{false};
        tftpPortBusy = false;

        CCoreSession core(CoreSessionOptions{.startTftp = true, .tftpPortBusy = [] { tftpPortBusy = true; }});
        core.Open();
        const bool listening = CTftpServer::Instance().WaitUntilListening(10000);

        // The HTTP service only once the core runs: a fatal start of the core
        // ends the process at once, and must not leave nginx behind. It may
        // fail; the program then runs on without it.
        const bool http = listening && !tftpPortBusy && !noHttp_ && StartHttpService();

        int exitCode = 0;
        if (!listening || tftpPortBusy) {
            io.err << "torvane-cli serve: Failed to start TFTP server: port " << static_cast<int>(kTftpPort)
                   << " is in use by another program.\n";
            WriteJsonLine(io.out, {{"event", "error"}, {"reason", "tftp port busy"}});
            exitCode = 1;
        } else {
            WriteJsonLine(io.out, {{"event", "serving"},
                                   {"home", ProgramDirectory()},
                                   {"tftpPort", CTftpServer::Instance().Port()},
                                   {"http", http},
                                   {"httpPort", kHttpServicePort}});
            for (;;) {
                timespec tick{0, 200 * 1000 * 1000};
                int sig = sigtimedwait(&stopSignals, nullptr, &tick);
                if (sig == SIGINT || sig == SIGTERM) break;
                if (tftpPortBusy) {
                    exitCode = 1;
                    break;
                }
            }
        }

        core.Close();
        StopHttpService();
        if (exitCode == 0) {
            // End of the run: staged configuration files no stored value names go.
            ClearStagedConfigFiles();
            WriteJsonLine(io.out, {{"event", "stopped"}});
        }
        return exitCode;
    }

private:
    bool noHttp_ = false;
};

}  // namespace

std::unique_ptr<Command> NewServeCommand() { return std::make_unique<ServeCommand>(); }
