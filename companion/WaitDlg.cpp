#include "companion/WaitDlg.h"

#include <atomic>
#include <thread>

#include "store/Database.h"
#include "ui_WaitDlg.h"

CWaitDlg::CWaitDlg(QWidget* parent, std::function<bool()> finished)
    : CBaseDlg(QString(), parent, true), m_ui(new Ui::WaitDlg) {
    m_ui->setupUi(this);
    setObjectName("WaitDlg");
    connect(&m_timer, &QTimer::timeout, this, [this, finished] {
        if (finished()) Close(kConfirmed);
    });
    m_timer.start(kPollMs);
    FinishSetup();
}

CWaitDlg::~CWaitDlg() { delete m_ui; }

void RunWithWaitDialog(QWidget* parent, const std::function<void()>& job) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        job();
        CloseThreadDB();
        done = true;
    });
    {
        CWaitDlg wait(parent, [&] { return done.load(); });
        if (!done) wait.ShowModal();
    }
    worker.join();
}
