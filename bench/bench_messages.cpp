// Packing a 15-line UpdateConfig (the largest slice AutoP submission sends)
// and parsing a sealed discover answer, logging included as in the program.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/Cipher.h"
#include "protocol/DevicePacket.h"
#include "protocol/MessagePacker.h"
#include "protocol/MsgHandle.h"
#include "common/Log.h"
#include "protocol/ConfigItems.h"

namespace {

// Builds fifteen distinct config lines. The account number cycles 1, 2, 3 and the server index
// runs 0 to 14, so i=4 gives "Config.Account2.SIP.Server4=sip4.example.net:5060". All three pack
// benchmarks use these same lines, so their costs compare on identical text.
std::vector<std::string> FifteenLines() {
    std::vector<std::string> lines;
    for (int i = 0; i < 15; ++i)
        lines.push_back("Config.Account" + std::to_string(i % 3 + 1) + ".SIP.Server" + std::to_string(i) +
                        "=sip" + std::to_string(i) + ".example.net:5060");
    return lines;
}

// The first argument picks the unsealed (0) or enveloped (1) variant, and each variant uses its
// own MAC. The envelope flag is stored per MAC in the packer singleton, so one variant's setting
// never changes how the other MAC's body is packed.
void BM_PackUpdateConfigList15(benchmark::State& state) {
    const bool envelope = state.range(0) != 0;
    const std::string mac = envelope ? "02BE00000001" : "02BE00000002";
    MessagePacker::Instance().SetEnvelopeFlag(mac, envelope);
    const std::vector<std::string> lines = FifteenLines();
    DevicePacket packet;
    for (auto _ : state) {
        // The same packet is packed over and over. A nonzero return marks the run as failed
        // instead of timing a failed pack.
        if (MessagePacker::Instance().PackUpdateConfigList(&packet, &lines, mac) != 0) state.SkipWithError("pack");
        benchmark::DoNotOptimize(packet.Payload.data());
    }
}
// Registers two runs, named envelope:0 and envelope:1.
BENCHMARK(BM_PackUpdateConfigList15)->Arg(0)->Arg(1)->ArgName("envelope");

// The seal alone of the body the list pack above builds: what packing costs
// beyond it is building, header and logging.
void BM_SealUpdateConfigList15(benchmark::State& state) {
    const bool envelope = state.range(0) != 0;
    const std::vector<std::string> lines = FifteenLines();
    // The builder is given kMaxBodySize as its limit, while the buffer has 64 bytes more.
    std::vector<char> plain(kMaxBodySize + 64);
    int length = 0;
    // The plain body is built once, outside the timed loop, so the loop below measures only
    // SealText on it.
    if (CMsgHandle::Instance().BuildUpdateConfigListMsg(plain.data(), kMaxBodySize, &lines, &length, "02BE00000002",
                                                        kSealPlain) != 0)
        state.SkipWithError("build");
    // Takes exactly the length the builder reported, not up to a terminator.
    const std::string text(plain.data(), static_cast<size_t>(length));
    for (auto _ : state) {
        std::string sealed = SealText(text, "02BE00000002", envelope);
        benchmark::DoNotOptimize(sealed.data());
    }
}
BENCHMARK(BM_SealUpdateConfigList15)->Arg(0)->Arg(1)->ArgName("envelope");

void BM_PackUpdateConfigFixed15(benchmark::State& state) {
    ConfigItems items;
    items.Protocal = "2.0";
    const std::vector<std::string> lines = FifteenLines();
    // Fills the fixed table's first fifteen line slots in order, so this run packs the same text
    // as the list form above.
    for (size_t i = 0; i < lines.size(); ++i) items.lines[i] = lines[i];
    DevicePacket packet;
    for (auto _ : state) {
        if (MessagePacker::Instance().PackUpdateConfig(&packet, &items, "02BE00000003") != 0)
            state.SkipWithError("pack");
        benchmark::DoNotOptimize(packet.Payload.data());
    }
}
BENCHMARK(BM_PackUpdateConfigFixed15);

// A complete DiscoverAck body as a device answers it. It is sealed once in the benchmark below
// with the discovery password, with and without the envelope.
const char kAnswer[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Msg>\n  <Type>DiscoverAck</Type>\n  <Protocal>2.0</Protocal>\n"
    "  <Params>\n    <MsgSeq>17</MsgSeq>\n    <Type>2</Type>\n    <DeviceID>1-1-1</DeviceID>\n"
    "    <Extension>101</Extension>\n    <IP>192.168.1.50</IP>\n    <FW>1.0.0.7</FW>\n"
    "    <DeviceName>Indoor monitor</DeviceName>\n    <RTSP>rtsp://192.168.1.50/live</RTSP>\n"
    "    <Flag>1</Flag>\n    <DiscoverMethod>2</DiscoverMethod>\n    <DeviceCode>77</DeviceCode>\n"
    "    <MAC>0011AABBCCDD</MAC>\n    <Model>M7</Model>\n  </Params>\n</Msg>\n";

void BM_ParseDiscoverAck(benchmark::State& state) {
    const bool envelope = state.range(0) != 0;
    const std::string sealed = SealText(kAnswer, kDiscoveryPassword, envelope);
    DevicePacket received;
    // Frames the sealed body as a received packet: the header carries the ack type, the seal field
    // and the body length, and the payload length is the header size plus the body.
    WritePacketHeader(received.Payload.data(), MSG_DISCOVER_ACK, kHeaderSealField2,
                      static_cast<uint16_t>(sealed.size()));
    std::memcpy(received.Body(), sealed.data(), sealed.size());
    received.PayloadLength = static_cast<int32_t>(kPacketHeaderSize + sealed.size());
    DevicePacket packet;
    DeviceMessage msg;
    for (auto _ : state) {
        // The body is opened in place, so each round starts from the received bytes.
        std::memcpy(packet.Payload.data(), received.Payload.data(), received.PayloadLength);
        packet.PayloadLength = received.PayloadLength;
        // The sealed body's length is passed separately from the payload length; a nonzero return
        // marks the run as failed.
        if (MessagePacker::Instance().UnpackDiscoverAck(&packet, &msg, static_cast<int>(sealed.size()), 2) != 0)
            state.SkipWithError("parse");
        benchmark::DoNotOptimize(msg.MAC.data());
    }
}
BENCHMARK(BM_ParseDiscoverAck)->Arg(0)->Arg(1)->ArgName("envelope");

}  // namespace

int main(int argc, char** argv) {
    // The builders and parsers log every body; the logger relays records as
    // datagrams to 127.0.0.1:106. Keep them off the host's loopback.
    if (unshare(CLONE_NEWNET) != 0) std::fprintf(stderr, "note: no private network namespace (not root?)\n");
    // Benchmark flags are read only after the namespace switch, so every run shares the same
    // logging destination.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
