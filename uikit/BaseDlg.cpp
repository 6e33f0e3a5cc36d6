/*
 * The base of the program's frameless dialogs and the mask that dims their owner while they run.
 * ShowModal builds a CMaskPanelWnd on its own stack over the parent's window, shows it when the
 * mask flag is set and runs exec; the mask's destructor then gives the owner back its state when
 * the dialog closes. FinishSetup picks the default button that keyPressEvent presses on Return.
 * showEvent sizes and centres the window once and calls the shared shown hook. The mouse handlers
 * let the dialog's body drag the window in place of a system title bar.
 */
#include "uikit/BaseDlg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QLayout>
#include <QScreen>
#include <QAbstractItemView>
#include <QTimer>
#include <QWindow>

#include <functional>

namespace {
// A function-local static that is empty until SetShownHook sets it and is read on each
// non-spontaneous show.
CBaseDlg::ShownHook& ShownHookRef() {
    static CBaseDlg::ShownHook hook;
    return hook;
}
}  // namespace

// ---- mask ----

CMaskPanelWnd::CMaskPanelWnd(QWidget* owner, QWidget* front)
    : m_owner(owner ? owner->window() : nullptr), m_front(front) {}

CMaskPanelWnd::~CMaskPanelWnd() {
    // The panel is a child of the owner, which outlives the mask, so it is deleted here; then the
    // enabled state and focus recorded at the first Show are put back.
    if (m_panel) delete m_panel.data();
    if (m_owner) {
        m_owner->removeEventFilter(this);
        m_owner->setEnabled(m_ownerWasEnabled);
        if (m_focus) m_focus->setFocus();
        m_owner->activateWindow();
    }
}

void CMaskPanelWnd::Show() {
    if (!m_owner) return;
    if (m_owner->isMinimized()) m_owner->showNormal();
    // Only the first Show builds the panel, records the owner's state and installs filters (panel
    // for clicks, owner for resizes and activation); later calls only refit and raise it.
    if (!m_panel) {
        m_ownerWasEnabled = m_owner->isEnabled();
        m_focus = QApplication::focusWidget();
        m_panel = new QWidget(m_owner);
        m_panel->setObjectName("mask_panel");
        m_panel->setAttribute(Qt::WA_StyledBackground, true);
        m_panel->setStyleSheet("#mask_panel { background-color: rgba(20, 28, 40, 110); }");
        m_panel->installEventFilter(this);
        m_owner->installEventFilter(this);
    }
    m_panel->setGeometry(m_owner->rect());
    m_panel->raise();
    m_panel->show();
}

void CMaskPanelWnd::Hide() {
    if (m_panel) m_panel->hide();
}

void CMaskPanelWnd::BringFrontForward() {
    // Later, not inside the activation or click that asked for it.
    QTimer::singleShot(0, this, [front = m_front] {
        // front is a QPointer copy and is null if the dialog died before the timer fired; the call
        // is also dropped if the mask is destroyed first.
        if (front && front->isVisible()) BringForward(front);
    });
}

bool CMaskPanelWnd::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_owner && m_panel && event->type() == QEvent::Resize) m_panel->setGeometry(m_owner->rect());
    const bool masking = m_panel && m_panel->isVisible();
    // A press on the dimmed area is consumed and brings the dialog forward instead.
    if (masking && watched == m_panel && event->type() == QEvent::MouseButtonPress) {
        BringFrontForward();
        return true;
    }
    if (masking && watched == m_owner && event->type() == QEvent::WindowActivate) BringFrontForward();
    return QObject::eventFilter(watched, event);
}

// ---- dialog base ----

CBaseDlg::CBaseDlg(const QString& windowText, QWidget* parent, bool mask)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_mask(mask) {
    setWindowTitle(windowText);
    setObjectName("BaseDlg");
}

CBaseDlg::~CBaseDlg() = default;

void CBaseDlg::SetShownHook(ShownHook hook) { ShownHookRef() = std::move(hook); }

void CBaseDlg::FinishSetup() {
    QPushButton* confirm = nullptr;
    for (QPushButton* button : findChildren<QPushButton*>()) {
        // Return goes through keyPressEvent alone, so a focused button does
        // not silently become the default one.
        button->setAutoDefault(false);
        button->setDefault(false);
        // A visible button with the "primary" property wins; otherwise the first visible name in
        // the list below wins, for example btn_save when there is no btn_ok or btn_login.
        if (!confirm && button->property("primary").toBool() && !button->isHidden()) confirm = button;
    }
    for (const char* name : {"btn_ok", "btn_login", "btn_save", "btn_yes"}) {
        if (confirm) break;
        if (auto* b = findChild<QPushButton*>(name); b && !b->isHidden()) confirm = b;
    }
    SetDefaultButton(confirm);
    if (auto* close = findChild<QAbstractButton*>("closebtn")) {
        close->setFocusPolicy(Qt::NoFocus);
        connect(close, &QAbstractButton::clicked, this, [this] { done(kCancelled); });
    }
}

