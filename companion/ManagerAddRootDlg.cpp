/*
 * Fills a combo box with the catalogue's device types in file order, each holding its name as text
 * and its type number as data. Saving adds a root node for the chosen type.
 */
#include "companion/ManagerAddRootDlg.h"

#include "common/DeviceModelCatalog.h"
#include "companion/model/CatalogueEditor.h"
#include "ui_ManagerAddRootDlg.h"

CManagerAddRootDlg::CManagerAddRootDlg(QWidget* parent)
    : CBaseDlg("Root Node", parent, true), m_ui(new Ui::ManagerAddRootDlg) {
    m_ui->setupUi(this);
    setObjectName("ManagerAddRootDlg");
    for (const auto& [name, type] : CDeviceModelCatalog::Instance().DeviceTypesInFileOrder())
        m_ui->combo_type->addItem(QString::fromStdString(name), type);
    connect(m_ui->btn_save, &QPushButton::clicked, this, &CManagerAddRootDlg::OnSave);
    connect(m_ui->btn_cancel, &QPushButton::clicked, this, [this] { Close(kCancelled); });
    FinishSetup();
}

CManagerAddRootDlg::~CManagerAddRootDlg() { delete m_ui; }

void CManagerAddRootDlg::OnSave() {
    // With no types listed, no entry is selected (index -1), so Save only cancels.
    if (m_ui->combo_type->currentIndex() < 0) {
        Close(kCancelled);
        return;
    }
    const bool added = AddRootNode(m_ui->combo_type->currentText().toStdString(), m_ui->combo_type->currentData().toInt());
    // The dialog reports confirmed only when AddRootNode reports that the root was added.
    Close(added ? kConfirmed : kCancelled);
}
