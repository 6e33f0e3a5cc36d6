// The template dialogs and the AutoP file dialog as real windows (offscreen)
// on a real database: saving a composition under a name, choosing and
// applying it (with the question when something would be overwritten), the
// editors, and the imported files' import, URL copy, export and delete.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>

#include <filesystem>
#include <fstream>

#include "GuiTestSupport.h"
#include "OpsTestSupport.h"
#include "common/Utilities.h"
#include "operations/DeviceConfigAutoPView.h"
#include "operations/ImportFileDlg.h"
#include "operations/OpsFileChooser.h"
#include "operations/TemplateDlg.h"
#include "protocol/MsgHandle.h"
#include "store/Catalog.h"
#include "store/Templates.h"

namespace fs = std::filesystem;

namespace {

// Table cells hold QLabel widgets; a cell that does not gives an empty string.
QString CellText(QTableWidget* t, int row, int column) {
    auto* label = qobject_cast<QLabel*>(t->cellWidget(row, column));
    return label ? label->text() : QString();
}

// Searches every cell widget in the row for a button with that object name. Gives nullptr when
// none has one.
QPushButton* RowButton(QTableWidget* t, int row, const char* name) {
    for (int c = 0; c < t->columnCount(); ++c)
        if (QWidget* w = t->cellWidget(row, c))
            if (auto* b = w->findChild<QPushButton*>(name)) return b;
    return nullptr;
}

class TemplateGuiTest : public OpsStoreTest {
protected:
    void SetUp() override {
        OpsStoreTest::SetUp();
        EnsureApp();
        SetHostAddressOverride("192.168.9.1");
        // Builds a catalogue node "Indoor" with a child "Audio", a group "Tones", and three type-2
        // input items "Config.Volume0" to "Config.Volume2" whose values are "0" to "2". Their ids
        // are kept in order in ids.
        int root = CompanionCatalog::AddNode("Indoor", 0, 0, 2).value();
        int leaf = CompanionCatalog::AddNode("Audio", root, 1, 2).value();
        int group = CGroupControl::AddGroup("Tones", leaf, 2).value();
        for (int i = 0; i < 3; ++i) {
            ItemRecord item;
            item.CatalogID = leaf;
            item.GroupID = group;
            item.Type = 2;
            item.ItemType = kItemInput;
            item.Name = "Volume " + std::to_string(i);
            item.ItemCmd1 = "Config.Volume" + std::to_string(i);
            item.ItemValue = std::to_string(i);
            ids.push_back(CompanionItems::AddItem(&item, 0).value());
        }
    }
    void TearDown() override {
        // The file chooser and host address are reset so that later tests do not inherit this
        // test's choices.
        SetOpsFileChooser(nullptr);
        SetHostAddressOverride("");
        OpsStoreTest::TearDown();
    }
    // A script step for the name dialog: it fills in the name and presses OK.
    static DialogScript::Step Name(const char* name) {
        return [name](CBaseDlg* dlg) {
            dlg->findChild<QLineEdit*>("edt_name")->setText(name);
            dlg->findChild<QPushButton*>("btn_ok")->click();
        };
    }
    std::vector<int> ids;
    FakePort port;
    SelectionMap selection;
};

TEST_F(TemplateGuiTest, CompositionIsSavedChosenAppliedAndSubmitted) {
    CDeviceConfigAutoPView view([this] { return selection; }, port);
    view.resize(1200, 700);
    view.show();
    CDeviceConfigAutoPUIView* ui = view.UIView();
    auto* items = ui->findChild<QTableWidget*>("list_autop");
    ASSERT_TRUE(WaitFor([&] { return items->rowCount() == 3; }));
    EXPECT_TRUE(view.findChild<QPushButton*>("btn_template")->isVisible());
    EXPECT_TRUE(view.findChild<QPushButton*>("btn_import")->isVisible());

    DialogScript script;
    // Saving with nothing ticked only shows this message.
    script.Then(script.ExpectMessage("Please select at least one command."));
    ui->findChild<QPushButton*>("btn_save_template")->click();

    auto* edit = items->cellWidget(1, 5)->findChild<QLineEdit*>("edit_cmd_value");
    edit->setText("11");
    // setText does not emit editingFinished, so it is emitted by hand for the view to take the new
    // value.
    emit edit->editingFinished();
    qobject_cast<QCheckBox*>(items->cellWidget(1, 0))->click();
    // An empty name keeps the dialog open; a new one saves.
    script
        .Then([](CBaseDlg* dlg) {
            Name("")(dlg);
            EXPECT_TRUE(dlg->isVisible());
            Name("Lobby")(dlg);
        })
        .Then(script.ExpectMessage("Please enter the template name."))
        .Then(script.ExpectMessage("Saved successfully"));
    ui->findChild<QPushButton*>("btn_save_template")->click();
    EXPECT_EQ(script.Pending(), 0u);
    auto stored = TemplateTable::Instance().ListUITemplates();
    ASSERT_EQ(stored.size(), 1u);
    // The template keeps the edited value 11, not the catalogue's 1.
    EXPECT_EQ(stored[0].AutoP, "Config.Volume1=11");

    // Something else is ticked now: applying asks, No keeps the chooser and the list.
    qobject_cast<QCheckBox*>(items->cellWidget(0, 0))->click();
    ASSERT_EQ(ui->Flow().Ticked().size(), 2u);
    DialogScript choose;
    choose.Then([&](CBaseDlg* dlg) {
              auto* list = dlg->findChild<QTableWidget*>("list_template");
              ASSERT_EQ(list->rowCount(), 1);
              EXPECT_EQ(CellText(list, 0, 0), "Lobby");
              EXPECT_EQ(CellText(list, 0, 1), "Config.Volume1=11");
              // The first Apply meets the question answered No, so the chooser stays open. The
              // second Apply is answered Yes.
              RowButton(list, 0, "btn_apply")->click();
              EXPECT_TRUE(dlg->isVisible());
              RowButton(list, 0, "btn_apply")->click();
          })
        .Then(choose.ExpectMessage(
            "Are you sure you want to use the template configuration to overwrite the existing configuration?\n\nLobby",
            "btn_no"))
        .Then(choose.ExpectMessage(
            "Are you sure you want to use the template configuration to overwrite the existing configuration?\n\nLobby",
            "btn_yes"));
    view.findChild<QPushButton*>("btn_template")->click();
    EXPECT_EQ(choose.Pending(), 0u);
    // Applying replaces the ticks with the template's: only the item with the second id stays
    // ticked.
    ASSERT_EQ(ui->Flow().Ticked().size(), 1u);
    EXPECT_EQ(ui->Flow().Ticked()[0].ID, ids[1]);
    EXPECT_EQ(ui->findChild<QListWidget*>("list_checked_autop")->count(), 1);

    selection[TestMac(1)] = SelectedDevice{1, 2, "M1", "10.0.0.1", TestMac(1)};
    choose.Then(choose.ExpectMessage("Send the configuration to 1 device(s)? Lines to send: 1.", "btn_yes"));
    ui->findChild<QPushButton*>("btn_submit_ui")->click();
    ASSERT_TRUE(WaitFor([&] { return view.LastResult() != nullptr; }));
    auto sent = port.SentWithId(MSG_UPDATE_CONFIG);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Items(), std::vector<std::string>{"Config.Volume1=11"});
    // The device has not finished, so closing the result window asks; Yes lets it close.
    choose.Then(DialogScript::Click("btn_yes"));  // still in progress: closing asks
    view.LastResult()->close();
}

