// The IP dialogs as real windows (offscreen): input checks and their
// messages, report filling, what is sent; the result window's rows and detail.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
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
#include "operations/ModifyIPDlg.h"
#include "operations/Views.h"
#include <QListWidget>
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
    static QString ErrorText(QWidget* w) {
        auto* box = w->findChild<QWidget*>("container_error");
        return box && box->isVisible() ? w->findChild<QLabel*>("label_error")->text() : QString();
    }
    FakePort port;
};

TEST_F(IpDialogTest, InputChecksShowTheFirstMessageAndMarkEveryFailingField) {
    CModifyIPDlg dlg(nullptr, port, Device(1, "10.5.5.20"));
    dlg.show();
    ASSERT_EQ(port.SentWithId(MSG_REQUEST_CONFIG).size(), 1u);  // asked for its values at once
    EXPECT_EQ(Edit(&dlg, "edit_ip")->text(), "10.5.5.20");

    struct Case {
        QString ip, mask, gateway, dns1, dns2, message;
        std::vector<const char*> marked;
    } cases[] = {
        {"", "255.255.255.0", "10.5.5.1", "10.5.5.1", "", "Please enter the IP address.", {"edit_ip"}},
        {"1.2.3", "255.255.255.0", "10.5.5.1", "10.5.5.1", "", "Invalid IP address.", {"edit_ip"}},
        {"10.5.5.30", "", "x", "10.5.5.1", "", "Please enter the subnet mask.", {"edit_subnet_mask", "edit_gateway"}},
        {"10.5.5.30", "255.255.255.0", "10.5.5.1", "256.1.1.1", "", "Invalid primary DNS.", {"edit_primary_dns"}},
        {"10.5.5.30", "255.255.255.0", "10.5.5.1", "10.5.5.1", "1.2.3.999", "Invalid secondary DNS.",
         {"edit_secondary_dns"}},
    };
    for (const auto& c : cases) {
        Type(&dlg, "edit_ip", c.ip);
        Type(&dlg, "edit_subnet_mask", c.mask);
        Type(&dlg, "edit_gateway", c.gateway);
        Type(&dlg, "edit_primary_dns", c.dns1);
        Type(&dlg, "edit_secondary_dns", c.dns2);
        Click(&dlg, "btn_ok");
        EXPECT_EQ(ErrorText(&dlg), c.message);
        for (const char* name : c.marked)
            EXPECT_EQ(Edit(&dlg, name)->property("bkimage").toString(), "file='Search barErr.png' corner='4,4,4,4'")
                << name;
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_TRUE(port.SentWithId(MSG_UPDATE_CONFIG).empty());
    }
    // Typing in the failing field takes its mark and its message away.
    Type(&dlg, "edit_secondary_dns", "");
    EXPECT_EQ(ErrorText(&dlg), "");
    EXPECT_EQ(Edit(&dlg, "edit_secondary_dns")->property("bkimage").toString(),
              "file='Search bar.png' corner='4,4,4,4'");

    Click(&dlg, "btn_ok");
    EXPECT_EQ(dlg.result(), CBaseDlg::kConfirmed);
    auto sent = port.SentWithId(MSG_UPDATE_CONFIG);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].peerIp, "10.5.5.30");  // the new address
    EXPECT_EQ(sent[0].Items().back(), "Config.Network.LAN.SecondaryDNS=");
    EXPECT_TRUE(dlg.Sent().sent.at(TestMac(1)));
}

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
    EXPECT_TRUE(dlg.findChild<QCheckBox*>("checkbox_dhcp")->isChecked());
    EXPECT_FALSE(Edit(&dlg, "edit_ip")->isEnabled());  // DHCP: the fields rest
    EXPECT_EQ(dlg.State().TargetIp(), "10.5.5.21");
}

TEST_F(IpDialogTest, BatchRefusesASubnetTooSmallBeforeSendingAnything) {
    std::vector<DeviceRecord> devices = {Device(1, "10.5.5.20"), Device(2, "10.5.5.21"), Device(3, "10.5.5.22")};
    CBatchModifyIPDlg dlg(nullptr, port, devices);
    dlg.show();
    EXPECT_EQ(dlg.findChild<QLabel*>("label_select")->text(), "Number of devices to modify: 3");
    Type(&dlg, "edit_ip", "192.168.1.5");
    Type(&dlg, "edit_subnet_mask", "255.255.255.252");
    Type(&dlg, "edit_gateway", "192.168.1.6");
    Type(&dlg, "edit_secondary_dns", "not checked in a batch");
    DialogScript script;
    script.Then(script.ExpectMessage(
        "Available IP addresses in this subnet: 1. Number of devices selected: 3. Please ensure there are enough IP "
        "addresses to allocate to the devices."));
    Click(&dlg, "btn_ok");
    ASSERT_EQ(script.Messages().size(), 1u);
    EXPECT_EQ(script.Pending(), 0u);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_TRUE(port.SentWithId(MSG_UPDATE_CONFIG).empty());

    Type(&dlg, "edit_subnet_mask", "255.255.255.0");
    Type(&dlg, "edit_secondary_dns", "");
    Click(&dlg, "btn_ok");
    EXPECT_EQ(dlg.result(), CBaseDlg::kConfirmed);
    auto sent = port.SentWithId(MSG_UPDATE_CONFIG);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].peerIp, "10.5.5.21");  // to its current address
    EXPECT_EQ(sent[1].Items()[1], "Config.Network.LAN.StaticIP=192.168.1.7");  // .6 is the gateway
}

