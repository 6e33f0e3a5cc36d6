#pragma once
// The main window: a side bar with the three work views, the settings button
// and the developer entry behind the logo; it owns the signals its views and
// dialogs talk through (uikit/WindowSignals.h).
//
// The four views come from factories registered by name ("DeviceConfigView",
// "ModifyIPView", "UpgradeView", "HistoryView"); a name without a factory shows a device
// overview in its place. A view that wants to know when the catalogue may have
// changed connects to CWindowSignals::For(mainWnd).
#include <QSet>
#include <QTimer>
#include <QWidget>

#include <functional>

#include "shell/CompanionLauncher.h"
#include "uikit/FollowerRegistry.h"
#include "uikit/WindowSignals.h"

namespace Ui {
class MainWnd;
}

class CMainWnd : public QWidget {
    Q_OBJECT
public:
    using ViewFactory = std::function<QWidget*(CMainWnd* mainWnd, QWidget* parent)>;
    static void SetViewFactory(const QString& name, ViewFactory factory);
    static const QStringList& ViewNames();  // in page order

    // The one main window while it exists.
    static CMainWnd* Instance();
    // Period of the timer that resets the developer click count (30000 ms).
    static void SetDeveloperTimerPeriod(int ms);
    static constexpr int kDeveloperClicks = 5;
    // Folder Torvane_M is started from (default: the program's own folder).
    static void SetCompanionFolder(const QString& folder);

    explicit CMainWnd(QWidget* parent = nullptr);
    ~CMainWnd() override;

    // Shows the window maximised and runs its opening steps: the developer
    // timer, an empty device table and discovery twice.
    void Open();
    void InitWindow();
    // Once the window shows: the account still has its default password,
    // and where to change it.
    void TellDefaultPassword();

    int DeveloperClickCount() const { return m_clicks; }
    int MaskRequestCount() const { return static_cast<int>(m_maskRequests.size()); }
    QWidget* MaskPanel() const { return m_maskPanel; }
    QWidget* View(int page) const;
    CCompanionLauncher& Companion() { return m_companion; }
    // Windows following devices register here; closing asks while any does.
    CFollowerRegistry& Followers() { return *m_followers; }
    CWindowSignals& Signals() { return *m_signals; }
    // Port 69 could not be bound: tell the user, then end the program.
    void TftpStartFailed();

signals:
    // The window closed: the program's message loop ends.
    void Closed();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void OnLogoClicked();
    // The developer login, then the catalogue editor: the logo's fifth click
    // and the side bar's button lead here alike.
    void OpenDeveloperEntry();
    // Alt+letter on the side bar's and the pages' main buttons.
    void AssignMainMnemonics();
    void OnSettings();
    void ShowAgain();  // companion done: show, then tell the views to reload
    void OnMaskRequest(const QObject* dialog, bool wanted);
    void BringOwnedWindowsForward();
    bool eventFilter(QObject* watched, QEvent* event) override;

    Ui::MainWnd* m_ui;
    QWidget* m_maskPanel;
    QSet<const QObject*> m_maskRequests;
    CFollowerRegistry* m_followers;
    CWindowSignals* m_signals;
    QTimer m_developerTimer;  // timer 10
    int m_clicks = 0;
    CCompanionLauncher m_companion;
};

// Tells the user the TFTP server could not start, then ends the
// program with exit code 1.
void OnTftpStartFailed(QWidget* owner);
