// The device-model catalogue: prefixes, lookups in document order, learning
// new pairs, and a file that is never seen half written.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/DeviceModelCatalog.h"
#include "tests/support/TestSupport.h"

namespace {

const char* kCatalog = R"(<?xml version="1.0" encoding="UTF-8"?>
<Models>
    <DeviceType name="Door" type="0">
        <DeviceModel name="DS-1" value="29"/>
        <DeviceModel name="DS-2" value=""/>
    </DeviceType>
    <DeviceType name="Indoor" type="2">
        <DeviceModel name="IM-1" value="29"/>
        <DeviceModel name="IM-2" value="31"/>
        <DeviceModel name="IM-2" value="32"/>
    </DeviceType>
    <DeviceType name="Access Control" type="50x"/>
    <DeviceType name="" type="7"/>
</Models>
)";

std::string Slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

class CatalogTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir / "DeviceModel.xml";
        std::ofstream(path) << kCatalog;
        CDeviceModelCatalog::Instance().SetPath(path);
    }
    CDeviceModelCatalog& cat() { return CDeviceModelCatalog::Instance(); }
    TempDir dir;
    std::string path;
};

}  // namespace

TEST_F(CatalogTest, FirmwarePrefixAndModelLookup) {
    struct Case {
        const char* fw;
        const char* model;
    } cases[] = {
        {"29.30.1.8", "DS-1"},  // first in document order among equal values
        {"31.0.0.1", "IM-2"},
        {"2930", ""},          // no "."
        {".5", ""},            // "." first
        {"", ""},
        {"99.1", ""},          // unknown prefix
        {"2.1", ""},           // prefixes match whole, not in part
    };
    for (const auto& c : cases) EXPECT_EQ(cat().ModelFromFirmware(c.fw), c.model) << c.fw;
    EXPECT_EQ(CDeviceModelCatalog::FirmwarePrefix("29.30.1.8"), "29");
}

TEST_F(CatalogTest, ReadersSkipEmptyEntriesAndLaterKeysWin) {
    auto values = cat().ModelValues();
    EXPECT_EQ(values.count("DS-2"), 0u);
    EXPECT_EQ(values["IM-2"], "32");
    auto types = cat().DeviceTypes();
    EXPECT_EQ(types["Door"], 0);
    EXPECT_EQ(types["Indoor"], 2);
    EXPECT_EQ(types["Access Control"], 50);
    EXPECT_EQ(types.size(), 3u);
    auto byType = cat().ModelsByType();
    EXPECT_EQ(byType["Indoor"].size(), 2u);
    EXPECT_EQ(byType["Door"].size(), 1u);
}

TEST_F(CatalogTest, LearnModelAppendsOnceAndLeavesAKnownPairUntouched) {
    const std::string before = Slurp(path);
    cat().LearnModel("2", "IM-2", "31");  // already there
    EXPECT_EQ(Slurp(path), before);
    cat().LearnModel("", "X", "1");  // any empty argument: nothing
    EXPECT_EQ(Slurp(path), before);

    cat().LearnModel("2", "IM-9", "77");
    EXPECT_EQ(cat().ModelFromFirmware("77.1"), "IM-9");
    EXPECT_EQ(cat().ModelsByType()["Indoor"]["IM-9"], "77");
    const std::string once = Slurp(path);
    cat().LearnModel("2", "IM-9", "77");
    EXPECT_EQ(Slurp(path), once);

    // A type no DeviceType has adds nothing.
    cat().LearnModel("9", "Z-1", "88");
    EXPECT_EQ(cat().ModelFromFirmware("88.1"), "");
}

TEST_F(CatalogTest, OnlyPlainShortNamesAreLearntAndAtMostSixtyFourPerRun) {
    const std::string before = Slurp(path);
    const char* rejected[] = {
        "IM-\xC3\x28",                         // invalid UTF-8
        "IM-\xC0\xAF",                         // overlong form
        "IM-\xED\xA0\x80",                     // a surrogate
        "IM-\xE2\x80\xAE" "013",               // right-to-left override
        "IM-\xE2\x80\x8B" "1",                 // zero-width space
        "IM-\x01",                              // control character
        "IM-\x7F",
        "IM-\xC2\x85",                         // C1 control
        "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234",      // 31 characters: learnt below
        "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345",     // 32 characters
    };
    for (const char* name : rejected) {
        if (std::string(name).size() == 31) continue;
        cat().LearnModel("2", name, "77");
        cat().LearnModel("2", "IM-7", name);
    }
    cat().Flush();
    EXPECT_EQ(Slurp(path), before);
    EXPECT_TRUE(CDeviceModelCatalog::IsLearnableName("ABCDEFGHIJKLMNOPQRSTUVWXYZ01234"));
    EXPECT_TRUE(CDeviceModelCatalog::IsLearnableName("T\xC3\xBCrsprechstelle \xE9\x97\xA8"));

    for (int i = 0; i < 100; ++i) cat().LearnModel("2", "N" + std::to_string(i), std::to_string(500 + i));
    cat().Flush();
    const auto indoor = cat().ModelsByType()["Indoor"];
    EXPECT_EQ(indoor.size(), 2u + CDeviceModelCatalog::kMaxLearntPerRun);
    EXPECT_EQ(indoor.count("N63"), 1u);
    EXPECT_EQ(indoor.count("N64"), 0u);
    // A new run (a new path) learns again.
    CDeviceModelCatalog::Instance().SetPath(path);
    cat().LearnModel("2", "N99", "599");
    EXPECT_EQ(cat().ModelFromFirmware("599.1"), "N99");
}

