// Ownership as the window manager sees it: under Xvfb with openbox (see
// tests/operations/wm_test.sh), the result window and a masked dialog carry
// WM_TRANSIENT_FOR of their owner, and a click on the owner leaves them above it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTableView>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "GuiTestSupport.h"
#include "OpsTestSupport.h"
#include "operations/DeviceListUpdateResultDlg.h"
#include "operations/DeviceScanView.h"
#include "operations/IpDlgBase.h"
#include "shell/LoginCheck.h"
#include "shell/LoginDlg.h"

namespace {

// Runs a program and returns its standard output as UTF-8. If it has not finished within ten
// seconds the result is an empty string, so the parsers below find nothing: TransientFor gives 0
// and Stacking an empty list.
QString Run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(10000)) return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The client window of w as the X server knows it.
quint64 XId(QWidget* w) { return static_cast<quint64>(w->winId()); }

// Reads WM_TRANSIENT_FOR of w through xprop and parses the first hex id after "window id # ". For
// example, "window id # 0x1a00005" gives 0x1a00005. When the property is absent or xprop fails
// there is no match and the result is 0, which never equals a real window id.
quint64 TransientFor(QWidget* w) {
    const QString out = Run("xprop", {"-id", QString::number(XId(w)), "WM_TRANSIENT_FOR"});
    const auto m = QRegularExpression("window id # (0x[0-9a-fA-F]+)").match(out);
    return m.hasMatch() ? m.captured(1).toULongLong(nullptr, 16) : 0;
}

// Client windows bottom to top, as the window manager stacks them.
std::vector<quint64> Stacking() {
    // Every hex number in the root window's stacking list is collected in the order xprop prints
    // it. The property name itself contains no "0x", so only window ids are picked up.
    const QString out = Run("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"});
    std::vector<quint64> ids;
    auto it = QRegularExpression("0x[0-9a-fA-F]+").globalMatch(out);
    while (it.hasNext()) ids.push_back(it.next().captured(0).toULongLong(nullptr, 16));
    return ids;
}

// Both windows must appear in the stacking list; a window that is missing makes the answer false.
// Because the list runs bottom to top, the upper window's position must come later: its iterator
// compares greater.
bool Above(QWidget* upper, QWidget* lower) {
    const auto ids = Stacking();
    const auto u = std::find(ids.begin(), ids.end(), XId(upper));
    const auto l = std::find(ids.begin(), ids.end(), XId(lower));
    return u != ids.end() && l != ids.end() && u > l;
}

// A real pointer click through the X server at (40, 40) inside the window, so the window manager
// handles it as it would a person's click.
void ClickOn(QWidget* w) {
    Run("xdotool", {"mousemove", "--window", QString::number(XId(w)), "40", "40", "click", "1"});
}

// Tests that need a real X display with a window manager. Each test gets a visible owner window to
// parent its dialogs.
class WmTest : public OpsStoreTest {
protected:
    void SetUp() override {
        OpsStoreTest::SetUp();
        EnsureApp();
        // The skip comes after EnsureApp but before any window is made, so skipped runs create no
        // widgets.
        if (qEnvironmentVariable("QT_QPA_PLATFORM") != "xcb") GTEST_SKIP() << "needs X with a window manager";
        ownerWindow = std::make_unique<QWidget>();
        ownerWindow->setWindowTitle("owner");
        ownerWindow->resize(900, 600);
        ownerWindow->show();
        // The owner must be mapped before its X id is compared with WM_TRANSIENT_FOR or looked up
        // in the stacking list.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(ownerWindow.get()));
    }
    std::unique_ptr<QWidget> ownerWindow;  // after the application exists
};

