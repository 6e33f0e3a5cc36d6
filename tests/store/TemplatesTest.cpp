// AutoP templates and imported files.
#include <gtest/gtest.h>

#include <set>

#include "StoreFixture.h"
#include "store/Templates.h"

namespace {

// Pairs a catalogue item ID with the value a template gives it, the only two fields these tests
// set.
TemplateItemRecord Use(int itemId, const std::string& value) {
    TemplateItemRecord r;
    r.ItemInfoID = static_cast<uint32_t>(itemId);
    r.Value = value;
    return r;
}

// Splits text at each '\n' into a set, so checks ignore line order; because the loop runs while
// start <= size, "a\nb" gives {"a","b"}.
std::set<std::string> Lines(const std::string& text) {
    std::set<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.insert(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

}  // namespace

// Each test gets a built schema and two catalogue items with their database-assigned IDs: A has
// commands a and b, and C has command c and an empty second command.
class TemplatesTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        BuildSchema();
        Exec("insert into ItemInfo(Name, ItemCmd1, ItemCmd2, GroupID) values('A', 'a', 'b', 1)");
        Exec("insert into ItemInfo(Name, ItemCmd1, ItemCmd2, GroupID) values('C', 'c', '', 1)");
        a_ = static_cast<int>(Scalar("select ID from ItemInfo where Name='A'"));
        c_ = static_cast<int>(Scalar("select ID from ItemInfo where Name='C'"));
    }
    // The process-wide template table, working on the database open on the thread's connection,
    // which here is the fixture's fresh one.
    TemplateTable& T() { return TemplateTable::Instance(); }
    int a_ = 0, c_ = 0;
};

TEST_F(TemplatesTest, ManualTemplatesStoreTextsAsGiven) {
    // Quotes and angle brackets in the name and the text must come back unchanged, and the first
    // ID in an empty table is 1.
    EXPECT_EQ(T().AddManualTemplate("it's", "key='v'\nk2=<x>"), 1);
    EXPECT_TRUE(T().ManualTemplateNameExists("it's"));
    EXPECT_FALSE(T().ManualTemplateNameExists("it"));
    auto list = T().ListManualTemplates();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].AutoP, "key='v'\nk2=<x>");
    EXPECT_FALSE(list[0].CreateTime.empty());
    TemplateRecord got;
    EXPECT_TRUE(T().GetManualTemplate(list[0].ID, &got));
    EXPECT_EQ(got.Name, "it's");
    // A null record pointer still reports whether the ID exists.
    EXPECT_TRUE(T().GetManualTemplate(list[0].ID, nullptr));
    EXPECT_FALSE(T().GetManualTemplate(999, &got));
    EXPECT_TRUE(T().UpdateManualTemplate(list[0].ID, "n2", "t2"));
    EXPECT_FALSE(T().UpdateManualTemplate(999, "n2", "t2"));
    EXPECT_TRUE(T().DeleteManualTemplate(list[0].ID));
    EXPECT_TRUE(T().ListManualTemplates().empty());
    // With the table gone every call fails: add returns ID 0, and update and delete return false.
    Exec("DROP TABLE AutoPManualTemplate");
    EXPECT_EQ(T().AddManualTemplate("x", "y"), 0);
    EXPECT_FALSE(T().UpdateManualTemplate(1, "x", "y"));
    EXPECT_FALSE(T().DeleteManualTemplate(1));
}

TEST_F(TemplatesTest, CatalogueTemplateTextIsComputedFromTheCatalogue) {
    // A template's text has one key=value line per non-empty command of each item: A with 1 gives
    // a=1 and b=1, while C with 2 gives only c=2 because its second command is empty.
    ASSERT_TRUE(T().AddUITemplate("first", {Use(a_, "1"), Use(c_, "2")}));
    // A template with no items is allowed, and its text is empty.
    ASSERT_TRUE(T().AddUITemplate("empty", {}));
    auto list = T().ListUITemplates();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].Name, "empty");  // newest first
    EXPECT_EQ(list[0].AutoP, "");
    EXPECT_EQ(Lines(list[1].AutoP), (std::set<std::string>{"a=1", "b=1", "c=2"}));
    uint32_t id = list[1].ID;
    auto items = T().ListUITemplateItems(id);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].TemplateID, id);
    EXPECT_TRUE(items[0].Item.Name == "A" || items[0].Item.Name == "C");
    // A deleted catalogue item drops out of the items and the text.
    Exec("delete from ItemInfo where ID=" + std::to_string(c_));
    TemplateRecord got;
    ASSERT_TRUE(T().GetUITemplate(id, &got));
    EXPECT_EQ(Lines(got.AutoP), (std::set<std::string>{"a=1", "b=1"}));
    EXPECT_EQ(T().ListUITemplateItems(id).size(), 1u);
    EXPECT_FALSE(T().GetUITemplate(999, &got));
    EXPECT_TRUE(T().UITemplateNameExists("first"));
}

