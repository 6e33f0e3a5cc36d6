#pragma once
// The address pool dialog: one row per pool record (values editable in place,
// the password shown as dots), CSV import and export, and saving the rows back
// as the whole pool. Its rules are CPoolListFlow's.
#include <memory>

#include "operations/workflow/PoolListFlow.h"
#include "uikit/BaseDlg.h"

class QTableWidget;
namespace Ui {
class PoolListDlg;
}

class CPoolListDlg : public CBaseDlg {
    Q_OBJECT
public:
    // Columns: position, the twelve values, the four kinds.
    static constexpr int kColumns = 17;
    static constexpr int kPasswordColumn = 12;

    explicit CPoolListDlg(QWidget* parent);
    ~CPoolListDlg() override;

    QTableWidget* List() const;
    CPoolListFlow& Flow() { return m_flow; }

    void OnSave();
    void OnImport();
    void OnExport();
    // A new empty row at the end, its first value cell being edited.
    void OnAddRow();
    // Removes the selected rows from the list (the pool changes on Save).
    void OnDeleteRows();

private:
    void Fill();
    void ReadCells();
    void Tell(const std::string& text);
    std::string BadCellText(const PoolCellError& error, bool inList);
    void Number();

    std::unique_ptr<Ui::PoolListDlg> m_ui;
    CPoolListFlow m_flow;
};