TEST_F(WmTest, ResultWindowStaysAboveItsOwnerWhenTheOwnerIsClicked) {
    FakePort port;
    // Made with new and never deleted here; closing the window destroys it, which the guard below
    // checks.
    auto* result = new CDeviceListUpdateResultDlg(ownerWindow.get(), port);
    SelectionMap sel;
    sel[TestMac(1)] = SelectedDevice{1, 2, "M1", "10.5.5.1", TestMac(1)};
    result->SetSelection(sel);
    result->SetManualLines({"Config.A=1"});
    result->SetSentFlags({{TestMac(1), true}});
    result->ShowResultWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(result));
    // The window manager's view changes asynchronously, so this and the next check poll until they
    // hold.
    EXPECT_TRUE(WaitFor([&] { return TransientFor(result) == XId(ownerWindow.get()); }));
    ClickOn(ownerWindow.get());
    EXPECT_TRUE(WaitFor([&] { return Above(result, ownerWindow.get()); }));
    QPointer<CDeviceListUpdateResultDlg> guard(result);
    // The script answers Yes to the question that close raises. Without it the close would wait on
    // that question.
    DialogScript closeAnyway;  // the device is still in progress
    closeAnyway.Then(DialogScript::Click("btn_yes"));
    result->close();  // deletes itself, before the port it listens to goes
    // The guard turns null only once the dialog has really been deleted.
    ASSERT_TRUE(WaitFor([&] { return guard.isNull(); }));
}

TEST_F(WmTest, MaskedDialogStaysAboveItsOwnerWhenTheOwnerIsClicked) {
    // The checks must run while ShowModal's loop is active, so they live in a script step. The
    // step stores its findings in locals, which are checked after the loop ends. done(2) is what
    // ends the loop.
    CBaseDlg dlg("owned", ownerWindow.get(), true);
    auto* close = new QPushButton("x", &dlg);
    close->setObjectName("closebtn");
    // Constructing the layout with &dlg installs it on the dialog, so layout() below returns it.
    new QVBoxLayout(&dlg);
    dlg.layout()->addWidget(close);
    dlg.resize(300, 200);
    bool transient = false, above = false;
    DialogScript script;
    script.Then([&](CBaseDlg* d) {
        transient = WaitFor([&] { return TransientFor(d) == XId(ownerWindow.get()); });
        ClickOn(ownerWindow.get());
        above = WaitFor([&] { return Above(d, ownerWindow.get()); });
        d->done(2);
    });
    dlg.ShowModal();
    EXPECT_TRUE(transient);
    EXPECT_TRUE(above);
}

// Keys as a person types them: through the X server to the focused window.
void Keys(const QStringList& keys) { Run("xdotool", QStringList{"key", "--delay", "30"} + keys); }
// Types text one character at a time, 30 ms apart, into whichever window has the X focus.
void Type(const QString& text) { Run("xdotool", {"type", "--delay", "30", text}); }

// Tab until `target` has the focus (a bounded number of presses).
bool TabTo(QWidget* target) {
    // Presses Tab at most twelve times and stops as soon as target has the focus. The WaitFor with
    // a predicate that is never true serves only as a pause that lets the key events be processed.
    for (int i = 0; i < 12 && QApplication::focusWidget() != target; ++i) {
        Keys({"Tab"});
        WaitFor([&] { return false; }, 80);
    }
    return QApplication::focusWidget() == target;
}

