// torvane-cli catalog: the same exchange from the command line.
#include <gtest/gtest.h>

#include <filesystem>

#include "CompanionFixture.h"
#include "store/Catalog.h"

// Runs the command-line program in a child shell against this test's home. Standard output is
// captured into out and standard error goes to err.txt in the home. The exit status is returned.
class CatalogCliTest : public CompanionTest {
protected:
    int Cli(const std::string& args, std::string* out) {
        CloseThreadDB();  // the command is another process on the same file
        out->clear();
        return RunShell(BinDir() + "/torvane-cli --home " + Home() + " catalog " + args + " 2>" + Home() + "/err.txt",
                        out);
    }
    std::string Err() { return ReadFile(Home() + "/err.txt"); }
};

TEST_F(CatalogCliTest, ExportThenImportWithARejectedRow) {
    std::filesystem::create_directories(Home() + "/config");
    std::filesystem::copy_file(SourceDir() + "/resources/config/DeviceModel.xml", Home() + "/config/DeviceModel.xml");
    const int g = MakeGroup(2, "Net", "Leaf", "G");
    AddItem(g, "Codec", kItemSelection, "sip.codec", "pcmu");

    std::string out;
    // Export prints one JSON line with the row count, the type and the file written.
    EXPECT_EQ(Cli("export --type Indoor " + Home() + "/c.xlsx", &out), 0) << Err();
    EXPECT_EQ(out, "{\"exported\":1,\"type\":\"Indoor\",\"file\":\"" + Home() + "/c.xlsx\"}\n");
    // A second export to the same path writes a numbered name beside the existing file instead of
    // overwriting it.
    EXPECT_EQ(Cli("export --type Indoor " + Home() + "/c.xlsx", &out), 0);
    EXPECT_NE(out.find("c(1).xlsx"), std::string::npos) << "an existing file is kept";

    // H2 is the first data row's ItemCmd1. The appended row names a type with no root, so the
    // import rejects it.
    Python("import openpyxl\n"
           "wb = openpyxl.load_workbook('" + Home() + "/c.xlsx')\n"
           "ws = wb['Sheet1']\nws['H2'] = 'changed'\n"
           "ws.append(['2', 'Nowhere', 'a', 'b', 'c', 'Orphan', '1', 'x'])\n"
           "wb.save('" + Home() + "/c.xlsx')\n");
    // Each rejected row prints a JSON line before the summary line, and exit status 1 marks the
    // rejection.
    EXPECT_EQ(Cli("import " + Home() + "/c.xlsx", &out), 1) << "exit 1: a row was rejected\n" << Err();
    EXPECT_EQ(out,
              "{\"row\":\"2\",\"itemName\":\"Orphan\",\"reason\":\"unknown Type or no root node for it\"}\n"
              "{\"stored\":1,\"rejected\":1,\"errorWorkbook\":\"" + Home() +
                  "/Download/ErrorCommand/ErrorCommand.xlsx\"}\n");
    EXPECT_EQ(ScalarText("select ItemCmd1 from ItemInfo"), "changed");
    EXPECT_EQ(Err().find("import:"), std::string::npos) << "no progress into a file unless asked";
    // With --progress the row counts go to standard error only, so standard output keeps just the
    // JSON lines.
    EXPECT_EQ(Cli("import --progress " + Home() + "/c.xlsx", &out), 1);
    EXPECT_EQ(out.find("import:"), std::string::npos) << "progress never reaches the results: " << out;
    EXPECT_NE(out.find("\"stored\":1,\"rejected\":1"), std::string::npos) << out;
    EXPECT_NE(Err().find("import: 2 of 2 rows\n"), std::string::npos) << Err();

    struct Case {
        std::string args;
        int status;
    } cases[] = {
        {"export " + Home() + "/x.xlsx", 2},
        {"export --type Nowhere " + Home() + "/x.xlsx", 1},
        {"import " + Home() + "/missing.xlsx", 1},
        {"import", 2},
        {"shuffle", 2},
    };
    // Usage mistakes exit 2: a missing --type, a missing path or an unknown command. An unknown
    // type or a missing file exits 1.
    for (const Case& c : cases) EXPECT_EQ(Cli(c.args, &out), c.status) << c.args;
}
