#pragma once
// Chooses the workbook for an import or the file and model type for an
// export, then runs the job on a worker with the wait dialog and tells the
// outcome. Closes with 1 once a job has run.
#include <QString>

#include <functional>

#include "uikit/BaseDlg.h"

namespace Ui {
class UserSelectFileDlg;
}
struct ImportResult;

// The import summary's figures: rows imported and rejected, and where the
// error workbook is when rows were rejected.
QString ImportCountsText(const ImportResult& result);

class CUserSelectFileDlg : public CBaseDlg {
    Q_OBJECT
public:
    enum Mode { kImport = 0, kExport = 1 };
    CUserSelectFileDlg(QWidget* parent, Mode mode);
    ~CUserSelectFileDlg() override;

    // What the file chooser does: keeps the full path; an export shows the
    // file name, an import the whole path (which can be typed instead).
    void SetPath(const QString& path);
    QString Path() const;
    // How the error folder is shown after an import with rejected rows
    // (default: the desktop's file manager). False: it could not be opened.
    static void SetFolderOpener(std::function<bool(const QString&)> opener);

private:
    void OnSelect();
    void OnStart();
    void StartImport(const std::string& path);
    void StartExport(const std::string& path);
    Ui::UserSelectFileDlg* m_ui;
    Mode m_mode;
    QString m_path;
};
