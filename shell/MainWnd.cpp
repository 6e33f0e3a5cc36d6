/*
 * Builds the main window and runs its life: each page of the stacked view comes from the factory
 * registered under its name, or else a device overview, and the side bar's buttons switch pages. A
 * mask panel covers the window while at least one dialog asks for it through the window's signals;
 * requests are kept per dialog, and a click on the mask brings this window's own windows forward.
 * Enough logo clicks before the developer timer clears the count open the developer entry, whose
 * companion launch hides the window until the companion closes or ends. Closing asks first while
 * followers are registered, and emits Closed only when the close was accepted.
 */
#include "shell/MainWnd.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QMap>
#include <QTimer>

#include "shell/DeviceOverview.h"
#include "shell/SettingDlg.h"
#include "shell/ShellHooks.h"
#include "shell/UserDeveloperDlg.h"
#include "uikit/Mnemonics.h"
#include "common/Log.h"
#include "ui_MainWnd.h"
#include "uikit/MessageBox.h"
#include "uikit/Style.h"
#include "uikit/Translator.h"
#include "uikit/WindowSignals.h"

namespace {
// A function-local static, so registrations made before any window exists land in the same map
// that every constructor reads; an absent name and a null function both mean the fallback
// overview.
QMap<QString, CMainWnd::ViewFactory>& Factories() {
    static QMap<QString, CMainWnd::ViewFactory> factories;
    return factories;
}
// Read only when InitWindow starts the timer, so a new period takes effect from the next Open.
int g_developerPeriodMs = 30000;
// Set as the constructor's last step and cleared by the destructor, so Instance() never hands out
// a half-built window.
CMainWnd* g_instance = nullptr;
// Empty means the application's own folder, decided at each launch.
QString g_companionFolder;
}  // namespace

// Replaces any earlier factory for the name; passing nullptr stores an empty function, which the
// constructor treats as unregistered.
void CMainWnd::SetViewFactory(const QString& name, ViewFactory factory) { Factories()[name] = std::move(factory); }

const QStringList& CMainWnd::ViewNames() {
    // The position in this list is the page index; the side bar buttons (pages 0 to 3) and the
    // fallback titles rely on this order.
    static const QStringList names{"DeviceConfigView", "ModifyIPView", "UpgradeView", "HistoryView"};
    return names;
}

CMainWnd* CMainWnd::Instance() { return g_instance; }
void CMainWnd::SetDeveloperTimerPeriod(int ms) { g_developerPeriodMs = ms; }
void CMainWnd::SetCompanionFolder(const QString& folder) { g_companionFolder = folder; }

