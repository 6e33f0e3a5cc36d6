#pragma once
// The program's one look: Fusion with a small style sheet, and its icon.
#include <QIcon>

class QApplication;

// Sets the style, palette, style sheet and window icon on the application.
void ApplyProgramStyle(QApplication& app);
// The program icon (drawn, so it needs no image file), at the usual sizes.
QIcon ProgramIcon();
