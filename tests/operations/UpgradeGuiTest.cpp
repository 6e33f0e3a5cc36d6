// The firmware page and the progress dialog as real windows (offscreen):
// the page's list and checks, the dialog's rows, cancel and close rules.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>

#include <QPlainTextEdit>

#include "GuiTestSupport.h"
#include "OpsTestSupport.h"
#include "common/Utilities.h"
#include "fileservices/Staging.h"
#include "operations/OpsFileChooser.h"
#include "operations/UpgradeDlg.h"
#include "operations/UpgradeView.h"
#include "store/Settings.h"
#include "uikit/WindowSignals.h"

namespace fs = std::filesystem;

namespace {

// Runs the firmware page CUpgradeView and the progress dialog CUpgradeDlg as real offscreen
// widgets, over the real device table and a FakePort. Controls are found by object name and
// clicked through QTest. Message boxes and the upgrade dialog are answered by DialogScript steps
// queued before the click that opens them; each step runs when its dialog appears, and Pending()
// of zero shows that every step was used. Inside a dialog step the tests poll with WaitFor rather
// than advance a clock. The checks cover the page's list, sort, selection count and file checks,
// controls reaching the flow, the dialog's cancel, close and export, resets from other lists, and
// the file chooser's starting folder.
class UpgradeGuiTest : public OpsStoreTest {
protected:
    void SetUp() override {
        OpsStoreTest::SetUp();
        EnsureApp();
    }
    void SetFirmware(int n, const std::string& firmware) {
        // Rewrites only device n's record and leaves the other rows alone.
        for (DeviceRecord r : DeviceTable::Instance().ListAllDevices()) {
            if (r.MAC != TestMac(n)) continue;
            r.Firmware = firmware;
            ASSERT_EQ(DeviceTable::Instance().UpsertDevice(r), 0);
        }
    }
    std::string WriteFile(const std::string& name, const std::string& content) {
        std::string path = home_->path() + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    static void Click(QWidget* w, const char* name) {
        // Finds the button by object name, then clicks it.
        QTest::mouseClick(w->findChild<QPushButton*>(name), Qt::LeftButton);
    }
    static QString Cell(QTableWidget* list, int row, int col) { return list->item(row, col)->text(); }
    FakePort port;
};

// The time-out each device gets is the page's control: it shows the stored
// setting, and what it holds when the upgrade starts is used and kept.
TEST_F(UpgradeGuiTest, TheTimeOutIsThePageControlsAndIsKept) {
    // The extra arguments give the device a type and a model, which the CSV later shows.
    AddDevice(TestMac(1), "10.5.5.30", 2, "M1");
    {
        CUpgradeView fresh(nullptr, port, TestCatalog(), [] { return std::string("192.168.77.1"); });
        // This view is destroyed at the brace, before any setting is written, so it shows the
        // default 30.
        EXPECT_EQ(fresh.findChild<QSpinBox*>("spin_upgrade_timeout")->value(), 30);  // nothing stored yet
    }
    ASSERT_TRUE(WriteSetting(kUpgradeTimeoutSettingKey, "12", true));
    CUpgradeView view(nullptr, port, TestCatalog(), [] { return std::string("192.168.77.1"); });
    view.show();
    auto* spin = view.findChild<QSpinBox*>("spin_upgrade_timeout");
    ASSERT_TRUE(spin);
    EXPECT_EQ(spin->value(), 12);
    // Tab focus lets the spin box be reached from the keyboard.
    EXPECT_EQ(spin->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
    auto* list = view.findChild<QTableView*>("list_device");
    // The list fills after the view is shown, so the test waits for the row.
    ASSERT_TRUE(WaitFor([&] { return list->model()->rowCount() == 1; }));
    list->model()->setData(list->model()->index(0, 0), Qt::Checked, Qt::CheckStateRole);
    view.findChild<QLineEdit*>("edt_sel_backup_path")->setText(QString::fromStdString(WriteFile("116.30.1.5.rom", "i")));
    // The spin box changes after the view has loaded the stored 12. Only the value it holds at
    // start should reach the flow.
    spin->setValue(45);

    DialogScript script;
    int64_t timeoutMs = 0;
    QString status;
    script.Then(script.ExpectMessage("Are you sure you want to upgrade?", "btn_yes")).Then([&](CBaseDlg* dlg) {
        auto* upgrade = static_cast<CUpgradeDlg*>(dlg);
        timeoutMs = upgrade->Flow().TimeoutMs();
        // The dialog's flow sends at its first tick, so the test waits up to 4 s for one item in
        // progress.
        ASSERT_TRUE(WaitFor([&] { return upgrade->Flow().InProgress() == 1; }, 4000));
        status = dlg->findChild<QLabel*>("lab_upgrade_status")->text();
        DialogScript inner;
        inner.Then(inner.ExpectMessage(
            "The upgrade is not finished. Close this window and stop following the devices?", "btn_yes"));
        // Closing while a device is still upgrading asks first. The inner script answers yes.
        upgrade->Close(CBaseDlg::kCancelled);
        EXPECT_EQ(inner.Pending(), 0u);
    });
    Click(&view, "btn_ok");
    EXPECT_EQ(script.Pending(), 0u);
    // 45 minutes is 2700000 ms.
    EXPECT_EQ(timeoutMs, 45 * 60 * 1000);
    EXPECT_NE(status.indexOf("45 minute"), -1) << status.toStdString();
    // Starting the upgrade stored the control's 45.
    EXPECT_EQ(ReadUpgradeTimeoutMinutes(), 45);
}

// The start question previews each device's step; the canary and failure
// limit controls reach the upgrade.
TEST_F(UpgradeGuiTest, TheStartQuestionPreviewsAndTheStagingControlsReachTheUpgrade) {
    AddDevice(TestMac(1), "10.5.5.31", 2, "M1");
    AddDevice(TestMac(2), "10.5.5.32", 2, "M2");
    SetFirmware(1, "116.30.1.5");
    SetFirmware(2, "29.1.2");
    CUpgradeView view(nullptr, port, TestCatalog(), [] { return std::string("192.168.77.1"); });
    view.show();
    auto* list = view.findChild<QTableView*>("list_device");
    ASSERT_TRUE(WaitFor([&] { return list->model()->rowCount() == 2; }));
    for (int row = 0; row < 2; ++row)
        list->model()->setData(list->model()->index(row, 0), Qt::Checked, Qt::CheckStateRole);
    view.findChild<QLineEdit*>("edt_sel_backup_path")->setText(QString::fromStdString(WriteFile("116.30.1.5.rom", "i")));
    auto* canary = view.findChild<QSpinBox*>("spin_canary");
    auto* limit = view.findChild<QSpinBox*>("spin_max_failures");
    ASSERT_TRUE(canary && limit);
    // A value of 0 shows as its special text in each box.
    EXPECT_EQ(canary->text(), "Off");
    EXPECT_EQ(limit->text(), "No limit");
    canary->setValue(1);
    limit->setValue(2);

    DialogScript script;
    QString preview;
    int shownCanary = -1, shownLimit = -1;
    script
        .Then([&](CBaseDlg* question) {
            auto* button = question->findChild<QPushButton*>("btn_preview");
            auto* details = question->findChild<QPlainTextEdit*>("edit_preview");
            ASSERT_TRUE(button && details);
            // The details stay hidden until the preview button is pressed.
            EXPECT_FALSE(details->isVisible());
            QTest::mouseClick(button, Qt::LeftButton);
            EXPECT_TRUE(details->isVisible());
            preview = details->toPlainText();
            // The question is still open, so no upgrade message has left yet.
            EXPECT_TRUE(port.SentWithId(MSG_UPGRADE_SEND).empty());
            QTest::mouseClick(question->findChild<QPushButton*>("btn_yes"), Qt::LeftButton);
        })
        .Then([&](CBaseDlg* dlg) {
            auto* upgrade = static_cast<CUpgradeDlg*>(dlg);
            shownCanary = upgrade->Flow().Canary();
            shownLimit = upgrade->Flow().MaxFailures();
            DialogScript inner;
            inner.Then(inner.ExpectMessage(
                "The upgrade is not finished. Close this window and stop following the devices?", "btn_yes"));
            upgrade->Close(CBaseDlg::kCancelled);
        });
    Click(&view, "btn_ok");
    EXPECT_EQ(script.Pending(), 0u);
    EXPECT_NE(preview.indexOf(QString::fromStdString(TestMac(1))), -1) << preview.toStdString();
    EXPECT_NE(preview.indexOf("skipped: already on the version"), -1) << preview.toStdString();
    // Device 1 is already on the version and is skipped, so the one canary place goes to device 2.
    EXPECT_NE(preview.indexOf("29.1.2  ->  116.30.1.5  (canary)"), -1) << preview.toStdString();
    EXPECT_EQ(shownCanary, 1);
    EXPECT_EQ(shownLimit, 2);
}

TEST_F(UpgradeGuiTest, PageChecksThenTheDialogRunsTerminatesAndFollows) {
    AddDevice(TestMac(1), "10.5.5.30", 2, "M1");
    AddDevice(TestMac(2), "10.5.5.10", 2, "M2");
    AddDevice(TestMac(3), "10.5.5.20", 0, "D10");
    SetFirmware(3, "1.0.0.9");
    CUpgradeView view(nullptr, port, TestCatalog(), [] { return std::string("192.168.77.1"); });
    view.show();
    auto* list = view.findChild<QTableView*>("list_device");
    ASSERT_TRUE(WaitFor([&] { return list->model()->rowCount() == 3; }));
    // Every type, no paging, IP ascending; firmware shown and sortable.
    EXPECT_EQ(list->model()->index(0, 1).data().toString(), "10.5.5.10");
    Click(&view, "btn_firmware_sort");
    Click(&view, "btn_firmware_sort");  // descending
    EXPECT_EQ(list->model()->index(0, 4).data().toString(), "29.1.2");
    EXPECT_EQ(list->model()->index(2, 4).data().toString(), "1.0.0.9");
    // Tick device 1 and device 3.
    for (int row = 0; row < 3; ++row) {
        // The sort changed the row order, so rows are ticked by MAC, not by index.
        const QString mac = list->model()->index(row, 2).data().toString();
        if (mac == QString::fromStdString(TestMac(1)) || mac == QString::fromStdString(TestMac(3)))
            list->model()->setData(list->model()->index(row, 0), Qt::Checked, Qt::CheckStateRole);
    }
    EXPECT_EQ(view.findChild<QLabel*>("lab_select")->text(), "Selected: 2 / Devices: 3");

    auto* path = view.findChild<QLineEdit*>("edt_sel_backup_path");
    {
        DialogScript script;
        // Three clicks, three answers: no file, a name without a version, then a valid file whose
        // question is answered No.
        script.Then(script.ExpectMessage("Please select firmware file first."))
            .Then(script.ExpectMessage(
                "The firmware file name must begin with a version of four numbers, such as 116.30.1.5.rom."))
            .Then(script.ExpectMessage("Are you sure you want to upgrade?", "btn_no"));
        Click(&view, "btn_ok");
        path->setText(QString::fromStdString(WriteFile("v1.rom", "image")));
        Click(&view, "btn_ok");
        path->setText(QString::fromStdString(WriteFile("116.30.1.5.rom", "image")));
        Click(&view, "btn_ok");
        EXPECT_EQ(script.Pending(), 0u);
        EXPECT_FALSE(fs::exists(FirmwareStagingPath("v1.rom")));
        EXPECT_FALSE(fs::exists(FirmwareStagingPath("116.30.1.5.rom")));  // "No": nothing staged
    }

    DialogScript script;
    const std::string csv = home_->path() + "/upgrade.csv";
    QString version, firstStatus, following, confirm, count;
    int statusNumber = -1;
    script.Then(script.ExpectMessage("Are you sure you want to upgrade?", "btn_yes"))
        .Then([&](CBaseDlg* dlg) {
            auto* upgrade = static_cast<CUpgradeDlg*>(dlg);
            auto* rows = dlg->findChild<QTableWidget*>("list_upgrade_device");
            version = dlg->findChild<QLabel*>("lab_upgrade_version")->text();
            // Read before the first tick, so the first device is still waiting.
            firstStatus = Cell(rows, 0, 3);
            EXPECT_EQ(dlg->findChild<QLabel*>("lab_upgrade_firmware")->text(), "116.30.1.5.rom");
            // One at a time (the combo's first entry): the first device is sent at the first tick.
            ASSERT_TRUE(WaitFor([&] { return Cell(rows, 0, 3) == "Upgrading"; }, 4000));
            // UserRole holds the status number behind the text.
            statusNumber = rows->item(0, 3)->data(Qt::UserRole).toInt();
            EXPECT_EQ(Cell(rows, 1, 3), "Waitting");
            // Cancel, "No": nothing changes. Cancel, "Yes": the waiting one fails.
            DialogScript inner;
            inner.Then(inner.ExpectMessage(
                           "Are you sure to terminate the upgrade?\nAll devices in the waiting state will stop upgrading",
                           "btn_no"))
                .Then(inner.ExpectMessage(
                    "Are you sure to terminate the upgrade?\nAll devices in the waiting state will stop upgrading",
                    "btn_yes"))
                .Then(inner.ExpectMessage(
                    "The upgrade is not finished. Close this window and stop following the devices?", "btn_no"))
                .Then(inner.ExpectMessage("Export succeeded!"));
            // The first Cancel is answered No, and the waiting row is unchanged.
            Click(dlg, "btn_Cancel");
            EXPECT_EQ(Cell(rows, 1, 3), "Waitting");
            Click(dlg, "btn_Cancel");
            // The user's own choice: "Cancelled", not the red of a failure.
            EXPECT_EQ(Cell(rows, 1, 3), "Cancelled");
            EXPECT_EQ(rows->item(1, 3)->data(Qt::UserRole).toInt(), kUpgradeCancelled);
            EXPECT_NE(rows->item(1, 3)->foreground().color(), QColor(0xd0, 0x30, 0x30));
            EXPECT_EQ(Cell(rows, 0, 3), "Upgrading");
            // With a device still upgrading, the button's text has changed.
            following = dlg->findChild<QPushButton*>("btn_Cancel")->text();
            // Still followed: closing asks, and "No" keeps the dialog.
            Click(dlg, "btn_Cancel");
            EXPECT_TRUE(dlg->isVisible());
            // The device shows the new version at the next check.
            SetFirmware(1, "116.30.1.5");
            // Calling the check directly avoids waiting for its timer.
            upgrade->Flow().StatusCheck();
            EXPECT_EQ(Cell(rows, 0, 3), "Succeed");
            // With every item ended, the button now confirms instead of asking.
            confirm = dlg->findChild<QPushButton*>("btn_Cancel")->text();
            count = dlg->findChild<QLabel*>("lab_upgrade_count")->text();
            EXPECT_EQ(dlg->findChild<QLabel*>("lab_upgrade_status")->text(), "Upgrade finished!");
            // The outcome exports as the result window's does.
            SetOpsFileChooser([&](OpsFileChoice choice, QWidget*) {
                EXPECT_EQ(choice, OpsFileChoice::kExportUpgradeCsv);
                return QString::fromStdString(csv);
            });
            Click(dlg, "btn_export");
            SetOpsFileChooser(nullptr);
            Click(dlg, "btn_Cancel");  // closes at once now
        });
    Click(&view, "btn_ok");
    EXPECT_EQ(script.Pending(), 0u);
    EXPECT_EQ(script.Unexpected(), 0);
    EXPECT_EQ(version, "116.30.1.5");
    EXPECT_EQ(firstStatus, "Waitting");
    // The status number, not just the text, shows the upgrading state.
    EXPECT_EQ(statusNumber, kUpgradeUpgrading);
    EXPECT_EQ(following, "Stop following");
    EXPECT_EQ(confirm, "Confirm");
    EXPECT_EQ(count, "2/2");
    // The file was staged only after the Yes answer.
    EXPECT_EQ(ReadTextFile(FirmwareStagingPath("116.30.1.5.rom")), "image");
    auto sent = port.SentWithId(MSG_UPGRADE_SEND);
    // Device 3 was cancelled before its turn, so only device 1 was sent.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].peerMac, TestMac(1));
    // The CSV has CRLF line ends and a header row, and its last column carries each item's reason.
    EXPECT_EQ(ReadTextFile(csv), "MAC,IP,Model,Firmware,Required version,Status,Note\r\n" + TestMac(1) +
                                     ",10.5.5.30,M1,29.1.2,116.30.1.5,Succeed,\r\n" + TestMac(3) +
                                     ",10.5.5.20,D10,1.0.0.9,116.30.1.5,Cancelled,terminated by the user\r\n");

    // Cancel on the page starts it over: no file, no tick.
    Click(&view, "btn_cancel");
    EXPECT_EQ(path->text(), "");
    EXPECT_EQ(view.findChild<QLabel*>("lab_select")->text(), "Selected: 0 / Devices: 3");
}

TEST_F(UpgradeGuiTest, AnotherListsRefreshEmptiesThePageAndItsTicks) {
    AddDevice(TestMac(1), "10.5.5.30");
    AddDevice(TestMac(2), "10.5.5.31");
    QWidget mainWnd;
    // The main window is the parent, so the view and this test share one signal bus.
    CUpgradeView view(&mainWnd, port, TestCatalog(), [] { return std::string(); });
    view.show();
    auto* list = view.findChild<QTableView*>("list_device");
    ASSERT_TRUE(WaitFor([&] { return list->model()->rowCount() == 2; }));
    view.findChild<QCheckBox*>("checkbox_checkall")->click();
    // Check-all ticks both rows.
    EXPECT_EQ(view.Flow().Selection().size(), 2u);
    CWindowSignals* bus = CWindowSignals::For(&mainWnd);
    emit bus->deviceListReset(&view);  // its own: ignored
    EXPECT_EQ(view.Flow().Selection().size(), 2u);
    QObject otherList;
    // A reset from any other sender clears the ticks and the check-all box.
    emit bus->deviceListReset(&otherList);
    EXPECT_TRUE(view.Flow().Selection().empty());
    EXPECT_FALSE(view.findChild<QCheckBox*>("checkbox_checkall")->isChecked());
    // It fills again from the table, unticked, and keeps refreshing.
    ASSERT_TRUE(WaitFor([&] { return list->model()->rowCount() == 2; }));
    EXPECT_EQ(list->model()->index(0, 0).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    EXPECT_TRUE(view.Timers().TimerRunning(CDeviceListFlow::kTimerFast));
    // Refilling reads the table only; nothing is deleted or discovered through the port.
    EXPECT_EQ(port.deleteCalls, 0);
    EXPECT_EQ(port.discoverCalls, 0);
}

TEST_F(UpgradeGuiTest, FirmwareChooserStartsAtHomeThenWhereTheLastFileWas) {
    // Passing nullptr restores the real file dialog.
    CUpgradeView::SetFileChooser(nullptr);  // the real file dialog
    const std::string folder = home_->path() + "/images";
    fs::create_directories(folder);
    const std::string image = folder + "/116.30.1.5.rom";
    std::ofstream(image) << "image";
    CUpgradeView view(nullptr, port, TestCatalog(), [] { return std::string(); });
    view.show();
    std::vector<QString> started;
    QStringList filters;
    // Answers the dialog once it runs: notes where it started, then picks the image.
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QFileDialog* dlg = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(top); d && d->isVisible()) dlg = d;
        if (!dlg) return;
        poll.stop();
        started.push_back(dlg->directory().absolutePath());
        filters = dlg->nameFilters();
        // Typed into the name field and accepted, as a person does: selectFile() leaves
        // the field alone whenever it has the focus, which made this depend on timing.
        auto* name = dlg->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        name->setText(QString::fromStdString(image));
        static_cast<QDialog*>(dlg)->accept();  // the Open button's own check and close
    });
    // The poll stops itself once it answers, so it is restarted before each click.
    auto answer = [&] { poll.start(); };
    answer();
    Click(&view, "btn_select_file");
    answer();
    Click(&view, "btn_select_file");
    ASSERT_EQ(started.size(), 2u);
    // The first open starts at home. The second starts in the folder of the last chosen file.
    EXPECT_EQ(started[0], QDir::homePath());
    EXPECT_EQ(started[1], QString::fromStdString(folder));
    EXPECT_EQ(filters, QStringList{"Firmware (*.rom *.zip)"});
    EXPECT_EQ(view.findChild<QLineEdit*>("edt_sel_backup_path")->text(), QString::fromStdString(image));
}

TEST_F(UpgradeGuiTest, ClosingTheDialogBeforeTheEndAsksFirst) {
    AddDevice(TestMac(1), "10.5.5.30");
    UpgradeJob job;
    job.firmware.fileName = "2.0.0.1.rom";
    job.firmware.version = "2.0.0.1";
    job.items = {MakeUpgradeItem(DeviceTable::Instance().ListAllDevices()[0])};
    job.maximum = 0;  // starts nothing: only closing ends it
    CUpgradeDlg dlg(nullptr, port, job);
    dlg.show();
    // The short wait lets the dialog finish showing before it is closed.
    QTest::qWait(10);
    DialogScript script;
    script.Then(script.ExpectMessage("The upgrade is not finished. Close this window and stop following the devices?",
                                     "btn_no"))
        .Then(script.ExpectMessage("The upgrade is not finished. Close this window and stop following the devices?",
                                   "btn_yes"));
    // The first close is answered No and keeps the dialog. The second is answered Yes and closes
    // it.
    Click(&dlg, "closebtn");
    EXPECT_TRUE(dlg.isVisible());
    Click(&dlg, "closebtn");
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), CBaseDlg::kCancelled);
    // Closing stops rediscovery, and with a maximum of 0 nothing was ever sent.
    EXPECT_FALSE(dlg.Timers().TimerRunning(CUpgradeFlow::kTimerRediscover));
    EXPECT_TRUE(port.SentWithId(MSG_UPGRADE_SEND).empty());
}

}  // namespace