TEST_F(TemplateGuiTest, ManualTemplatesAreSavedAndAppliedWithTheQuestionOnlyOverText) {
    CDeviceConfigAutoPView view([this] { return selection; }, port);
    view.show();
    view.SelectTab(1);
    EXPECT_TRUE(view.findChild<QPushButton*>("btn_template")->isVisible());
    CDeviceConfigAutoPManualView* manual = view.ManualView();
    manual->SetText("a=1\nb=2");
    DialogScript script;
    script.Then(Name("Flat")).Then(script.ExpectMessage("Saved successfully"));
    manual->findChild<QPushButton*>("btn_save_template")->click();
    ASSERT_EQ(TemplateTable::Instance().ListManualTemplates().size(), 1u);

    // An empty text is overwritten without a question.
    manual->SetText("");
    DialogScript apply;
    apply.Then([](CBaseDlg* dlg) {
        RowButton(dlg->findChild<QTableWidget*>("list_template"), 0, "btn_apply")->click();
    });
    view.findChild<QPushButton*>("btn_template")->click();
    EXPECT_EQ(apply.Pending(), 0u);
    EXPECT_EQ(manual->Text(), "a=1\nb=2");
    EXPECT_FALSE(manual->findChild<QLabel*>("lab_content_eg")->isVisible());
}

