#pragma once
// Work that must run where the windows live, asked for from any thread.
#include <functional>

// Runs fn on the user-interface thread and waits for it; direct when already
// there or when no application exists.
void OnUiThread(const std::function<void()>& fn);
