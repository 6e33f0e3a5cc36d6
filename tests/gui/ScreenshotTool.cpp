// torvane-screenshots: runs the window program and saves what it shows as PNG
// files: the login dialog, the main window once discovery has filled it, and
// the settings dialog. Logs in with the first account (admin/admin). Used by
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
            wnd->close();
        }
    });
    poll.start(250);

    const int code = TorvaneMain(static_cast<int>(rest.size()), rest.data());
    return (code == 0 && sawMain) ? 0 : 1;
}
