#pragma once
// How the companion Torvane_M reports back to the main program.
//
// The main program starts Torvane_M directly (no shell) with one decimal number
// as its only argument. That number names the main program's link socket,
// CompanionSocketPath(number), in the per-user runtime folder (mode 0700). The
// environment variable TORVANE_COMPANION_TOKEN carries a one-time token. When
// its catalogue editor closes, the companion connects to the socket and writes
// one line: "1124 <token>\n". The main program acts on it only when the token
// is the one it gave the companion it started. Before it opens the editor
// without a login, the companion asks "check <token>\n" and the main program
// answers "ok\n" for the token it handed out, "no\n" otherwise.
#include <QString>

inline constexpr const char* kCompanionTokenEnv = "TORVANE_COMPANION_TOKEN";

// The per-user runtime folder: $TORVANE_RUNTIME_DIR, else $XDG_RUNTIME_DIR/torvane,
// else /tmp/torvane-<uid>. Created with mode 0700 when missing. Empty when it
// exists but is not a folder owned by this user with no access for others.
QString RuntimeFolder();

QString CompanionSocketPath(quint64 number);

// The companion's side: sends 1124 with the token from the environment.
// True when the line was written.
bool SendCompanionClosed(quint64 number, int timeoutMs = 3000);

// The companion's side: true when the main program behind the number confirms
// the token from the environment.
bool CheckCompanionToken(quint64 number, int timeoutMs = 3000);
