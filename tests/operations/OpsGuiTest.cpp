// The IP dialogs as real windows (offscreen): input checks and their
// messages, report filling, what is sent; the result window's rows and detail.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QClipboard>
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>

#include "GuiTestSupport.h"
#include "OpsTestSupport.h"
#include "operations/BatchModifyIPDlg.h"
#include "operations/DeviceListUpdateResultDlg.h"
#include "operations/DeviceScanView.h"
#include "operations/DeviceTypeDlg.h"
#include "operations/ModelCombo.h"
#include "operations/ModifyIPDlg.h"
#include "operations/Views.h"
#include "operations/DeviceUpdateDetailDlg.h"
#include "operations/ResultRowsModel.h"
#include "uikit/FollowerRegistry.h"
#include "uikit/MessageBox.h"
#include "uikit/Translator.h"
#include <QLayout>
#include <QProgressBar>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include "common/DeviceModelCatalog.h"
#include "common/Utilities.h"
#include <QListWidget>
#include <QMenu>
#include <QStackedWidget>

namespace {

DeviceRecord Device(int n, const std::string& ip) {
    DeviceRecord r;
    r.MAC = TestMac(n);
    r.IPAddress = ip;
    r.SubnetMask = "255.255.255.0";
    r.Gateway = "10.5.5.1";
    r.DNS1 = "10.5.5.1";
    r.Type = 2;
    r.DisplayName = "M1";
    return r;
}

// Each test gets the application and a zero send delay; the helpers find children by object name.
class IpDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApp();
        CIpDlgBase::SetSendDelayMs(0);
    }
    static QLineEdit* Edit(QWidget* w, const char* name) { return w->findChild<QLineEdit*>(name); }
    static void Type(QWidget* w, const char* name, const QString& text) {
        QLineEdit* e = Edit(w, name);
        e->clear();
        QTest::keyClicks(e, text);
    }
    static void Click(QWidget* w, const char* name) {
        QTest::mouseClick(w->findChild<QPushButton*>(name), Qt::LeftButton);
    }
    // The error label's text counts only while its container is visible, so a hidden, stale
    // message reads as empty.
    static QString ErrorText(QWidget* w) {
        auto* box = w->findChild<QWidget*>("container_error");
        return box && box->isVisible() ? w->findChild<QLabel*>("label_error")->text() : QString();
    }
    FakePort port;
};

TEST_F(IpDialogTest, InputChecksShowTheFirstMessageAndMarkEveryFailingField) {
    CModifyIPDlg dlg(nullptr, port, Device(1, "10.5.5.20"));
    dlg.show();
    // The dialog asks the device for its current values as soon as it is built and shown.
    ASSERT_EQ(port.SentWithId(MSG_REQUEST_CONFIG).size(), 1u);  // asked for its values at once
    EXPECT_EQ(Edit(&dlg, "edit_ip")->text(), "10.5.5.20");
    // It names the device it is about to change.
    const QString named = dlg.findChild<QLabel*>("label_device")->text();
    EXPECT_TRUE(named.contains(QString::fromStdString(TestMac(1))) && named.contains("10.5.5.20")) << named.toStdString();

    // Each case lists the five typed values, the one message shown and every field expected to be
    // marked. In the third case both the mask and the gateway fail, but only the mask's message
    // shows, because the first failing field supplies the text while every failing field is
    // marked.
    struct Case {
        QString ip, mask, gateway, dns1, dns2, message;
        std::vector<const char*> marked;
    } cases[] = {
        {"", "255.255.255.0", "10.5.5.1", "10.5.5.1", "", "Please enter the IP address.", {"edit_ip"}},
        {"1.2.3", "255.255.255.0", "10.5.5.1", "10.5.5.1", "", "Invalid IP address.", {"edit_ip"}},
        {"10.5.5.30", "", "x", "10.5.5.1", "", "Please enter the subnet mask.", {"edit_subnet_mask", "edit_gateway"}},
        {"10.5.5.30", "255.255.255.0", "10.5.5.1", "256.1.1.1", "", "Invalid primary DNS.", {"edit_primary_dns"}},
        {"10.5.5.30", "255.255.255.0", "10.5.6.1", "10.5.5.1", "",
         "The gateway is not in the subnet of the IP address and subnet mask.", {"edit_gateway"}},
        {"10.5.5.30", "255.255.255.0", "10.5.5.1", "10.5.5.1", "1.2.3.999", "Invalid secondary DNS.",
         {"edit_secondary_dns"}},
    };
    // All five fields are retyped for every case, so no value from the case before carries over.
    for (const auto& c : cases) {
        Type(&dlg, "edit_ip", c.ip);
        Type(&dlg, "edit_subnet_mask", c.mask);
        Type(&dlg, "edit_gateway", c.gateway);
        Type(&dlg, "edit_primary_dns", c.dns1);
        Type(&dlg, "edit_secondary_dns", c.dns2);
        Click(&dlg, "btn_ok");
        EXPECT_EQ(ErrorText(&dlg), c.message);
        for (const char* name : c.marked)
            EXPECT_TRUE(Edit(&dlg, name)->property("invalid").toBool()) << name;
        // The style draws the mark: a red frame.
        const QImage frame = Edit(&dlg, c.marked[0])->grab().toImage();
        // The leftmost pixel at half height falls on the frame, not the text.
        EXPECT_EQ(frame.pixelColor(0, frame.height() / 2), QColor(0xff, 0x33, 0x33)) << c.marked[0];
        EXPECT_TRUE(dlg.isVisible());
        // Nothing is sent while any check fails.
        EXPECT_TRUE(port.SentWithId(MSG_UPDATE_CONFIG).empty());
    }
    // Typing in the failing field takes its mark and its message away.
    Type(&dlg, "edit_secondary_dns", "");
    EXPECT_EQ(ErrorText(&dlg), "");
    EXPECT_FALSE(Edit(&dlg, "edit_secondary_dns")->property("invalid").toBool());
    const QImage cleared = Edit(&dlg, "edit_secondary_dns")->grab().toImage();
    EXPECT_NE(cleared.pixelColor(0, cleared.height() / 2), QColor(0xff, 0x33, 0x33));

    // The last case's other fields are valid, so with the secondary DNS cleared OK confirms and
    // sends once.
    Click(&dlg, "btn_ok");
    EXPECT_EQ(dlg.result(), CBaseDlg::kConfirmed);
    auto sent = port.SentWithId(MSG_UPDATE_CONFIG);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].peerIp, "10.5.5.30");  // the new address
    // The empty secondary DNS is still sent, as the last line.
    EXPECT_EQ(sent[0].Items().back(), "Config.Network.LAN.SecondaryDNS=");
    EXPECT_TRUE(dlg.Sent().sent.at(TestMac(1)));
}

