// The job history: a job's record through its life, the devices a retry
// takes, interrupted jobs told apart from running ones, pruning by age.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "StoreFixture.h"
#include "store/JobHistory.h"
#include "store/Settings.h"

namespace {

class JobHistoryTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        BuildSchema();
    }
    int64_t now_ = 1'800'000'000;
    CJobHistory history_{[this] { return now_; }};

    JobRecord Job(const std::string& kind) {
        JobRecord job;
        job.kind = kind;
        job.who = "anna";
        job.source = "cli";
        job.params = "typed lines";
        return job;
    }
};

TEST_F(JobHistoryTest, AJobKeepsItsDevicesAndARetryTakesOnlyThoseThatDidNotSucceed) {
    const std::vector<ResendTarget> targets = {{"025A00000001", "10.0.0.1", "", {"Config.A=1", "Account.1.Password=pw"}},
                                               {"025A00000002", "10.0.0.2", "", {"Config.A=1"}},
                                               {"025A00000003", "10.0.0.3", "", {"Config.A=1"}}};
    const int64_t id = history_.BeginJob(Job("config"), "secretKey=Account.1.Password", targets);
    ASSERT_GT(id, 0);
    now_ += 5;
    history_.EndDevice(id, {"025A00000001", "10.0.0.1", "", "Success", true, 0,
                            {{"Config.A=1", "Success"}, {"Account.1.Password=***", "Success"}}});
    history_.EndDevice(id, {"025A00000002", "10.0.0.2", "", "Time out", false, 0, {{"Config.A=1", "Time out"}}});
    // Device 3 never ends. A device that ends twice keeps its last end.
    history_.EndDevice(id, {"025A00000002", "10.0.0.2", "", "Partial success", false, 0, {{"Config.A=1", "Failed"}}});

    std::vector<JobRecord> jobs = history_.ListJobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].state, kJobRunning);  // this process still runs it
    EXPECT_EQ(jobs[0].targets, 3);
    EXPECT_EQ(jobs[0].devices, 2);
    EXPECT_EQ(jobs[0].failed, 1);
    now_ += 5;
    history_.EndJob(id);

    const auto job = history_.ShowJob(id);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->state, kJobFinished);
    EXPECT_EQ(job->endTime - job->startTime, 10);
    ASSERT_EQ(job->deviceRows.size(), 3u);
    EXPECT_EQ(job->deviceRows[0].lines[1].first, "Account.1.Password=***");
    EXPECT_EQ(job->deviceRows[1].status, "Partial success");
    EXPECT_EQ(job->deviceRows[1].lines[0].second, "Failed");
    EXPECT_EQ(job->deviceRows[2].status, "");  // never ended

    const std::vector<ResendTarget> retry = history_.RetryTargets(id);
    ASSERT_EQ(retry.size(), 2u);
    EXPECT_EQ(retry[0].mac, "025A00000002");
    EXPECT_EQ(retry[1].mac, "025A00000003");
    EXPECT_EQ(retry[1].lines, std::vector<std::string>{"Config.A=1"});
    EXPECT_EQ(history_.ResendArgs(id), "secretKey=Account.1.Password");
    // What it took to send the device that succeeded (its password) is gone.
    EXPECT_EQ(Scalar("select count(*) from JobResend where Lines like '%pw%'"), 0);
}

TEST_F(JobHistoryTest, AJobWhoseProcessIsGoneIsInterruptedAndARunningOneIsNot) {
    const int64_t mine = history_.BeginJob(Job("upgrade"), "", {});
    // A job begun by a process that has ended since.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        InvalidateThreadDBs();
        CJobHistory history;
        JobRecord job;
        job.kind = "reset";
        history.BeginJob(job, "", {{"025A00000009", "10.0.0.9", "", {}}});
        CloseThreadDB();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    InvalidateThreadDBs();
    // A job of an earlier boot, with this very pid.
    Exec("insert into Jobs(Kind, State, Pid, PidStart, BootId) select 'set-ip', 'running', Pid, PidStart, 'other boot' "
         "from Jobs where ID = " + std::to_string(mine));

    EXPECT_EQ(history_.SettleInterrupted(), 2);
    std::map<std::string, std::string> states;
    for (const JobRecord& j : history_.ListJobs()) states[j.kind] = j.state;
    EXPECT_EQ(states["upgrade"], kJobRunning);
    EXPECT_EQ(states["reset"], kJobInterrupted);
    EXPECT_EQ(states["set-ip"], kJobInterrupted);
    history_.EndJob(mine);
    EXPECT_EQ(history_.ShowJob(mine)->state, kJobFinished);
    // An interrupted job stays so, and keeps the device it never ended for a retry.
    JobRecord reset;
    for (const JobRecord& j : history_.ListJobs())
        if (j.kind == "reset") reset = j;
    history_.EndJob(reset.id);
    EXPECT_EQ(history_.ShowJob(reset.id)->state, kJobInterrupted);
    EXPECT_EQ(history_.RetryTargets(reset.id).size(), 1u);
}

TEST_F(JobHistoryTest, PruningRemovesJobsOlderThanTheDaysKept) {
    const int64_t day = 86400;
    std::vector<int64_t> ids;
    for (int64_t age : {400 * day, 366 * day, 364 * day, 2 * day}) {
        now_ = 1'800'000'000 - age;
        ids.push_back(history_.BeginJob(Job("config"), "", {{"025A00000001", "", "", {"Config.A=1"}}}));
        history_.EndDevice(ids.back(), {"025A00000001", "", "", "Failed", false, 0, {}});
        history_.EndJob(ids.back());
    }
    now_ = 1'800'000'000;
    EXPECT_EQ(ReadJobHistoryDays(), 365);
    EXPECT_EQ(history_.Prune(ReadJobHistoryDays()), 2);
    std::vector<JobRecord> left = history_.ListJobs();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].id, ids[3]);  // newest first
    EXPECT_EQ(left[1].id, ids[2]);
    EXPECT_EQ(Scalar("select count(*) from JobDevices"), 2);
    EXPECT_EQ(Scalar("select count(*) from JobResend"), 2);

    // The setting; a value that is not a number of days keeps the default.
    for (const auto& [text, days] : std::vector<std::pair<std::string, int>>{{"30", 30}, {"0", 365}, {"x", 365}}) {
        WriteSetting(kJobHistoryDaysKey, text, true);
        EXPECT_EQ(ReadJobHistoryDays(), days) << text;
    }
    WriteSetting(kJobHistoryDaysKey, "3", true);
    EXPECT_EQ(history_.Prune(ReadJobHistoryDays()), 1);
    EXPECT_EQ(history_.ListJobs().size(), 1u);
}

}  // namespace