TEST_F(TemplatesTest, CatalogueTemplateChangesAreAtomic) {
    ASSERT_TRUE(T().AddUITemplate("t", {Use(a_, "1"), Use(c_, "2")}));
    uint32_t id = T().ListUITemplates()[0].ID;
    ASSERT_TRUE(T().UpdateUITemplate(id, "t2", {Use(c_, "9")}));
    auto items = T().ListUITemplateItems(id);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].Value, "9");
    EXPECT_FALSE(T().UpdateUITemplate(999, "x", {Use(a_, "1")}));
    // A failing item insert undoes the rename and keeps the old items.
    Exec("CREATE TRIGGER refuse BEFORE INSERT ON AutoPUITemplateItem WHEN NEW.Value='bad' "
         "BEGIN SELECT RAISE(ABORT, 'no'); END");
    // The "ok" item is inserted before "bad" aborts, so this check shows that the whole update is
    // rolled back, rename included.
    EXPECT_FALSE(T().UpdateUITemplate(id, "t3", {Use(a_, "ok"), Use(a_, "bad")}));
    EXPECT_EQ(T().ListUITemplates()[0].Name, "t2");
    EXPECT_EQ(T().ListUITemplateItems(id).size(), 1u);
    // A failed add leaves no template row behind, so the name stays free.
    EXPECT_FALSE(T().AddUITemplate("new", {Use(a_, "bad")}));
    EXPECT_FALSE(T().UITemplateNameExists("new"));
    ASSERT_TRUE(T().DeleteUITemplate(id));
    EXPECT_TRUE(T().ListUITemplates().empty());
    // Deleting a template also removes its items.
    EXPECT_EQ(Scalar("select count(*) from AutoPUITemplateItem"), 0);
    ASSERT_TRUE(T().AddUITemplate("kept", {Use(a_, "1")}));
    Exec("CREATE TRIGGER keep BEFORE DELETE ON AutoPUITemplateItem BEGIN SELECT RAISE(ABORT, 'kept'); END");
    EXPECT_FALSE(T().DeleteUITemplate(T().ListUITemplates()[0].ID));  // a failed step is not a success
    EXPECT_EQ(T().ListUITemplates().size(), 1u);
}

// IDs run from 1 to 25 in insert order; listing newest first and skipping ten (f25 to f16) gives
// f15 down to f6.
TEST_F(TemplatesTest, ImportedFilesPageNewestFirst) {
    auto& F = CImportFileControl::Instance();
    for (int i = 1; i <= 25; ++i) {
        ImportFileRecord r;
        r.Name = "f" + std::to_string(i);
        r.URL = "tftp://10.0.0.1/f" + std::to_string(i) + ".cfg";
        r.Path = "/tmp/f'" + std::to_string(i);
        EXPECT_EQ(F.AddImportFile(r), static_cast<uint32_t>(i));
    }
    EXPECT_EQ(F.CountImportFiles(), 25);
    auto page = F.ListImportFiles(10, 10);
    ASSERT_EQ(page.size(), 10u);
    EXPECT_EQ(page[0].Name, "f15");
    EXPECT_EQ(page[9].Name, "f6");
    EXPECT_EQ(page[0].Path, "/tmp/f'15");
    // Zero for both arguments lists every row.
    EXPECT_EQ(F.ListImportFiles(0, 0).size(), 25u);
    // ID 0 is refused with -1, and deleting an existing row returns 0.
    EXPECT_EQ(F.DeleteImportFile(0), -1);
    EXPECT_EQ(F.DeleteImportFile(3), 0);
    EXPECT_EQ(F.CountImportFiles(), 24);
}

// The result is a set, so the URL added twice is listed once; manual text is taken whole, the http
// value is not listed, and the catalogue value keeps its &amp; as stored.
TEST_F(TemplatesTest, StoredTftpValuesComeFromEveryTable) {
    ImportFileRecord r;
    r.URL = "tftp://1.2.3.4/a.cfg";
    CImportFileControl::Instance().AddImportFile(r);
    CImportFileControl::Instance().AddImportFile(r);
    T().AddManualTemplate("m", "config=tftp://1.2.3.4/m.cfg");
    T().AddUITemplate("u", {Use(a_, "tftp://1.2.3.4/u.cfg"), Use(c_, "http://no")});
    Exec("update ItemInfo set ItemValue='tftp://1.2.3.4/&amp;i.cfg' where ID=" + std::to_string(c_));
    EXPECT_EQ(T().ListStoredTftpValues(),
              (std::set<std::string>{"tftp://1.2.3.4/a.cfg", "config=tftp://1.2.3.4/m.cfg", "tftp://1.2.3.4/u.cfg",
                                     "tftp://1.2.3.4/&amp;i.cfg"}));
}
