/*
 * Holds what the IP dialogs share: finding the edits and the DHCP box by name and tying them to
 * m_state, taking device reports, checking the input and marking errors. A subclass calls setupUi
 * and then InitControls. Typing goes into m_state through textEdited. A report comes in on another
 * thread through OnReport and is queued to ApplyReport, which writes the state back into the
 * fields. OK runs TakeAndCheckFields and, when there is no error, the subclass's Send. The
 * destructor unsubscribes from the port.
 */
#include "operations/IpDlgBase.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStyle>

#include "uikit/Translator.h"

namespace {
// The names are in IpField order, because loop index f is cast to IpField.
const char* const kEditNames[kIpFieldCount] = {"edit_ip", "edit_subnet_mask", "edit_gateway", "edit_primary_dns",
                                               "edit_secondary_dns"};
// A failing field is marked by its "invalid" property, which the style draws.
const char* const kInvalidProperty = "invalid";
const char* const kFieldStyle = "QLineEdit[invalid=\"true\"] { border: 1px solid #ff3333; }";
// Shared by all IP dialogs in the process.
int g_sendDelayMs = 500;
}  // namespace

void CIpDlgBase::SetSendDelayMs(int ms) { g_sendDelayMs = ms; }

int CIpDlgBase::SendDelayMs() { return g_sendDelayMs; }

CIpDlgBase::CIpDlgBase(QWidget* parent, IDevicePort& port)
    : CBaseDlg(QString(), parent, true), m_port(port) {}

CIpDlgBase::~CIpDlgBase() {
    // After this no report call into the dialog runs; queued ones die with it.
    if (m_subscribed) m_port.Unsubscribe(this);
}

void CIpDlgBase::InitControls(const DeviceRecord& target) {
    FinishSetup();
    for (int f = 0; f < kIpFieldCount; ++f) {
        m_edits[f] = findChild<QLineEdit*>(kEditNames[f]);
        // A field missing from the form stays null, and every later use checks for that.
        if (!m_edits[f]) continue;
        m_edits[f]->setProperty(kInvalidProperty, false);
        m_edits[f]->setStyleSheet(kFieldStyle);
        m_edits[f]->installEventFilter(this);
        // textEdited fires only for user typing, so text set by code never goes into the state;
        // textChanged fires for both and clears the field's error.
        connect(m_edits[f], &QLineEdit::textEdited, this,
                [this, f](const QString& t) { m_state.SetText(static_cast<IpField>(f), t.toStdString()); });
        connect(m_edits[f], &QLineEdit::textChanged, this, [this, f] { ClearError(f); });
    }
    m_dhcp = findChild<QCheckBox*>("checkbox_dhcp");
    if (m_dhcp) {
        connect(m_dhcp, &QCheckBox::toggled, this, [this](bool on) {
            m_state.SetDhcp(on);
            // With DHCP on, every address field is disabled.
            for (auto& e : m_edits)
                if (e) e->setEnabled(!on);
        });
    }
    if (auto* ok = findChild<QPushButton*>("btn_ok")) connect(ok, &QPushButton::clicked, this, [this] { OnOk(); });
    if (auto* cancel = findChild<QPushButton*>("btn_cancel"))
        connect(cancel, &QPushButton::clicked, this, [this] { Close(kCancelled); });

    // The floating message above a failing field.
    m_errorBox = new QFrame(this);
    m_errorBox->setObjectName("container_error");
    m_errorBox->setStyleSheet("#container_error { background: #fff1f0; border: 1px solid #ff3333; }");
    auto* layout = new QHBoxLayout(m_errorBox);
    layout->setContentsMargins(6, 1, 6, 1);
    m_errorLabel = new QLabel(m_errorBox);
    m_errorLabel->setObjectName("label_error");
    m_errorLabel->setStyleSheet("color: #ff3333;");
    layout->addWidget(m_errorLabel);
    m_errorBox->hide();

    m_state.SetTarget(target);
    // Subscribing comes before the initial request so the answer cannot arrive before the dialog
    // listens; m_subscribed tells the destructor whether to unsubscribe.
    m_subscribed = m_port.Subscribe(this);
    m_state.SendInitialRequest(m_port);  // result followed by nobody, as in the window program
    SyncFromState();
}

