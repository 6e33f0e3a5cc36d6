// torvane-cli in-process: what the parser refuses (and how it says so), the
// help and version it writes, and the JSON lines of a real device table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "cli/CommandLine.h"
#include "common/Utilities.h"
#include "store/Accounts.h"
#include "store/Database.h"
#include "store/Catalog.h"
#include "store/DeviceTable.h"
#include "common/Version.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string out, err;
};

Outcome RunCli(const std::vector<std::string>& args, TerminalStreams terminals = {}) {
    std::ostringstream out, err;
    Outcome o;
    o.status = RunCommandLine(args, out, err, terminals);
    o.out = out.str();
    o.err = err.str();
    return o;
}

std::vector<nlohmann::json> ParseLines(const std::string& text) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
}

// Every case here must be refused before a command starts anything; the
// namespace keeps a case that is wrongly accepted away from real adapters.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(EnterPrivateNetns(&why)) << why;
    }
};

struct UsageCase {
    std::vector<std::string> args;
    std::string message;  // on standard error, with status 2
};

const std::string kMac = "025A00000001";

TEST_F(CliTest, RefusesMalformedMissingAndUnknownArgumentsWithStatusTwo) {
    const std::vector<UsageCase> cases = {
        // Numbers that were once read as their leading digits.
        {{"reset", "--wait", "abc", kMac}, "torvane-cli reset: --wait: 'abc' is not a number of seconds from 0 to 3600"},
        {{"reset", "--wait=5x", kMac}, "torvane-cli reset: --wait: '5x' is not a number of seconds from 0 to 3600"},
        {{"request", kMac, "Config.A", "--timeout", "zz"}, "torvane-cli request: --timeout: 'zz' is not a number"},
        {{"discover", "--rounds", "3x"}, "torvane-cli discover: --rounds: '3x' is not a whole number from 1 to 100"},
        {{"discover", "--wait", "1e3"}, "--wait: '1e3' is not a number of seconds"},
        {{"discover", "--wait", "0x10"}, "--wait: '0x10' is not a number of seconds"},
        {{"discover", "--wait", "nan"}, "--wait: 'nan' is not a number of seconds"},
        {{"discover", "--wait", "inf"}, "--wait: 'inf' is not a number of seconds"},
        {{"discover", "--wait", " 3"}, "--wait: ' 3' is not a number of seconds"},
        {{"discover", "--wait", "."}, "--wait: '.' is not a number of seconds"},
        {{"discover", "--rounds", "+2"}, "--rounds: '+2' is not a whole number"},
        {{"discover", "--rounds", "99999999999"}, "--rounds: '99999999999' is not a whole number"},
        {{"set-ip", "--all", "--dhcp", "--track-seconds", "40s"}, "--track-seconds: '40s' is not a number"},
        // Out of range.
        {{"discover", "--rounds", "0"}, "--rounds: '0' is not a whole number from 1 to 100"},
        {{"discover", "--rounds", "101"}, "--rounds: '101' is not a whole number from 1 to 100"},
        {{"discover", "--wait", "3600.5"}, "--wait: '3600.5' is not a number of seconds from 0 to 3600"},
        {{"reset", kMac, "--wait", "-1"}, "--wait: '-1' is not a number of seconds"},
        // Malformed MACs, addresses and keys.
        {{"reset", "02:5A:00:00:00"}, "torvane-cli reset: MAC: not a MAC address: 02:5A:00:00:00"},
        {{"reset", kMac, "025A0000000G"}, "MAC: not a MAC address: 025A0000000G"},
        {{"request", "zz", "Config.A"}, "MAC: not a MAC address: zz"},
        {{"request", kMac, "Config.A=1"}, "torvane-cli request: KEY: not a key: Config.A=1"},
        {{"request", kMac, " "}, "KEY: not a key:  "},
        {{"set-ip", kMac, "--ip", "10.0.0.300", "--mask", "255.255.255.0", "--gateway", "10.0.0.1", "--dns1",
          "10.0.0.1"},
         "torvane-cli set-ip: --ip: not an IPv4 address: 10.0.0.300"},
        {{"set-ip", "--all", "--start", "10.0.0.5", "--mask", "255.255.255"}, "--mask: not an IPv4 address"},
        // Unknown options, commands and stray arguments.
        {{"reset", "--bogus", kMac}, "torvane-cli reset: unknown option --bogus"},
        {{"--bogus"}, "torvane-cli: unknown option --bogus"},
        {{"frob"}, "torvane-cli: unknown command 'frob'"},
        {{"devices", "extra"}, "torvane-cli devices: unexpected argument extra"},
        {{"devices", "discover"}, "torvane-cli devices: unexpected argument discover"},
        {{"--wait", "3", "discover"}, "unknown option --wait"},
        {{"serve", "--no-http", "--http"}, "torvane-cli serve: unknown option --http"},
        {{"devices", "--format", "xml"}, "torvane-cli devices: --format: 'xml' is not a format: json, table or csv"},
        {{"discover", "--format"}, "torvane-cli discover: --format"},
        {{"serve", "--format", "csv"}, "torvane-cli serve: unknown option --format"},
        {{"help", "nosuch"}, "torvane-cli help: unknown command 'nosuch'"},
        {{"help", "reset", "extra"}, "torvane-cli help: unexpected argument extra"},
        // Missing arguments.
        {{}, "torvane-cli: no command given"},
        {{"reset"}, "torvane-cli reset: MAC is required"},
        {{"request"}, "torvane-cli request: MAC is required"},
        {{"request", kMac}, "torvane-cli request: KEY is required"},
        {{"reset", kMac, "--wait"}, "torvane-cli reset: --wait"},
        {{"--home"}, "torvane-cli: --home"},
        // --interface takes one value: the MAC after it is a MAC again.
        {{"reset", "--interface", "tv0", "zz"}, "MAC: not a MAC address: zz"},
        {{"--interface", "tv0", "reset", "--interface", "tv1", "zz"}, "MAC: not a MAC address: zz"},
        // What set-ip checks beyond each value's kind (the texts of before).
        {{"set-ip", "--all", kMac, "--dhcp"}, "torvane-cli set-ip: give MACs or --all, not both"},
        {{"set-ip", "--dhcp"}, "torvane-cli set-ip: no device given"},
        {{"set-ip", kMac, "--ip", "10.0.0.5", "--start", "10.0.0.6"},
         "torvane-cli set-ip: --ip is for one device, --start for a batch"},
        {{"set-ip", kMac, "--mask", "255.0.0.0"}, "torvane-cli set-ip: one MAC and --ip, or --start for several devices"},
        {{"set-ip", kMac, "--ip", "10.0.0.5", "--gateway", "10.0.0.1", "--dns1", "10.0.0.1"},
         "torvane-cli set-ip: Please enter the subnet mask."},
        {{"set-ip", kMac, "--ip", "", "--mask", "255.0.0.0", "--gateway", "10.0.0.1", "--dns1", "10.0.0.1"},
         "torvane-cli set-ip: Please enter the IP address."},
        // A dry run writes no report; staging takes whole counts; check needs a template and devices.
        {{"set-ip", "--all", "--dhcp", "--dry-run", "--report", "r.csv"},
         "torvane-cli set-ip: --report needs the results: leave out --dry-run"},
        {{"config", kMac, "--line", "A=1", "--dry-run", "--report", "r.csv"},
         "torvane-cli config: --report needs the results: leave out --dry-run"},
        {{"upgrade", "--firmware", "1.1.1.1.rom", kMac, "--canary", "-1"}, "--canary: '-1' is not a whole number"},
        {{"upgrade", "--firmware", "1.1.1.1.rom", kMac, "--max-failures", "1.5"},
         "--max-failures: '1.5' is not a whole number"},
        {{"check", kMac}, "--template is required"},
        {{"check", "--all", kMac, "--template", "1"}, "torvane-cli check: give MACs or --all, not both"},
        {{"check", "--template", "1"}, "torvane-cli check: no device given"},
        {{"check", kMac, "--template", "1", "--kind", "other"}, "--kind"},
    };
    for (const UsageCase& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += " [" + a + "]";
        const Outcome o = RunCli(c.args);
        EXPECT_EQ(o.status, 2) << shown << "\n" << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << shown << "\nwanted: " << c.message << "\ngot: " << o.err;
        EXPECT_EQ(o.out, "") << shown;
    }
}

