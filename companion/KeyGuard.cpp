/*
 * Installs one space-swallowing filter, owned by the dialog, on every button that exists at call
 * time. The filter drops both the press and the release of the space key; buttons added after the
 * call still react to it.
 */
#include "companion/KeyGuard.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QWidget>

namespace {
class CSpaceFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
        return static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space;
    }
};
}  // namespace

void IgnoreSpaceOnButtons(QWidget* dialog) {
    auto* filter = new CSpaceFilter(dialog);
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) button->installEventFilter(filter);
}
