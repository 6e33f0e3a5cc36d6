#pragma once
// Torvane_M's whole life: one instance, the database, then either the
// catalogue editor (started by Torvane with its link number and a one-time
// token) or its own login followed by the user-mode window.
//
// Command line: [--home DIR] [NUMBER]. NUMBER is the main program's link
// number; without a token that the main program confirms, the login is shown
// before the editor.
int CompanionMain(int argc, char** argv);