TEST_F(CliTest, WritesTheHelpOfTheProgramAndOfEachCommand) {
    const Outcome top = RunCli({"--help"});
    EXPECT_EQ(top.status, 0) << top.err;
    EXPECT_EQ(top.err, "");
    EXPECT_NE(top.out.find("Usage: torvane-cli [OPTIONS] COMMAND"), std::string::npos) << top.out;
    for (const char* text : {"--home DIR", "--interface NAME", "--version", "discover", "devices", "serve", "set-ip",
                             "request", "reset"})
        EXPECT_NE(top.out.find(text), std::string::npos) << text << " in\n" << top.out;
    EXPECT_EQ(RunCli({"-h"}).out, top.out);

    struct CommandHelp {
        std::string name;
        std::vector<std::string> texts;  // besides the usage line, --home and --interface
    };
    const std::vector<CommandHelp> commands = {
        {"discover", {"--rounds N", "(1 to 100, default 2)", "--wait SECONDS", "(0 to 3600 seconds, default 3)"}},
        {"devices", {}},
        {"serve", {"--no-http"}},
        {"set-ip",
         {"[MAC...]", "--all", "--ip IPv4", "--start IPv4", "--mask IPv4", "--gateway IPv4", "--dns1 IPv4",
          "--dns2 IPv4", "--dhcp", "--wait SECONDS", "default 5)", "--track-seconds SECONDS", "default 40)",
          "--no-track", "torvane-cli set-ip (MAC... | --all) --dhcp"}},
        {"request", {"MAC KEY...", "--wait SECONDS", "default 5)", "--timeout SECONDS", "default 10)"}},
        {"reset", {"MAC...", "--wait SECONDS", "default 5)"}},
    };
    for (const CommandHelp& c : commands) {
        const Outcome o = RunCli({c.name, "--help"});
        EXPECT_EQ(o.status, 0) << c.name << ": " << o.err;
        EXPECT_NE(o.out.find("Usage: torvane-cli " + c.name + " [OPTIONS]"), std::string::npos) << o.out;
        EXPECT_NE(o.out.find("--home DIR"), std::string::npos) << o.out;
        EXPECT_NE(o.out.find("--interface NAME"), std::string::npos) << o.out;
        for (const std::string& text : c.texts) EXPECT_NE(o.out.find(text), std::string::npos) << text << " in\n" << o.out;
        // The help wins over a value it would otherwise refuse, before or after it.
        EXPECT_EQ(RunCli({"--home", "/nowhere", c.name, "--help"}).out, o.out);
    }
}

