/*
 * Four dialogs over the template flows. The name dialog accepts a new name only when
 * CheckNewTemplateName returns no message. The chooser lists one kind's templates with Apply, Edit
 * and Delete on each row. The manual and catalogue editors are opened from Edit. The chooser's
 * flow holds the rows: Edit reloads and refills only after a confirmed editor, Delete refills
 * after the flow deletes, and Apply records the chosen ID before closing as confirmed. Each flow's
 * store errors are shown over the dialog that owns it.
 */
#include "operations/TemplateDlg.h"

#include <QEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>

#include "operations/DeviceConfigAutoPView.h"
#include "operations/RowCells.h"
#include "ui_AutoPManualTemplateEditDlg.h"
#include "ui_AutoPUITemplateEditDlg.h"
#include "ui_TemplateDlg.h"
#include "ui_TemplateNameDlg.h"
#include "uikit/MessageBox.h"
#include "uikit/Translator.h"

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Store errors in a dialog's handlers are shown over it.
StoreErrorHandler ShowOver(QWidget* dlg) {
    // The dialog is captured as a plain pointer; each call below gives the handler to a flow owned
    // by that same dialog.
    return [dlg](const std::string& e) { ShowMessageBox(dlg, kMessageTitle, Q(e), MB_TYPE_OK); };
}

// kTemplateColumns follows the last column, so it is the column count, 3.
enum TemplateColumn { kColName = 0, kColContent, kColButtons, kTemplateColumns };
}  // namespace

// ---- name ----

CTemplateNameDlg::CTemplateNameDlg(int kind, QWidget* parent)
    : CBaseDlg(QString(), parent, true), m_ui(std::make_unique<Ui::TemplateNameDlg>()), m_kind(kind) {
    m_ui->setupUi(this);
    setObjectName("TemplateNameDlg");
    FinishSetup();
    m_ui->btn_ok->setProperty("primary", true);
    connect(m_ui->btn_ok, &QPushButton::clicked, this, [this] {
        const std::string name = m_ui->edt_name->text().toStdString();
        // An empty message accepts the name; any other message keeps the dialog open.
        const std::string message = CheckNewTemplateName(m_kind, name);
        if (!message.empty()) {
            ShowMessageBox(this, kMessageTitle, Tr(message.c_str()), MB_TYPE_OK);
            return;
        }
        // m_name is set only on acceptance, so GetTemplateName is empty after a cancel.
        m_name = name;
        Close(kConfirmed);
    });
    connect(m_ui->btn_cancel, &QPushButton::clicked, this, [this] { Close(kCancelled); });
}

CTemplateNameDlg::~CTemplateNameDlg() = default;

// ---- chooser ----

CTemplateDlg::CTemplateDlg(int kind, QWidget* parent, std::function<TemplateOverwrite()> current)
    : CBaseDlg(QString(), parent, true),
      m_ui(std::make_unique<Ui::TemplateDlg>()),
      m_current(std::move(current)),
      m_flow(kind) {
    m_ui->setupUi(this);
    setObjectName("TemplateDlg");
    setMinimumSize(820, 460);
    FinishSetup();
    QTableWidget* list = m_ui->list_template;
    list->setColumnCount(kTemplateColumns);
    list->setHorizontalHeaderLabels({Tr("Name"), Tr("Content"), Tr("Operation")});
    list->verticalHeader()->hide();
    list->horizontalHeader()->setSectionResizeMode(kColContent, QHeaderView::Stretch);
    list->setColumnWidth(kColName, 180);
    list->setColumnWidth(kColButtons, 250);
    m_flow.SetErrorHandler(ShowOver(this));
    // Reload comes before Fill, because Fill draws only the flow's rows.
    m_flow.Reload();
    Fill();
}

CTemplateDlg::~CTemplateDlg() = default;

