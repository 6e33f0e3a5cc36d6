#pragma once
// The HTTP service devices fetch firmware from: Debian's nginx, started as a
// child of this program with a configuration written under Tools/nginx/ of the
// program home. It listens on port 8086 and serves only
// HttpService/wwwroot/Download/Firmware/; everything else is 404. It dies with
// the program (parent-death signal) and is stopped at shutdown.
#include <cstdint>
#include <string>
#include <sys/types.h>

constexpr uint16_t kHttpServicePort = 8086;

struct HttpServiceOptions {
    std::string nginxPath = "/usr/sbin/nginx";  // TORVANE_NGINX overrides when set
    uint16_t port = kHttpServicePort;
    std::string home;  // empty: ProgramDirectory()
};

// Writes the configuration, starts nginx and waits briefly until it answers.
// false (logged) when nginx is missing, the port is busy or nginx ended at once;
// the program runs on without it. Call it from a thread that lives as long as
// the program (the main thread): the child is killed when that thread ends.
bool StartHttpService(const HttpServiceOptions& options = {});
// Stops nginx (TERM, then KILL after a short wait) and reaps it. Safe when not running.
void StopHttpService();
bool IsHttpServiceRunning();
pid_t HttpServicePid();  // 0 when not running

// The configuration text written to Tools/nginx/nginx.conf (exposed for tests).
// Empty when the home path cannot be written into it literally.
std::string BuildNginxConfig(const std::string& home, uint16_t port);