TEST_F(CliTest, HelpCommandShowsTheProgramsOrOneCommandsHelp) {
    EXPECT_EQ(RunCli({"help"}).out, RunCli({"--help"}).out);
    for (const char* command : {"discover", "set-ip", "pool", "help"}) {
        const Outcome o = RunCli({"help", command});
        EXPECT_EQ(o.status, 0) << command << ": " << o.err;
        EXPECT_EQ(o.out, RunCli({command, "--help"}).out) << command;
    }
}

TEST_F(CliTest, PrintsTheVersion) {
    const Outcome o = RunCli({"--version"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, std::string("torvane-cli ") + TORVANE_VERSION_TEXT + "\n");
    EXPECT_EQ(o.err, "");
}

// The device table of a real database file in a temporary home.
class CliDevicesTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        home_ = std::make_unique<TempDir>("torvane-cli");
        fs::create_directories(home_->path() + "/DB");
        fs::copy(BinDir() + "/DB/SQL", home_->path() + "/DB/SQL", fs::copy_options::recursive);
        fs::copy(BinDir() + "/config", home_->path() + "/config", fs::copy_options::recursive);
        SetProgramHome(home_->path());
        InvalidateThreadDBs();
        OpenStore();
    }
    void TearDown() override {
        CloseThreadDB();
        home_.reset();
    }
    void Add(const std::string& mac, const std::string& ip, int type, const std::string& model,
             const std::string& firmware) {
        DeviceRecord r;
        r.MAC = mac;
        r.IPAddress = ip;
        r.Type = type;
        r.DisplayName = model;
        r.Firmware = firmware;
        ASSERT_EQ(DeviceTable::Instance().AddDevice(&r), 0);
    }
    // An Input item of an Indoor leaf of a new catalogue; its ID as text.
    std::string AddInputItem(const std::string& name, const std::string& key, const std::string& value) {
        int root = CompanionCatalog::AddNode("Indoor", 0, 0, 2).value();
        int leaf = CompanionCatalog::AddNode("Leaf", root, 1, 2).value();
        ItemRecord item;
        item.CatalogID = leaf;
        item.GroupID = CGroupControl::AddGroup("Group", leaf, 2).value();
        item.Type = 2;
        item.ItemType = kItemInput;
        item.Name = name;
        item.ItemCmd1 = key;
        item.ItemValue = value;
        return std::to_string(CompanionItems::AddItem(&item, 0).value());
    }
    std::unique_ptr<TempDir> home_;
};