void CTemplateDlg::Fill() {
    QTableWidget* list = m_ui->list_template;
    // Resetting to zero destroys the old cell widgets, and with them the buttons and their
    // connections bound to old row numbers.
    list->setRowCount(0);
    const auto& rows = m_flow.Rows();
    list->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const TemplateRecord& t = rows[static_cast<size_t>(r)];
        SetLabelCell(list, r, kColName, "lab_name", Q(t.Name));
        // The list is for choosing; secrets show only in the editor.
        QLabel* content = SetLabelCell(list, r, kColContent, "lab_content", Q(MaskedText(t.AutoP)));
        // The content label is capped at four lines plus 4 pixels, so a long template does not
        // make a tall row.
        content->setMaximumHeight(4 * content->fontMetrics().lineSpacing() + 4);
        auto buttons = SetButtonCell(list, r, kColButtons,
                                     {{"btn_apply", Tr("Apply")}, {"btn_edit", Tr("Edit")}, {"btn_delete", Tr("Delete")}});
        // Each lambda keeps the row index from this fill; the rows change only through Fill, which
        // rebuilds these buttons.
        connect(buttons[0], &QPushButton::clicked, this, [this, r] { Apply(r); });
        // Edit and delete rebuild the rows: after this click has finished.
        connect(buttons[1], &QPushButton::clicked, this,
                [this, r] { QMetaObject::invokeMethod(this, [this, r] { Edit(r); }, Qt::QueuedConnection); });
        connect(buttons[2], &QPushButton::clicked, this,
                [this, r] { QMetaObject::invokeMethod(this, [this, r] { Delete(r); }, Qt::QueuedConnection); });
    }
    list->resizeRowsToContents();
}

void CTemplateDlg::Apply(int row) {
    // Row indices outside the current rows are ignored.
    if (row < 0 || row >= static_cast<int>(m_flow.Rows().size())) return;
    // Without a current function there is nothing ticked and no text.
    const TemplateOverwrite current = m_current ? m_current() : TemplateOverwrite{};
    // ApplyAsks decides whether anything would be overwritten, and only then is the user asked,
    // with the template's name as detail. A "no" leaves the chooser open.
    if (m_flow.ApplyAsks(current.ticked, current.text.toStdString()) &&
        AskBeforeUndoable(this, Tr(kOverwriteByTemplateQuestion),
                          QString::fromStdString(m_flow.Rows()[static_cast<size_t>(row)].Name)) != MB_RESULT_YES)
        return;
    // GetChosenTemplate later reads this ID from the flow.
    m_flow.Choose(m_flow.Rows()[static_cast<size_t>(row)].ID);
    Close(kConfirmed);
}

void CTemplateDlg::Edit(int row) {
    if (row < 0 || row >= static_cast<int>(m_flow.Rows().size())) return;
    // The ID is taken before the editor runs, because Reload afterwards may change which row holds
    // it.
    const uint32_t id = m_flow.Rows()[static_cast<size_t>(row)].ID;
    int result = kCancelled;
    // The catalogue kind opens the catalogue editor, and every other kind opens the manual one.
    if (m_flow.Kind() == kTemplateCatalogue) {
        CAutoPUITemplateEditDlg dlg(id, this);
        result = dlg.ShowModal();
    } else {
        CAutoPManualTemplateEditDlg dlg(id, this);
        result = dlg.ShowModal();
    }
    // A cancelled editor leaves the list exactly as it was.
    if (result != kConfirmed) return;
    m_flow.Reload();
    Fill();
}

void CTemplateDlg::Delete(int row) {
    if (row < 0 || row >= static_cast<int>(m_flow.Rows().size())) return;
    if (AskBeforeUndoable(this, Tr(kDeleteTemplateQuestion),
                          QString::fromStdString(m_flow.Rows()[static_cast<size_t>(row)].Name)) != MB_RESULT_YES)
        return;
    // Deletion goes by ID. There is no Reload here, so Fill shows whatever rows Delete leaves in
    // the flow.
    m_flow.Delete(m_flow.Rows()[static_cast<size_t>(row)].ID);
    Fill();
}

