// Staging of configuration and firmware files, their URLs and the end-of-run clean-up.
#include <gtest/gtest.h>

#include <filesystem>

#include "FileServicesTestUtil.h"
#include "fileservices/Staging.h"
#include "fileservices/TftpServer.h"
#include "common/Utilities.h"

namespace fs = std::filesystem;

namespace {

class StagingTest : public ::testing::Test {
protected:
    void SetUp() override {
        LayOutHome(home.path());
        SetProgramHome(home.path());
        SetHostAddressOverride("192.168.5.20");
    }
    TempDir home{"torvane-staging-home"};
    TempDir work{"torvane-staging-work"};
};

TEST_F(StagingTest, ConfigFilesGetANewGuidFolderAndATftpUrl) {
    std::string bytes = WriteBytes(work / "door.cfg", 300);
    auto a = StageConfigFile(work / "door.cfg");
    auto b = StageConfigFile(work / "door.cfg");
    ASSERT_TRUE(a && b);
    // Staging the same source twice yields two different URLs, each in a folder of its own.
    EXPECT_NE(*a, *b);
    const std::string base = "tftp://192.168.5.20:69/Download/ConfigUrl/";
    EXPECT_EQ(BuildConfigUrlBase(), base);
    for (const auto& url : {*a, *b}) {
        ASSERT_EQ(url.rfind(base, 0), 0u) << url;
        // Dropping scheme, host and port leaves a path relative to the home, e.g.
        // Download/ConfigUrl/<folder>/door.cfg.
        std::string rel = url.substr(std::string("tftp://192.168.5.20:69/").size());
        EXPECT_EQ(ReadBytes(home / rel), bytes);
        EXPECT_EQ(FileNameOf(rel), "door.cfg");
        // The TFTP server serves exactly what the URL names.
        EXPECT_FALSE(ResolveTftpDownload(home.path(), rel).empty());
    }
    // Values that are not local paths are stored as typed, nothing copied.
    for (const std::string typed : {"tftp://10.0.0.1/x.cfg", "door.cfg", "http://h/a b", ""}) {
        // Typed URLs, bare names, a value with a space and the empty string all come back
        // unchanged.
        auto v = StageConfigFile(typed);
        ASSERT_TRUE(v);
        EXPECT_EQ(*v, typed);
    }
    // Only the two stagings of door.cfg created folders; the typed values added none.
    EXPECT_EQ(std::distance(fs::directory_iterator(home / "Download/ConfigUrl"), fs::directory_iterator()), 2);
    // A copy that fails keeps the former value: no URL.
    EXPECT_FALSE(StageConfigFile(work / "missing.cfg"));
}

TEST_F(StagingTest, StagingCreatesMissingFoldersBothWays) {
    // The whole Download tree is removed before each staging call, so both entry points must
    // recreate the folders.
    fs::remove_all(home / "Download");
    WriteBytes(work / "x.cfg", 5);
    EXPECT_TRUE(StageConfigFile(work / "x.cfg"));
    fs::remove_all(home / "Download");
    auto url = StageImportConfigFile(work / "x.cfg");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->rfind("tftp://192.168.5.20:69/Download/ConfigUrl/", 0), 0u);
    EXPECT_TRUE(FileExists(home / url->substr(std::string("tftp://192.168.5.20:69/").size())));
}

TEST_F(StagingTest, FirmwareIsCopiedReplacingAndNamedByItsUrl) {
    WriteBytes(work / "fw.rom", 100, 1);
    ASSERT_TRUE(StageFirmwareFile(work / "fw.rom"));
    // The second file has another size and seed, so the content check proves the first copy was
    // replaced.
    std::string second = WriteBytes(work / "fw.rom", 50, 2);
    ASSERT_TRUE(StageFirmwareFile(work / "fw.rom"));
    EXPECT_EQ(ReadBytes(FirmwareStagingPath("fw.rom")), second);
    EXPECT_EQ(FirmwareStagingPath("fw.rom"), home.path() + "/HttpService/wwwroot/Download/Firmware/fw.rom");
    EXPECT_EQ(BuildFirmwareUrl("10.0.0.9", "fw.rom"), "http://10.0.0.9:8086/HttpService/wwwroot/Download/Firmware/fw.rom");
    EXPECT_FALSE(StageFirmwareFile(work / "none.rom"));
}

