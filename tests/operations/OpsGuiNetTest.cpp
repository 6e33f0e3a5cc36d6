// The IP view as a user drives it, on the real core in namespaces against
// torvane-devsim: the list fills from its own discovery, a batch change of the
// ticked devices is followed in the result window to "Completed!", and a row
// reset reaches the device.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <thread>

#include "GuiTestSupport.h"
#include "NetnsFixture.h"
#include "OpsTestSupport.h"
#include "operations/DeviceListUpdateResultDlg.h"
#include "operations/ModifyIPDlg.h"
#include "operations/Views.h"
#include "operations/workflow/ResetFlow.h"
#include "core/Session.h"
#include "operations/workflow/CorePort.h"
#include "common/Utilities.h"
#include "store/Database.h"

namespace fs = std::filesystem;

namespace {

// Starts torvane-devsim with twelve devices in the lab namespace and waits for it. It then enters
// the PC namespace, points the program home at a temporary directory and opens a real core
// session. The CCorePort on that session is what the views under test talk to.
class OpsGuiNetTest : public NetnsTest {
protected:
    void SetUp() override {
        NetnsTest::SetUp();
        // A fatal failure in the network setup stops here, so neither the simulator nor the core
        // is started.
        if (HasFatalFailure()) return;
        EnsureApp();
        // Removes the delay between the dialogs' sends.
        CIpDlgBase::SetSendDelayMs(0);
        home = std::make_unique<TempDir>("torvane-opsguinet");
        // Gives the temporary program home its own copy of the SQL files from the source tree.
        fs::create_directories(home->path() + "/DB/SQL");
        for (const auto& e : fs::directory_iterator(OpsSourceDir() + "/resources/DB/SQL"))
            fs::copy_file(e.path(), home->path() + "/DB/SQL/" + e.path().filename().string());
        // The count of 12 here is the row count the test waits for.
        sim = net->Start(net->labNs,
                         {ProgramsDir() + "/torvane-devsim", "--interface", net->labIf, "--count", "12",
                          "--max-seconds", "100", "--quiet-answers"},
                         105);
        // Waits up to 5 s for the simulator's "ready" line on its output before the PC side
        // starts.
        ASSERT_TRUE(WaitFor([&] { return sim->Stdout().find("\"ready\"") != std::string::npos; }, 5000));
        ASSERT_TRUE(net->EnterPc());
        // The home is set before the thread databases are invalidated, so databases opened
        // afterwards use the new home; only the PC interface counts as a host adapter.
        SetProgramHome(home->path());
        InvalidateThreadDBs();
        SetHostAdapters({net->pcIf});
        session = std::make_unique<CCoreSession>(CoreSessionOptions{.startTftp = false, .tftpPortBusy = {}});
        session->Open();
        corePort = std::make_unique<CCorePort>(*session);
        coreUp = true;
    }
    // The port is built on the session, so it is released first. The simulator is stopped before
    // the namespaces are torn down.
    void TearDown() override {
        if (coreUp) {
            corePort.reset();
            session.reset();
        }
        sim.reset();
        NetnsTest::TearDown();
    }
    std::unique_ptr<TempDir> home;
    std::unique_ptr<NsProcess> sim;
    bool coreUp = false;
    std::unique_ptr<CCoreSession> session;
    std::unique_ptr<CCorePort> corePort;
};

TEST_F(OpsGuiNetTest, BatchChangeFromTheIpViewEndsCompletedAndARowResetReachesTheDevice) {
    QWidget mainWnd;
    mainWnd.resize(1000, 600);
    auto catalog = std::make_shared<CFixedDeviceCatalog>(std::vector<DeviceTypeEntry>{{2, "Indoor", {"IM-310"}}});
    auto* view = new CModifyIPView(&mainWnd, *corePort, catalog, &mainWnd);
    view->resize(1000, 600);
    mainWnd.show();
    CDeviceScanView* scan = view->ScanView();
    // The list discovers every 5 s by itself.
    ASSERT_TRUE(WaitFor([&] { return scan->List()->model()->rowCount() == 12; }, 20000));
    EXPECT_EQ(scan->findChild<QLabel*>("lab_number_of_dev")->text(), "Number of devices: 12");
    // Ticks every listed device, so the batch change covers all twelve.
    scan->Flow().SetCheckAll(true);

    DialogScript script;
    // The batch dialog opened by BatchModify gets new values typed into its fields and is
    // confirmed with OK.
    script.Then([](CBaseDlg* dlg) {
        auto set = [&](const char* name, const char* text) {
            auto* e = dlg->findChild<QLineEdit*>(name);
            e->clear();
            QTest::keyClicks(e, text);
        };
        set("edit_ip", "192.168.77.60");
        set("edit_subnet_mask", "255.255.255.0");
        set("edit_gateway", "192.168.77.1");
        set("edit_primary_dns", "192.168.77.1");
        QTest::mouseClick(dlg->findChild<QPushButton*>("btn_ok"), Qt::LeftButton);
    });
    scan->BatchModify();
    auto* results = mainWnd.findChild<CDeviceListUpdateResultDlg*>();
    ASSERT_NE(results, nullptr);
    // Waits up to 40 s for the result window to report every device done.
    ASSERT_TRUE(WaitFor([&] { return results->TotalStatusText() == "Completed!"; }, 40000));
    QAbstractItemModel* rows = results->List()->model();
    ASSERT_EQ(rows->rowCount(), 12);
    for (int r = 0; r < 12; ++r) EXPECT_EQ(rows->index(r, 3).data().toString(), "Success") << r;
    // The list sees the new addresses at its next discovery.
    ASSERT_TRUE(WaitFor(
        [&] {
            // Row 0 of the list shows an address in the new range once the next discovery has run.
            return scan->List()->model()->index(0, 1).data().toString().startsWith("192.168.77.");
        },
        15000));
    results->close();

    // The MAC and address are read before the reset, so the question and the simulator's reset
    // event can be matched to the row.
    const QString mac = scan->List()->model()->index(0, 2).data().toString();
    DialogScript resetScript;
    const QString ip = scan->List()->model()->index(0, 1).data().toString();
    resetScript.Then([&](CBaseDlg* dlg) {
        // The question names the device, and No is what Return alone would answer.
        const QString text = MessageText(dlg);
        EXPECT_TRUE(text.startsWith("Are you sure you want to reset this device?\n\n")) << text.toStdString();
        EXPECT_TRUE(text.endsWith("  " + ip)) << text.toStdString();
        EXPECT_EQ(dlg->focusWidget()->objectName(), "btn_no");
        DialogScript::Click("btn_yes")(dlg);
    });
    resetScript.Then(resetScript.ExpectMessage(kResetSentText));
    scan->ResetRow(0);
    EXPECT_EQ(resetScript.Pending(), 0u);
    ASSERT_TRUE(WaitFor(
        [&] {
            // The simulator logs a JSON reset event with the MAC; finding it shows the reset
            // reached that device.
            return sim->Stdout().find("\"event\":\"reset\",\"mac\":\"" + mac.toStdString()) != std::string::npos;
        },
        3000));
}

}  // namespace