// The IP field is typed by the user and the gateway starts empty. A report from the device may
// overwrite only the gateway, and one from another device must be ignored.
TEST_F(IpDialogTest, ReportsFillUntouchedFieldsOnTheDialogsThread) {
    DeviceRecord r = Device(1, "10.5.5.20");
    r.Gateway.clear();
    CModifyIPDlg dlg(nullptr, port, r);
    dlg.show();
    Type(&dlg, "edit_ip", "192.168.1.9");
    // As the core delivers it: from another thread.
    std::thread([&] {
        port.Report(TestMac(1), {"Config.Network.LAN.Type=0", "Config.Status.IP=10.5.5.21",
                                 "Config.Status.Gateway=10.5.5.254"});
        port.Report(TestMac(2), {"Config.Status.Gateway=1.1.1.1"});
    }).join();
    ASSERT_TRUE(WaitFor([&] { return Edit(&dlg, "edit_gateway")->text() == "10.5.5.254"; }));
    EXPECT_EQ(Edit(&dlg, "edit_ip")->text(), "192.168.1.9");
    // The report's LAN.Type=0 ticks DHCP.
    EXPECT_TRUE(dlg.findChild<QCheckBox*>("checkbox_dhcp")->isChecked());
    EXPECT_FALSE(Edit(&dlg, "edit_ip")->isEnabled());  // DHCP: the fields rest
    EXPECT_EQ(dlg.State().TargetIp(), "10.5.5.21");
}

TEST_F(IpDialogTest, BatchRefusesASubnetTooSmallBeforeSendingAnything) {
    std::vector<DeviceRecord> devices = {Device(1, "10.5.5.20"), Device(2, "10.5.5.21"), Device(3, "10.5.5.22")};
    CBatchModifyIPDlg dlg(nullptr, port, devices);
    dlg.show();
    EXPECT_EQ(dlg.findChild<QLabel*>("label_select")->text(), "Number of devices to modify: 3");
    EXPECT_EQ(Edit(&dlg, "edit_ip")->text(), "10.5.5.20");  // the first kept device's address as the start
    Type(&dlg, "edit_ip", "192.168.1.5");
    Type(&dlg, "edit_subnet_mask", "255.255.255.252");
    Type(&dlg, "edit_gateway", "192.168.1.6");
    // The secondary DNS is checked as in the single dialog: nothing is sent.
    Type(&dlg, "edit_secondary_dns", "a=b");
    Click(&dlg, "btn_ok");
    EXPECT_EQ(ErrorText(&dlg), "Invalid secondary DNS.");
    EXPECT_TRUE(port.SentWithId(MSG_UPDATE_CONFIG).empty());
    Type(&dlg, "edit_secondary_dns", "");
    DialogScript script;
    script.Then(script.ExpectMessage(
        "Available IP addresses in this subnet: 1. Number of devices selected: 3. Please ensure there are enough IP "
        "addresses to allocate to the devices."));
    Click(&dlg, "btn_ok");
    // Exactly one message box is shown, and the dialog stays open.
    ASSERT_EQ(script.Messages().size(), 1u);
    EXPECT_EQ(script.Pending(), 0u);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_TRUE(port.SentWithId(MSG_UPDATE_CONFIG).empty());

    // With a /24, the start .5 and gateway .6 give .5, .7 and .8 to devices 1, 2 and 3, which the
    // preview and the send below both show.
    Type(&dlg, "edit_subnet_mask", "255.255.255.0");
    // The preview names each device's new address and sends nothing.
    QString preview;
    DialogScript previewed;
    // Reads the preview's text and closes the box with its own OK.
    previewed.Then([&](CBaseDlg* box) {
        auto* details = box->findChild<QPlainTextEdit*>("edit_preview");
        ASSERT_TRUE(details);
        EXPECT_TRUE(details->isVisible());
        preview = details->toPlainText();
        QTest::mouseClick(box->findChild<QPushButton*>("btn_ok"), Qt::LeftButton);
    });
    Click(&dlg, "btn_preview");
    EXPECT_EQ(previewed.Pending(), 0u);
    EXPECT_TRUE(port.SentWithId(MSG_UPDATE_CONFIG).empty());
    EXPECT_NE(preview.indexOf(QString::fromStdString(TestMac(2)) + "  10.5.5.21  ->  192.168.1.7"), -1)
        << preview.toStdString();
    EXPECT_NE(preview.indexOf("Config.Network.LAN.StaticIP=192.168.1.8"), -1) << preview.toStdString();
    Click(&dlg, "btn_ok");
    EXPECT_EQ(dlg.result(), CBaseDlg::kConfirmed);
    auto sent = port.SentWithId(MSG_UPDATE_CONFIG);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].peerIp, "10.5.5.21");  // to its current address
    EXPECT_EQ(sent[1].Items()[1], "Config.Network.LAN.StaticIP=192.168.1.7");  // .6 is the gateway
}

// Result-window tests on a real store. TwoDevices builds a window for devices 1 and 2 with the
// given lines and sent flags and shows it.
class ResultWindowTest : public OpsStoreTest {
protected:
    void SetUp() override {
        OpsStoreTest::SetUp();
        EnsureApp();
    }
    // A shown result window for devices 1 and 2 with the given lines and sent flags.
    static CDeviceListUpdateResultDlg* TwoDevices(FakePort& port, const std::vector<std::string>& lines,
                                                  const std::map<std::string, bool>& sent) {
        // Created without a parent and with new: the window deletes itself when closed, which the
        // tests watch through a QPointer.
        auto* win = new CDeviceListUpdateResultDlg(nullptr, port);
        SelectionMap sel;
        sel[TestMac(1)] = SelectedDevice{1, 2, "M1", "10.5.5.1", TestMac(1)};
        sel[TestMac(2)] = SelectedDevice{2, 2, "M1", "10.5.5.2", TestMac(2)};
        win->SetSelection(sel);
        win->SetManualLines(lines);
        win->SetSentFlags(sent);
        win->ShowResultWindow();
        return win;
    }
};

