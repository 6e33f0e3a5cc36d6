/*
 * Runs a job on a worker thread while the main thread waits. A modal CWaitDlg appears only if the
 * job outlasts kShowAfterMs. The dialog polls its finished predicate every kPollMs and closes
 * itself with kConfirmed once it is true.
 */
#include "companion/WaitDlg.h"

#include <atomic>
#include <chrono>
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
    // A job that ends at once needs no wait dialog flashing by.
    for (int i = 0; i < CWaitDlg::kShowAfterMs / 10 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done) {
        CWaitDlg wait(parent, [&] { return done.load(); });
        wait.ShowModal();
    }
    worker.join();
}
