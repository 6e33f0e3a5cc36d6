/*
 * Shows one device's sent configuration lines and their results in a table. The table is sized so
 * that long lines wrap and the Result column stays beside them. OK closes the dialog as confirmed.
 */
#include "operations/DeviceUpdateDetailDlg.h"

#include <QScrollBar>
#include <QTableView>

#include <algorithm>

#include "operations/ExpectedLinesModel.h"
#include "ui_DeviceUpdateDetailDlg.h"
#include "uikit/Translator.h"

CDeviceUpdateDetailDlg::CDeviceUpdateDetailDlg(QWidget* parent, const std::vector<ExpectedLine>& lines)
    : CBaseDlg(Tr("Detail"), parent, true), m_ui(new Ui::DeviceUpdateDetailDlg) {
    m_ui->setupUi(this);
    setObjectName("DeviceUpdateResultDetailDlg");
    QTableView* list = m_ui->list_result;
    list->setModel(new CExpectedLinesModel(lines, list));
    // A long line wraps in a column no wider than kMaxLineWidth, so the
    // Result column beside it always stays in view.
    list->setWordWrap(true);
    list->setTextElideMode(Qt::ElideNone);
    list->resizeColumnToContents(CExpectedLinesModel::kColResult);
    list->resizeColumnToContents(CExpectedLinesModel::kColAutop);
    // The line column keeps its content width up to kMaxLineWidth: a 700 px line is cut to 520 and
    // wraps, while a 300 px one keeps 300.
    const int lineWidth = std::min(list->columnWidth(CExpectedLinesModel::kColAutop), kMaxLineWidth);
    list->setColumnWidth(CExpectedLinesModel::kColAutop, lineWidth);
    // Row heights depend on the wrapped width, so they are fitted only after the line column's
    // width is fixed.
    list->resizeRowsToContents();
    const int frame = 2 * list->frameWidth() + list->verticalScrollBar()->sizeHint().width() + 48;
    // The minimum width is never lowered, and it covers both columns plus borders, a vertical
    // scroll bar and 48 px of margin.
    setMinimumWidth(std::max(minimumWidth(), lineWidth + list->columnWidth(CExpectedLinesModel::kColResult) + frame));
    connect(m_ui->btn_ok, &QPushButton::clicked, this, [this] { Close(kConfirmed); });
    FinishSetup();
}

CDeviceUpdateDetailDlg::~CDeviceUpdateDetailDlg() { delete m_ui; }

QTableView* CDeviceUpdateDetailDlg::List() const { return m_ui->list_result; }
