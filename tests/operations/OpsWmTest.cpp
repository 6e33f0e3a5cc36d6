// Ownership as the window manager sees it: under Xvfb with openbox (see
// tests/operations/wm_test.sh), the result window and a masked dialog carry
// WM_TRANSIENT_FOR of their owner, and a click on the owner leaves them above it.
#include <gtest/gtest.h>

#include <QPointer>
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

namespace {

QString Run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(10000)) return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The client window of w as the X server knows it.
quint64 XId(QWidget* w) { return static_cast<quint64>(w->winId()); }

quint64 TransientFor(QWidget* w) {
    const QString out = Run("xprop", {"-id", QString::number(XId(w)), "WM_TRANSIENT_FOR"});
    const auto m = QRegularExpression("window id # (0x[0-9a-fA-F]+)").match(out);
    return m.hasMatch() ? m.captured(1).toULongLong(nullptr, 16) : 0;
}

// Client windows bottom to top, as the window manager stacks them.
std::vector<quint64> Stacking() {
    const QString out = Run("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"});
    std::vector<quint64> ids;
    auto it = QRegularExpression("0x[0-9a-fA-F]+").globalMatch(out);
    while (it.hasNext()) ids.push_back(it.next().captured(0).toULongLong(nullptr, 16));
    return ids;
}

bool Above(QWidget* upper, QWidget* lower) {
    const auto ids = Stacking();
    const auto u = std::find(ids.begin(), ids.end(), XId(upper));
    const auto l = std::find(ids.begin(), ids.end(), XId(lower));
    return u != ids.end() && l != ids.end() && u > l;
}

void ClickOn(QWidget* w) {
    Run("xdotool", {"mousemove", "--window", QString::number(XId(w)), "40", "40", "click", "1"});
}

class WmTest : public OpsStoreTest {
protected:
    void SetUp() override {
        OpsStoreTest::SetUp();
        EnsureApp();
        if (qEnvironmentVariable("QT_QPA_PLATFORM") != "xcb") GTEST_SKIP() << "needs X with a window manager";
        ownerWindow = std::make_unique<QWidget>();
        ownerWindow->setWindowTitle("owner");
        ownerWindow->resize(900, 600);
        ownerWindow->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(ownerWindow.get()));
    }
    std::unique_ptr<QWidget> ownerWindow;  // after the application exists
};

TEST_F(WmTest, ResultWindowStaysAboveItsOwnerWhenTheOwnerIsClicked) {
    FakePort port;
    auto* result = new CDeviceListUpdateResultDlg(ownerWindow.get(), port);
    SelectionMap sel;
    sel[TestMac(1)] = SelectedDevice{1, 2, "M1", "10.5.5.1", TestMac(1)};
    result->SetSelection(sel);
    result->SetManualLines({"Config.A=1"});
    result->SetSentFlags({{TestMac(1), true}});
    result->ShowResultWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(result));
    EXPECT_TRUE(WaitFor([&] { return TransientFor(result) == XId(ownerWindow.get()); }));
    ClickOn(ownerWindow.get());
    EXPECT_TRUE(WaitFor([&] { return Above(result, ownerWindow.get()); }));
    QPointer<CDeviceListUpdateResultDlg> guard(result);
    DialogScript closeAnyway;  // the device is still in progress
    closeAnyway.Then(DialogScript::Click("btn_yes"));
    result->close();  // deletes itself, before the port it listens to goes
    ASSERT_TRUE(WaitFor([&] { return guard.isNull(); }));
}

TEST_F(WmTest, MaskedDialogStaysAboveItsOwnerWhenTheOwnerIsClicked) {
    CBaseDlg dlg("owned", ownerWindow.get(), true);
    auto* close = new QPushButton("x", &dlg);
    close->setObjectName("closebtn");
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

}  // namespace
