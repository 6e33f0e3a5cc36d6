#pragma once
// Where the file choosers start: the folder last used for the same kind of
// file in this run, else the given fallback, else the user's home. Never the
// process's working folder, which means nothing to the person choosing.
#include <QString>

QString StartFolder(const QString& kind, const QString& fallback = QString());
// Remembers the folder of a chosen file (or the chosen folder itself).
void RememberFolder(const QString& kind, const QString& chosen);