// Device 1 is sent three lines but reports only two, so "NoEquals" stays unconfirmed and the row
// ends as partial success in amber. Device 2 has no flag and device 3 was never sent, so both fail
// from the start and every row is done: "Completed!".
TEST_F(ResultWindowTest, RowsFollowTheTrackerAndDetailOpensForMixedOutcomes) {
    FakePort port;
    auto* win = new CDeviceListUpdateResultDlg(nullptr, port);
    QPointer<CDeviceListUpdateResultDlg> guard(win);
    SelectionMap sel;
    sel[TestMac(1)] = SelectedDevice{1, 2, "M1", "10.5.5.1", TestMac(1)};
    sel[TestMac(2)] = SelectedDevice{2, 2, "M1", "10.5.5.2", TestMac(2)};
    sel[TestMac(3)] = SelectedDevice{3, 2, "M1", "10.5.5.3", TestMac(3)};
    win->SetSelection(sel);
    win->SetManualLines({"Config.A=1", "NoEquals", "Account.1.Password=pw"});
    // Device 2: no flag, failed from the start; device 3: its messages never left.
    win->SetSentFlags({{TestMac(1), true}, {TestMac(3), false}});
    win->SetUnsentReasons({{TestMac(3), {kNotSentNoAdapter, kNotSentNoAdapter, kNotSentNoAdapter}}});
    win->ShowResultWindow();
    QTableView* list = win->List();
    ASSERT_EQ(list->model()->rowCount(), 3);
    EXPECT_EQ(list->model()->index(1, 3).data().toString(), "Failed");
    EXPECT_EQ(list->model()->index(1, 4).data().toString(), "Detail");
    // A row whose lines never left offers the detail that says why.
    EXPECT_EQ(list->model()->index(2, 3).data().toString(), "Failed");
    EXPECT_EQ(list->model()->index(2, 4).data().toString(), "Detail");
    port.Report(TestMac(1), {"Config.A=1", "Account.1.Password=pw"});
    win->Tracker().StatusPass();
    EXPECT_EQ(list->model()->index(0, 3).data().toString(), "Partial success");
    EXPECT_EQ(list->model()->index(0, 4).data().toString(), "Detail");
    EXPECT_EQ(list->model()->index(0, 3).data(Qt::ForegroundRole).value<QColor>(), QColor(251, 173, 1));
    EXPECT_EQ(win->TotalStatusText(), "Completed!");

    DialogScript script;
    QString firstResult, secretLine;
    // Detail rows follow the job's lines: row 1 is "NoEquals", unconfirmed and so "Failed", and
    // row 2 is the password line, read to check its masking. done(1) closes the modal detail.
    script.Then([&](CBaseDlg* dlg) {
        auto* l = dlg->findChild<QTableView*>("list_result");
        firstResult = l->model()->index(1, 1).data().toString();
        secretLine = l->model()->index(2, 0).data().toString();
        dlg->done(1);
    });
    win->OpenDetail(0);
    EXPECT_EQ(firstResult, "Failed");
    QString unsentResult;
    script.Then([&](CBaseDlg* dlg) {
        unsentResult = dlg->findChild<QTableView*>("list_result")->model()->index(0, 1).data().toString();
        dlg->done(1);
    });
    win->OpenDetail(2);
    EXPECT_EQ(unsentResult, "Not sent: no network adapter took the message.");
    EXPECT_EQ(secretLine, "Account.1.Password=***");  // shown as the log shows it
    win->close();  // deletes itself: unsubscribes and joins its worker
    ASSERT_TRUE(WaitFor([&] { return guard.isNull(); }));
    // No listeners left means the window removed its report subscription on deletion.
    EXPECT_TRUE(port.listeners.empty());
}

TEST_F(ResultWindowTest, EveryRowHasItsDetailAndTheKeyboardReachesEverything) {
    FakePort port;
    // A 300-character line makes the first column wide, to check that the Result column still fits
    // in view.
    const std::string longLine = "Config.Long=" + std::string(300, 'x');
    auto* win = TwoDevices(port, {"Config.A=1", longLine}, {{TestMac(1), true}, {TestMac(2), false}});
    QPointer<CDeviceListUpdateResultDlg> guard(win);
    ASSERT_TRUE(QTest::qWaitForWindowActive(win));
    QTableView* list = win->List();
    EXPECT_EQ(list->model()->headerData(CResultRowsModel::kColDetail, Qt::Horizontal).toString(), "Detail");
    EXPECT_EQ(list->model()->index(1, 3).data().toString(), "Failed");
    EXPECT_EQ(list->model()->index(1, CResultRowsModel::kColDetail).data().toString(), "Detail");

    // A failed device's detail, its Result column in view beside a long line.
    DialogScript script;
    QString result;
    bool resultInView = false;
    script.Then([&](CBaseDlg* dlg) {
        auto* l = dlg->findChild<QTableView*>("list_result");
        result = l->model()->index(1, 1).data().toString();
        // The Result text counts as in view when its column starts at or after the viewport's left
        // edge and its right end, column start plus text width, is within the viewport width.
        const int right = l->columnViewportPosition(1) + l->fontMetrics().horizontalAdvance(result);
        resultInView = l->columnViewportPosition(1) >= 0 && right <= l->viewport()->width();
        QTest::keyClick(dlg, Qt::Key_Escape);
    });
    win->OpenDetail(1);
    EXPECT_EQ(result, "Failed");
    EXPECT_TRUE(resultInView);
    win->activateWindow();  // as the window system does when the dialog goes
    ASSERT_TRUE(QTest::qWaitForWindowActive(win));

    // Tab goes from the list to Export and OK; Return on a row opens its detail.
    list->setFocus();
    list->setCurrentIndex(list->model()->index(1, 0));
    QTest::keyClick(list, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), win->findChild<QPushButton*>("btn_export"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), win->findChild<QPushButton*>("btn_ok"));
    script.Then([&](CBaseDlg* dlg) {
        EXPECT_EQ(dlg->objectName(), "DeviceUpdateResultDetailDlg");
        QTest::keyClick(dlg, Qt::Key_Return);  // its OK
    });
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(script.Pending(), 0u);

    // Device 1 is still in progress: Escape asks first, No as the default.
    const QString question = "Some devices are still in progress. Close this window and stop following them?\n\n"
                             "Devices in progress: 1";
    script.Then([&](CBaseDlg* dlg) {
        EXPECT_EQ(MessageText(dlg), question);
        // Return on the focused button, No, leaves the window open.
        QTest::keyClick(dlg->focusWidget(), Qt::Key_Return);
    });
    QTest::keyClick(list, Qt::Key_Escape);
    EXPECT_TRUE(win->isVisible());
    // The second Escape answers Yes, and the window deletes itself.
    script.Then(script.ExpectMessage(question, "btn_yes"));
    QTest::keyClick(list, Qt::Key_Escape);
    ASSERT_TRUE(WaitFor([&] { return guard.isNull(); }));
    EXPECT_EQ(script.Pending(), 0u);
    EXPECT_TRUE(port.listeners.empty());
}

