// The History page on a real store: a job the result window recorded is
// listed with its devices and masked lines, exported as CSV that a
// spreadsheet cannot take for formulas, and "Retry failed" sends the job's
// own lines again to the device that did not succeed, and to it alone.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTest>

#include <fstream>
#include <sstream>

#include "GuiTestSupport.h"
#include "OpsTestSupport.h"
#include "operations/DeviceListUpdateResultDlg.h"
#include "operations/HistoryView.h"
#include "operations/OpsFileChooser.h"
#include "operations/workflow/AutoPSubmit.h"
#include "operations/workflow/JobRecorder.h"
#include "protocol/DevicePacket.h"
#include "store/Pool.h"

namespace {

class HistoryPageTest : public OpsStoreTest {
protected:
    void SetUp() override {
        OpsStoreTest::SetUp();
        EnsureApp();
    }
    void TearDown() override {
        SetOpsFileChooser(nullptr);
        SetJobAccount("");
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<CDeviceListUpdateResultDlg*>(w)) delete w;
        OpsStoreTest::TearDown();
    }
};

TEST_F(HistoryPageTest, AJobIsListedExportedAndRetriedOnItsFailedDeviceOnly) {
    AddDevice(TestMac(1), "10.5.5.1");
    AddDevice(TestMac(2), "10.5.5.2");
    // An account name a spreadsheet would run as a formula.
    const std::string who = "=HYPERLINK(\"http://x\")";
    SetJobAccount(who);
    FakePort port;
    SelectionMap selection;
    for (int n : {1, 2}) selection[TestMac(n)] = SelectedDevice{n, 2, "M1", "10.5.5." + std::to_string(n), TestMac(n)};

    // The job as the AutoP page sends it: recorded, sent, followed in a result window.
    CAutoPSubmission submission(port);
    ASSERT_EQ(submission.PrepareManual("Config.A=1\nAccount.1.Password=pw9", selection), CAutoPSubmission::Check::kOk);
    auto recorder = std::make_unique<CJobRecorder>(kJobKindConfig, "window", JobAccount());
    ASSERT_TRUE(recorder->Begin(ConfigJobParams(submission, "typed lines"), {}, ResendTargetsOf(submission)));
    const int64_t jobId = recorder->Id();
    submission.Send();
    auto* win = new CDeviceListUpdateResultDlg(nullptr, port);
    QPointer<CDeviceListUpdateResultDlg> guard(win);
    submission.HandTo(*win);
    win->SetRecorder(std::move(recorder), {}, {});
    win->ShowResultWindow();
    auto* resultRetry = win->findChild<QPushButton*>("btn_retry");
    ASSERT_TRUE(resultRetry);
    EXPECT_TRUE(resultRetry->isVisibleTo(win));
    EXPECT_FALSE(resultRetry->isEnabled());  // not before the job has ended
    port.Report(TestMac(1), {"Config.A=1", "Account.1.Password=pw9"});
    win->Tracker().StatusPass();
    win->Tracker().EndTracking();  // device 2 never answered
    EXPECT_TRUE(resultRetry->isEnabled());

    CHistoryView view(nullptr, port, nullptr);
    view.show();
    QStandardItemModel* jobs = view.JobsModel();
    ASSERT_EQ(jobs->rowCount(), 1);
    const std::vector<QString> jobRow = {QString::number(jobId), "Configuration", "Finished", QString::fromStdString(who)};
    for (int c = 0; c < static_cast<int>(jobRow.size()); ++c) EXPECT_EQ(jobs->item(0, c)->text(), jobRow[c]) << c;
    EXPECT_EQ(jobs->item(0, 6)->text(), "2");  // devices
    EXPECT_EQ(jobs->item(0, 7)->text(), "1");  // failed
    QStandardItemModel* devices = view.DevicesModel();
    ASSERT_EQ(devices->rowCount(), 2);
    EXPECT_EQ(devices->item(0, 3)->text(), "Success");
    EXPECT_EQ(devices->item(1, 0)->text(), QString::fromStdString(TestMac(2)));
    EXPECT_EQ(devices->item(1, 3)->text(), "Time out");
    for (int r = 0; r < 2; ++r) {
        EXPECT_TRUE(devices->item(r, 5)->text().contains("Account.1.Password=***")) << devices->item(r, 5)->text().toStdString();
        EXPECT_FALSE(devices->item(r, 5)->text().contains("pw9"));
    }

    // Export: every line of the job, masked; the account name stays text.
    const std::string csvPath = home_->path() + "/history.csv";
    SetOpsFileChooser([&](OpsFileChoice choice, QWidget*) {
        EXPECT_EQ(choice, OpsFileChoice::kExportHistoryCsv);
        return QString::fromStdString(csvPath);
    });
    {
        DialogScript script;
        script.Then(script.ExpectMessage("Export succeeded!"));
        EXPECT_TRUE(view.ExportCsv());
        EXPECT_EQ(script.Pending(), 0u);
    }
    std::ifstream in(csvPath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().find("pw9"), std::string::npos);
    const auto rows = ParseCsv(text.str());
    ASSERT_EQ(rows.size(), 5u);  // header, two devices of two lines each
    EXPECT_EQ(rows[0][3], "Who");
    for (size_t r = 1; r < rows.size(); ++r) {
        EXPECT_EQ(rows[r][3], "'" + who);
        EXPECT_EQ(CsvTextCell(rows[r][3]), who);
    }
    EXPECT_EQ(rows[4][7], TestMac(2));
    EXPECT_EQ(rows[4][11], "Account.1.Password=***");
    EXPECT_EQ(rows[4][12], "Time out");

    // Retry failed: asks first (No is the default), then sends device 2 alone its own lines.
    port.ClearSent();
    {
        DialogScript script;
        script.Then(DialogScript::Click("btn_yes"));
        QTest::mouseClick(view.findChild<QPushButton*>("btn_retry"), Qt::LeftButton);
        EXPECT_EQ(script.Pending(), 0u);
    }
    const auto sent = port.SentWithId(MSG_UPDATE_CONFIG);
    ASSERT_FALSE(sent.empty());
    for (const SentMessage& m : sent) {
        EXPECT_EQ(m.peerMac, TestMac(2));
        EXPECT_EQ(m.Items(), (std::vector<std::string>{"Config.A=1", "Account.1.Password=pw9"}));
    }
    ASSERT_EQ(jobs->rowCount(), 2);  // the page shows the retry at once, newest first
    EXPECT_EQ(CJobHistory().ListJobs()[0].retryOf, jobId);
    EXPECT_EQ(jobs->item(0, 8)->text().toStdString(), "retry of job " + std::to_string(jobId) + "; 1 device(s), 2 line(s)");

    // How long jobs are kept: the page shows the setting and changes it.
    auto* keep = view.findChild<QSpinBox*>("spin_keep_days");
    ASSERT_TRUE(keep);
    EXPECT_EQ(keep->value(), kJobHistoryDaysDefault);
    keep->selectAll();
    QTest::keyClicks(keep, "30");
    QTest::keyClick(keep, Qt::Key_Return);
    EXPECT_EQ(ReadJobHistoryDays(), 30);
}

}  // namespace
