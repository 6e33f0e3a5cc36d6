// nginx as the HTTP service, inside a private network namespace, checked with curl.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "FileServicesTestUtil.h"
#include "fileservices/HttpService.h"
#include "fileservices/Staging.h"
#include "common/Utilities.h"

namespace {

class HttpServiceTest : public ::testing::Test {
protected:
    // Entering a private network namespace gives each test its own loopback and port 8086; the
    // home is laid out and registered before any staging or start call uses it.
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(EnterPrivateNetns(&why)) << why;
        LayOutHome(home.path());
        SetProgramHome(home.path());
        options.home = home.path();
    }
    // Stopping here keeps a test that fails midway from leaving nginx on the port for the next
    // test.
    void TearDown() override { StopHttpService(); }

    // HTTP status of a GET, the body into out when given.
    std::string Get(const std::string& path, const std::string& out = "/dev/null") {
        std::string code;
        // --path-as-is stops curl from collapsing ../ segments, so the traversal paths reach nginx
        // verbatim; curl prints 000 when no connection is made.
        RunShell("curl -s --path-as-is --max-time 10 -o " + Q(out) + " -w '%{http_code}' " +
                     Q("http://127.0.0.1:8086" + path),
                 &code);
        return code;
    }

    TempDir home{"torvane-http-home"};
    TempDir work{"torvane-http-work"};
    HttpServiceOptions options;
};

TEST_F(HttpServiceTest, ServesStagedFirmwareAndNothingElse) {
    // 1048579 bytes from seed 5; compared with EXPECT_TRUE below because EXPECT_EQ would print
    // both megabyte strings on failure.
    std::string fw = WriteBytes(work / "IPC_V2.1.rom", 1024 * 1024 + 3, 5);
    ASSERT_TRUE(StageFirmwareFile(work / "IPC_V2.1.rom"));
    ASSERT_TRUE(StartHttpService(options));
    EXPECT_TRUE(IsHttpServiceRunning());

    std::string url = BuildFirmwareUrl("127.0.0.1", "IPC_V2.1.rom");
    EXPECT_EQ(url, "http://127.0.0.1:8086/HttpService/wwwroot/Download/Firmware/IPC_V2.1.rom");
    std::string code;
    RunShell("curl -s --max-time 10 -o " + Q(work / "got") + " -w '%{http_code}' " + Q(url), &code);
    EXPECT_EQ(code, "200");
    EXPECT_TRUE(ReadBytes(work / "got") == fw);

    WriteBytes(home / "Download/ConfigUrl/G/a.cfg", 10);
    // Each path is missing, outside the firmware folder, or climbs out of it with plain or
    // percent-encoded dots; either 404 or 400 counts as refused.
    const char* refused[] = {
        "/DB/Torvane.db",
        "/Download/ConfigUrl/G/a.cfg",
        "/HttpService/wwwroot/Download/Firmware/missing.rom",
        "/HttpService/wwwroot/Download/Firmware/../../../../DB/Torvane.db",
        "/HttpService/wwwroot/Download/Firmware/%2e%2e/%2e%2e/%2e%2e/%2e%2e/DB/Torvane.db",
        "/Tools/nginx/nginx.conf",
        "/",
    };
    for (const char* path : refused) {
        SCOPED_TRACE(path);
        std::string body = work / "body";
        std::string c = Get(path, body);
        EXPECT_TRUE(c == "404" || c == "400") << c;
        // The database marker from LayOutHome must never appear in any refused response body.
        EXPECT_EQ(ReadBytes(body).find("SQLite"), std::string::npos);
    }
    // The folder itself lists nothing.
    std::string body = work / "listing";
    EXPECT_NE(Get("/HttpService/wwwroot/Download/Firmware/", body), "200");
    EXPECT_EQ(ReadBytes(body).find("IPC_V2.1.rom"), std::string::npos);

    pid_t pid = HttpServicePid();
    ASSERT_GT(pid, 0);
    StopHttpService();
    EXPECT_FALSE(IsHttpServiceRunning());
    EXPECT_NE(kill(pid, 0), 0);  // reaped and gone
    // Once stopped, nothing accepts on 8086, so curl reports 000.
    EXPECT_EQ(Get("/HttpService/wwwroot/Download/Firmware/IPC_V2.1.rom"), "000");
}

TEST_F(HttpServiceTest, BusyPortOrMissingNginxLeavesTheProgramRunning) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kHttpServicePort);
    // A listening TCP socket on kHttpServicePort in this namespace makes the start fail before
    // nginx can serve.
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(s, 4), 0);
    EXPECT_FALSE(StartHttpService(options));
    EXPECT_FALSE(IsHttpServiceRunning());
    close(s);

    // Only the nginx path differs from the working options, so the failure comes from the missing
    // binary alone.
    HttpServiceOptions missing = options;
    missing.nginxPath = "/nonexistent/nginx";
    EXPECT_FALSE(StartHttpService(missing));

    // And it starts once the port is free again, any number of times.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(StartHttpService(options));
        EXPECT_EQ(Get("/nothing"), "404");
        StopHttpService();
    }
}

TEST(NginxConfig, NamesOnlyItsOwnPathsAndRefusesUnquotableHomes) {
    // The space in the home checks that paths are written quoted.
    std::string c = BuildNginxConfig("/opt/torvane home", 8086);
    EXPECT_NE(c.find("daemon off;"), std::string::npos);
    EXPECT_NE(c.find("listen 8086;"), std::string::npos);
    EXPECT_NE(c.find("alias \"/opt/torvane home/HttpService/wwwroot/Download/Firmware/\";"), std::string::npos);
    EXPECT_NE(c.find("pid \"/opt/torvane home/Tools/nginx/logs/nginx.pid\";"), std::string::npos);
    EXPECT_NE(c.find("autoindex off;"), std::string::npos);
    EXPECT_EQ(c.find("/var/"), std::string::npos);
    // A dollar sign or a double quote cannot be written in the quoted form, so the builder returns
    // an empty config for both.
    EXPECT_EQ(BuildNginxConfig("/opt/$home", 8086), "");
    EXPECT_EQ(BuildNginxConfig("/opt/a\"b", 8086), "");
}

}  // namespace