TEST_F(TemplateGuiTest, ChooserEditsBothKindsAndDeletes) {
    ItemRecord one = CatalogTable::GetItem(ids[2]).value();
    one.ItemValue = "7";
    ASSERT_TRUE(SaveCatalogueTemplate("Hall", {one}));
    CTemplateDlg chooser(kTemplateCatalogue, nullptr);
    auto* list = chooser.findChild<QTableWidget*>("list_template");
    ASSERT_EQ(list->rowCount(), 1);
    DialogScript script;
    script.Then([&](CBaseDlg* dlg) {
        // The editor lists every catalogue item and hides Submit, but shows the template's value
        // for the saved item.
        auto* editor = static_cast<CAutoPUITemplateEditDlg*>(dlg);
        auto* rows = editor->Browser()->findChild<QTableWidget*>("list_autop");
        ASSERT_EQ(rows->rowCount(), 3);
        EXPECT_FALSE(editor->Browser()->findChild<QPushButton*>("btn_submit_ui")->isVisible());
        auto* value = rows->cellWidget(2, 5)->findChild<QLineEdit*>("edit_cmd_value");
        EXPECT_EQ(value->text(), "7");  // the template's value, not the catalogue's
        value->setText("8");
        emit value->editingFinished();
        dlg->findChild<QLineEdit*>("edit_name")->setText("Hall 2");
        dlg->findChild<QPushButton*>("btn_ok")->click();
    });
    chooser.Edit(0);
    EXPECT_EQ(CellText(list, 0, 0), "Hall 2");
    EXPECT_EQ(CellText(list, 0, 1), "Config.Volume2=8");
    // Editing the template leaves the catalogue item's own value untouched.
    EXPECT_EQ(CatalogTable::GetItem(ids[2]).value().ItemValue, "2");  // the catalogue as it was
    script.Then(script.ExpectMessage("Are you sure you want to delete this item?\n\nHall 2", "btn_yes"));
    chooser.Delete(0);
    EXPECT_EQ(list->rowCount(), 0);
    EXPECT_TRUE(TemplateTable::Instance().ListUITemplates().empty());

    ASSERT_TRUE(SaveManualTemplate("M", "x=1"));
    CTemplateDlg manual(kTemplateManual, nullptr);
    // Editing a manual template shows its text without the example label; the new text is saved on
    // OK.
    script.Then([](CBaseDlg* dlg) {
        EXPECT_EQ(dlg->findChild<QPlainTextEdit*>("edit_content")->toPlainText(), "x=1");
        EXPECT_FALSE(dlg->findChild<QLabel*>("lab_content_eg")->isVisible());
        dlg->findChild<QPlainTextEdit*>("edit_content")->setPlainText("x=2");
        dlg->findChild<QPushButton*>("btn_ok")->click();
    });
    manual.Edit(0);
    EXPECT_EQ(CellText(manual.findChild<QTableWidget*>("list_template"), 0, 1), "x=2");
    EXPECT_EQ(script.Pending(), 0u);
}

TEST_F(TemplateGuiTest, ImportFileDialogImportsCopiesExportsAndDeletes) {
    TempDir work("torvane-import-gui");
    const std::string source = work / "ring tone.cfg";
    std::ofstream(source) << "tone=1\n";
    fs::create_directories(work / "out");
    // The chooser answers the import choice with the source file and every other choice with the
    // "out" folder.
    SetOpsFileChooser([&](OpsFileChoice choice, QWidget*) {
        return QString::fromStdString(choice == OpsFileChoice::kImportAutoPFile ? source : work / "out");
    });
    CImportFileDlg dlg(nullptr);
    auto* list = dlg.findChild<QTableWidget*>("list_file_list");
    EXPECT_EQ(list->rowCount(), 0);
    DialogScript script;
    // Messages are expected in this order: import, copy, export, the replace question (answered
    // No), then the delete question (answered Yes).
    script.Then(script.ExpectMessage("Import AutoP file successfully!"))
        .Then(script.ExpectMessage("Copied successfully"))
        .Then(script.ExpectMessage("Export AutoP file successfully!"))
        .Then(script.ExpectMessage(QString::fromStdString("This file already exists, would you like to replace it?\n\n" +
                                                          work / "out/ring tone.cfg"),
                                   "btn_no"))
        .Then(script.ExpectMessage("Are you sure you want to delete this AutoP file?\n\nring tone.cfg", "btn_yes"));
    dlg.OnImport();
    ASSERT_EQ(list->rowCount(), 1);
    EXPECT_EQ(CellText(list, 0, 0), "1");
    const QString url = CellText(list, 0, 3);
    // The URL is built from the overridden host address and port 69, and ends with the imported
    // file's name.
    EXPECT_TRUE(url.startsWith("tftp://192.168.9.1:69/Download/ConfigUrl/")) << url.toStdString();
    EXPECT_TRUE(url.endsWith("/ring tone.cfg"));
    EXPECT_EQ(dlg.findChild<QLabel*>("lab_item_count")->text(), "1");
    RowButton(list, 0, "btn_url_copy")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), url);
    RowButton(list, 0, "btn_item_download")->click();
    std::ifstream in(work / "out/ring tone.cfg");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "tone=1\n");
    // The exported file already exists, so the replace question appears; No leaves the file as it
    // was.
    RowButton(list, 0, "btn_item_download")->click();  // exists: No leaves it
    // Column 4 holds the folder of the imported file, which deleting the row must remove.
    const std::string folder = CellText(list, 0, 4).toStdString();
    ASSERT_TRUE(fs::exists(folder));
    RowButton(list, 0, "btn_item_delete")->click();
    ASSERT_TRUE(WaitFor([&] { return list->rowCount() == 0; }));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(script.Pending(), 0u);
}

}  // namespace
