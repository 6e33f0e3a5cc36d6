#pragma once
// The two device lists as views: the configuration list (first page of the
// configuration view) and the IP list (with the IP changes and resets). The
// rules are CDeviceListFlow's; this shows them and forwards the controls.
#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <set>

#include "operations/QtTimerHost.h"
#include "operations/workflow/DeviceListFlow.h"
#include "operations/workflow/IpChange.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTableView;
class CDeviceListModel;

// The device-type pop-up under btn_type.
class CDeviceTypeDlg : public QFrame {
    Q_OBJECT
public:
    CDeviceTypeDlg(QWidget* owner, const std::vector<DeviceTypeEntry>& types, const std::set<int>& filter);
    QListWidget* List() const { return m_list; }
signals:
    void itemSelect(const std::set<int>& filter);

private:
    void OnItemChanged(int row);
    QListWidget* m_list;
    bool m_updating = false;
};

class CDeviceScanView : public QWidget {
    Q_OBJECT
public:
    // mainWnd receives 1225 after a refresh with discovery, and sends it to the other lists.
    CDeviceScanView(ListKind kind, QWidget* mainWnd, IDevicePort& port, std::shared_ptr<IDeviceCatalog> catalog,
                    QWidget* parent = nullptr);
    ~CDeviceScanView() override;

    CDeviceListFlow& Flow() { return *m_flow; }
    CQtTimerHost& Timers() { return m_timers; }
    QTableView* List() const { return m_list; }

    // Configuration list: btn_mac_copy of a row. False when nothing was copied.
    bool CopyMac(int row);
    // IP list operations (row buttons and batch buttons).
    void ModifyRow(int row);
    void BatchModify();
    void ResetRow(int row);
    void BatchReset();

signals:
    // Configuration list: btn_next with a selection.
    void SwitchNextView();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildUi();
    void InitOnce();
    void UpdateLabels();
    void UpdateSortButtons();
    void ShowStoreError(const std::string& message);
    void OpenTypePopup();
    void OnTypeFilter(const std::set<int>& filter);
    void RebuildModels();
    void OpenResults(const std::vector<DeviceRecord>& devices, const SentChange& sent);
    void Pause(int ms);

    ListKind m_kind;
    QPointer<QWidget> m_mainWnd;
    IDevicePort& m_port;
    std::shared_ptr<IDeviceCatalog> m_catalog;
    CQtTimerHost m_timers;
    std::unique_ptr<CDeviceListFlow> m_flow;
    CDeviceListModel* m_model = nullptr;
    bool m_inited = false;
    bool m_errorShown = false;

    QPushButton* m_btnType = nullptr;
    QComboBox* m_comboModel = nullptr;
    QLineEdit* m_editSearch = nullptr;
    QTableView* m_list = nullptr;
    QCheckBox* m_checkAll = nullptr;
    QPushButton* m_sort[3] = {};
    QPushButton* m_first = nullptr;
    QPushButton* m_prev = nullptr;
    QPushButton* m_next = nullptr;
    QPushButton* m_last = nullptr;
    QLabel* m_itemCount = nullptr;
    QLabel* m_curPage = nullptr;
    QLabel* m_pageCount = nullptr;
    QLineEdit* m_pageGo = nullptr;
    QLabel* m_counter = nullptr;
};
