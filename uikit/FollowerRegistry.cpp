/*
 * Counts busy follower objects and signals each change of the count; a registry is found by
 * walking up the parents for a direct child named follower_registry.
 */
#include "uikit/FollowerRegistry.h"

#include <QWidget>

CFollowerRegistry::CFollowerRegistry(QObject* parent) : QObject(parent) { setObjectName("follower_registry"); }

CFollowerRegistry* CFollowerRegistry::Of(const QObject* object) {
    for (const QObject* o = object; o; o = o->parent()) {
        if (auto* registry = o->findChild<CFollowerRegistry*>("follower_registry", Qt::FindDirectChildrenOnly))
            return registry;
    }
    return nullptr;
}

void CFollowerRegistry::Begin(QObject* follower) {
    if (!follower || m_busy.contains(follower)) return;
    m_busy.insert(follower);
    // A follower destroyed while registered ends itself, so the count drops without an explicit
    // End.
    connect(follower, &QObject::destroyed, this, [this, follower] { End(follower); });
    emit countChanged(Count());
}

void CFollowerRegistry::End(QObject* follower) {
    if (!m_busy.remove(follower)) return;
    disconnect(follower, &QObject::destroyed, this, nullptr);
    emit countChanged(Count());
}
