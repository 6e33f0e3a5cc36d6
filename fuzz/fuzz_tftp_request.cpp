// A datagram on the TFTP server's port: the request and option parser.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "fileservices/TftpServer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietLogger();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The server reads at most one receive buffer of a datagram.
    if (size > 1024) return 0;
    std::string name;
    TftpOptions options;
    if (!ParseTftpRequest(data, size, name, options)) return 0;
    // What the transfer relies on once a request is taken.
    if (name.size() > kTftpMaxNameBytes || options.blockSize < 8 || options.blockSize > 65464 ||
        (options.hasTimeout && (options.timeoutSeconds < 1 || options.timeoutSeconds > 255)))
        std::abort();
    return 0;
}
