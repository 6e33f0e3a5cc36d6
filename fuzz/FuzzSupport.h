#pragma once
// What the fuzz targets share: a quiet logger and a scratch file for readers
// that take a path. Each target is one process; the scratch file is its own.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/Log.h"

namespace fuzz {

// Only errors reach the log file: every rejected input logs, and the file
// would grow by the run.
inline void QuietLogger() { SetLogFileLevel(kLogError); }

// Writes the input to this process's scratch file (in TMPDIR) and returns its
// path. Aborts when it cannot: a run that reads nothing would find nothing.
inline const std::string& WriteScratch(const uint8_t* data, size_t size, const char* suffix) {
    static const std::string path = [suffix] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/torvane-fuzz-" + std::to_string(getpid()) + suffix;
    }();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) std::abort();
    return path;
}

}  // namespace fuzz