// There are fourteen devices at .100 to .113. Device 7 moves to .250 between two refreshes, and
// the merge must keep row 5's tick and the scroll position.
TEST_F(ResultWindowTest, IpListPageRedrawKeepsTicksAndScroll) {
    for (int i = 0; i < 14; ++i) AddDevice(TestMac(i), "10.0.0." + std::to_string(100 + i));
    FakePort port;
    CDeviceScanView view(ListKind::Ip, nullptr, port, TestCatalog());
    view.resize(900, 300);
    view.show();
    view.Flow().FullRefresh();
    ASSERT_EQ(view.List()->model()->rowCount(), 14);
    view.List()->model()->setData(view.List()->model()->index(5, 0), Qt::Checked, Qt::CheckStateRole);
    view.List()->scrollToBottom();
    const int scroll = view.List()->verticalScrollBar()->value();
    SetIp(TestMac(7), "10.0.0.250");
    view.Flow().MergeRefresh();
    EXPECT_EQ(view.List()->model()->index(5, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    // The changed device moves to where the address order puts it.
    EXPECT_EQ(view.List()->model()->index(13, 1).data().toString(), "10.0.0.250");
    // Device 7 left row 7 for the last row, so .108 moves up one row into it.
    EXPECT_EQ(view.List()->model()->index(7, 1).data().toString(), "10.0.0.108");
    EXPECT_EQ(view.List()->verticalScrollBar()->value(), scroll);
    EXPECT_EQ(view.findChild<QLabel*>("lab_number_of_dev")->text(), "Number of devices: 14");
}

// Next needs at least one ticked device. The type pop-up filters the list, and the type button
// shows the ticked type names, or nothing when none is ticked.
TEST_F(ResultWindowTest, ConfigViewGoesOnOnlyWithASelectionAndTypePopupFilters) {
    AddDevice(TestMac(1), "10.0.0.1", 2, "M1");
    AddDevice(TestMac(2), "10.0.0.2", 3, "V1");
    FakePort port;
    CDeviceConfigView view(nullptr, port, TestCatalog(), nullptr);
    view.resize(900, 400);
    view.show();
    CDeviceScanView* scan = view.ScanView();
    scan->Flow().FullRefresh();
    ASSERT_EQ(scan->List()->model()->rowCount(), 2);

    DialogScript script;
    script.Then(script.ExpectMessage("Please select at least one device."));
    QTest::mouseClick(scan->findChild<QPushButton*>("btn_next"), Qt::LeftButton);
    EXPECT_EQ(script.Messages().size(), 1u);
    EXPECT_EQ(view.Tabs()->currentIndex(), 0);

    // The type pop-up: untick "All", tick "Video Phone" only.
    QTest::mouseClick(scan->findChild<QPushButton*>("btn_type"), Qt::LeftButton);
    // The pop-up is a child of the scan view, so findChild reaches it after the click.
    auto* popup = scan->findChild<CDeviceTypeDlg*>();
    ASSERT_NE(popup, nullptr);
    QListWidget* types = popup->List();
    types->item(0)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(scan->List()->model()->rowCount(), 0);
    EXPECT_EQ(scan->findChild<QPushButton*>("btn_type")->text(), "");
    for (int i = 1; i < types->count(); ++i)
        if (types->item(i)->text() == "Video Phone") types->item(i)->setCheckState(Qt::Checked);
    EXPECT_EQ(scan->findChild<QPushButton*>("btn_type")->text(), "Video Phone");
    // Only the type-3 device stays listed, as the copied MAC below confirms.
    ASSERT_EQ(scan->List()->model()->rowCount(), 1);
    popup->close();

    DialogScript copyScript;
    copyScript.Then(copyScript.ExpectMessage("Copied successfully"));
    EXPECT_TRUE(scan->CopyMac(0));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(TestMac(2)));
    EXPECT_EQ(copyScript.Pending(), 0u);

    // Ticking the one row updates the counter, and Next then moves to the second tab; the back
    // button there returns to the first.
    scan->List()->model()->setData(scan->List()->model()->index(0, 0), Qt::Checked, Qt::CheckStateRole);
    EXPECT_EQ(scan->findChild<QLabel*>("lab_select")->text(), "Selected: 1 / Devices: 1");
    QTest::mouseClick(scan->findChild<QPushButton*>("btn_next"), Qt::LeftButton);
    EXPECT_EQ(view.Tabs()->currentIndex(), 1);
    QTest::mouseClick(view.Tabs()->widget(1)->findChild<QPushButton*>("btn_back_ui"), Qt::LeftButton);
    EXPECT_EQ(view.Tabs()->currentIndex(), 0);
}

// The model filter's drop-down: a search box that keeps the entries holding
// its text (case aside), Return and Escape, and entries rebuilt at each
// opening, so that a model learned while the program runs can be chosen.
TEST_F(ResultWindowTest, ModelFilterSearchesAndOffersAModelLearnedDuringTheRun) {
    namespace fs = std::filesystem;
    // The shipped model catalogue is copied into the temporary home, so learning a model changes
    // only the copy.
    const std::string models = home_->path() + "/config/DeviceModel.xml";
    fs::create_directories(home_->path() + "/config");
    fs::copy_file(OpsSourceDir() + "/resources/config/DeviceModel.xml", models);
    CDeviceModelCatalog::Instance().SetPath(models);
    AddDevice(TestMac(1), "10.0.0.1", 2, "IM-310");
    AddDevice(TestMac(2), "10.0.0.2", 2, "IM-777");
    AddDevice(TestMac(3), "10.0.0.3", 0, "DS-210");
    FakePort port;
    CDeviceScanView view(ListKind::Config, nullptr, port, FileDeviceCatalog());
    view.resize(900, 500);
    view.show();
    view.Flow().FullRefresh();
    auto* combo = view.findChild<CModelCombo*>("combo_model");
    ASSERT_NE(combo, nullptr);
    struct Open {
        QLineEdit* search;
        QListWidget* list;
    };
    // Opens the drop-down and returns its search box and model list, or nulls when no drop-down
    // appears.
    auto open = [&]() -> Open {
        combo->showPopup();
        QWidget* drop = combo->DropDown();
        if (!drop) return {nullptr, nullptr};
        return {drop->findChild<QLineEdit*>("edit_filter_search"), drop->findChild<QListWidget*>("list_model")};
    };
    // Returns the texts of the entries not hidden by the search, in list order.
    auto shown = [](QListWidget* list) {
        QStringList out;
        for (int i = 0; i < list->count(); ++i)
            if (!list->item(i)->isHidden()) out << list->item(i)->text();
        return out;
    };

    Open d = open();
    ASSERT_TRUE(d.search && d.list);
    EXPECT_TRUE(shown(d.list).contains("All"));
    EXPECT_TRUE(shown(d.list).contains("DS-210"));
    // IM-777 is in the store but not in the catalogue, so it is not offered.
    EXPECT_FALSE(shown(d.list).contains("IM-777")) << "not a model of the catalogue yet";
    // The match is a case-insensitive substring: "im-3" keeps IM-310 and IM-360, and "l" keeps
    // only "All". The last case was computed before any typing, so clearing the box must bring
    // back every entry.
    struct Case {
        const char* typed;
        QStringList expected;
    } cases[] = {
        {"im-3", {"IM-310", "IM-360"}},
        {"Ds-2", {"DS-210", "DS-290"}},
        {"l", {"All"}},
        {"nothing", {}},
        {"", shown(d.list)},
    };
    for (const Case& c : cases) {
        // The box is cleared first, so each case's text is typed from empty.
        d.search->setText(QString());
        QTest::keyClicks(d.search, c.typed);
        EXPECT_EQ(shown(d.list), c.expected) << c.typed;
    }
    QTest::keyClick(d.search, Qt::Key_Escape);
    EXPECT_EQ(combo->DropDown(), nullptr);
    // Escape closes the drop-down and chooses nothing, so the model filter stays empty.
    EXPECT_EQ(view.Flow().Model(), "");

    // Discovery meets a new model; the next opening offers it, Return takes it.
    CDeviceModelCatalog::Instance().LearnModel("2", "IM-777", "77");
    CDeviceModelCatalog::Instance().Flush();
    d = open();
    ASSERT_TRUE(d.search && d.list);
    QTest::keyClicks(d.search, "777");
    EXPECT_EQ(shown(d.list), QStringList{"IM-777"});
    QTest::keyClick(d.search, Qt::Key_Return);
    EXPECT_EQ(combo->DropDown(), nullptr);
    EXPECT_EQ(combo->currentText(), "IM-777");
    EXPECT_EQ(view.Flow().Model(), "IM-777");
    // Only device 2 has model IM-777, so choosing it leaves one row.
    ASSERT_EQ(view.List()->model()->rowCount(), 1);
    EXPECT_EQ(view.List()->model()->index(0, 1).data().toString(), "10.0.0.2");

    // Opened again: the chosen model is still chosen and current in the list;
    // Down from the box moves through the shown entries only.
    d = open();
    ASSERT_TRUE(d.list);
    EXPECT_EQ(d.list->currentItem()->text(), "IM-777");
    QTest::keyClicks(d.search, "ds");
    // Down and Up step through the entries the search leaves shown, skipping hidden ones.
    QTest::keyClick(d.search, Qt::Key_Down);
    EXPECT_EQ(d.list->currentItem()->text(), "DS-290");
    QTest::keyClick(d.search, Qt::Key_Up);
    EXPECT_EQ(d.list->currentItem()->text(), "DS-210");
    QTest::keyClick(d.search, Qt::Key_Escape);
    EXPECT_EQ(view.Flow().Model(), "IM-777") << "Escape chooses nothing";
    // Clears the catalogue path so later tests do not read this test's file.
    CDeviceModelCatalog::Instance().SetPath("");
}

// ---- ownership and sizes ----

// Every dialog of the device operations, opened over an owner window.
struct DialogCase {
    const char* name;
    std::function<QWidget*(QWidget* owner, IDevicePort& port)> make;
    bool holdsList;
};

// Of the four dialogs, only the update detail holds a list.
std::vector<DialogCase> DialogCases() {
    return {
        {"ModifyIPDlg", [](QWidget* o, IDevicePort& p) { return new CModifyIPDlg(o, p, Device(1, "10.5.5.20")); },
         false},
        {"BatchModifyIPDlg",
         [](QWidget* o, IDevicePort& p) {
             return new CBatchModifyIPDlg(o, p, {Device(1, "10.5.5.20"), Device(2, "10.5.5.21")});
         },
         false},
        {"DeviceUpdateResultDetailDlg",
         [](QWidget* o, IDevicePort&) {
             return new CDeviceUpdateDetailDlg(
                 o, {ExpectedLine{ExpectedLine::kConfirmed, "Config.Network.LAN.StaticIP", "10.5.5.20"}});
         },
         true},
        {"MessageBoxDlg",
         [](QWidget* o, IDevicePort&) {
             return new MessageBoxDlg(o, kMessageTitle, "A message long enough to need a wide box, and more.", 1, 0);
         },
         false},
    };
}

// Each dialog is built over the owner. Its asked size is taken before it is shown, then ownership,
// size and centring are checked; centring allows 4 pixels of Manhattan distance between the two
// centres.
TEST_F(ResultWindowTest, EveryDialogIsOwnedByItsOpenerAndOpensLargeEnoughForItsContent) {
    QWidget owner;
    owner.resize(1000, 700);
    owner.show();
    FakePort port;
    for (const DialogCase& c : DialogCases()) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QWidget> dlg(c.make(&owner, port));
        const QSize asked = AskedSize(dlg.get());
        dlg->show();
        ExpectOwnedAndLargeEnough(dlg.get(), &owner, asked);
        // Centred on its owner.
        EXPECT_LE((dlg->geometry().center() - owner.geometry().center()).manhattanLength(), 4);
        auto* base = qobject_cast<QDialog*>(dlg.get());
        ASSERT_NE(base, nullptr);
        EXPECT_EQ(base->isSizeGripEnabled(), c.holdsList);
    }
}