class ResultWindowTest : public OpsStoreTest {
protected:
    void SetUp() override {
        OpsStoreTest::SetUp();
        EnsureApp();
    }
};

TEST_F(ResultWindowTest, RowsFollowTheTrackerAndDetailOpensForMixedOutcomes) {
    FakePort port;
    auto* win = new CDeviceListUpdateResultDlg(nullptr, port);
    QPointer<CDeviceListUpdateResultDlg> guard(win);
    SelectionMap sel;
    sel[TestMac(1)] = SelectedDevice{1, 2, "M1", "10.5.5.1", TestMac(1)};
    sel[TestMac(2)] = SelectedDevice{2, 2, "M1", "10.5.5.2", TestMac(2)};
    win->SetSelection(sel);
    win->SetManualLines({"Config.A=1", "NoEquals"});
    win->SetSentFlags({{TestMac(1), true}});  // device 2: no flag, failed from the start
    win->ShowResultWindow();
    QTableView* list = win->List();
    ASSERT_EQ(list->model()->rowCount(), 2);
    EXPECT_EQ(list->model()->index(1, 3).data().toString(), "Failed");
    port.Report(TestMac(1), {"Config.A=1"});
    win->Tracker().StatusPass();
    EXPECT_EQ(list->model()->index(0, 3).data().toString(), "Partial success");
    EXPECT_EQ(list->model()->index(0, 4).data().toString(), "Detail");
    EXPECT_EQ(list->model()->index(0, 3).data(Qt::ForegroundRole).value<QColor>(), QColor(251, 173, 1));
    EXPECT_EQ(win->TotalStatusText(), "Completed!");

    DialogScript script;
    QString firstResult;
    script.Then([&](CBaseDlg* dlg) {
        auto* l = dlg->findChild<QTableView*>("list_result");
        firstResult = l->model()->index(1, 1).data().toString();
        dlg->done(1);
    });
    win->OpenDetail(0);
    EXPECT_EQ(firstResult, "Failed");
    win->close();  // deletes itself: unsubscribes and joins its worker
    ASSERT_TRUE(WaitFor([&] { return guard.isNull(); }));
    EXPECT_TRUE(port.listeners.empty());
}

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
    EXPECT_EQ(view.List()->model()->index(7, 1).data().toString(), "10.0.0.250");
    EXPECT_EQ(view.List()->verticalScrollBar()->value(), scroll);
    EXPECT_EQ(view.findChild<QLabel*>("lab_number_of_dev")->text(), "Number of devices: 14");
}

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
    auto* popup = scan->findChild<CDeviceTypeDlg*>();
    ASSERT_NE(popup, nullptr);
    QListWidget* types = popup->List();
    types->item(0)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(scan->List()->model()->rowCount(), 0);
    EXPECT_EQ(scan->findChild<QPushButton*>("btn_type")->text(), "");
    for (int i = 1; i < types->count(); ++i)
        if (types->item(i)->text() == "Video Phone") types->item(i)->setCheckState(Qt::Checked);
    EXPECT_EQ(scan->findChild<QPushButton*>("btn_type")->text(), "Video Phone");
    ASSERT_EQ(scan->List()->model()->rowCount(), 1);
    popup->close();

    DialogScript copyScript;
    copyScript.Then(copyScript.ExpectMessage("Copied successfully"));
    EXPECT_TRUE(scan->CopyMac(0));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(TestMac(2)));
    EXPECT_EQ(copyScript.Pending(), 0u);

    scan->List()->model()->setData(scan->List()->model()->index(0, 0), Qt::Checked, Qt::CheckStateRole);
    EXPECT_EQ(scan->findChild<QLabel*>("lab_select")->text(), "Selected: 1 / Devices: 1");
    QTest::mouseClick(scan->findChild<QPushButton*>("btn_next"), Qt::LeftButton);
    EXPECT_EQ(view.Tabs()->currentIndex(), 1);
    QTest::mouseClick(view.Tabs()->widget(1)->findChild<QPushButton*>("btn_back_ui"), Qt::LeftButton);
    EXPECT_EQ(view.Tabs()->currentIndex(), 0);
}

}  // namespace
