#pragma once
// The AutoP composer (tab 1 of the configuration page): the catalogue view
// (tree, groups, item pages of 14 with their value controls, the ticked list,
// the item edit dialog), the manual view, the pool dialog behind btn_pool,
// and submission to the devices ticked on the configuration list followed by
// the result window. The rules live in operations/workflow/ (AutoPCatalog,
// AutoPSubmit); these classes show them and forward the controls.
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <thread>

#include "operations/DeviceListUpdateResultDlg.h"
#include "operations/workflow/AutoPCatalog.h"
#include "operations/workflow/AutoPSubmit.h"
#include "uikit/BaseDlg.h"
#include "uikit/WindowSignals.h"

class CJobRecorder;
class QCheckBox;
class QTableWidget;

namespace Ui {
class DeviceConfigAutoPView;
class DeviceConfigAutoPUIView;
class DeviceConfigAutoPManualView;
class DeviceConfigAutoPEditDlg;
}  // namespace Ui

class CDeviceConfigAutoPEditDlg : public CBaseDlg {
    Q_OBJECT
public:
    CDeviceConfigAutoPEditDlg(QWidget* parent, const AutoPItem& item, const std::vector<OptionRecord>& options);
    ~CDeviceConfigAutoPEditDlg() override;
    // The value the dialog was saved with (pool items keep theirs).
    const std::string& Value() const { return m_value; }

private:
    std::unique_ptr<Ui::DeviceConfigAutoPEditDlg> m_ui;
    AutoPItem m_item;
    std::string m_value;
};

class CDeviceConfigAutoPUIView : public QWidget {
    Q_OBJECT
public:
    explicit CDeviceConfigAutoPUIView(QWidget* parent = nullptr);
    // Browses `flow` (the catalogue template editor's): no submit and no
    // template button.
    CDeviceConfigAutoPUIView(CAutoPCatalogFlow& flow, QWidget* parent);
    ~CDeviceConfigAutoPUIView() override;

    CAutoPCatalogFlow& Flow() { return m_flow; }
    // Everything again from the catalogue (window init and the window's catalogueChanged).
    void ReloadAll();
    // The current page and the ticked rows, from the flow.
    void ShowPage();
    void ShowTicked();
    // What a row's value control holds now.
    std::string RowValue(int row) const;
    // A ticked row's edit button (the dialog runs modally).
    void EditTicked(int itemId);
    void SubmitClicked();
    // btn_save_template: the ticked items under a new name.
    void SaveTemplateClicked();
    // "TemplateClicked": the chooser of catalogue templates; an applied one
    // replaces the ticked list.
    void TemplateClicked();

signals:
    // btn_submit_ui with a non-empty ticked list.
    void UIViewSubmit(std::vector<AutoPItem>* items);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Column widths for the items list's width.
    void FitColumns();
    void BuildTree();
    void ShowGroups();
    void OnValueChanged(int row, const std::string& value);
    void ChooseFile(int row);
    // After a row's value changed: its ↺ button and the ticked list's value.
    void ShowValueChanged(int row);
    // ↺ of a row: the item's value from before this run changed it.
    void RestoreValue(int itemId);
    void Tell(const QString& text);

    std::unique_ptr<Ui::DeviceConfigAutoPUIView> m_ui;
    CAutoPCatalogFlow m_ownFlow;
    CAutoPCatalogFlow& m_flow;
    bool m_filling = false;
    bool m_loaded = false;
};

class CDeviceConfigAutoPManualView : public QWidget {
    Q_OBJECT
public:
    explicit CDeviceConfigAutoPManualView(QWidget* parent = nullptr);
    ~CDeviceConfigAutoPManualView() override;
    QString Text() const;
    void SetText(const QString& text);
    void SubmitClicked();
    void SaveTemplateClicked();
    // "TemplateClicked": the chooser of manual templates; an applied one
    // replaces the text.
    void TemplateClicked();

signals:
    void ManualViewSubmit(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<Ui::DeviceConfigAutoPManualView> m_ui;
};

class CDeviceConfigAutoPView : public QWidget {
    Q_OBJECT
public:
    // selection: the configuration list's ticked devices, read at each submission.
    CDeviceConfigAutoPView(std::function<SelectionMap()> selection, IDevicePort& port, QWidget* parent = nullptr);
    ~CDeviceConfigAutoPView() override;

    CDeviceConfigAutoPUIView* UIView() const { return m_uiView; }
    CDeviceConfigAutoPManualView* ManualView() const { return m_manualView; }
    void SelectTab(int index);
    int CurrentTab() const;
    void OpenPool();
    // btn_import: the AutoP file dialog.
    void OpenImportFiles();

    // Submissions (what the two views' notifications do).
    void OnBtnUIViewSubmitClicked(std::vector<AutoPItem>* items);
    void OnBtnManualViewSubmitClicked(const QString& text);
    // True from a submission's start until its result window opens (or it stops).
    bool Sending() const { return m_sending; }
    // The result window of the last submission (while it is open).
    CDeviceListUpdateResultDlg* LastResult() const { return m_lastResult; }

signals:
    void submitted();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Submit(std::function<CAutoPSubmission::Check(CAutoPSubmission&)> prepare);
    void OnPrepared(std::shared_ptr<CAutoPSubmission> submission, CAutoPSubmission::Check check,
                    const std::string& error);
    void OnSent(std::shared_ptr<CAutoPSubmission> submission);
    void Tell(const QString& text);

    std::unique_ptr<Ui::DeviceConfigAutoPView> m_ui;
    std::function<SelectionMap()> m_selection;
    IDevicePort& m_port;
    CDeviceConfigAutoPUIView* m_uiView = nullptr;
    CDeviceConfigAutoPManualView* m_manualView = nullptr;
    QPointer<CWindowSignals> m_catalogueSignals;
    QPointer<CDeviceListUpdateResultDlg> m_lastResult;
    // The job history's record of the submission being sent, for its result window.
    std::unique_ptr<CJobRecorder> m_recorder;
    bool m_sending = false;
    std::jthread m_sender;
};
