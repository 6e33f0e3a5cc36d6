// torvane-screenshots: runs the window program and saves what it shows as PNG
// files: the login dialog, the main window once discovery has filled it, and
// the settings dialog, then the AutoP composer (catalogue and manual views),
// the pool dialog and the result window of a submission to two devices.
// Logs in with the first account (admin/admin). Used by
// scripts/screenshot.sh under Xvfb in the demo lab; not a part of the program.
//
// Usage: torvane-screenshots --out DIR [Torvane options]
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTreeWidget>

#include "operations/DeviceConfigAutoPView.h"
#include "operations/DeviceListUpdateResultDlg.h"
#include "operations/Views.h"
#include "shell/MainWnd.h"
#include "shell/Startup.h"
#include "store/DeviceTable.h"
#include "uikit/BaseDlg.h"

namespace {
QString g_out = "screenshots";

void Save(QWidget* w, const char* name) {
    const QString path = g_out + "/" + name;
    if (w->grab().save(path, "PNG"))
        std::fprintf(stderr, "screenshot: %s\n", path.toUtf8().constData());
    else
        std::fprintf(stderr, "screenshot: cannot write %s\n", path.toUtf8().constData());
}

void Click(QWidget* w, const char* name) {
    if (auto* b = w->findChild<QAbstractButton*>(name)) b->click();
}
// The configuration page with two devices ticked, then the composer with
// items of every kind ticked, the pool dialog, the manual view, and the
// result window of a submission; the window closes at the end.
void ShowComposer(CMainWnd* wnd) {
    auto* config = wnd->findChild<CDeviceConfigView*>();
    auto* composer = wnd->findChild<CDeviceConfigAutoPView*>();
    if (!config || !composer) {
        wnd->close();
        return;
    }
    for (QWidget* w = config; w && w != wnd; w = w->parentWidget())
        if (auto* stack = qobject_cast<QStackedWidget*>(w->parentWidget())) stack->setCurrentWidget(w);
    auto& flow = config->ScanView()->Flow();
    for (int r = 0; r < 2 && r < static_cast<int>(flow.Rows().size()); ++r) flow.SetRowTicked(r, true);
    config->Tabs()->setCurrentIndex(1);
    CDeviceConfigAutoPUIView* ui = composer->UIView();
    ui->ReloadAll();
    auto& catalogue = ui->Flow();
    for (int r = 0; r < static_cast<int>(catalogue.PageItems().size()) && r < 6; ++r)
        catalogue.SetRowTicked(r, true, ui->RowValue(r));
    ui->ShowPage();
    ui->ShowTicked();
    QTimer::singleShot(600, wnd, [wnd, composer, ui] {
        Save(wnd, "autop.png");
        composer->OpenPool();  // modal; the hook saves and closes it
        composer->SelectTab(1);
        composer->ManualView()->SetText("Config.Settings.RING.Volume=9\nConfig.Settings.TALK.Volume=11");
        QTimer::singleShot(400, wnd, [wnd, composer, ui] {
            Save(wnd, "autop-manual.png");
            composer->SelectTab(0);
            ui->SubmitClicked();
            QTimer::singleShot(9000, wnd, [wnd, composer] {
                if (auto* result = composer->LastResult()) Save(result, "result.png");
                wnd->close();
            });
        });
    });
}
}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--out" && i + 1 < argc)
            g_out = argv[++i];
        else
            rest.push_back(argv[i]);
    }
    QApplication app(argc, argv);
    QDir().mkpath(g_out);

    bool sawMain = false;
    CBaseDlg::SetShownHook([](CBaseDlg* dlg) {
        const QString name = dlg->objectName();
        QTimer::singleShot(700, dlg, [dlg, name] {
            if (name == "LoginDlg") {
                Save(dlg, "login.png");
                dlg->findChild<QLineEdit*>("edit_username")->setText("admin");
                dlg->findChild<QLineEdit*>("edit_password")->setText("admin");
                Save(dlg, "login-filled.png");
                Click(dlg, "btn_login");
            } else if (name == "SettingDlg") {
                Save(dlg, "settings.png");
                dlg->done(2);
            } else if (name == "PoolListDlg") {
                Save(dlg, "pool.png");
                dlg->done(2);
            } else {
                Save(dlg, "message.png");
                dlg->done(1);
            }
        });
    });

    // Once the main window shows: let discovery fill the table, then take it.
    QTimer poll;
    int ticks = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        CMainWnd* wnd = CMainWnd::Instance();
        if (!wnd || !wnd->isVisible()) return;
        if (!sawMain) {
            sawMain = true;
            if (QScreen* s = QGuiApplication::primaryScreen(); s && wnd->width() < s->availableGeometry().width() - 40)
                wnd->setGeometry(s->availableGeometry());  // no window manager to maximise it
        }
        ++ticks;
        const size_t devices = DeviceTable::Instance().ListAllDevices().size();
        if ((devices > 0 && ticks >= 12) || ticks >= 40) {  // 12 x 250 ms lets the list refresh
            poll.stop();
            Save(wnd, "main.png");
            Click(wnd, "btn_setting");  // the settings dialog runs modally; the hook takes it
            ShowComposer(wnd);
        }
    });
    poll.start(250);

    const int code = TorvaneMain(static_cast<int>(rest.size()), rest.data());
    return (code == 0 && sawMain) ? 0 : 1;
}