// A full keyboard-only session under X: logging in, ticking a device, changing its address in
// Modify IP, and following the result window to the end.
TEST_F(WmTest, KeyboardOnlyWalkLogsInChangesAnAddressAndFollowsTheResult) {
    AddDevice(TestMac(1), "10.5.5.31");
    AddDevice(TestMac(2), "10.5.5.32");
    // Both delays are set to zero so the walk does not wait on them.
    CIpDlgBase::SetSendDelayMs(0);
    CLoginCheck::SetFailureDelay(0);

    // Log in: name, Tab, password, Return.
    {
        // The block scope destroys the login dialog before the scan view is shown.
        CLoginDlg login;
        DialogScript script;
        script.Then([&](CBaseDlg* dlg) {
            // Keys typed through xdotool go to the focused window, so typing must wait until the
            // dialog is active.
            ASSERT_TRUE(QTest::qWaitForWindowActive(dlg));
            Type("admin");
            Keys({"Tab"});
            Type("admin");
            Keys({"Return"});
        });
        // The name and password typed above, "admin" and "admin", must be accepted for the dialog
        // to end confirmed.
        ASSERT_EQ(login.ShowModal(), CBaseDlg::kConfirmed);
    }

    FakePort port;
    // The view is parented to the owner window, which owns and deletes it.
    auto* view = new CDeviceScanView(ListKind::Ip, ownerWindow.get(), port, TestCatalog());
    ownerWindow->setLayout(new QVBoxLayout);
    ownerWindow->layout()->addWidget(view);
    // FullRefresh loads the two rows added at the start of the test; the wait polls until both are
    // shown.
    view->Flow().FullRefresh();
    QTableView* list = view->List();
    ASSERT_TRUE(WaitFor([&] { return list->model()->rowCount() == 2; }));
    // The owner must be the active window for the Tab presses to move focus inside it.
    ownerWindow->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(ownerWindow.get()));
    ASSERT_TRUE(TabTo(list));

    // Tick the first device with Space, then Return opens Modify IP for it.
    Keys({"Down", "Home", "space"});
    ASSERT_TRUE(WaitFor([&] { return view->Flow().TickedCount() == 1; }));
    // The ticked device's MAC is read by using the list's current row as an index into
    // Flow().Rows().
    const std::string mac = view->Flow().Rows()[static_cast<size_t>(list->currentIndex().row())].record.MAC;
    QString named, title;
    DialogScript script;
    script.Then([&](CBaseDlg* dlg) {
        ASSERT_TRUE(QTest::qWaitForWindowActive(dlg));
        named = dlg->findChild<QLabel*>("label_device")->text();
        // The device answers with its settings, as it does when the dialog opens.
        port.Report(mac, {"Config.Network.LAN.Type=1", "Config.Status.Netmask=255.255.255.0",
                          "Config.Status.Gateway=10.5.5.254", "Config.Status.PrimaryDNS=10.5.5.254"});
        auto* ip = dlg->findChild<QLineEdit*>("edit_ip");
        // The gateway field fills from the report; waiting for it ensures the reply has been
        // applied before the address is edited.
        ASSERT_TRUE(WaitFor([&] { return dlg->findChild<QLineEdit*>("edit_gateway")->text() == "10.5.5.254"; }));
        ASSERT_TRUE(TabTo(ip));
        // Selecting all first makes the typed address replace the old text rather than extend it.
        Keys({"ctrl+a"});
        Type("10.5.5.77");
        Keys({"Return"});
    });
    Keys({"Return"});
    // The test moves on only once the dialog's step has run and exactly one update message has
    // gone to the port.
    ASSERT_TRUE(WaitFor([&] { return script.Pending() == 0 && port.SentWithId(MSG_UPDATE_CONFIG).size() == 1; }));
    EXPECT_TRUE(named.contains(QString::fromStdString(mac))) << named.toStdString();
    const auto sent = port.SentWithId(MSG_UPDATE_CONFIG);
    EXPECT_EQ(sent[0].peerMac, mac);
    EXPECT_NE(std::find(sent[0].Items().begin(), sent[0].Items().end(), "Config.Network.LAN.StaticIP=10.5.5.77"),
              sent[0].Items().end());

    // The result window follows the device to the end; Escape closes it.
    CDeviceListUpdateResultDlg* result = nullptr;
    // Takes the last visible result window among the top-level widgets; the poll ends as soon as
    // one is found.
    ASSERT_TRUE(WaitFor([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* r = qobject_cast<CDeviceListUpdateResultDlg*>(top); r && r->isVisible()) result = r;
        return result != nullptr;
    }));
    QPointer<CDeviceListUpdateResultDlg> guard(result);
    // The device reports the sent lines from its new address. StatusPass is then called directly
    // instead of waiting on a timer.
    port.Report(mac, sent[0].Items(), "10.5.5.77");
    result->Tracker().StatusPass();
    ASSERT_TRUE(WaitFor([&] { return result->TotalStatusText() == "Completed!"; }));
    // Column 3 of the first row holds the device's own result.
    EXPECT_EQ(result->List()->model()->index(0, 3).data().toString(), "Success");
    // Escape reaches only the active window. Since the device has completed, no close question is
    // scripted, unlike in the first test.
    result->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(result));
    Keys({"Escape"});
    ASSERT_TRUE(WaitFor([&] { return guard.isNull(); }));
    // The script must not have seen any dialog it was not prepared for.
    EXPECT_EQ(script.Unexpected(), 0);
}

