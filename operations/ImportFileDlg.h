#pragma once
// The AutoP file dialog: recorded files ten to a page with their TFTP URLs;
// import another, copy a URL to the clipboard, export a copy, delete one.
// Its rules are CImportFileFlow's (operations/workflow/ImportFiles).
#include <memory>

#include "operations/workflow/ImportFiles.h"
#include "uikit/BaseDlg.h"

namespace Ui {
class ImportFileDlg;
}

class CImportFileDlg : public CBaseDlg {
    Q_OBJECT
public:
    explicit CImportFileDlg(QWidget* parent);
    ~CImportFileDlg() override;
    CImportFileFlow& Flow() { return m_flow; }

    void OnImport();
    void OnCopyUrl(int row);
    void OnExport(int row);
    void OnDelete(int row);

private:
    void Fill();
    // The row's record as its labels show it (ID -1 when the label is missing).
    ImportFileRecord RowRecord(int row) const;
    void Tell(const std::string& text, int timeoutSeconds = 0);

    std::unique_ptr<Ui::ImportFileDlg> m_ui;
    CImportFileFlow m_flow;
};
