// torvane-screenshots: runs the window program and saves what it shows as PNG
// files: the login dialog, the main window once discovery has filled it, and
// the settings dialog, the firmware page with devices ticked and the upgrade
// dialog half a minute into an upgrade. Logs in with the first account (admin/admin). Used by
// scripts/screenshot.sh under Xvfb in the demo lab; not a part of the program.
//
// Usage: torvane-screenshots --out DIR [Torvane options]
#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QFile>
#include <QLabel>
#include <QTableView>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <string>
#include <vector>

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
            } else if (name == "UpgradeDlg") {
                // Past the first status check (23 s), then closed (the question is answered below).
                QTimer::singleShot(28000, dlg, [dlg] {
                    Save(dlg, "upgrade-dialog.png");
                    dlg->done(2);
                });
            } else if (auto* label = dlg->findChild<QLabel*>("label_msg");
                       label && (label->text() == "Are you sure you want to upgrade?" ||
                                 label->text().startsWith("The upgrade is not finished."))) {
                Click(dlg, "btn_yes");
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
            Click(wnd, "btn_upgrade");
            // The firmware page: tick four devices, name a firmware file, upgrade.
            QTimer::singleShot(2000, wnd, [wnd] {
                const QString image = QDir::tempPath() + "/116.30.1.5.rom";
                QFile file(image);
                if (file.open(QIODevice::WriteOnly)) file.write(QByteArray(2 * 1024 * 1024, 'f'));
                file.close();
                if (auto* upgrade = wnd->findChild<QWidget*>("UpgradeView")) {
                    if (auto* list = upgrade->findChild<QTableView*>("list_device")) {
                        for (int row = 0; row < 4 && row < list->model()->rowCount(); ++row)
                            list->model()->setData(list->model()->index(row, 0), Qt::Checked, Qt::CheckStateRole);
                    }
                    if (auto* path = upgrade->findChild<QLineEdit*>("edt_sel_backup_path")) path->setText(image);
                    Save(wnd, "upgrade.png");
                    Click(upgrade, "btn_ok");  // the question and the dialog run modally; the hook takes them
                }
                Click(wnd, "btn_setting");
                wnd->close();
            });
        }
    });
    poll.start(250);

    const int code = TorvaneMain(static_cast<int>(rest.size()), rest.data());
    return (code == 0 && sawMain) ? 0 : 1;
}