// Each run may learn its share, but the file as a whole stops growing.
TEST_F(CatalogTest, LearningStopsWhenTheFileListsItsCapOfModels) {
    {
        std::ofstream f(path);
        f << "<Models><DeviceType name=\"Indoor\" type=\"2\">";
        for (unsigned i = 0; i + 1 < CDeviceModelCatalog::kMaxLearntModels; ++i)
            f << "<DeviceModel name=\"F" << i << "\" value=\"" << 1000 + i << "\"/>";
        f << "</DeviceType></Models>";
    }
    CDeviceModelCatalog::Instance().SetPath(path);
    cat().LearnModel("2", "Last", "9001");
    cat().LearnModel("2", "OneTooMany", "9002");
    cat().Flush();
    EXPECT_EQ(cat().ModelsByType()["Indoor"].size(), CDeviceModelCatalog::kMaxLearntModels);
    EXPECT_EQ(cat().ModelFromFirmware("9001.1"), "Last");
    EXPECT_EQ(cat().ModelFromFirmware("9002.1"), "");
    // A new run does not get round it.
    CDeviceModelCatalog::Instance().SetPath(path);
    cat().LearnModel("2", "NextRun", "9003");
    cat().Flush();
    EXPECT_EQ(cat().ModelFromFirmware("9003.1"), "");
}

TEST_F(CatalogTest, MissingOrMalformedFileAnswersEmpty) {
    std::ofstream(path) << "<Models><DeviceType";
    EXPECT_EQ(cat().ModelFromFirmware("29.1"), "");
    EXPECT_TRUE(cat().DeviceTypes().empty());
    cat().LearnModel("2", "A", "1");
    EXPECT_EQ(Slurp(path), "<Models><DeviceType");
    std::filesystem::remove(path);
    EXPECT_TRUE(cat().ModelValues().empty());
    cat().LearnModel("2", "A", "1");
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(CatalogTest, AnotherReaderNeverSeesHalfAFile) {
    // A reader outside the catalogue's lock (as another process would be)
    // parses the file while it keeps growing.
    std::atomic<bool> done{false};
    std::atomic<int> bad{0}, reads{0};
    std::thread reader([&] {
        while (!done) {
            tinyxml2::XMLDocument doc;
            if (doc.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS || !doc.RootElement()) ++bad;
            ++reads;
        }
    });
    for (int i = 0; i < 300; ++i) cat().LearnModel("2", "M" + std::to_string(i), std::to_string(1000 + i));
    done = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0) << "of " << reads.load() << " reads";
    EXPECT_EQ(cat().ModelFromFirmware("1063.0"), "M63");
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename(), "DeviceModel.xml") << "left behind: " << e.path();
}

TEST_F(CatalogTest, TheCatalogueIsReadAgainOnlyWhenTheFileChanged) {
    EXPECT_EQ(cat().ModelFromFirmware("31.0"), "IM-2");
    // Rewritten in place at once, same size: the new text is what counts.
    std::string text = kCatalog;
    text.replace(text.find("IM-2"), 4, "IM-X");
    std::ofstream(path, std::ios::trunc) << text;
    EXPECT_EQ(cat().ModelFromFirmware("31.0"), "IM-X");
    // Replaced by another file, as an editor saves.
    text.replace(text.find("IM-X"), 4, "IM-Y");
    std::ofstream(path + ".new") << text;
    std::filesystem::rename(path + ".new", path);
    EXPECT_EQ(cat().ModelFromFirmware("31.0"), "IM-Y");
    EXPECT_EQ(cat().ModelsByType()["Indoor"]["IM-Y"], "31");
    // A pair learnt but not yet written survives the file being changed under it.
    cat().LearnModel("2", "IM-A", "41");
    cat().LearnModel("2", "IM-B", "42");  // pending: at most one write a second
    std::ofstream(path, std::ios::trunc) << kCatalog;
    EXPECT_EQ(cat().ModelFromFirmware("31.0"), "IM-2");
    EXPECT_EQ(cat().ModelFromFirmware("42.0"), "IM-B");
    cat().Flush();
    EXPECT_NE(Slurp(path).find("IM-B"), std::string::npos);
    // Gone, then back.
    std::filesystem::remove(path);
    EXPECT_EQ(cat().ModelFromFirmware("31.0"), "");
    std::ofstream(path) << kCatalog;
    EXPECT_EQ(cat().ModelFromFirmware("31.0"), "IM-2");
}