void CIpDlgBase::OnReport(const std::string& mac, const std::string&, int, const std::vector<std::string>& lines) {
    // Core thread: hand the report to the dialog's own thread.
    QMetaObject::invokeMethod(this, [this, mac, lines] { ApplyReport(mac, lines); }, Qt::QueuedConnection);
}

void CIpDlgBase::ApplyReport(const std::string& mac, const std::vector<std::string>& lines) {
    const bool dhcpBefore = m_state.Dhcp();
    // When the state rejects the report, no field changes.
    if (!m_state.ApplyReport(mac, lines)) return;
    for (int f = 0; f < kIpFieldCount; ++f) {
        const QString text = QString::fromStdString(m_state.Text(static_cast<IpField>(f)));
        // Only fields whose text differs are set, so a matching field keeps its error mark, which
        // textChanged would otherwise clear.
        if (m_edits[f] && m_edits[f]->text() != text) m_edits[f]->setText(text);
    }
    // setChecked emits toggled, which also updates the state and enables or disables the edits.
    if (m_dhcp && m_state.Dhcp() != dhcpBefore) m_dhcp->setChecked(m_state.Dhcp());
}

void CIpDlgBase::SyncFromState() {
    for (int f = 0; f < kIpFieldCount; ++f)
        if (m_edits[f]) m_edits[f]->setText(QString::fromStdString(m_state.Text(static_cast<IpField>(f))));
    if (m_dhcp) m_dhcp->setChecked(m_state.Dhcp());
}

void CIpDlgBase::Mark(int field, bool error) {
    QLineEdit* e = m_edits[field];
    if (!e) return;
    // Nothing is done when the mark is already set that way, which avoids restyling the field.
    if (e->property(kInvalidProperty).toBool() == error) return;
    e->setProperty(kInvalidProperty, error);
    e->style()->unpolish(e);  // the style reads the property only when polishing
    e->style()->polish(e);
}

void CIpDlgBase::ShowError(int field, const QString& text) {
    QLineEdit* e = m_edits[field];
    if (!e || !m_errorBox) return;
    m_errorLabel->setText(text);
    const QFontMetrics fm(m_errorLabel->font());
    // Box width is the text's width, laid out within 580 px, plus the layout's side margins and 4.
    // For example, 100 px of text gives 100 + 6 + 6 + 4 = 116.
    const int width = fm.boundingRect(QRect(0, 0, 580, 17), Qt::AlignLeft, text).width() +
                      m_errorBox->layout()->contentsMargins().left() + m_errorBox->layout()->contentsMargins().right() + 4;
    const QPoint at = e->mapTo(this, QPoint(-5, 0));
    // The box sits 5 px left of the field and 20 px above its top edge, and is 19 px tall.
    m_errorBox->setGeometry(at.x(), at.y() - 20, width, 19);
    m_errorBox->raise();
    m_errorBox->show();
    m_errorField = field;
}

void CIpDlgBase::ClearError(int field) {
    Mark(field, false);
    if (m_errorField == field && m_errorBox) {
        m_errorBox->hide();
        m_errorField = -1;
    }
}

bool CIpDlgBase::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn) {
        // Focus on any field from kFieldIp through kFieldPrimaryDns clears that field's error.
        for (int f = kFieldIp; f <= kFieldPrimaryDns; ++f)
            if (watched == m_edits[f]) ClearError(f);
    }
    return CBaseDlg::eventFilter(watched, event);
}

bool CIpDlgBase::TakeAndCheckFields() {
    for (int f = 0; f < kIpFieldCount; ++f)
        if (m_edits[f]) m_state.SetText(static_cast<IpField>(f), m_edits[f]->text().toStdString());
    const auto errors = m_state.Check();
    // Every failing field is marked, but only the first gets the message; with errors on IP and
    // gateway, both turn red and the message appears above IP.
    for (size_t i = 0; i < errors.size(); ++i) {
        Mark(errors[i].field, true);
        if (i == 0) ShowError(errors[i].field, Tr(errors[i].message.c_str()));
    }
    return errors.empty();
}

void CIpDlgBase::OnOk() {
    // When any check fails, nothing is sent and the dialog stays open.
    if (TakeAndCheckFields()) Send();
}
