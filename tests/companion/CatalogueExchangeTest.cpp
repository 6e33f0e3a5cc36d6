// The catalogue's workbook exchange against openpyxl as the other spreadsheet tool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "CompanionFixture.h"
#include "companion/model/CatalogueExchange.h"
#include "companion/model/Workbook.h"
#include "store/Catalog.h"

namespace fs = std::filesystem;

namespace {

// Joins each row's cells with "|" and the rows with newlines, so two tables compare as one text
// and a failure prints both readably.
std::string Rows(const std::vector<std::vector<std::string>>& rows) {
    std::string out;
    for (const auto& r : rows) {
        for (const auto& c : r) out += c + "|";
        out += "\n";
    }
    return out;
}

}  // namespace

class ExchangeTest : public CompanionTest {
protected:
    // A small catalogue of the Indoor type with every kind of item.
    void BuildCatalogue() {
        // The names hold an ampersand, angle brackets, non-ASCII letters and a newline, so the
        // workbook's text escaping is exercised.
        const int g = MakeGroup(2, "Network", "SIP & VoIP", "Account <1>");
        const int sel = AddItem(g, "Codec", kItemSelection, "sip.codec", "pcmu");
        CompanionOptions::AddOptions({Opt(sel, "PCMU", "0"), Opt(sel, "G.722", "9")});
        AddItem(g, "User", kItemInput, "sip.user", kInputPlaceholder);
        AddItem(g, "IPAddr", kItemPool, "net.ip", "");
        AddItem(g, "Ringtone", kItemFile, "ring.url", "http://x/ring.wav");
        const int g2 = MakeGroup(2, "Réseau", "Adresse", "Groupe");
        AddItem(g2, "Zeile\nzwei", kItemInput, "a.b", "1;2:3");
        MakeGroup(0, "Door only", "Leaf", "G");  // another type stays out of the export
    }
    // Builds an option that carries the group, catalog and type of its item, read back from the
    // store.
    OptionRecord Opt(int item, const std::string& name, const std::string& value) {
        ItemRecord i = CompanionItems::GetItem(item).value();
        OptionRecord o;
        o.ItemID = item;
        o.GroupID = i.GroupID;
        o.CatalogID = i.CatalogID;
        o.Type = i.Type;
        o.Name = name;
        o.Value = value;
        return o;
    }
    // Removes everything except the nodes with ParentID 0, which are the type roots an import
    // attaches rows to; a row whose type has no root is rejected.
    void EmptyCatalogueKeepingRoots() {
        for (const char* sql : {"delete from OptionInfo", "delete from ItemInfo", "delete from GroupInfo",
                                "delete from Catalog where ParentID<>0"})
            Exec(sql);
    }
    std::string ErrorFolder() { return Home() + "/Download/ErrorCommand"; }
};

