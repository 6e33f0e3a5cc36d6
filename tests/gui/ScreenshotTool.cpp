// torvane-screenshots: runs the window program and walks it as a new user
// would, saving what each window shows as PNG files: the login dialog, the
// configuration page, the IP list with devices, the Modify IP dialog, the
// composer with ticked items, the batch dialog, the result
// window with its progress bar, the detail dialog, and the settings dialog in
// English and in German. Logs in with the first account (admin/admin). Used
// by scripts/screenshot.sh under Xvfb in the demo lab; not a part of the program.
//
// Usage: torvane-screenshots --out DIR [Torvane options]
#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QFile>
#include <QLabel>
#include <QTableView>
#include <QApplication>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QScreen>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>

#include <cstdio>
#include <string>
#include <vector>

#include "common/Utilities.h"
#include "operations/DeviceListUpdateResultDlg.h"
#include "operations/DeviceScanView.h"
#include "operations/DeviceUpdateDetailDlg.h"
#include "shell/MainWnd.h"
#include "shell/Startup.h"
#include "store/DeviceTable.h"
#include "uikit/BaseDlg.h"
#include "uikit/Translator.h"

namespace {
QString g_out = "screenshots";
bool g_german = false;

void Save(QWidget* w, const char* name) {
    const QString path = g_out + "/" + name;
    // Layouts settle in posted events: without them a label that just grew is
    // grabbed at its old width ("Selected: 17" cut to "Selected: 1").
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (w->grab().save(path, "PNG"))
        std::fprintf(stderr, "screenshot: %s\n", path.toUtf8().constData());
    else
        std::fprintf(stderr, "screenshot: cannot write %s\n", path.toUtf8().constData());
}

// The whole screen: pop-ups are windows of their own.
void SaveScreen(const char* name) {
    const QString path = g_out + "/" + name;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen && screen->grabWindow(0).save(path, "PNG"))
        std::fprintf(stderr, "screenshot: %s\n", path.toUtf8().constData());
    else
        std::fprintf(stderr, "screenshot: cannot write %s\n", path.toUtf8().constData());
}

void Click(QWidget* w, const char* name) {
    if (auto* b = w->findChild<QAbstractButton*>(name)) b->click();
}

CDeviceListUpdateResultDlg* ResultWindow() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* r = qobject_cast<CDeviceListUpdateResultDlg*>(top); r && r->isVisible()) return r;
    return nullptr;
}

void FillBatch(CBaseDlg* dlg) {
    const std::pair<const char*, const char*> fields[] = {{"edit_ip", "10.5.5.200"},
                                                          {"edit_subnet_mask", "255.255.255.0"},
                                                          {"edit_gateway", "10.5.5.1"},
                                                          {"edit_primary_dns", "10.5.5.1"}};
    for (const auto& [name, text] : fields)
        if (auto* e = dlg->findChild<QLineEdit*>(name)) e->setText(text);
}

