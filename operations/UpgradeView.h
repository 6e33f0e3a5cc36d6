#pragma once
// The firmware page of the main window: every device matching the model and
// the search text (no paging), ticks, four sort keys, the firmware file, the
// maximum of simultaneous upgrades and the start of the upgrade dialog. The
// list's rules are CDeviceListFlow's (upgrade kind).
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#include "operations/QtTimerHost.h"
#include "operations/workflow/DeviceListFlow.h"
#include "operations/workflow/UpgradeFlow.h"

namespace Ui {
class UpgradeView;
}
class CDeviceListModel;
class CUpgradeDlg;
class QPushButton;

class CUpgradeView : public QWidget {
    Q_OBJECT
public:
    // mainWnd's signals carry the other lists' resets after a refresh with discovery.
    // address: the PC address the firmware URL names (read when an upgrade starts).
    CUpgradeView(QWidget* mainWnd, IDevicePort& port, std::shared_ptr<IDeviceCatalog> catalog,
                 std::function<std::string()> address, QWidget* parent = nullptr);
    ~CUpgradeView() override;

    CDeviceListFlow& Flow() { return *m_flow; }
    CQtTimerHost& Timers() { return m_timers; }

    // btn_ok: checks, asks, stages the file and runs the upgrade dialog.
    void StartUpgrade();
    // btn_select_file: the file chooser; tests replace it.
    using FileChooser = std::function<QString(QWidget* parent, const QString& title)>;
    static void SetFileChooser(FileChooser chooser);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void UpdateLabels();
    void UpdateSortButtons();
    void RebuildModels();
    void ShowStoreError(const std::string& message);
    QWidget* Owner();

    Ui::UpgradeView* m_ui;
    QPointer<QWidget> m_mainWnd;
    IDevicePort& m_port;
    std::shared_ptr<IDeviceCatalog> m_catalog;
    std::function<std::string()> m_address;
    CQtTimerHost m_timers;
    std::unique_ptr<CDeviceListFlow> m_flow;
    CDeviceListModel* m_model = nullptr;
    QPushButton* m_sort[CDeviceListFlow::kSortButtons] = {};
    bool m_inited = false;
    bool m_errorShown = false;
};