// Three devices, with device 3 never sent, so it counts as done at once and the bar starts at 1 of
// 3. Every result window still following registers with the owner's CFollowerRegistry and leaves
// it when it stops following.
TEST_F(ResultWindowTest, ResultWindowsAreOwnedCascadeShowProgressAndFollowUntilDone) {
    QWidget owner;
    owner.resize(1000, 700);
    auto* followers = new CFollowerRegistry(&owner);
    owner.show();
    FakePort port;
    SelectionMap sel;
    for (int i = 1; i <= 3; ++i) sel[TestMac(i)] = SelectedDevice{i, 2, "M1", "10.5.5." + std::to_string(i), TestMac(i)};

    auto* first = new CDeviceListUpdateResultDlg(&owner, port);
    QPointer<CDeviceListUpdateResultDlg> firstGuard(first);
    first->SetSelection(sel);
    first->SetManualLines({"Config.A=1"});
    first->SetSentFlags({{TestMac(1), true}, {TestMac(2), true}});  // device 3 failed from the start
    first->ShowResultWindow();
    EXPECT_EQ(first->windowHandle()->transientParent(), owner.windowHandle());
    // A dialog-type window: only those get WM_TRANSIENT_FOR on X (see OpsWmTest).
    EXPECT_EQ(first->windowType(), Qt::Dialog);
    EXPECT_EQ(followers->Count(), 1);

    QProgressBar* progress = first->Progress();
    EXPECT_EQ(progress->maximum(), 3);
    EXPECT_EQ(progress->value(), 1);
    EXPECT_TRUE(progress->isVisible());
    // The status column fits its longest status.
    const QFontMetrics fm(first->List()->font());
    // The status column must be wider than the text of "Command sent successfully".
    EXPECT_GT(first->List()->columnWidth(CResultRowsModel::kColStatus),
              fm.horizontalAdvance("Command sent successfully"));

    auto* second = new CDeviceListUpdateResultDlg(&owner, port);
    QPointer<CDeviceListUpdateResultDlg> secondGuard(second);
    second->SetSelection(sel);
    second->SetManualLines({"Config.B=1"});
    second->SetSentFlags({{TestMac(1), true}});
    second->ShowResultWindow();
    EXPECT_NE(second->pos(), first->pos());
    // Each further result window opens 28 pixels right of and below the one before.
    EXPECT_EQ(second->pos() - first->pos(), QPoint(28, 28));
    EXPECT_EQ(followers->Count(), 2);

    // Both sent devices report their line, so the first window completes at 3 of 3 and leaves the
    // registry.
    port.Report(TestMac(1), {"Config.A=1"});
    port.Report(TestMac(2), {"Config.A=1"});
    first->Tracker().StatusPass();
    EXPECT_EQ(first->TotalStatusText(), "Completed!");
    EXPECT_EQ(progress->value(), 3);
    EXPECT_EQ(followers->Count(), 1);  // the second still follows

    {
        DialogScript stillFollowing;  // closing it while it follows asks first
        stillFollowing.Then(DialogScript::Click("btn_yes"));
        second->close();
        EXPECT_EQ(stillFollowing.Pending(), 0u);
    }
    ASSERT_TRUE(WaitFor([&] { return secondGuard.isNull(); }));
    EXPECT_EQ(followers->Count(), 0);
    first->close();
    ASSERT_TRUE(WaitFor([&] { return firstGuard.isNull(); }));
}

