#pragma once
// The companion's login (user mode, or manager mode without a valid hand-over):
// closes with 1 when the name and password belong to a stored account, 2 when
// closed. An information page shows the version and two links.
#include <QElapsedTimer>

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

private:
    void OnLogin();
    Ui::TorvaneDlg* m_ui;
    QElapsedTimer m_lastFailure;
};
