#pragma once
// The two device lists as views: the configuration list (first page of the
// configuration view) and the IP list (with the IP changes and resets). The
// rules are CDeviceListFlow's; this shows them and forwards the controls.
#include <QPointer>
#include <QWidget>

#include <memory>
#include <set>

#include "operations/QtTimerHost.h"
#include "operations/workflow/DeviceListFlow.h"
#include "operations/workflow/IpChange.h"

class QCheckBox;
class QKeyEvent;
class QMenu;
class QLabel;
class QPushButton;
class QTableView;
class CDeviceListModel;

namespace Ui {
class DeviceScanView;
}

// Makes `self`, a device list, follow the resets of mainWnd's other lists:
// after another list's refresh with discovery it empties itself and starts its
// fast refresh again.
void FollowListResets(QWidget* self, QWidget* mainWnd, CDeviceListFlow& flow, QCheckBox* checkAll);

class CDeviceScanView : public QWidget {
    Q_OBJECT
public:
    // mainWnd's signals carry this list's resets to the other lists and theirs to it.
    CDeviceScanView(ListKind kind, QWidget* mainWnd, IDevicePort& port, std::shared_ptr<IDeviceCatalog> catalog,
                    QWidget* parent = nullptr);
    ~CDeviceScanView() override;

    CDeviceListFlow& Flow() { return *m_flow; }
    CQtTimerHost& Timers() { return m_timers; }
    QTableView* List() const;

    // Configuration list: btn_mac_copy of a row. False when nothing was copied.
    bool CopyMac(int row);
    // IP list operations (row buttons and batch buttons).
    void ModifyRow(int row);
    void BatchModify();
    void ResetRow(int row);
    void BatchReset();
    // The row actions as a menu at a global position (the context-menu key or
    // a right click): the main action first and the menu's default.
    QMenu* RowMenu(int row, const QPoint& globalAt);

signals:
    // Configuration list: btn_next with a selection.
    void SwitchNextView();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildUi();
    void BuildKeyboard();
    // Return: the current row's main action; Space: its tick. False: not taken.
    bool ListKey(QKeyEvent* key);
    void InitOnce();
    void UpdateLabels();
    void UpdateSortButtons();
    void ShowStoreError(const std::string& message);
    void OpenTypePopup();
    void OnTypeFilter(const std::set<int>& filter);
    void RebuildModels();
    void OpenResults(const std::vector<DeviceRecord>& devices, const SentChange& sent);
    void Pause(int ms);
    // As many rows per page as the list's height holds.
    void FitRows();

    ListKind m_kind;
    QPointer<QWidget> m_mainWnd;
    IDevicePort& m_port;
    std::shared_ptr<IDeviceCatalog> m_catalog;
    CQtTimerHost m_timers;
    std::unique_ptr<CDeviceListFlow> m_flow;
    CDeviceListModel* m_model = nullptr;
    bool m_inited = false;
    bool m_errorShown = false;
    bool m_fitPending = false;

    Ui::DeviceScanView* m_ui;
    QPushButton* m_sort[3] = {};
    QLabel* m_counter = nullptr;  // lab_select or lab_number_of_dev
};
