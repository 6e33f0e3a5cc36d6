#pragma once
// The device operations without windows: what torvane-cli's discover, set-ip,
// request and reset (and the scripted benchmarks) share. The caller's session
// runs the core as in the window program; timers run on real time through
// CManualTimers.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "operations/workflow/DevicePort.h"
#include "operations/workflow/ResultTracker.h"
#include "operations/workflow/Timers.h"
#include "store/DeviceTable.h"

// Empties the device table and sends discovery (2 rounds, again every
// second) until every wanted MAC has answered or waitMs passed. The result
// maps each wanted text to its record; MACs are compared in their bare
// twelve-digit form. With an empty list, waits the whole time and returns
// every device found (keyed by MAC). onTick, when given, hears after each
// look at the table how many have answered and how long it has been.
std::map<std::string, DeviceRecord> DiscoverWanted(
    IDevicePort& port, const std::vector<std::string>& wanted, int waitMs,
    const std::function<void(size_t found, int64_t elapsedMs)>& onTick = {});

// Drives the timers with real time until done() holds or maxMs passed; every
// periodMs (0: never) `periodic` runs too. True when done() held.
bool RunTimersUntil(CManualTimers& timers, const std::function<bool()>& done, int64_t maxMs,
                    const std::function<void()>& periodic = {}, int64_t periodMs = 0);