TEST_F(StagingTest, CleanUpKeepsEveryFileAStoredValueNames) {
    const std::string cu = home / "Download/ConfigUrl/";
    struct File {
        std::string rel;
        bool kept;
    };
    // kept says whether clean-up must leave the file; each comment names the stored form that
    // refers to it.
    const File files[] = {
        {"AAAA-1/exact.cfg", true},        // whole value, other letter case
        {"AAAA-2/in-template.cfg", true},  // inside a manual template's lines
        {"AAAA-3/old-address.cfg", true},  // stored under an earlier PC address
        {"AAAA-4/a&b.cfg", true},          // stored escaped
        {"AAAA-5/sp ace.cfg", true},       // stored with URL escapes
        {"AAAA-6/a.cfg", false},           // only a longer name is stored
        {"AAAA-7/unused.cfg", false},
        {"AAAA-8/nested/deep.cfg", false},
        {"AAAA-9/nested/kept.cfg", true},
        {"AAAA-10/http-only.cfg", false},  // named only in a value without tftp://
    };
    for (const auto& f : files) WriteBytes(cu + f.rel, 4);
    WriteBytes(cu + "by-hand.cfg", 4);  // directly in the staging folder: never touched

    // Stored values cover upper case, a template with CRLF lines, another address, &amp; and %20
    // escapes, a longer name, an http URL and an empty value.
    std::set<std::string> stored = {
        "TFTP://192.168.5.20:69/DOWNLOAD/CONFIGURL/aaaa-1/EXACT.CFG",
        "Autop.Sip=1\r\nConfig.Url=tftp://192.168.5.20:69/Download/ConfigUrl/AAAA-2/in-template.cfg\r\nX=2",
        "tftp://10.9.9.9:69/Download/ConfigUrl/AAAA-3/old-address.cfg",
        "tftp://192.168.5.20:69/Download/ConfigUrl/AAAA-4/a&amp;b.cfg",
        "tftp://192.168.5.20:69/Download/ConfigUrl/AAAA-5/sp%20ace.cfg",
        "tftp://192.168.5.20:69/Download/ConfigUrl/AAAA-6/a.cfg.bak",
        "tftp://192.168.5.20:69/Download/ConfigUrl/AAAA-9/nested/kept.cfg",
        "http://192.168.5.20:69/Download/ConfigUrl/AAAA-10/http-only.cfg",
        "",
    };
    ClearStagedConfigFiles(stored);
    // a.cfg goes although a.cfg.bak is stored, so only the whole file name counts as a match.
    for (const auto& f : files) EXPECT_EQ(PathExists(cu + f.rel), f.kept) << f.rel;
    EXPECT_TRUE(PathExists(cu + "by-hand.cfg"));
    EXPECT_FALSE(PathExists(cu + "AAAA-7"));        // emptied folder removed
    EXPECT_TRUE(PathExists(cu + "AAAA-8"));         // only the folder that held the file goes
    // Emptied folders are removed up to the one that held the file; AAAA-8 remains because only
    // nested held deep.cfg.
    EXPECT_FALSE(PathExists(cu + "AAAA-8/nested"));
}

TEST_F(StagingTest, CleanUpNeverFollowsLinksOutOfTheStagingFolder) {
    const std::string cu = home / "Download/ConfigUrl/";
    WriteBytes(work / "outside/keep.me", 4);
    fs::create_directories(cu + "G");
    // One link sits inside a staged folder and one directly in the staging folder, both pointing
    // at a folder outside the home.
    fs::create_directory_symlink(work / "outside", cu + "G/link");
    fs::create_directory_symlink(work / "outside", cu + "L");
    // With no stored values every staged file is a candidate for removal, yet the file behind the
    // links must survive.
    ClearStagedConfigFiles(std::set<std::string>{});
    EXPECT_TRUE(PathExists(work / "outside/keep.me"));
}

}  // namespace
