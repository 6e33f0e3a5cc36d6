/*
 * Chooses a CSV path, from the file chooser or SetPath, and imports it into the pool when Save is
 * pressed. An empty path is refused before any import is tried. A std::exception thrown by the
 * import is logged, and the result then stays ImportFailed. Every result is reported, with the
 * ERROR caption for InvalidFile. The dialog closes with kConfirmed on Ok or ImportFailed and stays
 * open for any other result.
 */
#include "companion/ManagerPoolDlg.h"

#include <QFileDialog>

#include "common/Log.h"
#include "common/LogTag.h"
#include "common/Text.h"
#include "companion/CompanionMessages.h"
#include "store/Pool.h"
#include "ui_ManagerPoolDlg.h"
#include "uikit/Translator.h"

CManagerPoolDlg::CManagerPoolDlg(QWidget* parent)
    : CBaseDlg("Pool Setting", parent, true), m_ui(new Ui::ManagerPoolDlg) {
    m_ui->setupUi(this);
    setObjectName("ManagerPoolDlg");
    connect(m_ui->btn_select, &QPushButton::clicked, this, [this] {
        const QString path =
            QFileDialog::getOpenFileName(this, Tr("Import CSV file"), QString(), "CSV Files(*.csv)");
        // Cancelling the chooser gives an empty path, which leaves the current path unchanged.
        if (!path.isEmpty()) SetPath(path);
    });
    connect(m_ui->btn_save, &QPushButton::clicked, this, &CManagerPoolDlg::OnSave);
    connect(m_ui->btn_cancel, &QPushButton::clicked, this, [this] { Close(kCancelled); });
    FinishSetup();
}

CManagerPoolDlg::~CManagerPoolDlg() { delete m_ui; }

void CManagerPoolDlg::SetPath(const QString& path) { m_ui->edit_path->setText(path); }

void CManagerPoolDlg::OnSave() {
    const std::string path = m_ui->edit_path->text().toStdString();
    if (path.empty()) {
        ShowMessage("Please select file!", kCompanionTitle, MB_TYPE_OK);
        return;
    }
    PoolCsvResult result = PoolCsvResult::ImportFailed;
    try {
        result = ImportPoolCsv(path);
    } catch (const std::exception& e) {
        GetLogger()->Error("%s:%s", LOG_TAG("CManagerPoolDlg"), e.what());
    }
    if (result != PoolCsvResult::InvalidFile) GetLogger()->Info("Import %s succeeded.", path.c_str());
    ShowMessage(PoolCsvText(result, false), result == PoolCsvResult::InvalidFile ? UiText("ERROR") : kCompanionTitle,
                MB_TYPE_OK);
    if (result == PoolCsvResult::Ok || result == PoolCsvResult::ImportFailed) Close(kConfirmed);
}
