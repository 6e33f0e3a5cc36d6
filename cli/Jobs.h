#pragma once
// The job history on the command line: the jobs command's formats, and what
// set-ip, config and upgrade share for --retry JOB_ID.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/Command.h"
#include "store/JobHistory.h"

// --retry JOB_ID on a command.
CLI::Option* AddRetry(CLI::App& app, int& jobId);

// A job to run again: its job-wide values and the devices that did not end ok.
struct RetryJob {
    int64_t id = 0;
    std::string resendArgs;
    std::vector<ResendTarget> targets;
};
// Reads job `id` (of `kind`) for `command`. On nullopt, *status is the exit
// status and err says why (no such job: 1; another kind: 2; nothing to
// retry: 0 with a note).
std::optional<RetryJob> LoadRetryJob(CommandIo& io, const std::string& command, const std::string& kind, int id,
                                     int* status);
// The MACs of the targets.
std::vector<std::string> RetryMacs(const RetryJob& job);