CMainWnd::CMainWnd(QWidget* parent) : QWidget(parent), m_ui(new Ui::MainWnd) {
    m_ui->setupUi(this);
    setObjectName("MainWnd");
    setWindowTitle("Torvane");
    setWindowIcon(ProgramIcon());
    m_ui->btn_logo->setIcon(ProgramIcon());
    m_ui->btn_logo->setIconSize(QSize(28, 28));

    const QStringList titles{Tr("Device Config"), Tr("Modify IP"), Tr("Upgrade"), Tr("History")};
    for (int page = 0; page < ViewNames().size(); ++page) {
        const QString& name = ViewNames()[page];
        QWidget* view = nullptr;
        // A factory that returns null also gets the fallback overview.
        if (auto it = Factories().constFind(name); it != Factories().constEnd() && *it)
            view = (*it)(this, m_ui->tab_view);
        if (!view) view = new CDeviceOverview(titles[page], m_ui->tab_view);
        // Each page carries its view name, whatever name the factory gave the widget.
        view->setObjectName(name);
        m_ui->tab_view->addWidget(view);
    }
    m_ui->tab_view->setCurrentIndex(0);

    // Covers the whole window while some dialog asks for the mask.
    m_maskPanel = new QWidget(this);
    m_maskPanel->setObjectName("ctrl_mask_panel");
    // A plain QWidget paints a style sheet background only with this attribute.
    m_maskPanel->setAttribute(Qt::WA_StyledBackground, true);
    m_maskPanel->setStyleSheet("#ctrl_mask_panel { background-color: rgba(20, 28, 40, 110); }");
    m_maskPanel->hide();
    // Presses on the mask are caught in eventFilter, so they never reach the widgets under it.
    m_maskPanel->installEventFilter(this);
    m_followers = new CFollowerRegistry(this);
    m_signals = CWindowSignals::For(this);
    connect(m_signals, &CWindowSignals::maskRequested, this, &CMainWnd::OnMaskRequest);

    auto selectPage = [this](QPushButton* button, int page) {
        // Only the button being switched on changes the page; the toggle-off of the previous
        // button is ignored.
        connect(button, &QPushButton::toggled, this, [this, page](bool on) {
            if (on) m_ui->tab_view->setCurrentIndex(page);
        });
    };
    selectPage(m_ui->btn_device_config, 0);
    selectPage(m_ui->btn_modify_ip, 1);
    selectPage(m_ui->btn_upgrade, 2);
    selectPage(m_ui->btn_history, 3);
    connect(m_ui->btn_logo, &QPushButton::clicked, this, &CMainWnd::OnLogoClicked);
    connect(m_ui->btn_catalogue_editor, &QPushButton::clicked, this, &CMainWnd::OpenDeveloperEntry);
    connect(m_ui->btn_setting, &QPushButton::clicked, this, &CMainWnd::OnSettings);
    // Each tick zeroes the count, so the logo clicks must all fall between two ticks.
    connect(&m_developerTimer, &QTimer::timeout, this, [this] { m_clicks = 0; });
    connect(&m_companion, &CCompanionLauncher::CompanionClosed, this,
            [this] { QMetaObject::invokeMethod(this, [this] { ShowAgain(); }, Qt::QueuedConnection); });
    connect(&m_companion, &CCompanionLauncher::CompanionEnded, this, [this] {
        // Shows again only if CompanionClosed has not already done it.
        if (isHidden()) ShowAgain();
    });
    AssignMainMnemonics();
    g_instance = this;
}

void CMainWnd::AssignMainMnemonics() {
    // The side bar's letters hold on every page; each page then picks its own.
    QString sideBar;
    AssignMnemonics(ButtonsNamed(m_ui->side_bar, {"btn_device_config", "btn_modify_ip", "btn_upgrade",
                                                  "btn_history", "btn_catalogue_editor", "btn_setting"}),
                    sideBar);
    for (int page = 0; page < m_ui->tab_view->count(); ++page) {
        // Each page starts from a copy of the side bar's letters, so pages may share letters among
        // themselves but never take one the side bar uses.
        QString used = sideBar;
        AssignMnemonics(ButtonsNamed(m_ui->tab_view->widget(page),
                                     {"btn_submit_ui", "btn_submit_manual", "btn_next", "btn_ok", "btn_search",
                                      "btn_refresh", "btn_batch_modify_ip", "btn_batch_reset", "checkbox_checkall",
                                      "btn_select_matching", "btn_select_file", "btn_cancel", "btn_back_ui",
                                      "btn_autop_ui", "btn_autop_manual", "btn_template", "btn_pool", "btn_import",
                                      "btn_save_template", "btn_delete_all", "btn_export", "btn_retry"}),
                        used);
    }
}

CMainWnd::~CMainWnd() {
    // Cleared only if no newer window has taken the pointer.
    if (g_instance == this) g_instance = nullptr;
    delete m_ui;
}

QWidget* CMainWnd::View(int page) const { return m_ui->tab_view->widget(page); }

void CMainWnd::Open() {
    showMaximized();
    // Runs after the window is shown, so a discovery failure message has a visible owner.
    InitWindow();
}

void CMainWnd::InitWindow() {
    m_developerTimer.start(g_developerPeriodMs);
    // A failure is only reported; the window stays open.
    if (!Hooks().startDiscovery()) ShowMessageBox(this, kMessageTitle, "discover devices failed!", MB_TYPE_OK);
}

