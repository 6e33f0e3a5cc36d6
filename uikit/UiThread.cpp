/*
 * Runs a function on the application's thread and waits for it to finish. When there is no
 * application, or the caller is already on that thread, the function runs directly.
 */
#include "uikit/UiThread.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>

#include <memory>

void OnUiThread(const std::function<void()>& fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    // The shared semaphore stays alive if the wait gives up after ten minutes. In that case the
    // caller returns while fn may still run later.
    auto done = std::make_shared<QSemaphore>(0);
    QMetaObject::invokeMethod(app, [fn, done] {
        fn();
        done->release();
    }, Qt::QueuedConnection);
    done->tryAcquire(1, 10 * 60 * 1000);
}
