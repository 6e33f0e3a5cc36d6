#pragma once
// Numbered messages between the windows of the program. Inside one process they
// travel as posted or sent Qt events carrying the same numbers; views that want
// the main window's messages install themselves as its event filter.
#include <QCoreApplication>
#include <QEvent>
#include <QObject>

enum WindowMessage : int {
    WM_COMPANION_CLOSED = 1124,   // companion's catalogue editor closed: show the main window again
    WM_MASK_PANEL = 1224,         // wParam: dialog id, lParam: 1 wants the mask, 0 no longer
    WM_DEVICE_LIST_RESET = 1225,  // a device list refreshed with discovery: the others reset
    WM_CATALOGUE_CHANGED = 1226,  // the catalogue may have changed: reload it
    WM_TFTP_START_FAILED = 1227,  // port 69 cannot be bound: end the program
    WM_GET_TICKED_COUNT = 1228,   // template chooser: how many items are ticked (wParam: int*)
    WM_GET_MANUAL_TEXT = 1229,    // template chooser: hand over the typed text (wParam: QString*)
};

class CWindowMessageEvent : public QEvent {
public:
    CWindowMessageEvent(int message, quintptr wParam, qintptr lParam)
        : QEvent(EventType()), m_message(message), m_wParam(wParam), m_lParam(lParam) {}
    static QEvent::Type EventType() {
        static const int type = QEvent::registerEventType();
        return static_cast<QEvent::Type>(type);
    }
    int Message() const { return m_message; }
    quintptr WParam() const { return m_wParam; }
    qintptr LParam() const { return m_lParam; }

private:
    int m_message;
    quintptr m_wParam;
    qintptr m_lParam;
};

// Safe from any thread: the event is delivered on the receiver's thread.
inline void PostWindowMessage(QObject* target, int message, quintptr wParam = 0, qintptr lParam = 0) {
    QCoreApplication::postEvent(target, new CWindowMessageEvent(message, wParam, lParam));
}

// Same thread only: delivered before the call returns.
inline bool SendWindowMessage(QObject* target, int message, quintptr wParam = 0, qintptr lParam = 0) {
    CWindowMessageEvent event(message, wParam, lParam);
    return QCoreApplication::sendEvent(target, &event);
}

// Reads the message out of an event, or null when it is not one.
inline const CWindowMessageEvent* AsWindowMessage(const QEvent* event) {
    return event->type() == CWindowMessageEvent::EventType() ? static_cast<const CWindowMessageEvent*>(event)
                                                             : nullptr;
}
