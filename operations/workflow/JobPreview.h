#pragma once
// What a job would send, worked out in full (discovery, composition, pool
// draw, address allocation, file check) but never sent: the dry run of the
// command line and the preview in the window's confirmations. Nothing here
// touches a device or writes the pool.
#include <string>
#include <vector>

#include "operations/workflow/AutoPSubmit.h"
#include "operations/workflow/IpChange.h"
#include "operations/workflow/UpgradeFlow.h"

struct DevicePreview {
    std::string mac, ip;
    std::string newIp;  // an IP change: the address the device would get ("" for DHCP)
    // The lines as they would travel, one inner list a message (masked
    // unless secrets were asked for), and those that would never leave.
    std::vector<std::vector<std::string>> slices;
    std::vector<std::string> unsent;  // "line: why"
    std::string from, to;             // an upgrade: the version now and the one sent
    std::string stage;                // an upgrade: "canary" or "" (started with the rest)
    std::string action;               // "Set IP", "Reset", "Configure", "Upgrade"
    std::string skip;                 // why nothing would be sent to it ("" when something would)
};

struct JobPreview {
    std::vector<DevicePreview> devices;
    // What stops the job (address shortage) or thins it (pool shortage); "" when none.
    std::string shortage;
    // Whether the job would run as asked.
    bool runnable = true;
};

// An IP change as planned (single or batch); devices is how many were to change.
JobPreview PreviewIpChange(const BatchPlan& plan, size_t devices);
// A reset of these devices.
JobPreview PreviewReset(const std::vector<DeviceRecord>& devices);
// A prepared (not sent, pool not committed) configuration; the pool
// shortage is a stop unless allowShortage.
JobPreview PreviewSubmission(const CAutoPSubmission& submission, bool showSecrets, bool allowShortage);
// An upgrade of these items to version: devices already on it are skipped;
// the first `canary` that would be sent are marked so.
JobPreview PreviewUpgrade(const std::vector<UpgradeItem>& items, const std::string& version, int canary);

// The preview as a person reads it in a dialog: one block a device.
std::string PreviewText(const JobPreview& preview);