TEST_F(WmTest, KeyboardWalkKeepsTicksThroughASearchAndSelectsAllMatching) {
    for (int i = 1; i <= 20; ++i) AddDevice(TestMac(i), "10.5.5." + std::to_string(100 + i));
    FakePort port;
    auto* view = new CDeviceScanView(ListKind::Ip, ownerWindow.get(), port, TestCatalog());
    ownerWindow->setLayout(new QVBoxLayout);
    ownerWindow->layout()->addWidget(view);
    ownerWindow->resize(1024, 660);
    view->Flow().FullRefresh();
    QTableView* list = view->List();
    // The wait is for at least fourteen rows, not all twenty.
    ASSERT_TRUE(WaitFor([&] { return list->model()->rowCount() >= 14; }));
    ownerWindow->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(ownerWindow.get()));
    ASSERT_TRUE(TabTo(list));
    // Tick two neighbouring devices.
    Keys({"Down", "Home", "space", "Down", "space"});
    ASSERT_TRUE(WaitFor([&] { return view->Flow().TickedCount() == 2; }));
    // The address of the first entry of the selection is used as the search text.
    const std::string first = view->Flow().Selection().begin()->second.ip;

    // Ctrl+F, a search that shows only one of them, then the Search button from the keyboard.
    auto* counter = view->findChild<QLabel*>("lab_ticked");
    Keys({"ctrl+f"});
    Type(QString::fromStdString(first));
    ASSERT_TRUE(TabTo(view->findChild<QPushButton*>("btn_search")));
    // Space presses the focused Search button.
    Keys({"space"});
    ASSERT_TRUE(WaitFor([&] { return list->model()->rowCount() == 1; }));
    // Filtering hides one ticked row but must not untick it; the counter counts it as hidden.
    EXPECT_EQ(view->Flow().TickedCount(), 2u);
    EXPECT_EQ(counter->text().toStdString(), "Selected: 2 (1 hidden by the filter)");

    // Back to every device: both ticks are there; "Select all matching" ticks all twenty.
    Keys({"ctrl+f"});
    ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == view->findChild<QLineEdit*>("edit_search"); }));
    // Ctrl+A then BackSpace empties the search field, so the next search shows every device.
    Keys({"ctrl+a", "BackSpace"});
    ASSERT_TRUE(WaitFor([&] { return view->findChild<QLineEdit*>("edit_search")->text().isEmpty(); }));
    ASSERT_TRUE(TabTo(view->findChild<QPushButton*>("btn_search")));
    Keys({"space"});
    ASSERT_TRUE(WaitFor([&] { return counter->text() == "Selected: 2"; })) << counter->text().toStdString();
    ASSERT_TRUE(TabTo(view->findChild<QPushButton*>("btn_select_matching")));
    Keys({"space"});
    // With an empty filter every device matches, so all twenty become ticked.
    ASSERT_TRUE(WaitFor([&] { return view->Flow().TickedCount() == 20; }));
    EXPECT_EQ(counter->text(), "Selected: 20");
}

}  // namespace