TEST_F(ExchangeTest, ExportImportExportGivesTheSameSheetAndOpenpyxlSeesTextCellsAndNotes) {
    BuildCatalogue();
    const std::string first = Home() + "/first.xlsx", second = Home() + "/second.xlsx";
    // Five rows: the four items of "Account <1>" and the one in "Groupe". The type 0 group stays
    // out.
    ExportResult exported = ExportCatalogue(2, first);
    ASSERT_EQ(exported.status, ExchangeStatus::Finished);
    EXPECT_EQ(exported.rows, 5);

    // Importing into the emptied catalogue must rebuild every row with no rejection, so no error
    // workbook may appear.
    EmptyCatalogueKeepingRoots();
    ImportResult imported = ImportCatalogue(first, ErrorFolder());
    ASSERT_EQ(imported.status, ExchangeStatus::Finished) << (imported.rejected.empty() ? "" : imported.rejected[0].Reason);
    EXPECT_EQ(imported.stored, 5);
    EXPECT_FALSE(fs::exists(ErrorFolder() + "/ErrorCommand.xlsx"));
    ASSERT_EQ(ExportCatalogue(2, second).status, ExchangeStatus::Finished);

    std::vector<std::vector<std::string>> a, b;
    ASSERT_EQ(ReadSheet(first, "Sheet1", a), WorkbookReadResult::Ok);
    ASSERT_EQ(ReadSheet(second, "Sheet1", b), WorkbookReadResult::Ok);
    // The second export must match the first cell for cell, and below it also byte for byte in the
    // sheet and shared-string parts.
    EXPECT_EQ(Rows(a), Rows(b));

    std::string out;
    // openpyxl checks the file from outside. There must be one sheet, and every data cell must be
    // text-formatted and hold text. The Type, ItemType and ItemCmd1 headers carry notes, and ID
    // and ItemCmd2 carry none.
    Python("import openpyxl, zipfile\n"
           "z1, z2 = zipfile.ZipFile('" + first + "'), zipfile.ZipFile('" + second + "')\n"
           "for part in ('xl/worksheets/sheet1.xml', 'xl/sharedStrings.xml'):\n"
           "    assert z1.read(part) == z2.read(part), part\n"
           "wb = openpyxl.load_workbook('" + first + "')\n"
           "ws = wb['Sheet1']\n"
           "assert wb.sheetnames == ['Sheet1']\n"
           "print([c.value for c in ws[1]])\n"
           "for row in ws.iter_rows(min_row=2):\n"
           "    print([c.value for c in row])\n"
           "    assert all(c.number_format == '@' for c in row), [c.number_format for c in row]\n"
           "    assert all(c.value is None or isinstance(c.value, str) for c in row)\n"
           "print(repr(ws['B1'].comment.text), repr(ws['G1'].comment.text), repr(ws['H1'].comment.text))\n"
           "print(ws['A1'].comment, ws['I1'].comment)\n",
           &out);
    EXPECT_NE(out.find("['ID', 'Type', 'PrimaryDirectory', 'SecondaryDirectory', 'GroupName', 'ItemName', 'ItemType', "
                       "'ItemCmd1', 'ItemCmd2', 'ItemValue', 'Option', 'DescInfo']"),
              std::string::npos)
        << out;
    // A selection row has ItemType '0' and its options as name:value pairs, each closed by a
    // semicolon.
    EXPECT_NE(out.find("['1', 'Indoor', 'Network', 'SIP & VoIP', 'Account <1>', 'Codec', '0', 'sip.codec', None, "
                       "'pcmu', 'PCMU:0;G.722:9;', None]"),
              std::string::npos)
        << out;
    // Placeholders leave the value cell empty; the import puts them back.
    EXPECT_NE(out.find("['2', 'Indoor', 'Network', 'SIP & VoIP', 'Account <1>', 'User', '1', 'sip.user', None, None"),
              std::string::npos)
        << out;
    // The newline inside the item name, and the semicolon and colon in the value, come through as
    // plain text.
    EXPECT_NE(out.find("['5', 'Indoor', 'Réseau', 'Adresse', 'Groupe', 'Zeile\\nzwei', '1', 'a.b', None, '1;2:3'"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("'Fill in as follows:\\nIndoor\\nDoor\\nVideo Phone\\nAccess Control' "
                       "'Fill in as follows:\\n0：Selection\\n1：Input\\n2：Pool' 'Required field with a valid command.'"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("None None"), std::string::npos) << out;
    // After the round trip, the input and pool items hold their placeholders again instead of the
    // empty cells they were exported as.
    EXPECT_EQ(ScalarText("select ItemValue from ItemInfo where Name='User'"), kInputPlaceholder);
    EXPECT_EQ(ScalarText("select ItemValue from ItemInfo where Name='IPAddr'"), kPoolPlaceholder);
}

TEST_F(ExchangeTest, ExportOfATypeWithoutItemsWritesTheHeaderOnlyAndNamesFollowTheNumbering) {
    const std::string path = Home() + "/Door.xlsx";
    // Type 3 has no items here, so the sheet holds only the header row.
    ASSERT_EQ(ExportCatalogue(3, path).status, ExchangeStatus::Finished);
    std::vector<std::vector<std::string>> rows;
    ASSERT_EQ(ReadSheet(path, "Sheet1", rows), WorkbookReadResult::Ok);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], CatalogueHeaders());
    // FreeWorkbookPath picks the first numbered name not yet taken: Door(1) while only Door
    // exists, and Door(2) once Door(1) is written.
    EXPECT_EQ(FreeWorkbookPath(path), Home() + "/Door(1).xlsx");
    ASSERT_EQ(ExportCatalogue(3, FreeWorkbookPath(path)).status, ExchangeStatus::Finished);
    EXPECT_EQ(FreeWorkbookPath(path), Home() + "/Door(2).xlsx");
    // Missing folders on the path are made. A path in /proc cannot be written and gives
    // SaveFailed.
    EXPECT_EQ(ExportCatalogue(3, Home() + "/no/such/folder/x.xlsx").status, ExchangeStatus::Finished)
        << "missing folders are made";
    EXPECT_EQ(ExportCatalogue(3, "/proc/forbidden.xlsx").status, ExchangeStatus::SaveFailed);
}

