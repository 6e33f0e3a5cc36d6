#pragma once
// Fixtures shared by the file-service tests: a program home laid out like an
// installation, files of given sizes, and a tiny raw TFTP peer.
#include <cstdint>
#include <string>
#include <vector>

#include "TestSupport.h"

// Creates Download/, Download/ConfigUrl/, HttpService/wwwroot/Download/Firmware/
// and DB/Torvane.db (a few bytes) below home.
void LayOutHome(const std::string& home);
// Writes a file of n pseudo-random bytes (seeded), creating parent folders.
std::string WriteBytes(const std::string& path, size_t n, unsigned seed = 1);
std::string ReadBytes(const std::string& path);
bool PathExists(const std::string& path);
std::string Q(const std::string& text);  // single-quoted for /bin/sh

// A UDP socket on a loopback address (127.0.0.1 unless told) speaking raw TFTP
// to the server on 127.0.0.1.
class RawTftpPeer {
public:
    explicit RawTftpPeer(const std::string& address = "127.0.0.1");
    ~RawTftpPeer();
    void SendTo(uint16_t port, const std::string& packet);
    // Next datagram within timeoutMs; false on timeout. fromPort gets its source port.
    bool Receive(std::string& packet, int timeoutMs, uint16_t* fromPort = nullptr);
    uint16_t Port() const;

private:
    int sock_ = -1;
};

std::string Rrq(const std::string& name, const std::vector<std::string>& options = {});
std::string Wrq(const std::string& name, const std::vector<std::string>& options = {});
std::string Ack(uint16_t block);
std::string Data(uint16_t block, const std::string& bytes);
uint16_t OpcodeOf(const std::string& packet);
uint16_t BlockOf(const std::string& packet);  // block number or error code
std::string ErrorTextOf(const std::string& packet);
