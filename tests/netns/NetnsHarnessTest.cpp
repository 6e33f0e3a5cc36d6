// The harness must join the two namespaces, keep them off every real adapter
// and leave nothing behind, whether a test ends normally or by a signal.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "NetnsFixture.h"

namespace {

// Lists namespaces in the caller's view and requires the name to end with a space or newline, so a
// name that is only a prefix of another does not match.
bool NamespaceListed(const std::string& ns) {
    std::string out;
    RunProgram({"ip", "netns", "list"}, &out);
    return out.find(ns + " ") != std::string::npos || out.find(ns + "\n") != std::string::npos;
}

bool LinkExistsHere(const std::string& ifname) {
    // ip link show exits nonzero when the device is absent from the calling thread's namespace.
    return RunProgram({"ip", "link", "show", "dev", ifname}) == 0;
}

}  // namespace

TEST_F(NetnsTest, PairIsJoinedAcrossSubnetsAndStaysOffTheHost) {
    EXPECT_FALSE(net->pcMac.empty());
    EXPECT_FALSE(net->labMac.empty());
    // The veth ends live only inside the namespaces.
    EXPECT_FALSE(LinkExistsHere(net->pcIf));
    EXPECT_FALSE(LinkExistsHere(net->labIf));
    std::string out;
    ASSERT_EQ(net->Run(net->pcNs, {"ip", "-4", "-o", "addr", "show", "dev", net->pcIf}, &out), 0);
    EXPECT_NE(out.find("192.168.77.1/24"), std::string::npos) << out;
    ASSERT_EQ(net->Run(net->labNs, {"ip", "-4", "-o", "addr", "show", "dev", net->labIf}, &out), 0);
    EXPECT_NE(out.find("10.5.5.1/24"), std::string::npos) << out;
}

TEST_F(NetnsTest, EnterPcMovesTheThreadAndLeaveReturns) {
    std::string before;
    // readlink runs in a forked child, which inherits the calling thread's namespace, so its
    // output shows where that thread is.
    RunProgram({"readlink", "/proc/self/ns/net"}, &before);
    ASSERT_TRUE(net->EnterPc());
    std::string inside;
    RunProgram({"readlink", "/proc/self/ns/net"}, &inside);
    EXPECT_NE(before, inside);
    EXPECT_TRUE(LinkExistsHere(net->pcIf));
    net->LeavePc();
    std::string after;
    RunProgram({"readlink", "/proc/self/ns/net"}, &after);
    EXPECT_EQ(before, after);
}

TEST(NetnsHarness, DestroyRemovesNamespacesAndTheirProcesses) {
    std::string pcNs, labNs, pcIf;
    {
        NetnsPair net;
        ASSERT_TRUE(net.ok()) << net.why();
        pcNs = net.pcNs;
        labNs = net.labNs;
        pcIf = net.pcIf;
        // The sleeper is still running when the pair is destroyed, so deletion must also get past
        // a live process in the lab namespace.
        auto sleeper = net.Start(net.labNs, {"sleep", "30"});
        ASSERT_TRUE(sleeper);
        EXPECT_TRUE(NamespaceListed(pcNs));
        EXPECT_TRUE(NamespaceListed(labNs));
    }
    EXPECT_FALSE(NamespaceListed(pcNs));
    EXPECT_FALSE(NamespaceListed(labNs));
}

TEST(NetnsHarness, SignalRemovesEverything) {
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipefd[0]);
        NetnsPair net;
        // The child reports its prefix, or FAIL, through the pipe and then waits in pause for the
        // signal.
        std::string msg = net.ok() ? net.prefix : std::string("FAIL");
        msg += "\n";
        if (write(pipefd[1], msg.data(), msg.size()) < 0) _exit(3);
        close(pipefd[1]);
        pause();
        _exit(0);
    }
    close(pipefd[1]);
    char buf[128] = {};
    ssize_t n = read(pipefd[0], buf, sizeof buf - 1);
    close(pipefd[0]);
    ASSERT_GT(n, 0);
    // Drops the trailing newline written by the child.
    std::string prefix(buf, static_cast<size_t>(n) - 1);
    ASSERT_NE(prefix, "FAIL");
    EXPECT_TRUE(NamespaceListed(prefix + "-pc"));
    kill(child, SIGTERM);
    int st = 0;
    waitpid(child, &st, 0);
    // The handler re-raises SIGTERM after cleanup, so the child must end by that signal rather
    // than exit.
    EXPECT_TRUE(WIFSIGNALED(st));
    EXPECT_FALSE(NamespaceListed(prefix + "-pc"));
    EXPECT_FALSE(NamespaceListed(prefix + "-lab"));
}

TEST(NetnsHarness, ShellFormCleansUpAfterFailure) {
    std::string script = TreeDir() + "/tests/netns/netns.sh";
    std::string out;
    // The script prints the pc namespace name, then fails with 7, which must come back as the exit
    // status; the namespace must be gone afterwards.
    int rc = RunProgram({"bash", "-c", "'" + script + "' run -- sh -c 'echo $PC_NS; exit 7'"}, &out);
    EXPECT_EQ(rc, 7);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    ASSERT_FALSE(out.empty());
    EXPECT_FALSE(NamespaceListed(out));
}