TEST_F(CliDevicesTest, PrintsEveryRowAsValidJsonWhateverTheNamesHold) {
    const std::string quotes = "Door \"A\" \\ 'B'";
    const std::string controls = std::string("line\nbreak\ttab\x01\x1f\r", 17) + std::string(1, '\0') + "end";
    const std::string nonAscii = "Türstation – 門口 🚪";
    const std::string invalid = "bad\xff\xfe utf8 \xc3";
    Add("025A00000003", "10.5.5.12", 1, quotes, "41.1.1");
    Add("025A00000001", "10.5.5.10", 2, controls, "36.4.1.2");
    Add("025A00000002", "10.5.5.11", 0, nonAscii, nonAscii);
    Add("025A00000004", "10.5.5.13", 2, invalid, "1.0");

    const Outcome o = RunCli({"--home", home_->path(), "devices"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    std::vector<nlohmann::json> rows;
    ASSERT_NO_THROW(rows = ParseLines(o.out)) << o.out;
    ASSERT_EQ(rows.size(), 4u) << o.out;
    const std::vector<std::string> keys = {"mac", "ip", "type", "typeName", "model", "firmware", "status", "id"};
    for (const auto& row : rows) {
        std::vector<std::string> seen;
        for (const auto& item : row.items()) seen.push_back(item.key());
        EXPECT_EQ(seen.size(), keys.size()) << row.dump();
        for (const auto& k : keys) EXPECT_TRUE(row.contains(k)) << k << " in " << row.dump();
    }
    // In MAC order, each name back as it was stored.
    EXPECT_EQ(rows[0]["mac"], "025A00000001");
    EXPECT_EQ(rows[0]["model"], controls);
    EXPECT_EQ(rows[0]["type"], 2);
    EXPECT_EQ(rows[0]["status"], 0);
    EXPECT_EQ(rows[1]["model"], nonAscii);
    EXPECT_EQ(rows[1]["firmware"], nonAscii);
    EXPECT_EQ(rows[2]["model"], quotes);
    EXPECT_EQ(rows[2]["ip"], "10.5.5.12");
    EXPECT_EQ(rows[3]["model"], "bad\xEF\xBF\xBD\xEF\xBF\xBD utf8 \xEF\xBF\xBD");
    // The key order is the one scripts have always seen.
    EXPECT_EQ(o.out.rfind("{\"mac\":\"025A00000001\",\"ip\":\"10.5.5.10\",\"type\":2,\"typeName\":", 0), 0u) << o.out;
    // Type names come from the home's device-model file.
    EXPECT_FALSE(rows[0]["typeName"].get<std::string>().empty()) << o.out;

    // --home after the command name counts the same.
    const Outcome after = RunCli({"devices", "--home", home_->path()});
    EXPECT_EQ(after.status, 0) << after.err;
    EXPECT_EQ(after.out, o.out);
}

}  // namespace

TEST_F(CliDevicesTest, ConfigPoolAndCatalogRefuseWhatTheyCannotDoBeforeAnyDeviceJob) {
    const std::string home = home_->path();
    int root = CompanionCatalog::AddNode("Indoor", 0, 0, 2).value();
    int leaf = CompanionCatalog::AddNode("Leaf", root, 1, 2).value();
    int group = CGroupControl::AddGroup("Group", leaf, 2).value();
    ItemRecord pool;
    pool.CatalogID = leaf;
    pool.GroupID = group;
    pool.Type = 2;
    pool.ItemType = kItemPool;
    pool.Name = "UserName";
    pool.ItemCmd1 = "Config.User";
    const int poolId = CompanionItems::AddItem(&pool, 0).value();
    ItemRecord tone = pool;
    tone.ItemType = kItemSelection;
    tone.Name = "Tone";
    tone.ItemCmd1 = "Config.Tone";
    const int toneId = CompanionItems::AddItem(&tone, 0).value();
    OptionRecord option;
    option.ItemID = toneId;
    option.Name = "Bell";
    option.Value = "3";
    ASSERT_EQ(CompanionOptions::AddOptions({option}), 1);
    const std::vector<UsageCase> cases = {
        {{"config", kMac}, "torvane-cli config: give exactly one of --line, --file, --items and --template"},
        {{"config", kMac, "--line", "a=1", "--items", "3"}, "give exactly one of --line, --file, --items and --template"},
        {{"config", kMac, "--line", "a=1", "--template", "1"}, "give exactly one of"},
        {{"config", kMac, "--line", "a=1", "--kind", "manual"}, "--kind goes with --template"},
        {{"config", kMac, "--template", "0"}, "--template"},
        {{"config", kMac, "--line", "no-equals"}, "torvane-cli config: --line: --line takes KEY=VALUE: no-equals"},
        {{"config", "--all", kMac, "--line", "a=1"}, "torvane-cli config: give MACs or --all, not both"},
        {{"config", "--line", "a=1"}, "torvane-cli config: no device given"},
        {{"config", kMac, "--items", "x1"}, "--items: not an item ID: x1"},
        {{"config", kMac, "--file", home + "/missing.txt"}, "--file"},
        {{"config", kMac, "--line", "a=1", "--no-track", "--report", home + "/r.csv"}, "--report needs the results"},
        {{"--home", home, "config", kMac, "--items", "999"}, "no catalogue item 999"},
        {{"--home", home, "config", kMac, "--items", std::to_string(poolId) + "=x"},
         "takes its value from the address pool"},
        {{"--home", home, "config", kMac, "--items", std::to_string(toneId) + "=9"}, "takes one of: 3"},
        {{"pool"}, "torvane-cli pool: ACTION is required"},
        {{"pool", "drop"}, "torvane-cli pool: ACTION: drop not in {list,import,export}"},
        {{"pool", "import"}, "torvane-cli pool: give the CSV file"},
        {{"catalog", "show"}, "torvane-cli catalog: ACTION: show not in {list,export,import}"},
    };
    for (const UsageCase& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += " [" + a + "]";
        const Outcome o = RunCli(c.args);
        EXPECT_EQ(o.status, 2) << shown << "\n" << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << shown << "\nwanted: " << c.message << "\ngot: " << o.err;
    }

    // The catalogue and the pool through the commands, on this home.
    auto catalog = ParseLines(RunCli({"--home", home, "catalog", "list"}).out);
    ASSERT_EQ(catalog.size(), 5u);
    EXPECT_EQ(catalog[4]["itemKind"], "Selection");
    EXPECT_EQ(catalog[4]["options"][0]["value"], "3");
    const std::string csv = home + "/pool.csv";
    std::ofstream(csv, std::ios::binary)
        << "ID,IPAddr,SubnetMask,Gateway,DNS1,DNS2,VlanId,VlanPriority,DisplayName,UserName,DisplayLabel,"
           "RegisterName,Password,Indoor,Door,Video Phone,Access Control\r\n"
           "1,10.0.0.1,,,,,,,\"Flat, 1\",101,,,s3cret,1,0,0,0\r\n";
    Outcome o = RunCli({"--home", home, "pool", "import", csv});
    EXPECT_EQ(o.status, 0) << o.err;
    auto listed = ParseLines(RunCli({"--home", home, "pool", "list"}).out);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["DisplayName"], "Flat, 1");
    EXPECT_EQ(listed[0]["Password"], "********");
    EXPECT_EQ(ParseLines(RunCli({"--home", home, "pool", "list", "--show-passwords"}).out)[0]["Password"], "s3cret");
    EXPECT_EQ(ParseLines(RunCli({"--home", home, "pool", "list", "--show-secrets"}).out)[0]["Password"], "s3cret");
    o = RunCli({"--home", home, "pool", "export", home + "/out.csv"});
    EXPECT_EQ(o.status, 0) << o.err;
    std::ofstream(csv, std::ios::binary) << "ID,IP\r\n";
    o = RunCli({"--home", home, "pool", "import", csv});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("Please check the file is correct."), std::string::npos) << o.err;
    EXPECT_EQ(ParseLines(RunCli({"--home", home, "pool", "list"}).out).size(), 1u);  // kept
}

