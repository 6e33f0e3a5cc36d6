/*
 * Runs nginx as a child process that serves the firmware folder, and tracks it through one
 * process-wide pid guarded by g_httpMutex. StartHttpService builds the text with BuildNginxConfig,
 * writes it, checks the port, then forks and execs nginx and polls until the port answers on
 * loopback or the child ends. StopHttpService sends TERM, polls, then sends KILL and reaps. The
 * start, stop and query calls reap an ended child through ChildAlive and clear the pid, always
 * under the mutex, so no two waitpid calls race.
 */
#include "fileservices/HttpService.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "common/Log.h"
#include "common/Utilities.h"

namespace {

std::mutex g_httpMutex;
// 0 means no child is known. It is set only after the start poll and cleared once the child is
// reaped or stopped.
pid_t g_nginxPid = 0;

// A path written into the configuration between double quotes. nginx has no
// escape for '"' or '$' (variables), so such homes are refused.
bool QuotableInConfig(const std::string& path) {
    // A quote or backslash would end or alter the quoted string, '$' would start a variable, and
    // control characters cannot sit in a configuration line. For example, "/opt/a$b" makes
    // BuildNginxConfig return empty.
    for (unsigned char c : path)
        if (c == '"' || c == '\\' || c == '$' || c < 0x20 || c == 0x7f) return false;
    return true;
}

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

bool PortIsFree(uint16_t port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return true;  // cannot tell; let nginx try
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    // Any bind failure other than EADDRINUSE counts as free, so nginx gets to report the real
    // error. SO_REUSEADDR keeps a port held only by closed connections that linger from being
    // reported busy.
    bool free = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 || errno != EADDRINUSE;
    close(s);
    return free;
}

bool PortAnswers(uint16_t port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On a freshly started child this succeeds only once nginx has begun listening. Its listen
    // line names no address, so it also accepts on loopback.
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

std::string TailOfFile(const std::string& path, size_t max) {
    std::string text = ReadTextFile(path);
    // Keeps the last max bytes: a 1000-byte log with max 400 keeps bytes 600 to 999. Trailing line
    // breaks are then trimmed so the text fits in one log line.
    if (text.size() > max) text = text.substr(text.size() - max);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Reaps the child when it has ended. Caller holds g_httpMutex.
bool ChildAlive(pid_t pid, int* status = nullptr) {
    int st = 0;
    // WNOHANG returns 0 while the child runs. Any other result counts as ended: the pid reaped, or
    // -1 for a pid that is not a child. The status is filled only when a child was reaped.
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == 0) return true;
    if (status) *status = st;
    return false;
}

}  // namespace

std::string BuildNginxConfig(const std::string& home, uint16_t port) {
    if (!QuotableInConfig(home)) return {};
    const std::string tools = home + "/Tools/nginx/";
    std::string c;
    c += "# Written by Torvane at each start of its HTTP service; edits are overwritten.\n";
    c += "daemon off;\n";
    // One process: it dies with the program and leaves no workers behind.
    c += "master_process off;\n";
    if (geteuid() == 0) c += "user root root;\n";
    c += "pid " + Quoted(tools + "logs/nginx.pid") + ";\n";
    c += "error_log " + Quoted(tools + "logs/error.log") + " warn;\n";
    c += "events { worker_connections 512; }\n";
    c += "http {\n";
    c += "    default_type application/octet-stream;\n";
    c += "    access_log " + Quoted(tools + "logs/access.log") + ";\n";
    c += "    client_body_temp_path " + Quoted(tools + "temp/client_body") + ";\n";
    c += "    proxy_temp_path " + Quoted(tools + "temp/proxy") + ";\n";
    c += "    fastcgi_temp_path " + Quoted(tools + "temp/fastcgi") + ";\n";
    c += "    uwsgi_temp_path " + Quoted(tools + "temp/uwsgi") + ";\n";
    c += "    scgi_temp_path " + Quoted(tools + "temp/scgi") + ";\n";
    c += "    sendfile on;\n";
    c += "    server_tokens off;\n";
    c += "    server {\n";
    c += "        listen " + std::to_string(port) + ";\n";
    c += "        location ^~ /HttpService/wwwroot/Download/Firmware/ {\n";
    c += "            alias " + Quoted(home + "/HttpService/wwwroot/Download/Firmware/") + ";\n";
    c += "            autoindex off;\n";
    c += "            limit_except GET { deny all; }\n";
    c += "        }\n";
    c += "        location / { return 404; }\n";
    c += "    }\n";
    c += "}\n";
    return c;
}

bool StartHttpService(const HttpServiceOptions& options) {
    std::lock_guard<std::mutex> lk(g_httpMutex);
    // A running child makes this a no-op that returns true. An ended one has just been reaped, so
    // the pid is reset.
    if (g_nginxPid > 0 && ChildAlive(g_nginxPid)) return true;
    g_nginxPid = 0;

    std::string home = options.home.empty() ? ProgramDirectory() : options.home;
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    std::string nginx = options.nginxPath;
    // A non-empty TORVANE_NGINX takes precedence over options.nginxPath.
    if (const char* env = std::getenv("TORVANE_NGINX"); env && *env) nginx = env;

    if (access(nginx.c_str(), X_OK) != 0) {
        GetLogger()->Error("create nginx process faild！");
        GetLogger()->Error("HTTP service: %s cannot be run: %s", nginx.c_str(), std::strerror(errno));
        return false;
    }
    std::string config = BuildNginxConfig(home, options.port);
    if (config.empty()) {
        GetLogger()->Error("create nginx process faild！");
        GetLogger()->Error("HTTP service: the program home %s cannot be named in the nginx configuration.", home.c_str());
        return false;
    }
    const std::string tools = home + "/Tools/nginx/";
    for (const char* sub : {"logs", "temp"}) MakeFolders(tools + sub);
    const std::string confPath = tools + "nginx.conf";
    {
        std::ofstream out(confPath, std::ios::trunc);
        out << config;
        if (!out) {
            GetLogger()->Error("create nginx process faild！");
            GetLogger()->Error("HTTP service: cannot write %s.", confPath.c_str());
            return false;
        }
    }
    if (!PortIsFree(options.port)) {
        GetLogger()->Error("HTTP service: port %d is in use by another program; firmware cannot be served over HTTP.",
                           static_cast<int>(options.port));
        return false;
    }

    const std::string errorLog = tools + "logs/error.log";
    // -p makes tools the prefix for relative paths. -e sends startup errors to the same file that
    // TailOfFile reads back if the child dies.
    std::vector<std::string> args = {nginx, "-p", tools, "-c", confPath, "-e", errorLog};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Opened before fork so the child needs only dup2. dup2 clears close-on-exec on 0 to 2, while
    // the original descriptor closes at exec.
    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    // Taken before fork so the child can tell that the parent died before the death signal was
    // armed.
    const pid_t parent = getpid();

    pid_t pid = fork();
    if (pid < 0) {
        if (devNull >= 0) close(devNull);
        GetLogger()->Error("create nginx process faild！");
        return false;
    }
    if (pid == 0) {
        // Child: only async-signal-safe calls until exec.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal is sent when the forking thread ends. If the parent is already gone,
        // getppid differs and the child quits instead of running unwatched.
        if (getppid() != parent) _exit(127);
        setpgid(0, 0);  // a terminal's Ctrl-C reaches the program, which stops nginx itself
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (devNull >= 0) {
            dup2(devNull, 0);
            dup2(devNull, 1);
            dup2(devNull, 2);
        }
        if (chdir(tools.c_str()) != 0) _exit(127);
        // Drops every other inherited descriptor, so nginx holds none of the program's sockets or
        // files.
        syscall(SYS_close_range, 3U, ~0U, 0U);
        execv(nginx.c_str(), argv.data());
        _exit(127);
    }
    if (devNull >= 0) close(devNull);

    // Wait until it answers, or ends at once (a bad configuration, a busy port).
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // If the port never answers within 3 seconds, the loop just ends, and the pid is still
    // recorded and true returned.
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        if (!ChildAlive(pid, &status)) {
            GetLogger()->Error("create nginx process faild！");
            GetLogger()->Error("HTTP service: nginx ended at once (status %d): %s", status,
                               TailOfFile(errorLog, 400).c_str());
            return false;
        }
        if (PortAnswers(options.port)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    g_nginxPid = pid;
    GetLogger()->Info("start nginx success.");
    return true;
}

void StopHttpService() {
    std::lock_guard<std::mutex> lk(g_httpMutex);
    if (g_nginxPid <= 0) return;
    pid_t pid = g_nginxPid;
    g_nginxPid = 0;
    // The pid is cleared first, so a child that already ended is only reaped here.
    if (!ChildAlive(pid)) return;
    kill(pid, SIGTERM);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until) {
        if (!ChildAlive(pid)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Still alive after 3 seconds: KILL, then a blocking waitpid reaps it.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

bool IsHttpServiceRunning() {
    std::lock_guard<std::mutex> lk(g_httpMutex);
    if (g_nginxPid <= 0) return false;
    if (ChildAlive(g_nginxPid)) return true;
    g_nginxPid = 0;
    return false;
}

pid_t HttpServicePid() {
    std::lock_guard<std::mutex> lk(g_httpMutex);
    return g_nginxPid;
}
