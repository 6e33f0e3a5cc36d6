#pragma once
// What the single and the batch IP dialog share: they show the target's
// settings, fill untouched fields from the device's report (reports arrive on
// the core's thread and are queued to the dialog), check the input and send.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

#include <array>
#include <vector>

#include "operations/workflow/IpChange.h"
#include "uikit/BaseDlg.h"

class CIpDlgBase : public CBaseDlg, public IReportListener {
    Q_OBJECT
public:
    ~CIpDlgBase() override;

    // What was sent when the dialog closed with 1.
    const SentChange& Sent() const { return m_sent; }
    const CIpDialogState& State() const { return m_state; }
    // Field of the message on show, or -1.
    int ErrorField() const { return m_errorField; }

    void OnReport(const std::string& mac, const std::string& ip, int port,
                  const std::vector<std::string>& lines) override;

    // Pause before a single change is sent (500 ms; tests shorten it).
    static void SetSendDelayMs(int ms);
    static int SendDelayMs();

protected:
    CIpDlgBase(QWidget* parent, IDevicePort& port);
    // After setupUi: finds the controls, registers for reports, asks the
    // target for its values and fills the fields.
    void InitControls(const DeviceRecord& target);
    virtual void Send() = 0;
    // Takes the fields into the state and checks them, showing the first
    // error; true when they are all right.
    bool TakeAndCheckFields();

    IDevicePort& m_port;
    CIpDialogState m_state;
    SentChange m_sent;

private:
    void OnOk();
    void ApplyReport(const std::string& mac, const std::vector<std::string>& lines);
    void SyncFromState();
    void Mark(int field, bool error);
    void ShowError(int field, const QString& text);
    void ClearError(int field);
    bool eventFilter(QObject* watched, QEvent* event) override;

    bool m_subscribed = false;
    std::array<QPointer<QLineEdit>, kIpFieldCount> m_edits{};
    QPointer<QCheckBox> m_dhcp;
    QPointer<QWidget> m_errorBox;
    QPointer<QLabel> m_errorLabel;
    int m_errorField = -1;
};