TEST_F(CliDevicesTest, TemplatesAndImportedFilesThroughTheirCommands) {
    const std::string home = home_->path();
    const std::string itemId = AddInputItem("Volume", "Config.Volume", "1");
    std::ofstream(home + "/lines.txt") << "a=1\nb=2\n";
    std::ofstream(home + "/a b.cfg") << "file\n";
    fs::create_directories(home + "/out");

    const std::vector<UsageCase> refused = {
        {{"template", "show"}, "torvane-cli template: give the template's ID"},
        {{"template", "list", "3"}, "list takes no ID"},
        {{"template", "list", "--kind", "both"}, "--kind: both not in {catalog,manual}"},
        {{"--home", home, "template", "save", "--name", "x", "--file", home + "/lines.txt"}, "save needs --kind"},
        {{"--home", home, "template", "save", "--kind", "manual", "--name", "x", "--items", "1"},
         "a manual template takes --file"},
        {{"--home", home, "template", "save", "--kind", "manual", "--name", "", "--file", home + "/lines.txt"},
         "Please enter the template name."},
        {{"files", "export", "1"}, "wrong number of arguments for export"},
        {{"files", "delete", "x"}, "not a file ID: x"},
        {{"files", "list", "--replace"}, "--replace goes with export"},
    };
    for (const UsageCase& c : refused) {
        const Outcome o = RunCli(c.args);
        EXPECT_EQ(o.status, 2) << c.message << "\n" << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << "wanted: " << c.message << "\ngot: " << o.err;
    }

    Outcome o = RunCli({"--home", home, "template", "save", "--kind", "manual", "--name", "Flat", "--file",
                        home + "/lines.txt"});
    ASSERT_EQ(o.status, 0) << o.err;
    auto manual = ParseLines(o.out).at(0);
    EXPECT_EQ(manual["kind"], "manual");
    EXPECT_EQ(manual["content"], "a=1\nb=2\n");
    std::vector<std::string> keys;
    const auto ordered = nlohmann::ordered_json::parse(o.out);
    for (const auto& i : ordered.items()) keys.push_back(i.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "name", "content", "created"}));
    o = RunCli({"--home", home, "template", "save", "--kind", "manual", "--name", "Flat", "--file", home + "/lines.txt"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("The name is already exist."), std::string::npos) << o.err;
    o = RunCli({"--home", home, "template", "save", "--kind", "catalog", "--name", "Flat", "--items", itemId + "=5"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(ParseLines(o.out).at(0)["content"], "Config.Volume=5");
    EXPECT_EQ(ParseLines(RunCli({"--home", home, "template", "list"}).out).size(), 2u);
    EXPECT_EQ(ParseLines(RunCli({"--home", home, "template", "list", "--kind", "catalog"}).out).size(), 1u);
    // Both kinds have ID 1: --kind chooses.
    o = RunCli({"--home", home, "template", "show", "1"});
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("give --kind"), std::string::npos) << o.err;
    auto shown = ParseLines(RunCli({"--home", home, "template", "show", "1", "--kind", "catalog"}).out).at(0);
    EXPECT_EQ(shown["items"][0]["value"], "5");
    EXPECT_EQ(CatalogTable::GetItem(std::stoi(itemId)).value().ItemValue, "1");  // the catalogue kept its own
    o = RunCli({"--home", home, "template", "delete", "1", "--kind", "manual"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(ParseLines(RunCli({"--home", home, "template", "list"}).out).size(), 1u);
    EXPECT_EQ(RunCli({"--home", home, "template", "delete", "7"}).status, 1);

    o = RunCli({"--home", home, "files", "import", home + "/a b.cfg"});
    ASSERT_EQ(o.status, 0) << o.err;
    auto file = ParseLines(o.out).at(0);
    keys.clear();
    const auto orderedFile = nlohmann::ordered_json::parse(o.out);
    for (const auto& i : orderedFile.items()) keys.push_back(i.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "url", "path", "created"}));
    EXPECT_EQ(file["name"], "a b.cfg");
    const std::string id = std::to_string(file["id"].get<int>());
    EXPECT_EQ(RunCli({"--home", home, "files", "export", id, home + "/out"}).status, 0);
    EXPECT_EQ(RunCli({"--home", home, "files", "export", id, home + "/out"}).status, 1);  // exists
    o = RunCli({"--home", home, "files", "delete", id});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_FALSE(fs::exists(file["path"].get<std::string>()));
    EXPECT_EQ(RunCli({"--home", home, "files", "list"}).out, "");
    EXPECT_EQ(RunCli({"--home", home, "files", "delete", id}).status, 1);
}

// The device table for people and spreadsheets: names that would break a CSV
// row, a table row or the terminal itself.
TEST_F(CliDevicesTest, FormatsTheDeviceTableForPeopleAndSpreadsheets) {
    const std::string quoted = "Door, \"A\" \\ 'B'";
    const std::string wide = "T\xC3\xBCr \xE9\x96\x80\xE5\x8F\xA3";
    const std::string controls = "two\nlines\x1b[31mred\ttab";
    const std::string invalid = "bad\xff end";
    Add("025A00000001", "10.5.5.10", 1, quoted, "41.1.1");
    Add("025A00000002", "10.5.5.11", 2, wide, "36.4.1.2");
    Add("025A00000003", "10.5.5.12", 0, controls, "1.0");
    Add("025A00000004", "10.5.5.13", 2, invalid, "1.0");
    const std::string home = home_->path();

    // Scripts: the JSON lines of before, whatever the format defaults to.
    const Outcome json = RunCli({"--home", home, "devices"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(RunCli({"--home", home, "devices", "--format", "json"}, {true, true}).out, json.out);
    EXPECT_EQ(RunCli({"--home", home, "devices"}, {false, true}).out, json.out);
    const std::vector<nlohmann::json> rows = ParseLines(json.out);
    ASSERT_EQ(rows.size(), 4u);

    // CSV, read back by Python's csv module.
    const Outcome csv = RunCli({"--home", home, "devices", "--format", "csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    const std::string csvPath = home + "/site.csv";
    std::ofstream(csvPath, std::ios::binary) << csv.out;
    std::string read;
    ASSERT_EQ(RunShell("/usr/bin/python3 -c 'import csv, json, sys; "
                       "print(json.dumps(list(csv.reader(open(sys.argv[1], newline=\"\", encoding=\"utf-8\")))))' " +
                           csvPath,
                       &read),
              0)
        << read;
    const nlohmann::json table = nlohmann::json::parse(read);
    ASSERT_EQ(table.size(), 5u) << read;
    EXPECT_EQ(table[0], nlohmann::json::parse(R"(["MAC","IP","Type","Type name","Model","Firmware","Status"])"));
    for (size_t i = 0; i < rows.size(); ++i) {
        const nlohmann::json& r = rows[i];
        const nlohmann::json want = {r["mac"], r["ip"], std::to_string(r["type"].get<int>()), r["typeName"],
                                     r["model"], r["firmware"], std::to_string(r["status"].get<int>())};
        EXPECT_EQ(table[i + 1], want) << read;
    }
    EXPECT_EQ(table[1][4], quoted);
    EXPECT_EQ(table[2][4], wide);
    EXPECT_EQ(table[3][4], controls);
    EXPECT_EQ(table[4][4], "bad\xEF\xBF\xBD end");

    // A table for a terminal: one line a row, nothing that drives the terminal.
    const Outcome shown = RunCli({"--home", home, "devices"}, {true, true});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out, RunCli({"--home", home, "devices", "--format", "table"}).out);
    EXPECT_EQ(std::count(shown.out.begin(), shown.out.end(), '\n'), 5) << shown.out;
    EXPECT_EQ(shown.out.find('\x1b'), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("two\\nlines\\x1b[31mred\\ttab"), std::string::npos) << shown.out;
    EXPECT_EQ(shown.out.rfind("MAC           IP         Type", 0), 0u) << shown.out;
    EXPECT_EQ(shown.err, "");

    // An empty table: CSV keeps its header, the others print nothing.
    ASSERT_EQ(DeviceTable::Instance().DeleteAllDevices(), 0);
    EXPECT_EQ(RunCli({"--home", home, "devices", "--format", "csv"}).out,
              "MAC,IP,Type,Type name,Model,Firmware,Status\r\n");
    EXPECT_EQ(RunCli({"--home", home, "devices", "--format", "table"}).out, "");
    EXPECT_EQ(RunCli({"--home", home, "devices"}).out, "");
}

// What a spreadsheet would take as a formula stays text in the inventory.
TEST_F(CliDevicesTest, FormulaNamesReachTheCsvAsText) {
    Add("025A00000001", "10.5.5.10", 2, "=HYPERLINK(\"http://x\",\"y\")", "+41.1");
    Add("025A00000002", "10.5.5.11", 2, "@SUM(A1)", "-1.0");
    Add("025A00000003", "10.5.5.12", 2, "-Flat", "=1");
    const std::string home = home_->path();
    const Outcome csv = RunCli({"--home", home, "devices", "--format", "csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    const std::string path = home + "/site.csv";
    std::ofstream(path, std::ios::binary) << csv.out;
    std::string read;
    ASSERT_EQ(RunShell("/usr/bin/python3 -c 'import csv, json, sys; "
                       "print(json.dumps([r[4:6] for r in csv.reader(open(sys.argv[1], newline=\"\", encoding=\"utf-8\"))]))' " +
                           path,
                       &read),
              0)
        << read;
    EXPECT_EQ(nlohmann::json::parse(read), nlohmann::json::parse(R"J([["Model","Firmware"],
        ["'=HYPERLINK(\"http://x\",\"y\")","'+41.1"],["'@SUM(A1)","'-1.0"],["'-Flat","'=1"]])J"))
        << read;
    // JSON lines carry the names as they are.
    EXPECT_EQ(ParseLines(RunCli({"--home", home, "devices"}).out).at(1)["firmware"], "-1.0");
}

// Templates show secrets masked as the log masks them, unless asked.
TEST_F(CliDevicesTest, TemplatesShowSecretsOnlyWhenAsked) {
    const std::string home = home_->path();
    const std::string itemId = AddInputItem("SIP password", "Account.1.AuthPass", "x");
    const std::vector<std::pair<std::string, std::string>> lines = {
        {"Account.1.Password=pa ss", "Account.1.Password=***"},
        {"Door.PIN=1234", "Door.PIN=***"},
        {"Cloud.Token=t0k", "Cloud.Token=***"},
        {"Cloud.ClientSecret=cs", "Cloud.ClientSecret=***"},
        {"Config.Url=ftp://user:pw/x@host/f", "Config.Url=ftp://user:***@host/f"},
        {"Account.1.Proxy=sip:1001:pw@10.0.0.9", "Account.1.Proxy=sip:1001:***@10.0.0.9"},
        {"Config.Fw=http://u:p@10.0.0.5/fw.rom", "Config.Fw=http://u:***@10.0.0.5/fw.rom"},
        {"Config.Volume=3", "Config.Volume=3"},
    };
    std::string text, masked;
    for (const auto& [line, shown] : lines) {
        text += line + "\n";
        masked += shown + "\n";
    }
    std::ofstream(home + "/lines.txt") << text;
    Outcome o = RunCli({"--home", home, "template", "save", "--kind", "manual", "--name", "Flat", "--file",
                        home + "/lines.txt"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(ParseLines(o.out).at(0)["content"], masked);
    o = RunCli({"--home", home, "template", "save", "--kind", "catalog", "--name", "Cat", "--items", itemId + "=s3cret"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(ParseLines(o.out).at(0)["content"], "Account.1.AuthPass=***");
    for (const std::string action : {"list", "show"}) {
        std::vector<std::string> args = {"--home", home, "template", action};
        if (action == "show") args.insert(args.end(), {"1", "--kind", "manual"});
        EXPECT_EQ(RunCli(args).out.find("t0k"), std::string::npos) << action;
        args.push_back("--show-secrets");
        EXPECT_NE(RunCli(args).out.find("t0k"), std::string::npos) << action;
    }
    EXPECT_EQ(ParseLines(RunCli({"--home", home, "template", "show", "1", "--kind", "manual"}).out).at(0)["content"],
              masked);
    EXPECT_EQ(ParseLines(RunCli({"--home", home, "template", "show", "1", "--kind", "manual", "--show-secrets"}).out)
                  .at(0)["content"],
              text);
    auto shown = ParseLines(RunCli({"--home", home, "template", "show", "1", "--kind", "catalog"}).out).at(0);
    EXPECT_EQ(shown["items"][0]["value"], "***");
    shown = ParseLines(RunCli({"--home", home, "template", "show", "1", "--kind", "catalog", "--show-secrets"}).out).at(0);
    EXPECT_EQ(shown["items"][0]["value"], "s3cret");
    EXPECT_EQ(shown["content"], "Account.1.AuthPass=s3cret");
}

// account passwd as a script runs it: the passwords on standard input.
TEST_F(CliDevicesTest, AccountPasswdChangesThePasswordFromStandardInput) {
    const std::string home = home_->path();
    const auto runWithInput = [&](const std::vector<std::string>& args, const std::string& input) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        EXPECT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        ::close(fds[1]);
        const int saved = ::dup(STDIN_FILENO);
        ::dup2(fds[0], STDIN_FILENO);
        ::close(fds[0]);
        Outcome o = RunCli(args);
        ::dup2(saved, STDIN_FILENO);
        ::close(saved);
        return o;
    };
    const std::vector<std::string> passwd = {"--home", home, "account", "passwd"};
    struct Case {
        std::string input;
        int status;
        std::string message;
    } cases[] = {
        {"wrong\nn3w-pass\n", 1, "Invalid username or password."},
        {"admin\nshort\n", 1, "at least 6 characters"},
        {"admin\nn3w-pass\nn3w-pasz\n", 1, "do not match"},
        {"admin\n", 2, "the current and the new password are needed"},
        {"", 2, "the current and the new password are needed"},
    };
    for (const Case& c : cases) {
        const Outcome o = runWithInput(passwd, c.input);
        EXPECT_EQ(o.status, c.status) << c.input << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << c.input << o.err;
        EXPECT_EQ(o.err.find("n3w"), std::string::npos) << o.err;  // nothing typed is echoed
        EXPECT_EQ(CheckAdmin("admin", "admin"), 0);
    }
    std::vector<std::string> other = passwd;
    other.insert(other.end(), {"--user", "nobody"});
    EXPECT_EQ(runWithInput(other, "admin\nn3w-pass\n").status, 1);
    const Outcome o = runWithInput(passwd, "admin\r\nn3w-pass\r\n");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(ParseLines(o.out).at(0), nlohmann::json::parse(R"({"changed":"admin"})"));
    EXPECT_EQ(CheckAdmin("admin", "admin"), -1);
    EXPECT_EQ(CheckAdmin("admin", "n3w-pass"), 0);
}
