// Standalone runner of the TFTP server for the throughput benchmark
// (bench/bench_tftp.sh): serves --home on --port until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fileservices/TftpServer.h"

int main(int argc, char** argv) {
    TftpServerOptions options;
    // Arguments are read as name and value pairs, and unknown names are skipped. The port goes
    // through atoi and a cast to uint16_t, so non-numeric text gives 0.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--home") == 0) options.home = argv[i + 1];
        else if (std::strcmp(argv[i], "--port") == 0) options.port = static_cast<uint16_t>(std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--bind") == 0) options.bindAddress = argv[i + 1];
    }
    if (options.home.empty()) {
        std::fprintf(stderr, "usage: %s --home DIR [--port N] [--bind ADDRESS]\n", argv[0]);
        return 2;
    }
    // SIGINT and SIGTERM are blocked before the server starts. Any thread created afterwards
    // inherits the block, which leaves the signal for the sigwait below on this thread.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    bool busy = false;
    CTftpServer::Instance().Start([&busy] { busy = true; }, options);
    if (!CTftpServer::Instance().WaitUntilListening(10000)) {
        std::fprintf(stderr, "cannot listen on port %d\n", options.port);
        CTftpServer::Instance().Stop();
        return 1;
    }
    // Prints the port the server reports and flushes at once, so a script reading the pipe sees it
    // without waiting for more output.
    std::printf("listening %d\n", CTftpServer::Instance().Port());
    std::fflush(stdout);
    int sig = 0;
    // Blocks until SIGINT or SIGTERM arrives, then stops the server and exits with 0.
    sigwait(&stop, &sig);
    CTftpServer::Instance().Stop();
    return 0;
}