// The type button is fixed at 60 pixels, yet the pop-up must fit every entry with 20 pixels to
// spare and need no scroll bar.
TEST_F(ResultWindowTest, TypePopupIsAsWideAsItsLongestEntryAndShowsEveryEntry) {
    FakePort port;
    CDeviceScanView view(ListKind::Ip, nullptr, port, TestCatalog());
    view.resize(900, 400);
    view.show();
    auto* button = view.findChild<QPushButton*>("btn_type");
    button->setFixedWidth(60);  // narrower than any type name
    QTest::mouseClick(button, Qt::LeftButton);
    auto* popup = view.findChild<CDeviceTypeDlg*>();
    ASSERT_NE(popup, nullptr);
    QListWidget* list = popup->List();
    ASSERT_TRUE(WaitFor([&] { return popup->isVisible(); }));
    const QFontMetrics fm(list->font());
    for (int i = 0; i < list->count(); ++i) {
        SCOPED_TRACE(list->item(i)->text().toStdString());
        const QRect r = list->visualItemRect(list->item(i));
        EXPECT_TRUE(list->viewport()->rect().contains(r)) << r.x() << "," << r.y() << " " << r.width() << "x"
                                                          << r.height();
        EXPECT_GE(list->viewport()->width(), fm.horizontalAdvance(list->item(i)->text()) + 20);
    }
    EXPECT_FALSE(list->verticalScrollBar()->isVisible());
    popup->close();
}

// ---- the IP list as a user sees it ----

TEST_F(ResultWindowTest, IpListRowActionsAndShortcutsWorkFromTheKeyboard) {
    for (int i = 1; i <= 3; ++i) AddDevice(TestMac(i), "10.5.5." + std::to_string(i));
    FakePort port;
    QWidget owner;
    owner.resize(1200, 800);
    CDeviceScanView view(ListKind::Ip, &owner, port, TestCatalog());
    // Embeds the view in the owner window, so focus and activation checks act on that window.
    view.setParent(&owner);
    view.resize(1100, 700);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&owner));
    view.Flow().FullRefresh();
    QTableView* list = view.List();
    ASSERT_TRUE(WaitFor([&] { return list->model()->rowCount() == 3; }));
    list->setFocus();
    // Row 1 is made current, so the keys below act on it.
    list->setCurrentIndex(list->model()->index(1, 1));
    const QString mac = list->model()->index(1, 2).data().toString();

    // Space ticks the focused row; Tab leaves the list for the next control.
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_TRUE(view.Flow().Rows()[1].ticked);
    QTest::keyClick(list, Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), list);
    EXPECT_NE(QApplication::focusWidget(), nullptr);

    // Return: the row's main action, Modify IP, naming its device; Escape cancels it.
    port.ClearSent();
    DialogScript script;
    QString named;
    script.Then([&](CBaseDlg* dlg) {
        EXPECT_EQ(dlg->objectName(), "ModifyIPDlg");
        named = dlg->findChild<QLabel*>("label_device")->text();
        QTest::keyClick(dlg, Qt::Key_Escape);
    });
    list->setFocus();
    // Return on the current row opens Modify IP for that row's device; Escape closes it without
    // sending.
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(script.Pending(), 0u);
    EXPECT_TRUE(named.contains(mac)) << named.toStdString();
    EXPECT_TRUE(port.SentWithId(MSG_UPDATE_CONFIG).empty());
    owner.activateWindow();  // as the window system does when the dialog goes
    ASSERT_TRUE(QTest::qWaitForWindowActive(&owner));
    list->setFocus();

    // Shift+F10 opens the row's actions; Reset asks with No as the default.
    QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
    QMenu* menu = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; }));
    // The row menu holds two actions, with Modify IP as the default.
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->defaultAction()->text(), "Modify IP");
    EXPECT_EQ(menu->actions()[1]->text(), "Reset");
    bool asked = false;
    script.Then([&](CBaseDlg* dlg) {
        asked = true;
        EXPECT_TRUE(MessageText(dlg).contains(mac));
        QTest::keyClick(dlg->focusWidget(), Qt::Key_Return);  // No
    });
    // Triggering Reset asks first, and the scripted Return answers with the focused No.
    menu->actions()[1]->trigger();
    menu->close();
    ASSERT_TRUE(WaitFor([&] { return asked; }));
    EXPECT_TRUE(port.SentWithId(MSG_REMOTE_CONTROL).empty()) << "nothing reset";

    // Ctrl+F goes to the search field, Ctrl+A ticks every device.
    owner.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&owner));
    list->setFocus();
    QTest::keyClick(list, Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), view.findChild<QLineEdit*>("edit_search"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);  // the field's own: its text
    // Ctrl+A in the search field leaves the ticks alone: only row 1, ticked by Space earlier, is
    // ticked.
    EXPECT_EQ(view.Flow().TickedCount(), 1u);
    list->setFocus();
    // Ctrl+A in the list ticks all three devices.
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(view.Flow().TickedCount(), 3u);
}

