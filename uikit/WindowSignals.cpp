/*
 * Gives each window one signals object, made on first request as its child and found again
 * afterwards by object name.
 */
#include "uikit/WindowSignals.h"

namespace {
const char* const kObjectName = "window_signals";
}

CWindowSignals::CWindowSignals(QObject* window) : QObject(window) { setObjectName(kObjectName); }

CWindowSignals* CWindowSignals::For(QObject* window) {
    if (!window) return nullptr;
    // Only direct children count, so a same-named object deeper in the tree never stands in.
    if (auto* existing = window->findChild<CWindowSignals*>(kObjectName, Qt::FindDirectChildrenOnly)) return existing;
    return new CWindowSignals(window);
}
