#pragma once
// Every dialog of the program derives from CBaseDlg: a frameless dialog with its
// own title bar, run modally with ShowModal, closed with a code (1 confirms, 2
// is cancel or `closebtn`). Return presses the default button (or the focused
// button), Escape closes with 2 as `closebtn` does; Pause does nothing.
#include <QDialog>
#include <QPushButton>
#include <functional>
#include <QPointer>
#include <QWidget>

// Dims and blocks the owner's window while a dialog runs over it. A child
// overlay rather than a separate window, so it follows the owner exactly.
class CMaskPanelWnd : public QObject {
    Q_OBJECT
public:
    // front: the window the mask is for; a click on the mask or the owner
    // coming forward brings it forward too.
    explicit CMaskPanelWnd(QWidget* owner, QWidget* front = nullptr);
    ~CMaskPanelWnd() override;  // gives the owner back its enabled state and focus
    void Show();
    void Hide();
    QWidget* Panel() const { return m_panel; }  // null until first shown

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BringFrontForward();

    QPointer<QWidget> m_owner;
    QPointer<QWidget> m_front;
    QPointer<QWidget> m_panel;
    QPointer<QWidget> m_focus;
    bool m_ownerWasEnabled = true;
};

class CBaseDlg : public QDialog {
    Q_OBJECT
public:
    enum { kConfirmed = 1, kCancelled = 2 };

    CBaseDlg(const QString& windowText, QWidget* parent, bool mask);
    ~CBaseDlg() override;

    // Shows the dialog modally (with the mask over the parent when the mask
    // flag is set) and returns the code it was closed with.
    int ShowModal();
    void Close(int code) { done(code); }
    bool MaskFlag() const { return m_mask; }
    // The mask of the running modal show, if any (tests and derived dialogs).
    CMaskPanelWnd* Mask() const { return m_maskWnd; }

    // Called on every dialog created from now on, after it is shown (tests use
    // it to reach dialogs that run modally inside the code under test).
    using ShownHook = std::function<void(CBaseDlg*)>;
    static void SetShownHook(ShownHook hook);

protected:
    // Derived dialogs call this once after setupUi: wires `closebtn` and makes
    // the confirming button (marked "primary", else btn_ok, btn_login, btn_save
    // or btn_yes) the default button.
    void FinishSetup();
    // The button Return presses when no button has the focus (null: none).
    void SetDefaultButton(QPushButton* button);
    QPushButton* DefaultButton() const;
    // A window that is a program's main window rather than a question keeps
    // Escape from closing it.
    void SetEscapeCloses(bool on) { m_escapeCloses = on; }

    void keyPressEvent(QKeyEvent* event) override;
    void reject() override;  // window-manager close counts as `closebtn`
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_mask;
    bool m_centred = false;
    bool m_dragging = false;
    bool m_escapeCloses = true;
    QPoint m_dragOffset;
    CMaskPanelWnd* m_maskWnd = nullptr;
};

// Raises and activates w (restoring it when minimised): a window owned by
// another comes forward when its owner is clicked.
void BringForward(QWidget* w);

// The main window or the active window: the owner for messages raised by code
// that has no window of its own.
QWidget* DefaultMessageOwner();
