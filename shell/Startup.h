#pragma once
// The window program's entry: single instance, HTTP service, control core,
// language, login, main window, message loop, shutdown.
//
// Options: --home DIR (program home), --interface NAME (repeatable: open only
// these adapters), --help.
int TorvaneMain(int argc, char** argv);

// Installs the reporter that shows fatal core messages in the message box
// (caption "ERROR" as given) and the store's error reporter.
void InstallMessageReporters();