TEST_F(ExchangeTest, OptionCellsArePiecesBeforeEachSemicolon) {
    struct Case {
        std::string cell;
        std::string expected;
    } cases[] = {
        {"a:1;b:2;", "a=1 b=2 "},
        {"a:1;b:2", "a=1 "},
        {":x;c:3::;", "c=3 "},
        {"noColon;d:;e::f:;", "d= e=:f "},
        {"", ""},
    };
    // Only pieces closed by a semicolon count, and each needs a colon and a non-empty name. So
    // "a:1;b:2" loses b, and ":x" and "noColon" are dropped. The cases also show trailing colons
    // leaving the value: "c:3::" gives c=3 and "e::f:" gives e=:f.
    for (const Case& c : cases) {
        std::string got;
        for (const auto& [n, v] : ParseOptionCell(c.cell)) got += n + "=" + v + " ";
        EXPECT_EQ(got, c.expected) << c.cell;
    }
}

TEST_F(ExchangeTest, OpenpyxlWorkbookImportsAndRejectedRowsLandInTheErrorWorkbook) {
    // An existing item whose commands, value and options the import replaces.
    const int g = MakeGroup(2, "Net", "Leaf", "G1");
    AddItem(g, "first", kItemInput, "x");
    const int old = AddItem(g, "Codec", kItemSelection, "old.cmd", "v");
    Exec("insert into OptionInfo (Name, CatalogID, GroupID, ItemID, Value, Type) values ('old', 0, 0, " +
         std::to_string(old) + ", 'o', 2)");
    const std::string path = Home() + "/in.xlsx";
    // The data rows are, in order: a replaced item, options without a final semicolon, options
    // with stray colons, a new leaf, a new directory with no ItemType, an unknown type, a missing
    // item name, a pool item and an over-long description. A row with no ID comes after them.
    Python("import openpyxl\n"
           "wb = openpyxl.Workbook()\n"
           "ws = wb.active\n"
           "ws.title = 'Sheet1'\n"
           "ws.append(['ID','Type','PrimaryDirectory','SecondaryDirectory','GroupName','ItemName','ItemType',"
           "'ItemCmd1','ItemCmd2','ItemValue','Option','DescInfo'])\n"
           "ws.append([1,'Indoor','Net','Leaf','G1','Codec',0,'c.codec',None,None,'a:1;b:2;',None])\n"
           "ws.append([2,'Indoor','Net','Leaf','G1','NoSemi','0','c.x',None,None,'a:1;b:2',None])\n"
           "ws.append([3,'Indoor','Net','Leaf2','G2','Colons','0','c.y',None,None,':z;c:3::;','d'])\n"
           "ws.append([4,'Indoor','New','Leaf','G','Url',None,'u.cmd',None,None,None,None])\n"
           "ws.append([5,'Phone','Net','Leaf','G1','Bad',1,'c',None,None,None,None])\n"
           "ws.append([6,'Door','Net','Leaf','G1',None,2,'c',None,None,None,None])\n"
           "ws.append([7,'Indoor','Net','Leaf','G1','Pooled',2,'p',None,None,None,None])\n"
           "ws.append([8,'Indoor','Net','Leaf','G1','Long','1','p',None,None,None,'x'*600])\n"
           "ws.append([None,'Indoor','Net','Leaf','G1','After',1,'c',None,None,None,None])\n"
           "wb.save('" + path + "')\n");
    ImportResult r = ImportCatalogue(path, ErrorFolder());
    // Rows 5 and 6 are rejected. The other six of the eight rows before the empty ID are stored.
    ASSERT_EQ(r.status, ExchangeStatus::RowsRejected);
    EXPECT_EQ(r.stored, 6);
    ASSERT_EQ(r.rejected.size(), 2u);
    EXPECT_EQ(r.rejected[0].ID, 5);
    EXPECT_EQ(r.rejected[1].ID, 6);
    // The rejected rows are written to ErrorCommand.xlsx in the error folder given to the import.
    EXPECT_EQ(r.errorWorkbook, ErrorFolder() + "/ErrorCommand.xlsx");

    // The existing item: same row and ItemIndex, new command, value and options.
    EXPECT_EQ(ScalarText("select ItemCmd1 || '/' || ItemIndex || '/' || ItemValue from ItemInfo where ID=" +
                         std::to_string(old)),
              "c.codec/2/");
    EXPECT_EQ(ScalarText("select group_concat(Name || '=' || Value, ' ') from OptionInfo where ItemID=" +
                         std::to_string(old)),
              "a=1 b=2");
    EXPECT_EQ(ScalarText("select group_concat(o.Name || '=' || o.Value) from OptionInfo o join ItemInfo i on "
                         "i.ID=o.ItemID where i.Name='NoSemi'"),
              "a=1");
    EXPECT_EQ(ScalarText("select group_concat(o.Name || '=' || o.Value) from OptionInfo o join ItemInfo i on "
                         "i.ID=o.ItemID where i.Name='Colons'"),
              "c=3");
    // An empty ItemType cell is stored as type 3, with an empty value.
    EXPECT_EQ(ScalarText("select ItemType || '/' || ItemValue from ItemInfo where Name='Url'"),
              "3/");
    EXPECT_EQ(ScalarText("select ItemValue from ItemInfo where Name='Pooled'"), kPoolPlaceholder);
    EXPECT_EQ(ScalarText("select DescInfo from ItemInfo where Name='Long'"), "") << "600 characters fit no field";
    EXPECT_EQ(Scalar("select count(*) from ItemInfo where Name='After'"), 0) << "the empty A cell ends the data";
    // Leaf2 did not exist under Net, so the import made it as a leaf.
    EXPECT_EQ(Scalar("select count(*) from Catalog where Name='Leaf2' and LeafNode=1"), 1);

    std::string out;
    // The error workbook holds the rejected rows as text cells, under the same header notes.
    Python("import openpyxl\n"
           "ws = openpyxl.load_workbook('" + r.errorWorkbook + "')['Sheet1']\n"
           "for row in ws.iter_rows(values_only=True): print(list(row))\n"
           "print(ws['G1'].comment.text == 'Fill in as follows:\\n0：Selection\\n1：Input\\n2：Pool')\n",
           &out);
    EXPECT_NE(out.find("['5', 'Phone', 'Net', 'Leaf', 'G1', 'Bad', '1', 'c', None, None, None, None]"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("['6', 'Door', 'Net', 'Leaf', 'G1', None, '2', 'c'"), std::string::npos) << out;
    EXPECT_NE(out.find("True"), std::string::npos) << out;

    // A second import with rejections takes the next free name.
    EXPECT_EQ(ImportCatalogue(path, ErrorFolder()).errorWorkbook, ErrorFolder() + "/ErrorCommand(1).xlsx");
}

// A legacy .xls saved by LibreOffice from a .xlsx written by openpyxl reads as
// the same table and imports with the same outcome as its twin.
TEST_F(ExchangeTest, ALegacyXlsWorkbookReadsAndImportsAsItsXlsxTwin) {
    // catalogue.xlsx and catalogue.xls hold the same table in the two formats.
    const std::string data = SourceDir() + "/tests/companion/data/catalogue";
    std::vector<std::vector<std::string>> xlsx, xls;
    ASSERT_EQ(ReadSheet(data + ".xlsx", "Sheet1", xlsx), WorkbookReadResult::Ok);
    ASSERT_EQ(ReadSheet(data + ".xls", "Sheet1", xls), WorkbookReadResult::Ok);
    EXPECT_EQ(Rows(xls), Rows(xlsx));
    ASSERT_EQ(xls.size(), 11u);  // the header, nine items, the row after the empty ID
    EXPECT_EQ(xls[9][9], "2.5");                  // a number cell, as its text
    EXPECT_EQ(xls[9][4], "Groupe \u00AB1\u00BB");  // UTF-8 kept
    EXPECT_EQ(xls[8][11].size(), 600u);

    // The .xlsx limits hold for the old format too.
    std::vector<std::vector<std::string>> rows;
    WorkbookLimits fewRows;
    fewRows.maxRows = 5;
    // Five rows is fewer than the eleven in the file, so the read stops with TooLarge.
    EXPECT_EQ(ReadSheet(data + ".xls", "Sheet1", rows, fewRows), WorkbookReadResult::TooLarge);
    WorkbookLimits narrow;
    narrow.maxColumns = 3;
    narrow.maxCellBytes = 100;
    // Narrow limits cut instead of refusing. Rows keep three columns, and with sixteen columns the
    // 600-byte description is cut to 100 bytes.
    ASSERT_EQ(ReadSheet(data + ".xls", "Sheet1", rows, narrow), WorkbookReadResult::Ok);
    for (const auto& r : rows) EXPECT_LE(r.size(), 3u);
    narrow.maxColumns = 16;
    ASSERT_EQ(ReadSheet(data + ".xls", "Sheet1", rows, narrow), WorkbookReadResult::Ok);
    EXPECT_EQ(rows[8][11].size(), 100u);
    EXPECT_EQ(ReadSheet(data + ".xls", "Other", rows), WorkbookReadResult::NoSheet);

    // Everything the import stored, by names (IDs differ between runs).
    auto stored = [&] {
        // Each stored item becomes one line made of its catalog, group and item names, type,
        // commands, value, description and options. The lines are sorted, so runs with different
        // IDs compare equal.
        return ScalarText(
            "select group_concat(x, char(10)) from (select c.Name || '/' || g.Name || '/' || i.Name || '/' || "
            "i.ItemType || '/' || ifnull(i.ItemCmd1, '') || '/' || ifnull(i.ItemCmd2, '') || '/' || "
            "ifnull(i.ItemValue, '') || '/' || ifnull(i.DescInfo, '') || '/' || ifnull((select group_concat(o.Name "
            "|| '=' || o.Value, ' ') from OptionInfo o where o.ItemID = i.ID), '') as x from ItemInfo i join "
            "GroupInfo g on g.ID = i.GroupID join Catalog c on c.ID = i.CatalogID order by x)");
    };
    std::string first;
    // Both files import into the same emptied catalogue. Nine item rows with rows 5 and 6 rejected
    // leave seven stored, and the second run must store exactly what the first did.
    for (const char* ext : {".xlsx", ".xls"}) {
        SCOPED_TRACE(ext);
        EmptyCatalogueKeepingRoots();
        ImportResult r = ImportCatalogue(data + ext, ErrorFolder());
        EXPECT_EQ(r.status, ExchangeStatus::RowsRejected);
        EXPECT_EQ(r.stored, 7);
        ASSERT_EQ(r.rejected.size(), 2u);
        EXPECT_EQ(r.rejected[0].ID, 5);
        EXPECT_EQ(r.rejected[1].ID, 6);
        const std::string now = stored();
        EXPECT_NE(now.find("Adresse/Groupe \u00AB1\u00BB/Tonalit\u00E9/1/Config.Tone/Config.Tone2/2.5/"),
                  std::string::npos)
            << now;
        // The Codec row keeps its command, with empty ItemCmd2, value and description.
        EXPECT_NE(now.find("/Codec/0/c.codec///"), std::string::npos) << now;
        if (first.empty())
            first = now;
        else
            EXPECT_EQ(now, first);
    }
}

TEST_F(ExchangeTest, AFileRowInTheErrorWorkbookHasAnEmptyTypeCell) {
    // A row with an unknown type and the file item kind is written straight into an error
    // workbook.
    ImportRow row;
    row.IdText = "9";
    row.Type = "Nowhere";
    row.ItemType = kItemFile;
    const std::string path = Home() + "/err.xlsx";
    ASSERT_TRUE(SaveErrorWorkbook({row}, path));
    std::vector<std::vector<std::string>> rows;
    ASSERT_EQ(ReadSheet(path, "Sheet1", rows), WorkbookReadResult::Ok);
    ASSERT_EQ(rows.size(), 2u);
    // Empty trailing cells may not be read back, so a short row counts as an empty G cell.
    EXPECT_EQ(rows[1].size() > 6 ? rows[1][6] : "", "");
    EXPECT_EQ(rows[1][1], "Nowhere");
}

TEST_F(ExchangeTest, ARowThatFailsPartWayLeavesNothingOfItself) {
    // The trigger aborts only the insert of the item named boom, which comes in a row that also
    // needs a new directory, Fresh, and a new group.
    Exec("CREATE TRIGGER refuse BEFORE INSERT ON ItemInfo WHEN NEW.Name='boom' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    const std::string path = Home() + "/t.xlsx";
    Python("import openpyxl\n"
           "wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'Sheet1'\n"
           "ws.append(['ID','Type','PrimaryDirectory','SecondaryDirectory','GroupName','ItemName','ItemType',"
           "'ItemCmd1','ItemCmd2','ItemValue','Option','DescInfo'])\n"
           "ws.append(['1','Indoor','Fresh','Leaf','G','boom','0','c',None,None,'a:1;',None])\n"
           "ws.append(['2','Indoor','Other','Leaf','G','fine','0','c',None,None,'a:1;',None])\n"
           "wb.save('" + path + "')\n");
    ImportResult r = ImportCatalogue(path, ErrorFolder());
    ASSERT_EQ(r.status, ExchangeStatus::RowsRejected);
    ASSERT_EQ(r.rejected.size(), 1u);
    EXPECT_NE(r.rejected[0].Reason.find("refused"), std::string::npos) << r.rejected[0].Reason;
    // The failed row leaves nothing behind: no directory, no group, no option. Only row 2's group
    // and option remain.
    EXPECT_EQ(Scalar("select count(*) from Catalog where Name='Fresh'"), 0);
    EXPECT_EQ(Scalar("select count(*) from GroupInfo"), 1);
    EXPECT_EQ(Scalar("select count(*) from OptionInfo"), 1);
}

TEST_F(ExchangeTest, HostileOrBrokenFilesEndWithAMessageNotAHang) {
    const std::string header =
        "['ID','Type','PrimaryDirectory','SecondaryDirectory','GroupName','ItemName','ItemType','ItemCmd1',"
        "'ItemCmd2','ItemValue','Option','DescInfo']";
    // Python writes the damaged inputs: plain text, a wrong sheet name, a header of three columns,
    // a short fixed byte prefix followed by filler, the real .xls cut at 3000 bytes, a name cell
    // of three million characters, and two generated .xlsx files.
    Python("import openpyxl, zipfile\n"
           "h = '" + Home() + "'\n"
           "open(h + '/text.xlsx', 'w').write('not a workbook')\n"
           "wb = openpyxl.Workbook(); wb.active.title = 'Other'; wb.save(h + '/nosheet.xlsx')\n"
           "wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'Sheet1'\n"
           "ws.append(['ID','Type','Primary'])\n"
           "wb.save(h + '/header.xlsx')\n"
           "open(h + '/garbage.xls', 'wb').write(bytes([0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1]) + b'x' * 4000)\n"
           "open(h + '/cut.xls', 'wb').write(open('" + SourceDir() + "/tests/companion/data/catalogue.xls', 'rb')"
           ".read()[:3000])\n"
           "wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'Sheet1'\n"
           "ws.append(" + header + ")\n"
           "ws.append(['1','Indoor','P','L','G','x'*3000000,'1','c'])\n"
           "wb.save(h + '/bigcell.xlsx')\n"
           // A sheet part that inflates far beyond its size on disk.
           "src = zipfile.ZipFile(h + '/header.xlsx')\n"
           "with zipfile.ZipFile(h + '/bomb.xlsx', 'w', zipfile.ZIP_DEFLATED) as z:\n"
           "    for n in src.namelist():\n"
           "        if n == 'xl/worksheets/sheet1.xml':\n"
           "            z.writestr(n, b'<worksheet>' + b' ' * (80 << 20) + b'</worksheet>')\n"
           "        else: z.writestr(n, src.read(n))\n"
           // A million rows of one cell each.
           "rows = ''.join('<row r=\"%d\"><c r=\"A%d\" t=\"inlineStr\"><is><t>1</t></is></c></row>' % (i, i) "
           "for i in range(1, 1000001))\n"
           "with zipfile.ZipFile(h + '/million.xlsx', 'w', zipfile.ZIP_DEFLATED) as z:\n"
           "    for n in src.namelist():\n"
           "        if n == 'xl/worksheets/sheet1.xml':\n"
           "            z.writestr(n, '<worksheet><sheetData>' + rows + '</sheetData></worksheet>')\n"
           "        else: z.writestr(n, src.read(n))\n");
    // Every file ends with a status and nothing stored, and only the huge cell gets as far as a
    // rejected row. The sheet part of bomb.xlsx inflates to 80 << 20, that is 83,886,080, bytes of
    // spaces, and million.xlsx holds 1,000,000 rows.
    struct Case {
        const char* file;
        ExchangeStatus status;
    } cases[] = {
        {"text.xlsx", ExchangeStatus::FormatError},   {"nosheet.xlsx", ExchangeStatus::NoSheet},
        {"header.xlsx", ExchangeStatus::FormatError}, {"bomb.xlsx", ExchangeStatus::FormatError},
        {"million.xlsx", ExchangeStatus::FormatError}, {"missing.xlsx", ExchangeStatus::Unreadable},
        {"bigcell.xlsx", ExchangeStatus::RowsRejected}, {"garbage.xls", ExchangeStatus::FormatError},
        {"cut.xls", ExchangeStatus::FormatError},
    };
    for (const Case& c : cases) {
        ImportResult r = ImportCatalogue(Home() + "/" + c.file, ErrorFolder());
        EXPECT_EQ(r.status, c.status) << c.file;
        EXPECT_EQ(r.stored, 0) << c.file;
    }
    // The root user bypasses file permissions, so the unreadable-file check runs only for other
    // users.
    if (geteuid() != 0) {
        fs::permissions(Home() + "/header.xlsx", fs::perms::none);
        EXPECT_EQ(ImportCatalogue(Home() + "/header.xlsx", ErrorFolder()).status, ExchangeStatus::Unreadable);
    }
    // The extension check accepts the all-lower and all-upper spellings, and refuses mixed case
    // and other extensions.
    EXPECT_TRUE(HasWorkbookExtension("/a/b.xlsx"));
    EXPECT_TRUE(HasWorkbookExtension("/a/b.XLSX"));
    EXPECT_TRUE(HasWorkbookExtension("/a/b.xls"));
    EXPECT_FALSE(HasWorkbookExtension("/a/b.Xlsx"));
    EXPECT_FALSE(HasWorkbookExtension("/a/b.csv"));
}
