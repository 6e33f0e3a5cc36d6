#pragma once
// The companion's login (user mode, or manager mode without a valid hand-over):
// closes with 1 when the name and password belong to a stored account, 2 when
// closed. An information page shows the version and two links (the user
// manual shipped with the program, the website of the "WebsiteUrl" setting);
// the About entry (the page's button, and the header's context menu) shows
// CAboutDlg.
#include <QElapsedTimer>
#include <QUrl>

#include <functional>

#include "uikit/BaseDlg.h"

namespace Ui {
class TorvaneDlg;
}

class CTorvaneDlg : public CBaseDlg {
    Q_OBJECT
public:
    // Pause after a failed check during which no further attempt is taken.
    static constexpr int kFailurePauseMs = 1000;
    explicit CTorvaneDlg(QWidget* parent = nullptr);
    ~CTorvaneDlg() override;
    void ShowInfoPage(bool show);
    void ShowAbout();

    // Where the links lead: the manual's file, the website's address (only an
    // http or https address of the setting is taken; else the default).
    static QString ManualPath();
    static QUrl WebsiteUrl();
    // Opens a link's target; tests replace it. False when nothing opened it.
    using UrlOpener = std::function<bool(const QUrl&)>;
    static void SetUrlOpener(UrlOpener opener);

private:
    void OnLogin();
    void OpenManual();
    void OpenWebsite();
    Ui::TorvaneDlg* m_ui;
    QElapsedTimer m_lastFailure;
};