// Thirty devices at .100 to .129, with rows 0 to 2 (.100, .101, .102) ticked from the keyboard. A
// search that shows one device must keep all three ticks and count the two hidden ones.
TEST_F(ResultWindowTest, TicksSurviveSearchAndTheCounterSaysHowManyTheFilterHides) {
    for (int i = 0; i < 30; ++i) AddDevice(TestMac(i), "10.5.5." + std::to_string(100 + i));
    FakePort port;
    CDeviceScanView view(ListKind::Config, nullptr, port, TestCatalog());
    view.resize(1100, 560);
    view.show();
    view.Flow().FullRefresh();
    QTableView* list = view.List();
    ASSERT_TRUE(WaitFor([&] { return list->model()->rowCount() > 0; }));
    auto* counter = view.findChild<QLabel*>("lab_select");
    list->setFocus();
    for (int row : {0, 1, 2}) {
        list->setCurrentIndex(list->model()->index(row, 1));
        QTest::keyClick(list, Qt::Key_Space);
    }
    // Search for two of them and one unticked device: the other ticked one is hidden, not lost.
    auto* search = view.findChild<QLineEdit*>("edit_search");
    search->setText("10.5.5.10");  // .100-.109
    view.findChild<QPushButton*>("btn_search")->click();
    search->setText("10.5.5.101");
    view.findChild<QPushButton*>("btn_search")->click();
    EXPECT_EQ(view.Flow().TickedCount(), 3u);
    // Only .101 matches, so two of the three ticked devices are hidden by the filter.
    EXPECT_EQ(counter->text(), "Selected: 3 (2 hidden by the filter) / Devices: 1");
    ASSERT_EQ(list->model()->rowCount(), 1);
    EXPECT_TRUE(view.Flow().Rows()[0].ticked);
    search->clear();
    view.findChild<QPushButton*>("btn_search")->click();
    EXPECT_EQ(counter->text(), "Selected: 3 / Devices: 30");

    // "Select all matching" ticks the devices of every page, not only this one.
    auto* matching = view.findChild<QPushButton*>("btn_select_matching");
    ASSERT_NE(matching, nullptr);
    EXPECT_TRUE(matching->isVisible());
    // With the search cleared, "Select all matching" ticks all 30 devices, on every page.
    matching->click();
    EXPECT_EQ(view.Flow().TickedCount(), 30u);
    EXPECT_EQ(counter->text(), "Selected: 30 / Devices: 30");

    // In German too.
    CTranslateManager::GetInstance()->LoadFromText("$1$ hidden by the filter=$1$ durch den Filter ausgeblendet");
    search->setText("10.5.5.12");
    view.findChild<QPushButton*>("btn_search")->click();
    EXPECT_TRUE(counter->text().contains("(20 durch den Filter ausgeblendet)")) << counter->text().toStdString();
    CTranslateManager::GetInstance()->Clear();
}

// Each list kind is checked in the default language and in German, with the counter at its
// longest, against the room given by ExpectNothingClipped.
TEST_F(ResultWindowTest, ListPagesFitTheRoomA1024By700ScreenLeaves) {
    for (int i = 0; i < 40; ++i) AddDevice(TestMac(i), "10.5.7." + std::to_string(i + 1));
    ProgramLook look;
    FakePort port;
    for (const char* language : {"", "Deutsch"}) {
        SCOPED_TRACE(language);
        if (*language) {
            ASSERT_TRUE(CTranslateManager::GetInstance()->LoadLanguage(
                QString(TORVANE_OPS_SOURCE_ROOT "/resources/Language/") + language + ".txt"));
        }
        for (ListKind kind : {ListKind::Config, ListKind::Ip}) {
            CDeviceScanView view(kind, nullptr, port, TestCatalog());
            view.Flow().FullRefresh();
            view.Flow().SetRowTicked(0, true);
            // With 40 devices at .1 to .40, this search shows .2 and .20 to .29 and hides the
            // ticked .1, so the counter includes its hidden count.
            view.Flow().SetSearchText("10.5.7.2");
            view.Flow().Search();  // the longest counter: ticks hidden by the filter
            ExpectNothingClipped(&view, QSize(1024 - 200, 700 - 40));
        }
    }
    CTranslateManager::GetInstance()->Clear();
}

// Eighty devices: at 1100×500 a page has 14 rows. After enlarging, the rows per page become
// viewport height divided by row height, and the page count is 80 divided by that, rounded up; at
// 20 rows that gives 4 pages.
TEST_F(ResultWindowTest, ATallListShowsAsManyRowsAsItsHeightHolds) {
    for (int i = 0; i < 80; ++i) AddDevice(TestMac(i), "10.5.6." + std::to_string(i + 1));
    FakePort port;
    CDeviceScanView view(ListKind::Ip, nullptr, port, TestCatalog());
    view.resize(1100, 500);
    view.show();
    view.Flow().FullRefresh();
    QTableView* list = view.List();
    ASSERT_TRUE(WaitFor([&] { return list->model()->rowCount() > 0; }));
    EXPECT_EQ(view.Flow().RowsPerPage(), 14);  // never fewer than the page size
    view.resize(1900, 1040);
    const int holds = [&] {
        QTest::qWait(20);
        return list->viewport()->height() / list->verticalHeader()->defaultSectionSize();
    }();
    ASSERT_GT(holds, 14);
    ASSERT_TRUE(WaitFor([&] { return view.Flow().RowsPerPage() == holds; }));
    EXPECT_EQ(list->model()->rowCount(), holds);
    // Every row of the page is in view: no scrolling inside a page.
    EXPECT_FALSE(list->verticalScrollBar()->isVisible());
    EXPECT_EQ(view.findChild<QLabel*>("lab_page_count")->text(), QString::number((80 + holds - 1) / holds));
}

