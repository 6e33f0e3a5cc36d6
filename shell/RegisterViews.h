#pragma once
// Hands the factories of the work views (operations/) to the main window.
void RegisterOperationViews();
