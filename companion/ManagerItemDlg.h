#pragma once
// The item dialogs: CManagerConfiguration (Selection, with its options),
// CManagerItemTypeSec (Input and File) and CManagerItemTypeThird (Pool). They
// share one behaviour; each has its own layout. Choosing another type closes
// the dialog with 1 and reports the chosen kind, storing nothing.
#include <optional>

#include "companion/model/CatalogueEditor.h"
#include "uikit/BaseDlg.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
namespace Ui {
class ManagerConfiguration;
class ManagerItemTypeSec;
class ManagerItemTypeThird;
}  // namespace Ui

class CManagerItemDlg : public CBaseDlg {
    Q_OBJECT
public:
    static constexpr int kDescriptionMax = 511;
    std::optional<int> SwitchedKind() const { return m_switchedKind; }
    CItemEdit& Edit() { return m_edit; }

protected:
    struct Widgets {
        QLabel* title;
        QComboBox* type;
        QLineEdit* name;
        QComboBox* tab;
        QLineEdit* cmd;
        QPlainTextEdit* desc;
        QPushButton* save;
        QPushButton* cancel;
        QTableWidget* options = nullptr;
        QPushButton* newOption = nullptr;
    };
    CManagerItemDlg(QWidget* parent, const ItemDlgContext& context);
    void Init(const Widgets& widgets);

private:
    void RedrawOptions();
    void OnOptionEdited(QTableWidgetItem* item);
    void OnSave();
    Widgets m_w{};
    CItemEdit m_edit;
    std::optional<int> m_switchedKind;
    bool m_redrawing = false;
};

class CManagerConfiguration : public CManagerItemDlg {
    Q_OBJECT
public:
    CManagerConfiguration(QWidget* parent, const ItemDlgContext& context);
    ~CManagerConfiguration() override;

private:
    Ui::ManagerConfiguration* m_ui;
};

class CManagerItemTypeSec : public CManagerItemDlg {
    Q_OBJECT
public:
    CManagerItemTypeSec(QWidget* parent, const ItemDlgContext& context);
    ~CManagerItemTypeSec() override;

private:
    Ui::ManagerItemTypeSec* m_ui;
};

class CManagerItemTypeThird : public CManagerItemDlg {
    Q_OBJECT
public:
    CManagerItemTypeThird(QWidget* parent, const ItemDlgContext& context);
    ~CManagerItemTypeThird() override;

private:
    Ui::ManagerItemTypeThird* m_ui;
};