void CMainWnd::TellDefaultPassword() {
    // A zero-delay timer waits for the event loop, so in TorvaneMain, where this is called before
    // exec, the box comes after the window is up.
    QTimer::singleShot(0, this, [this] {
        ShowMessageBox(this, kMessageTitle,
                       Tr("The account still has its default password. Change it in Settings, page Account."),
                       MB_TYPE_OK);
    });
}

void CMainWnd::OnLogoClicked() {
    // With kDeveloperClicks 5, clicks one to four only count and the fifth opens the entry.
    if (++m_clicks < kDeveloperClicks) return;
    OpenDeveloperEntry();
}

void CMainWnd::OpenDeveloperEntry() {
    // Reset before the dialog, so after a cancelled login a full series of clicks is needed again.
    m_clicks = 0;
    CUserDeveloperDlg dlg(this, false);
    if (dlg.ShowModal() != CBaseDlg::kConfirmed) return;
    // The window hides only when the launch succeeded; the companion's signals bring it back.
    if (m_companion.Launch(g_companionFolder.isEmpty() ? QCoreApplication::applicationDirPath() : g_companionFolder)) hide();
}

void CMainWnd::OnSettings() {
    CSettingDlg dlg(this);
    dlg.ShowModal();
}

void CMainWnd::ShowAgain() {
    if (isMinimized() || isHidden()) showMaximized();
    raise();
    activateWindow();
    // Posted, so the views reload the catalogue after the window has come forward.
    PostWindowSignal(m_signals, [s = m_signals] { emit s->catalogueChanged(); });
}

void CMainWnd::OnMaskRequest(const QObject* dialog, bool wanted) {
    if (wanted) {
        // A set keyed by dialog, so a repeated request counts once; with two dialogs asking, the
        // mask stays until both withdraw.
        m_maskRequests.insert(dialog);
        m_maskPanel->setGeometry(rect());
        m_maskPanel->raise();
        m_maskPanel->show();
        // Paints at once rather than at the next pass of the event loop.
        m_maskPanel->repaint();
    } else {
        m_maskRequests.remove(dialog);
        // Withdrawing for a dialog that never asked only hides the mask when no request remains.
        if (m_maskRequests.isEmpty()) m_maskPanel->hide();
    }
}

void CMainWnd::TftpStartFailed() { OnTftpStartFailed(this); }

void CMainWnd::BringOwnedWindowsForward() {
    // The windows that mask this one (result windows and the like) come forward.
    QWidget* last = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        // Only visible top-level windows whose parent lies inside this window are raised.
        if (top == this || !top->isVisible() || !top->parentWidget() || top->parentWidget()->window() != this) continue;
        top->raise();
        last = top;
    }
    // The last one raised is passed on; it is null when no window matched.
    BringForward(last);
}

bool CMainWnd::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_maskPanel && event->type() == QEvent::MouseButtonPress) {
        BringOwnedWindowsForward();
        // Returning true consumes the press.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void CMainWnd::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Keeps the mask covering the whole window after a resize, whether or not it is showing.
    m_maskPanel->setGeometry(rect());
}

void CMainWnd::closeEvent(QCloseEvent* event) {
    // The question is asked only while followers are registered; any answer but yes keeps the
    // window open.
    if (m_followers->Count() > 0 &&
        AskBeforeUndoable(this,
                          Tr("Some windows are still following devices. Do you want to close the program anyway?"),
                          QString()) != MB_RESULT_YES) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
    // TorvaneMain connects this to quit, queued, so the loop ends after this handler.
    if (event->isAccepted()) emit Closed();
}

void OnTftpStartFailed(QWidget* owner) {
    // A free function, so it also works before the main window exists, with any owner.
    GetLogger()->Error("%s: TFTP server could not start.", "CMainWnd");
    ShowMessageBox(owner, kMessageTitle, "Failed to start TFTP server, click confirm to close the program.",
                   MB_TYPE_OK);
    // Goes through the hook, so a test can replace the exit; the default never returns.
    Hooks().exitProgram(1);
}
