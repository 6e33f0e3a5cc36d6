/*
 * Holds the behaviour shared by the three item dialogs. Each subclass constructor, written by
 * TORVANE_ITEM_DIALOG, builds its own form and passes its widgets to Init, which loads m_edit into
 * them and connects them. The single command field edits one of two strings in m_edit.commands,
 * chosen by the tab combo, so switching tabs keeps both texts. Changing the type combo records the
 * new kind and closes the dialog at once with kConfirmed. Only the configuration dialog passes an
 * options table, and its rows mirror m_edit.options.
 */
#include "companion/ManagerItemDlg.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>

#include "companion/CompanionMessages.h"
#include "ui_ManagerConfiguration.h"
#include "ui_ManagerItemTypeSec.h"
#include "ui_ManagerItemTypeThird.h"
#include "uikit/Translator.h"

CManagerItemDlg::CManagerItemDlg(QWidget* parent, const ItemDlgContext& context)
    : CBaseDlg(QString(), parent, true), m_edit(context) {}

void CManagerItemDlg::Init(const Widgets& widgets) {
    m_w = widgets;
    const QString title = QString::fromStdString(m_edit.Title());
    setWindowTitle(title);
    m_w.title->setText(Tr(title));
    // The kind is set before currentIndexChanged is connected. Otherwise loading it would trigger
    // the switch-and-close handler.
    m_w.type->setCurrentIndex(m_edit.Kind());
    m_w.name->setText(QString::fromStdString(m_edit.name));
    m_w.cmd->setText(QString::fromStdString(m_edit.commands[0]));
    m_w.desc->setPlainText(QString::fromStdString(m_edit.description));
    connect(m_w.type, &QComboBox::currentIndexChanged, this, [this](int kind) {
        m_switchedKind = kind;
        Close(kConfirmed);
    });
    connect(m_w.tab, &QComboBox::currentIndexChanged, this, [this](int tab) {
        // Tab 1 shows commands[1]; any other tab shows commands[0]. setText fires textChanged,
        // which writes the same text back into the newly selected slot.
        m_w.cmd->setText(QString::fromStdString(m_edit.commands[tab == 1 ? 1 : 0]));
    });
    connect(m_w.cmd, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_edit.commands[m_w.tab->currentIndex() == 1 ? 1 : 0] = text.toStdString();
    });
    connect(m_w.save, &QPushButton::clicked, this, &CManagerItemDlg::OnSave);
    connect(m_w.cancel, &QPushButton::clicked, this, [this] { Close(kCancelled); });
    if (m_w.options) {
        m_w.options->setColumnCount(4);
        m_w.options->setHorizontalHeaderLabels({Tr("ID"), Tr("Option"), Tr("Value"), Tr("Delete")});
        m_w.options->setColumnHidden(0, true);
        m_w.options->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
        m_w.options->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
        m_w.options->verticalHeader()->setVisible(false);
        // setItem fires itemChanged during RedrawOptions; OnOptionEdited uses m_redrawing to skip
        // those calls.
        connect(m_w.options, &QTableWidget::itemChanged, this, &CManagerItemDlg::OnOptionEdited);
        connect(m_w.newOption, &QPushButton::clicked, this, [this] {
            m_edit.AddOption();
            RedrawOptions();
        });
        RedrawOptions();
    }
    FinishSetup();
    m_w.name->setFocus();
}

void CManagerItemDlg::RedrawOptions() {
    m_redrawing = true;
    QTableWidget* list = m_w.options;
    list->setRowCount(static_cast<int>(m_edit.options.size()));
    for (int r = 0; r < list->rowCount(); ++r) {
        const OptionRecord& o = m_edit.options[r];
        list->setItem(r, 0, new QTableWidgetItem(QString::number(o.ID)));
        list->setItem(r, 1, new QTableWidgetItem(QString::fromStdString(o.Name)));
        list->setItem(r, 2, new QTableWidgetItem(QString::fromStdString(o.Value)));
        auto* del = new QPushButton(Tr("Delete"));
        // The button captures its row number. RemoveOption followed by a redraw renumbers the
        // rows, so every button keeps pointing at its current position.
        connect(del, &QPushButton::clicked, this, [this, r] {
            m_edit.RemoveOption(r);
            RedrawOptions();
        });
        list->setCellWidget(r, 3, del);
    }
    m_redrawing = false;
}

void CManagerItemDlg::OnOptionEdited(QTableWidgetItem* item) {
    // Edits to rows beyond the end of options are dropped. Only columns 1 and 2 are copied back,
    // each cut to 127 characters, so the ID column is never written.
    if (m_redrawing || item->row() >= static_cast<int>(m_edit.options.size())) return;
    const std::string text = item->text().left(127).toStdString();
    if (item->column() == 1) m_edit.options[item->row()].Name = text;
    if (item->column() == 2) m_edit.options[item->row()].Value = text;
}

void CManagerItemDlg::OnSave() {
    m_edit.name = m_w.name->text().toStdString();
    // The description is cut to kDescriptionMax (511) characters; the name is taken uncut.
    m_edit.description = m_w.desc->toPlainText().left(kDescriptionMax).toStdString();
    // Save is given the current tab index. Its messages are shown one by one, and the dialog stays
    // open unless out.close is set.
    const CItemEdit::SaveOutcome out = m_edit.Save(m_w.tab->currentIndex());
    for (const std::string& message : out.messages)
        ShowMessage(QString::fromStdString(message), kCompanionTitle, MB_TYPE_OK);
    if (out.close) Close(kConfirmed);
}

// Defines the constructor and destructor of one item dialog. The object name is the form's class
// name. The null options and newOption passed for two of the layouts make Init skip the options
// table.
#define TORVANE_ITEM_DIALOG(Class, UiClass, options, newOption)                                              \
    Class::Class(QWidget* parent, const ItemDlgContext& context)                                             \
        : CManagerItemDlg(parent, context), m_ui(new Ui::UiClass) {                                          \
        m_ui->setupUi(this);                                                                                 \
        setObjectName(#UiClass);                                                                             \
        Init({m_ui->lab_title, m_ui->combo_type, m_ui->edit_name, m_ui->combo_tab, m_ui->edit_cmd,          \
              m_ui->edit_desc, m_ui->btn_save, m_ui->btn_cancel, options, newOption});                      \
    }                                                                                                        \
    Class::~Class() { delete m_ui; }

TORVANE_ITEM_DIALOG(CManagerConfiguration, ManagerConfiguration, m_ui->list_option, m_ui->btn_new_option)
TORVANE_ITEM_DIALOG(CManagerItemTypeSec, ManagerItemTypeSec, nullptr, nullptr)
TORVANE_ITEM_DIALOG(CManagerItemTypeThird, ManagerItemTypeThird, nullptr, nullptr)