int CBaseDlg::ShowModal() {
    // The mask is built even without the mask flag, just not shown; being local, it is destroyed
    // as soon as exec returns, so Mask() is non-null only during exec.
    CMaskPanelWnd mask(parentWidget(), this);
    if (m_mask) mask.Show();
    m_maskWnd = &mask;
    setWindowModality(Qt::ApplicationModal);
    const int code = exec();
    m_maskWnd = nullptr;
    return code;
}

void CBaseDlg::SetDefaultButton(QPushButton* button) {
    for (QPushButton* b : findChildren<QPushButton*>())
        if (b != button) b->setDefault(false);
    if (button) button->setDefault(true);
}

QPushButton* CBaseDlg::DefaultButton() const {
    for (QPushButton* b : findChildren<QPushButton*>())
        if (b->isDefault() && b->isVisibleTo(this)) return b;
    return nullptr;
}

void CBaseDlg::keyPressEvent(QKeyEvent* event) {
    // The event is accepted first, so no key handled here reaches the parent; a focused push
    // button takes precedence over the default one.
    event->accept();
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        if (!isVisible()) return;  // already closed by whoever took the key first
        auto* focused = qobject_cast<QPushButton*>(focusWidget());
        QPushButton* button = focused ? focused : DefaultButton();
        if (button && button->isEnabled() && button->isVisible()) button->click();
        return;
    }
    case Qt::Key_Escape:
        if (m_escapeCloses && event->modifiers() == Qt::NoModifier) reject();
        return;
    case Qt::Key_Pause:
        return;  // taken, and nothing happens
    default:
        QDialog::keyPressEvent(event);
    }
}

// Every rejection path, window-manager close included, ends with kCancelled (2).
void CBaseDlg::reject() { done(kCancelled); }

void CBaseDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Sizing and centring happen only on the first show, so a dialog shown again stays where it
    // was dragged.
    if (!m_centred) {
        m_centred = true;
        // The size the window asked for, but never less than its content needs.
        if (QLayout* l = layout()) resize(size().expandedTo(l->sizeHint()).expandedTo(l->minimumSize()));
        // A dialog holding a list can be made larger to see more of it.
        if (findChild<QAbstractItemView*>()) setSizeGripEnabled(true);
        // Owned at the window-manager level too: stays above its opener.
        if (QWidget* owner = parentWidget(); owner && windowHandle() && owner->window()->windowHandle())
            windowHandle()->setTransientParent(owner->window()->windowHandle());
        QRect area;
        if (QWidget* owner = parentWidget(); owner && owner->isVisible())
            area = owner->window()->geometry();  // a frameless owner's frame size is not reliable on X
        else if (QScreen* screen = QGuiApplication::primaryScreen())
            area = screen->availableGeometry();
        // For an 800x600 owner at (100,100) the centre is (499,399); a 200x100 dialog's rect
        // centre is (99,49), so the dialog moves to (400,350).
        if (area.isValid()) move(area.center() - rect().center());
    }
    // A restore from minimised is a show from the window system, not a new showing.
    if (const auto& hook = ShownHookRef(); hook && !event->spontaneous()) hook(this);
}

void CBaseDlg::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_dragging = true;
        // The offset from the frame's top-left to the cursor is kept so the window moves with the
        // grab point.
        m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
        event->accept();
        return;
    }
    QDialog::mousePressEvent(event);
}

void CBaseDlg::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragging && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - m_dragOffset);
        event->accept();
        return;
    }
    QDialog::mouseMoveEvent(event);
}

void CBaseDlg::mouseReleaseEvent(QMouseEvent* event) {
    m_dragging = false;
    QDialog::mouseReleaseEvent(event);
}

void BringForward(QWidget* w) {
    if (!w) return;
    if (w->isMinimized()) w->showNormal();
    w->raise();
    w->activateWindow();
}

QWidget* DefaultMessageOwner() {
    // The order of preference is the running modal dialog, then the active window, then a visible
    // top-level named MainWnd, else null.
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    if (QWidget* active = QApplication::activeWindow()) return active;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->objectName() == "MainWnd") return top;
    return nullptr;
}
