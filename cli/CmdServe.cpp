// torvane-cli serve: runs the control core with its TFTP server and the HTTP
// service until SIGINT or SIGTERM, then stops everything (nginx included).
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cstdio>

#include "cli/Cli.h"
#include "fileservices/HttpService.h"
#include "fileservices/Staging.h"
#include "fileservices/TftpServer.h"
#include "protocol/Control.h"
#include "common/Log.h"
#include "common/Utilities.h"

namespace {

int RunServe(CliContext& ctx) {
    const bool noHttp = TakeFlag(ctx.args, "--no-http");
    if (!ctx.args.empty()) {
        std::fprintf(stderr, "torvane-cli serve: unexpected argument %s\n", ctx.args.front().c_str());
        return 2;
    }

    // Every thread started from here on inherits the blocked signals; this
    // thread alone takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    static std::atomic<bool> tftpPortBusy{false};
    tftpPortBusy = false;

    // The HTTP service first, as the window program does; it may fail and the
    // program runs on without it.
    const bool http = !noHttp && StartHttpService();

    CControl& core = CControl::Instance();
    core.SetTftpPortBusyHandler([] { tftpPortBusy = true; });
    core.Init();
    const bool listening = CTftpServer::Instance().WaitUntilListening(10000);

    int exitCode = 0;
    if (!listening || tftpPortBusy) {
        std::fprintf(stderr, "torvane-cli serve: Failed to start TFTP server: port %d is in use by another program.\n",
                     static_cast<int>(kTftpPort));
        PrintJsonLine({{"event", JsonQuote("error")}, {"reason", JsonQuote("tftp port busy")}});
        exitCode = 1;
    } else {
        PrintJsonLine({{"event", JsonQuote("serving")},
                       {"home", JsonQuote(ProgramDirectory())},
                       {"tftpPort", std::to_string(CTftpServer::Instance().Port())},
                       {"http", http ? "true" : "false"},
                       {"httpPort", std::to_string(kHttpServicePort)}});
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

    core.Shutdown();
    StopHttpService();
    if (exitCode == 0) {
        // End of the run: staged configuration files no stored value names go.
        ClearStagedConfigFiles();
        PrintJsonLine({{"event", JsonQuote("stopped")}});
    }
    return exitCode;
}

}  // namespace

TORVANE_CLI_COMMAND("serve", "[--no-http]  serve files to devices over TFTP (69) and HTTP (8086) until SIGINT/SIGTERM",
                    RunServe);
