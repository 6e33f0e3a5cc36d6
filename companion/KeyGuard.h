#pragma once
// The companion's windows take no action on the space bar: a focused button is
// not pressed by it (Return and Escape are the dialog base's).
class QWidget;
void IgnoreSpaceOnButtons(QWidget* dialog);