// ---- manual editor ----

CAutoPManualTemplateEditDlg::CAutoPManualTemplateEditDlg(uint32_t id, QWidget* parent)
    : CBaseDlg(QString(), parent, true), m_ui(std::make_unique<Ui::AutoPManualTemplateEditDlg>()), m_flow(id) {
    m_ui->setupUi(this);
    setObjectName("AutoPManualTemplateEditDlg");
    FinishSetup();
    m_ui->btn_ok->setProperty("primary", true);
    // Clicks pass through the example label to the widget under it.
    m_ui->lab_content_eg->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_ui->edit_content->installEventFilter(this);
    m_flow.SetErrorHandler(ShowOver(this));
    m_flow.Load();
    m_ui->edit_name->setText(Q(m_flow.Record().Name));
    m_ui->edit_content->setPlainText(Q(m_flow.Record().AutoP));
    // The example shows only while the loaded text is empty; the event filter keeps it in step
    // afterwards.
    m_ui->lab_content_eg->setVisible(m_flow.Record().AutoP.empty());
    connect(m_ui->btn_ok, &QPushButton::clicked, this, [this] {
        // The dialog closes as confirmed right after Save, which makes the chooser reload and
        // refill.
        m_flow.Save(m_ui->edit_name->text().toStdString(), m_ui->edit_content->toPlainText().toStdString());
        Close(kConfirmed);
    });
    connect(m_ui->btn_cancel, &QPushButton::clicked, this, [this] { Close(kCancelled); });
}

CAutoPManualTemplateEditDlg::~CAutoPManualTemplateEditDlg() = default;

bool CAutoPManualTemplateEditDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_ui->edit_content) {
        // Focus in hides the example; focus out shows it again only if the text is still empty.
        if (event->type() == QEvent::FocusIn) m_ui->lab_content_eg->hide();
        if (event->type() == QEvent::FocusOut)
            m_ui->lab_content_eg->setVisible(m_ui->edit_content->toPlainText().isEmpty());
    }
    // The base filter still sees every event.
    return CBaseDlg::eventFilter(watched, event);
}

// ---- catalogue editor ----

CAutoPUITemplateEditDlg::CAutoPUITemplateEditDlg(uint32_t id, QWidget* parent)
    : CBaseDlg(QString(), parent, true), m_ui(std::make_unique<Ui::AutoPUITemplateEditDlg>()), m_flow(id) {
    m_ui->setupUi(this);
    setObjectName("AutoPUITemplateEditDlg");
    setMinimumSize(1180, 640);
    FinishSetup();
    m_ui->btn_ok->setProperty("primary", true);
    m_flow.SetErrorHandler(ShowOver(this));
    m_flow.Load();
    // The view is built on the flow's browser after Load, with layout_browser as its parent, so Qt
    // deletes it along with the dialog. m_browser does not own it.
    m_browser = new CDeviceConfigAutoPUIView(m_flow.Browser(), m_ui->layout_browser);
    m_ui->layout_browser->layout()->addWidget(m_browser);
    m_ui->edit_name->setText(Q(m_flow.Record().Name));
    connect(m_ui->btn_ok, &QPushButton::clicked, this, [this] {
        // A non-empty message keeps the dialog open for another try.
        const std::string message = m_flow.Save(m_ui->edit_name->text().toStdString());
        if (!message.empty()) {
            ShowMessageBox(this, kMessageTitle, Tr(message.c_str()), MB_TYPE_OK);
            return;
        }
        Close(kConfirmed);
    });
    connect(m_ui->btn_cancel, &QPushButton::clicked, this, [this] { Close(kCancelled); });
}

CAutoPUITemplateEditDlg::~CAutoPUITemplateEditDlg() = default;
