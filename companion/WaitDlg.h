#pragma once
// Shown while a job runs on a worker thread; closes when the job has ended.
#include <QTimer>

#include <functional>

#include "uikit/BaseDlg.h"

namespace Ui {
class WaitDlg;
}

class CWaitDlg : public CBaseDlg {
    Q_OBJECT
public:
    static constexpr int kPollMs = 200;
    static constexpr int kShowAfterMs = 400;  // shown only for jobs that take longer
    CWaitDlg(QWidget* parent, std::function<bool()> finished);
    ~CWaitDlg() override;

private:
    Ui::WaitDlg* m_ui;
    QTimer m_timer;
};

// Runs job on a worker thread with the wait dialog over parent; returns when
// the job has ended.
void RunWithWaitDialog(QWidget* parent, const std::function<void()>& job);