// One device is shown first, and the next four come in through a merge refresh at their address
// positions. A header click sorts by that column, a second click on the same column reverses it,
// and a merge refresh keeps the order chosen.
TEST_F(ResultWindowTest, HeaderClickSortsAndRefreshesKeepTheOrder) {
    FakePort port;
    CDeviceScanView view(ListKind::Ip, nullptr, port, TestCatalog());
    view.resize(1100, 700);
    view.show();
    AddDevice(TestMac(0), "10.0.0.15", 2, "B");
    view.Flow().FullRefresh();
    const char* models[] = {"D", "A", "E", "C"};
    for (int i = 1; i <= 4; ++i) AddDevice(TestMac(i), "10.0.0.5" + std::to_string(i - 1), 2, models[i - 1]);
    auto column = [&](int c) {
        std::vector<std::string> out;
        for (int r = 0; r < view.List()->model()->rowCount(); ++r)
            out.push_back(view.List()->model()->index(r, c).data().toString().toStdString());
        return out;
    };
    // The timers merge the new devices: they stand where the address order puts them.
    view.Flow().MergeRefresh();
    EXPECT_EQ(column(1), (std::vector<std::string>{"10.0.0.15", "10.0.0.50", "10.0.0.51", "10.0.0.52", "10.0.0.53"}));
    auto* header = view.List()->horizontalHeader();
    struct Case {
        int section;
        const char* button;
        std::vector<std::string> ips;
    } cases[] = {
        {1, "btn_ip_sort", {"10.0.0.53", "10.0.0.52", "10.0.0.51", "10.0.0.50", "10.0.0.15"}},
        {3, "btn_model_sort", {"10.0.0.51", "10.0.0.15", "10.0.0.53", "10.0.0.50", "10.0.0.52"}},
        {1, "btn_ip_sort", {"10.0.0.15", "10.0.0.50", "10.0.0.51", "10.0.0.52", "10.0.0.53"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        // Clicks the middle of the header section.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(c.section) + header->sectionSize(c.section) / 2,
                                 header->height() / 2));
        EXPECT_EQ(column(1), c.ips);
        EXPECT_NE(view.findChild<QPushButton*>(c.button)->property("tag").toInt(), 0);
        view.Flow().MergeRefresh();
        EXPECT_EQ(column(1), c.ips);
    }
}

// The addresses are i*7%20 plus 100 for odd i and 2 for even i, e.g. 2, 107, 16, 101 for i = 0 to
// 3. A numeric sort puts .2 before .16 before .101, where a text sort would not.
TEST_F(ResultWindowTest, IpListSortsAddressesByValueClampsItsPageAndBatchesInTheOrderShown) {
    for (int i = 0; i < 20; ++i) AddDevice(TestMac(i), "10.5.5." + std::to_string(i * 7 % 20 + (i % 2 ? 100 : 2)));
    FakePort port;
    CIpDlgBase::SetSendDelayMs(0);
    QWidget owner;
    owner.resize(1200, 800);
    owner.show();
    CDeviceScanView view(ListKind::Ip, &owner, port, TestCatalog());
    view.setParent(&owner);
    view.resize(1100, 700);
    view.show();
    view.Flow().FullRefresh();
    auto shownIps = [&] {
        std::vector<uint32_t> ips;
        for (int r = 0; r < view.List()->model()->rowCount(); ++r) {
            uint32_t v = 0;
            EXPECT_TRUE(ParseIpv4(view.List()->model()->index(r, 1).data().toString().toStdString(), v));
            ips.push_back(v);
        }
        return ips;
    };
    const auto firstPage = shownIps();
    // Twenty devices at 14 per page: two pages.
    ASSERT_EQ(firstPage.size(), 14u);
    EXPECT_TRUE(std::is_sorted(firstPage.begin(), firstPage.end()));

    // Last page, then Refresh: the page shown never exceeds the page count.
    QTest::mouseClick(view.findChild<QPushButton*>("btn_last_page"), Qt::LeftButton);
    EXPECT_EQ(view.findChild<QLabel*>("lab_cur_page")->text(), "2");
    // After Refresh the current page is kept within the page count, here 1 of 1; the devices are
    // then added and loaded again.
    QTest::mouseClick(view.findChild<QPushButton*>("btn_refresh"), Qt::LeftButton);
    EXPECT_EQ(view.findChild<QLabel*>("lab_cur_page")->text(), "1");
    EXPECT_EQ(view.findChild<QLabel*>("lab_page_count")->text(), "1");
    for (int i = 0; i < 20; ++i) AddDevice(TestMac(i), "10.5.5." + std::to_string(i * 7 % 20 + (i % 2 ? 100 : 2)));
    view.Flow().FullRefresh();

    // Descending by address, every device ticked across both pages.
    QTest::mouseClick(view.findChild<QPushButton*>("btn_ip_sort"), Qt::LeftButton);
    std::vector<std::string> shownMacs;
    for (int page = 0; page < 2; ++page) {
        view.findChild<QCheckBox*>("checkbox_checkall")->click();
        for (const auto& row : view.Flow().Rows()) shownMacs.push_back(row.record.MAC);
        view.Flow().NextPage();
    }
    EXPECT_EQ(view.findChild<QLabel*>("lab_ticked")->text(), "Selected: 20");
    EXPECT_EQ(view.findChild<QLabel*>("lab_number_of_dev")->text(), "Number of devices: 20");

    // The start address is the first kept record's until the user changes it.
    const std::vector<DeviceRecord> kept = view.Flow().SelectedRecords();
    ASSERT_EQ(kept.size(), 20u);
    QString startShown;
    DialogScript script;
    script.Then([&](CBaseDlg* dlg) {
        startShown = dlg->findChild<QLineEdit*>("edit_ip")->text();
        for (auto [name, text] : {std::pair{"edit_ip", "192.168.9.10"}, std::pair{"edit_subnet_mask", "255.255.255.0"},
                                  std::pair{"edit_gateway", "192.168.9.1"}, std::pair{"edit_primary_dns", "192.168.9.1"}})
            dlg->findChild<QLineEdit*>(name)->setText(text);
        DialogScript::Click("btn_ok")(dlg);
    });
    view.BatchModify();
    EXPECT_EQ(script.Pending(), 0u);
    EXPECT_EQ(startShown.toStdString(), kept.front().IPAddress);
    EXPECT_FALSE(startShown.isEmpty());
    auto sent = port.SentWithId(MSG_UPDATE_CONFIG);
    ASSERT_EQ(sent.size(), 20u);
    // The n-th device shown gets the n-th address.
    uint32_t previous = 0;
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(NormalizeMac(sent[i].peerMac), NormalizeMac(shownMacs[i]));
        const std::string line = sent[i].Items()[1];
        ASSERT_EQ(line.rfind("Config.Network.LAN.StaticIP=", 0), 0u) << line;
        uint32_t address = 0;
        ASSERT_TRUE(ParseIpv4(line.substr(line.find('=') + 1), address)) << line;
        EXPECT_GT(address, previous);
        previous = address;
    }
    EXPECT_EQ(sent[0].Items()[1], "Config.Network.LAN.StaticIP=192.168.9.10");
    // Closes every result window left open and answers Yes, because its devices are still in
    // progress.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!qobject_cast<CDeviceListUpdateResultDlg*>(top)) continue;
        DialogScript closeAnyway;  // the devices are still in progress
        closeAnyway.Then(DialogScript::Click("btn_yes"));
        top->close();
    }
}

}  // namespace
