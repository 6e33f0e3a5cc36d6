#pragma once
// The companion's windows take no action on the space bar: a focused button is
// not pressed by it (Escape and Return are already taken by the dialog base).
class QWidget;
void IgnoreSpaceOnButtons(QWidget* dialog);
