// AutoP templates and imported files on a real database and program home:
// the name checks, the chooser's apply question and delete, both editors
// (the catalogue editor never writes the catalogue), import paging of 10,
// the import, export and delete sequences with their file-system guards, and
// store errors caught rather than let through.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "OpsTestSupport.h"
#include "common/Utilities.h"
#include "fileservices/Staging.h"
#include "operations/workflow/AutoPTemplates.h"
#include "operations/workflow/ImportFiles.h"
#include "store/Database.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class TemplatesFlowTest : public OpsStoreTest {
protected:
    void SetUp() override {
        OpsStoreTest::SetUp();
        SetHostAddressOverride("192.168.7.5");
    }
    void TearDown() override {
        SetHostAddressOverride("");
        OpsStoreTest::TearDown();
    }
    // One Indoor root, one leaf, one group of `n` input items (value "v<i>").
    std::vector<AutoPItem> AddItems(int n) {
        int root = CompanionCatalog::AddNode("Indoor", 0, 0, 2).value();
        int leaf = CompanionCatalog::AddNode("Leaf", root, 1, 2).value();
        group = CGroupControl::AddGroup("G", leaf, 2).value();
        std::vector<AutoPItem> out;
        for (int i = 0; i < n; ++i) {
            AutoPItem item;
            item.CatalogID = leaf;
            item.GroupID = group;
            item.Type = 2;
            item.ItemType = kItemInput;
            item.Name = "Item " + std::to_string(i);
            item.ItemCmd1 = "Config.K" + std::to_string(i);
            item.ItemValue = "v" + std::to_string(i);
            item.ID = CompanionItems::AddItem(&item, 0).value();
            out.push_back(item);
        }
        return out;
    }
    std::string CatalogueValue(int id) { return CatalogTable::GetItem(id).value().ItemValue; }
    void Break(const std::string& table) { GetThreadDB()->Execute("DROP TABLE " + table + ";"); }
    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = work.path() + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    int group = 0;
    TempDir work{"torvane-tmpl-work"};
};

TEST_F(TemplatesFlowTest, NewNamesAreCheckedPerKindAsTyped) {
    ASSERT_TRUE(SaveCatalogueTemplate("Lobby", {}));
    ASSERT_TRUE(SaveManualTemplate("Flat", "a=1"));
    struct Case {
        int kind;
        std::string name;
        std::string message;
    } cases[] = {
        {kTemplateCatalogue, "", kEmptyTemplateNameText},
        {kTemplateManual, "", kEmptyTemplateNameText},
        {kTemplateCatalogue, "Lobby", kTemplateNameExistsText},
        {kTemplateManual, "Flat", kTemplateNameExistsText},
        {kTemplateManual, "Lobby", ""},        // the other kind's name is free
        {kTemplateCatalogue, "Flat", ""},
        {kTemplateCatalogue, "Lobby ", ""},    // a trailing blank makes a new name
        {kTemplateManual, " ", ""},            // one blank is not empty
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckNewTemplateName(c.kind, c.name), c.message) << c.kind << " '" << c.name << "'";
    // Without the table the store's error is the answer; nothing is thrown.
    Break("AutoPManualTemplate");
    EXPECT_NE(CheckNewTemplateName(kTemplateManual, "New"), "");
}

