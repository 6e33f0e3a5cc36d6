/*
 * Implements the file-service test helpers: a program home with the folders and placeholder
 * database that staging and the HTTP service use, byte-exact file writing and reading, quoting for
 * /bin/sh, and a UDP socket that speaks raw TFTP. The packet builders and parsers handle the
 * two-byte big-endian opcode and block fields, so tests can send requests, acks and data by hand
 * and inspect each reply. RawTftpPeer owns one socket from construction to destruction, and Port
 * reports the port the kernel picked when it was bound.
 */
#include "FileServicesTestUtil.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

void LayOutHome(const std::string& home) {
    fs::create_directories(home + "/Download/ConfigUrl");
    fs::create_directories(home + "/HttpService/wwwroot/Download/Firmware");
    fs::create_directories(home + "/DB");
    // The placeholder starts with the text "SQLite", which the HTTP tests search response bodies
    // for to detect that the database file was served; it is not an openable database.
    std::ofstream(home + "/DB/Torvane.db") << "SQLite format 3 -- not for devices";
}

std::string WriteBytes(const std::string& path, size_t n, unsigned seed) {
    fs::create_directories(fs::path(path).parent_path());
    std::string bytes(n, '\0');
    std::mt19937 rng(seed);
    // The same seed always yields the same bytes, so a test can compare a served copy with the
    // returned string; each byte is the low eight bits of one mt19937 draw.
    for (auto& c : bytes) c = static_cast<char>(rng() & 0xff);
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool PathExists(const std::string& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling symlink still counts as present; any
    // error leaves a not-found status and the result is false instead of an exception.
    return fs::exists(fs::symlink_status(path, ec));
}

std::string Q(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        // Each quote becomes '\'' (close, escaped quote, reopen), so it's turns into 'it'\''s' and
        // the shell sees one word.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

RawTftpPeer::RawTftpPeer(const std::string& address) {
    sock_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    // sin_port stays zero, so the kernel chooses a free port on the given address.
    bind(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

RawTftpPeer::~RawTftpPeer() { close(sock_); }

void RawTftpPeer::SendTo(uint16_t port, const std::string& packet) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(sock_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

bool RawTftpPeer::Receive(std::string& packet, int timeoutMs, uint16_t* fromPort) {
    pollfd p{sock_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    // 70000 bytes exceeds the largest UDP payload over IPv4 (65507), so no datagram is cut short.
    char buf[70000];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(sock_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return false;
    packet.assign(buf, static_cast<size_t>(n));
    if (fromPort) *fromPort = ntohs(from.sin_port);
    return true;
}

uint16_t RawTftpPeer::Port() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(sock_, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

static std::string Request(char op, const std::string& name, const std::vector<std::string>& options) {
    // Layout is opcode (0, op), file name, NUL, mode "octet", NUL, then each option string
    // NUL-terminated, so an option name and its value must be passed as two separate entries.
    std::string p = std::string(1, '\0') + op + name + std::string(1, '\0') + "octet" + std::string(1, '\0');
    for (const auto& o : options) p += o + std::string(1, '\0');
    return p;
}

std::string Rrq(const std::string& name, const std::vector<std::string>& options) { return Request(1, name, options); }
std::string Wrq(const std::string& name, const std::vector<std::string>& options) { return Request(2, name, options); }

std::string Ack(uint16_t block) {
    // Opcode 4 followed by the block in big-endian order: Ack(258) gives bytes 00 04 01 02.
    return std::string{'\0', '\4', static_cast<char>(block >> 8), static_cast<char>(block & 0xff)};
}

std::string Data(uint16_t block, const std::string& bytes) {
    // Opcode 3 and the big-endian block, then the payload unchanged.
    return std::string{'\0', '\3', static_cast<char>(block >> 8), static_cast<char>(block & 0xff)} + bytes;
}

uint16_t OpcodeOf(const std::string& p) {
    // Packets shorter than two bytes give 0, which is not a TFTP opcode.
    return p.size() < 2 ? 0 : static_cast<uint16_t>((static_cast<uint8_t>(p[0]) << 8) | static_cast<uint8_t>(p[1]));
}

uint16_t BlockOf(const std::string& p) {
    // Short packets give 0xffff; for an ERROR packet bytes 2 and 3 are the error code, read the
    // same way.
    return p.size() < 4 ? 0xffff : static_cast<uint16_t>((static_cast<uint8_t>(p[2]) << 8) | static_cast<uint8_t>(p[3]));
}

std::string ErrorTextOf(const std::string& p) {
    if (p.size() < 5) return {};
    // The message starts at byte 4 and runs to the first NUL; c_str supplies a terminator even
    // when the packet has none.
    return std::string(p.c_str() + 4);
}
