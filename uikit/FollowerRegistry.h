#pragma once
// Windows that follow devices while a job runs (result windows, an upgrade in
// progress) register here while they are busy; the main window owns one and
// asks before it closes while any is registered. A follower that is destroyed
// leaves on its own.
#include <QObject>
#include <QPointer>
#include <QSet>

class CFollowerRegistry : public QObject {
    Q_OBJECT
public:
    explicit CFollowerRegistry(QObject* parent = nullptr);

    // The registry of the window that owns `widget` (its top-level window or a
    // parent of that), or null when there is none.
    static CFollowerRegistry* Of(const QObject* widget);

    void Begin(QObject* follower);
    void End(QObject* follower);
    int Count() const { return static_cast<int>(m_busy.size()); }

signals:
    void countChanged(int count);

private:
    QSet<QObject*> m_busy;
};
