#pragma once
// What the windows of one program tell each other, as Qt signals on an object
// owned by the main window (any top window in tests). Views and dialogs reach
// it through the window they were given. The companion's report comes from
// another process and travels over the companion link instead.
#include <QObject>

#include <utility>

class CWindowSignals : public QObject {
    Q_OBJECT
public:
    // The signals of `window`, made on first use as a child of it; null for null.
    static CWindowSignals* For(QObject* window);

signals:
    // A dialog wants (true) or no longer wants (false) the window's mask. The
    // dialog only identifies the request; it is never called back.
    void maskRequested(const QObject* dialog, bool wanted);
    // A device list refreshed with discovery: the other lists reset themselves.
    void deviceListReset(const QObject* source);
    // The catalogue may have changed: the views that show it reload it.
    void catalogueChanged();

private:
    explicit CWindowSignals(QObject* window);
};

// Runs `emitSignal` from the receiver's event loop, as a posted message would
// arrive: after the caller's own work is done.
template <typename F>
void PostWindowSignal(CWindowSignals* target, F emitSignal) {
    if (target) QMetaObject::invokeMethod(target, std::move(emitSignal), Qt::QueuedConnection);
}