TEST_F(TemplatesFlowTest, ChooserAsksOnlyWhenSomethingWouldBeOverwritten) {
    struct Case {
        int kind;
        int ticked;
        std::string text;
        bool asks;
    } cases[] = {
        {kTemplateCatalogue, 0, "", false}, {kTemplateCatalogue, 3, "", true},
        {kTemplateCatalogue, 0, "a=1", false}, {kTemplateManual, 0, "", false},
        {kTemplateManual, 0, "a=1", true},  {kTemplateManual, 5, "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CTemplateChooserFlow(c.kind).ApplyAsks(c.ticked, c.text), c.asks) << c.kind << c.ticked << c.text;
}

TEST_F(TemplatesFlowTest, ChooserListsDeletesAndSurvivesStoreErrors) {
    auto items = AddItems(2);
    items[0].ItemValue = "x";
    ASSERT_TRUE(SaveCatalogueTemplate("Old", {items[0]}));
    ASSERT_TRUE(SaveCatalogueTemplate("New", {items[1], items[0]}));
    CTemplateChooserFlow chooser(kTemplateCatalogue);
    std::vector<std::string> errors;
    chooser.SetErrorHandler([&](const std::string& e) { errors.push_back(e); });
    chooser.Reload();
    ASSERT_EQ(chooser.Rows().size(), 2u);
    EXPECT_EQ(chooser.Rows()[0].Name, "New");  // newest first
    EXPECT_EQ(chooser.Rows()[0].AutoP, "Config.K1=v1\nConfig.K0=x");
    // Applying hands the items over in template order with the template's values.
    auto applied = TemplateItemsAsTicked(chooser.Rows()[0].ID);
    ASSERT_EQ(applied.size(), 2u);
    EXPECT_EQ(applied[0].ID, items[1].ID);
    EXPECT_EQ(applied[1].ItemValue, "x");
    chooser.Delete(chooser.Rows()[0].ID);
    ASSERT_EQ(chooser.Rows().size(), 1u);
    EXPECT_EQ(chooser.Rows()[0].Name, "Old");
    EXPECT_TRUE(errors.empty());

    Break("AutoPUITemplate");
    chooser.Reload();
    chooser.Delete(1);
    EXPECT_TRUE(chooser.Rows().empty());
    EXPECT_GE(errors.size(), 2u);
}

TEST_F(TemplatesFlowTest, CatalogueEditorPagesElevenShowsTemplateValuesAndNeverWritesTheCatalogue) {
    auto items = AddItems(13);
    items[12].ItemValue = "template-12";
    items[1].ItemValue = "template-1";
    ASSERT_TRUE(SaveCatalogueTemplate("T", {items[12], items[1]}));
    const uint32_t id = TemplateTable::Instance().ListUITemplates().at(0).ID;

    CUITemplateEditFlow editor(id);
    ASSERT_TRUE(editor.Load());
    EXPECT_EQ(editor.Record().Name, "T");
    CAutoPCatalogFlow& b = editor.Browser();
    EXPECT_EQ(b.Paging().count, 13u);
    EXPECT_EQ(b.Paging().pages, 2);
    ASSERT_EQ(b.PageItems().size(), 11u);
    EXPECT_EQ(b.PageItems()[1].ItemValue, "template-1");  // the ticked entry's value
    EXPECT_EQ(b.PageItems()[2].ItemValue, "v2");
    b.LastPage();
    ASSERT_EQ(b.PageItems().size(), 2u);
    EXPECT_EQ(b.PageItems()[1].ItemValue, "template-12");

    // Values change only the ticked entries, never the catalogue.
    b.RowValueChanged(1, "typed");
    EXPECT_TRUE(b.EditTicked(items[1].ID, "edited"));
    b.FirstPage();
    b.SetRowTicked(3, true, "ticked-3");
    b.SetCheckAll(true);
    for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(CatalogueValue(items[i].ID), "v" + std::to_string(i));
    EXPECT_EQ(b.Ticked().size(), 12u);
    EXPECT_EQ(editor.Save("T2"), "");
    auto stored = TemplateItemsAsTicked(id);
    ASSERT_EQ(stored.size(), 12u);
    EXPECT_EQ(stored[0].ItemValue, "typed");
    EXPECT_EQ(stored[1].ItemValue, "edited");
    EXPECT_EQ(stored[2].ItemValue, "ticked-3");
    TemplateRecord r;
    ASSERT_TRUE(TemplateTable::Instance().GetUITemplate(id, &r));
    EXPECT_EQ(r.Name, "T2");

    // With nothing ticked the editor refuses and the template stays.
    b.ClearTicked();
    EXPECT_EQ(editor.Save(""), kNoCommandText);
    EXPECT_EQ(TemplateItemsAsTicked(id).size(), 12u);
}

TEST_F(TemplatesFlowTest, EditorsOfGoneItemsAndManualTemplatesSaveAsEntered) {
    auto items = AddItems(1);
    ASSERT_TRUE(SaveCatalogueTemplate("Gone", items));
    ASSERT_TRUE(SaveManualTemplate("Other", "x=1"));
    ASSERT_TRUE(SaveManualTemplate("M", "a=1\nb=2"));
    CompanionItems::DeleteItem(items[0].ID);
    const uint32_t uiId = TemplateTable::Instance().ListUITemplates().at(0).ID;
    CUITemplateEditFlow ui(uiId);
    ASSERT_TRUE(ui.Load());
    EXPECT_TRUE(ui.Browser().Ticked().empty());
    EXPECT_EQ(ui.Save("Gone"), kNoCommandText);

    auto manual = TemplateTable::Instance().ListManualTemplates();
    CManualTemplateEditFlow m(manual.at(1).ID);
    ASSERT_TRUE(m.Load());
    EXPECT_EQ(m.Record().AutoP, "a=1\nb=2");
    m.Save("Other", "");  // another's name and an empty text are stored as entered
    TemplateRecord r;
    ASSERT_TRUE(TemplateTable::Instance().GetManualTemplate(manual.at(1).ID, &r));
    EXPECT_EQ(r.Name, "Other");
    EXPECT_EQ(r.AutoP, "");
    EXPECT_FALSE(CManualTemplateEditFlow(9999).Load());
}

TEST_F(TemplatesFlowTest, ImportedFilesPageByTenAndTheLastPageFollowsDeletes) {
    const std::string file = Write("a b.cfg", "content");
    CImportFileFlow flow;
    for (int i = 0; i < 11; ++i) ASSERT_TRUE(flow.Import(file).ok);
    flow.Load();
    EXPECT_EQ(flow.Paging().count, 11u);
    EXPECT_EQ(flow.Paging().pages, 2);
    EXPECT_EQ(flow.Rows().size(), 10u);
    flow.NextPage();
    ASSERT_EQ(flow.Rows().size(), 1u);
    const ImportFileRecord oldest = flow.Rows()[0];
    EXPECT_EQ(flow.PageGo("7"), std::optional<std::string>("2"));
    EXPECT_EQ(flow.PageGo(""), std::nullopt);
    // An import keeps the page index; the new file is first on page 1.
    ASSERT_TRUE(flow.Import(file).ok);
    EXPECT_EQ(flow.Paging().page, 1);
    EXPECT_EQ(flow.Rows().size(), 2u);
    ASSERT_TRUE(CImportFileFlow::DeleteAsks(static_cast<int>(flow.Rows()[0].ID)));
    ASSERT_EQ(flow.Delete(static_cast<int>(flow.Rows()[0].ID), flow.Rows()[0].Path), "");
    ASSERT_EQ(flow.Delete(static_cast<int>(oldest.ID), oldest.Path), "");
    // The last row of the last page went: the new last page is shown.
    EXPECT_EQ(flow.Paging().pages, 1);
    EXPECT_EQ(flow.Paging().page, 0);
    EXPECT_EQ(flow.Rows().size(), 10u);
    EXPECT_FALSE(fs::exists(oldest.Path));
    EXPECT_FALSE(CImportFileFlow::DeleteAsks(0));
}

TEST_F(TemplatesFlowTest, ImportKeepsBlanksTwiceGivesTwoFoldersAndAFailedCopyLeavesNothing) {
    const std::string file = Write("door station.cfg", "line=1\n");
    CImportFileFlow flow;
    ImportOutcome a = flow.Import(file), b = flow.Import(file);
    ASSERT_TRUE(a.ok && b.ok);
    EXPECT_EQ(a.text, kImportDoneText);
    EXPECT_NE(a.record.URL, b.record.URL);
    EXPECT_NE(a.record.Path, b.record.Path);
    EXPECT_EQ(a.record.URL.rfind("tftp://192.168.7.5:69/Download/ConfigUrl/", 0), 0u);
    EXPECT_EQ(a.record.URL.substr(a.record.URL.size() - 17), "/door station.cfg");
    EXPECT_EQ(ReadAll(a.record.Path + "door station.cfg"), "line=1\n");
    EXPECT_EQ(flow.Rows().size(), 2u);
    EXPECT_EQ(flow.Rows()[0].ID, b.record.ID);

    const auto before = std::distance(fs::directory_iterator(ConfigUrlFolder()), fs::directory_iterator());
    ImportOutcome failed = flow.Import(work.path() + "/missing.cfg");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.text, kImportCopyFailedText);
    EXPECT_EQ(std::distance(fs::directory_iterator(ConfigUrlFolder()), fs::directory_iterator()), before);
    EXPECT_EQ(CImportFileControl::Instance().CountImportFiles(), 2);

    // A record that cannot be stored leaves the staged copy for the clean-up.
    Break("ImportFile");
    ImportOutcome unrecorded = flow.Import(file);
    EXPECT_EQ(unrecorded.text, kImportRecordFailedText);
}

TEST_F(TemplatesFlowTest, DeleteRemovesOnlyItsOwnFolderInsideTheStagingArea) {
    CImportFileFlow flow;
    const std::string file = Write("x.cfg", "x");
    ImportOutcome own = flow.Import(file);
    ASSERT_TRUE(own.ok);
    // Folders a record may name that are not its own to delete.
    fs::create_directories(work.path() + "/outside");
    Write("outside/keep.txt", "keep");
    fs::create_symlink(work.path() + "/outside", ConfigUrlFolder() + "link");
    struct Case {
        std::string path;
    } cases[] = {{work.path() + "/outside/"}, {ConfigUrlFolder() + "link/"}, {ConfigUrlFolder()},
                 {ConfigUrlFolder() + "../"}, {""}};
    for (const Case& c : cases) {
        ImportFileRecord r;
        r.Name = "keep.txt";
        r.URL = "tftp://h:69/Download/ConfigUrl/none/keep.txt";
        r.Path = c.path;
        const int id = static_cast<int>(CImportFileControl::Instance().AddImportFile(r));
        EXPECT_EQ(flow.Delete(id, c.path), "") << c.path;
        EXPECT_EQ(ReadAll(work.path() + "/outside/keep.txt"), "keep") << c.path;
        EXPECT_TRUE(fs::exists(own.record.Path)) << c.path;
    }
    EXPECT_EQ(CImportFileControl::Instance().CountImportFiles(), 1);
    EXPECT_EQ(flow.Delete(static_cast<int>(own.record.ID), own.record.Path), "");
    EXPECT_FALSE(fs::exists(own.record.Path));
    EXPECT_TRUE(fs::is_symlink(ConfigUrlFolder() + "link"));

    Break("ImportFile");
    EXPECT_NE(flow.Delete(5, ConfigUrlFolder()), "");  // the store's error, nothing thrown
    EXPECT_TRUE(fs::exists(ConfigUrlFolder()));
}

TEST_F(TemplatesFlowTest, ExportReplacesALinkInsteadOfWritingThroughIt) {
    CImportFileFlow flow;
    ImportOutcome imported = flow.Import(Write("cfg.txt", "new content"));
    ASSERT_TRUE(imported.ok);
    const std::string dest = work.path() + "/out";
    fs::create_directories(dest);

    ExportPlan fresh = CImportFileFlow::PlanExport(imported.record, dest);
    EXPECT_FALSE(fresh.exists);
    EXPECT_EQ(fresh.destination, dest + "/cfg.txt");
    EXPECT_EQ(CImportFileFlow::Export(fresh), kExportDoneText);
    EXPECT_EQ(ReadAll(dest + "/cfg.txt"), "new content");

    // A link at the destination: asked about, then replaced by the file.
    fs::remove(dest + "/cfg.txt");
    const std::string victim = Write("victim.txt", "untouched");
    fs::create_symlink(victim, dest + "/cfg.txt");
    ExportPlan linked = CImportFileFlow::PlanExport(imported.record, dest);
    EXPECT_TRUE(linked.exists);
    EXPECT_EQ(CImportFileFlow::Export(linked), kExportDoneText);
    EXPECT_FALSE(fs::is_symlink(dest + "/cfg.txt"));
    EXPECT_EQ(ReadAll(dest + "/cfg.txt"), "new content");
    EXPECT_EQ(ReadAll(victim), "untouched");

    // A failed copy leaves the destination as it was and no temporary file.
    ImportFileRecord gone = imported.record;
    gone.Name = "missing.txt";
    std::ofstream(dest + "/missing.txt") << "old";
    EXPECT_EQ(CImportFileFlow::Export(CImportFileFlow::PlanExport(gone, dest)), kExportFailedText);
    EXPECT_EQ(ReadAll(dest + "/missing.txt"), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dest), fs::directory_iterator()), 2);
}

}  // namespace