// The steps after the login, one a poll tick (250 ms) once its wait is over.
enum class Stage { WaitMain, Popups, IpList, ModifyIp, Composer, Batch, Result, German, Done };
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
                Save(dlg, g_german ? "settings-de.png" : "settings.png");
                dlg->done(2);
            } else if (name == "BatchModifyIPDlg") {
                Save(dlg, g_german ? "batch-de.png" : "batch.png");
                if (g_german) {
                    dlg->done(2);
                } else {
                    FillBatch(dlg);
                    Click(dlg, "btn_ok");
                }
            } else if (name == "ModifyIPDlg") {
                Save(dlg, "modify-ip.png");
                dlg->done(2);
            } else if (name == "DeviceUpdateResultDetailDlg") {
                Save(dlg, "detail.png");
                dlg->done(1);
            } else {
                Save(dlg, "message.png");
                dlg->done(1);
            }
        });
    });

    bool sawMain = false;
    Stage stage = Stage::WaitMain;
    int ticks = 0, since = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        CMainWnd* wnd = CMainWnd::Instance();
        if (!wnd || !wnd->isVisible()) return;
        if (!sawMain) {
            sawMain = true;
            if (QScreen* s = QGuiApplication::primaryScreen(); s && wnd->width() < s->availableGeometry().width() - 40)
                wnd->setGeometry(s->availableGeometry());  // no window manager to maximise it
        }
        ++ticks;
        ++since;
        auto next = [&](Stage s) {
            stage = s;
            since = 0;
        };
        auto* ipList = wnd->findChild<CDeviceScanView*>("ModifyIPScanView");
        switch (stage) {
        case Stage::WaitMain: {
            const size_t devices = DeviceTable::Instance().ListAllDevices().size();
            if ((devices > 0 && ticks >= 12) || ticks >= 40) {  // 12 x 250 ms lets the list refresh
                Save(wnd, "main.png");  // the configuration page
                Click(wnd, "btn_modify_ip");
                next(Stage::Popups);
            }
            break;
        }
        case Stage::Popups:
            // The model drop-down open with its highlight, then the type pop-up.
            if (!ipList) {
                next(Stage::IpList);
            } else if (since == 2) {
                auto* combo = ipList->findChild<QComboBox*>("combo_model");
                combo->showPopup();
                if (auto* view = combo->view()) view->setCurrentIndex(combo->model()->index(2, 0));
            } else if (since == 4) {
                SaveScreen("model-popup.png");
                ipList->findChild<QComboBox*>("combo_model")->hidePopup();
                Click(ipList, "btn_type");
            } else if (since == 6) {
                SaveScreen("type-popup.png");
                if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
                next(Stage::IpList);
            }
            break;
        case Stage::IpList:
            if (since < 8) break;
            Save(wnd, "ip-list.png");
            if (ipList) {
                ipList->findChild<QCheckBox*>("checkbox_checkall")->click();
                Save(wnd, "ip-list-ticked.png");
                next(Stage::ModifyIp);
                ipList->ModifyRow(0);  // modal; the hook saves and cancels it
            } else {
                next(Stage::German);
            }
            break;
        case Stage::ModifyIp:
            // The composer with the configuration list's devices and a few items ticked.
            if (since == 1) {
                Click(wnd, "btn_device_config");
            } else if (since == 3) {
                if (auto* configList = wnd->findChild<CDeviceScanView*>("DeviceConfigScanView")) {
                    configList->findChild<QCheckBox*>("checkbox_checkall")->click();
                    Click(configList, "btn_next");
                }
            } else if (since == 6) {
                if (auto* items = wnd->findChild<QTableWidget*>("list_autop")) {
                    for (int r = 0; r < std::min(3, items->rowCount()); ++r)
                        if (auto* tick = qobject_cast<QCheckBox*>(items->cellWidget(r, 0))) tick->click();
                }
                next(Stage::Composer);
            }
            break;
        case Stage::Composer:
            if (since < 2) break;
            Save(wnd, "composer.png");
            Click(wnd, "btn_back_ui");
            Click(wnd, "btn_modify_ip");
            next(Stage::Batch);
            if (ipList) Click(ipList, "btn_batch_modify_ip");  // modal; the hook fills and confirms it
            break;
        case Stage::Batch:
            if (ResultWindow()) next(Stage::Result);
            else if (since > 40) next(Stage::German);
            break;
        case Stage::Result:
            if (CDeviceListUpdateResultDlg* result = ResultWindow()) {
                if (since == 3) Save(result, "result.png");  // under way
                if (since == 4 && !result->Tracker().Rows().empty()) {
                    if (auto lines = result->Tracker().Detail(result->Tracker().Rows().front().mac)) {
                        CDeviceUpdateDetailDlg detail(result, *lines);
                        detail.ShowModal();
                    }
                }
                if (since >= 5 && (result->Tracker().Completed() || since > 120)) {
                    Save(result, "result-done.png");
                    result->close();
                    next(Stage::German);
                }
            } else {
                next(Stage::German);
            }
            break;
        case Stage::German:
            if (since < 2) break;
            Click(wnd, "btn_setting");  // English first
            g_german = CTranslateManager::GetInstance()->LoadLanguage(
                QString::fromStdString(ProgramPath("Language/Deutsch.txt")));
            Click(wnd, "btn_setting");
            if (ipList) Click(ipList, "btn_batch_modify_ip");
            next(Stage::Done);
            break;
        case Stage::Done:
            poll.stop();
            wnd->close();
            break;
        }
    });
    poll.start(250);

    const int code = TorvaneMain(static_cast<int>(rest.size()), rest.data());
    return (code == 0 && sawMain) ? 0 : 1;
}
