// The AutoP composer, the pool dialog and the result window's export as real
// windows (offscreen) on a real database and a recording port.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <map>

#include "GuiTestSupport.h"
#include "OpsTestSupport.h"
#include "operations/DeviceConfigAutoPView.h"
#include "operations/DeviceListUpdateResultDlg.h"
#include "operations/OpsFileChooser.h"
#include "operations/PoolListDlg.h"
#include "protocol/MsgHandle.h"
#include "store/Catalog.h"
#include "store/Pool.h"
#include "uikit/Translator.h"
#include "uikit/WindowSignals.h"

namespace {

// Writes in binary mode so "\r\n" line ends reach the file unchanged. The stream is a temporary
// that closes at the end of the statement, so a read right after it sees the whole text.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Each test starts from one root node, one leaf and one group of type 2, holding three input items
// "Volume 0" to "Volume 2" with commands Config.Volume0 to Config.Volume2. Tests that wait for
// three rows rely on exactly these. The selection starts empty, and views read it through a lambda
// at submit time.
class AutoPGuiTest : public OpsStoreTest {
protected:
    void SetUp() override {
        OpsStoreTest::SetUp();
        EnsureApp();
        // Every node, group and item here is type 2. In the submit test, that is why only one of
        // the two selected devices receives a line.
        int root = CompanionCatalog::AddNode("Indoor", 0, 0, 2).value();
        int leaf = CompanionCatalog::AddNode("Audio", root, 1, 2).value();
        group = CGroupControl::AddGroup("Tones", leaf, 2).value();
        for (int i = 0; i < 3; ++i) {
            ItemRecord item;
            item.CatalogID = leaf;
            item.GroupID = group;
            item.Type = 2;
            item.ItemType = kItemInput;
            item.Name = "Volume " + std::to_string(i);
            item.ItemCmd1 = "Config.Volume" + std::to_string(i);
            // Values "0", "1" and "2" by index, so row 1 holds "1". The composer tests expect "=
            // 1" and a restore tooltip ending ": 1" from this.
            item.ItemValue = std::to_string(i);
            CompanionItems::AddItem(&item, 0);
        }
    }
    // Clears the chooser hook so a lambda that captured a finished test's locals is never called
    // again.
    void TearDown() override {
        SetOpsFileChooser(nullptr);
        OpsStoreTest::TearDown();
    }
    // Finds the button by object name anywhere under w. ASSERT_NE leaves only this helper, so a
    // missing button records a failure while the calling test goes on.
    static void Click(QWidget* w, const char* name) {
        auto* b = w->findChild<QPushButton*>(name);
        ASSERT_NE(b, nullptr) << name;
        b->click();
    }
    // Filled by SetUp; tests add further items to this group.
    int group = 0;
    // Records outgoing messages; tests read them back with SentWithId(MSG_UPDATE_CONFIG).
    FakePort port;
    SelectionMap selection;
};

// The composer does not pick up database changes by itself. A new item appears only after the
// window's catalogueChanged signal.
TEST_F(AutoPGuiTest, ComposerReloadsWhenItsWindowSaysTheCatalogueChanged) {
    // The view is a child of window, which is how the signal object fetched for &window reaches
    // it.
    QWidget window;
    CDeviceConfigAutoPView view([this] { return selection; }, port, &window);
    window.resize(1200, 700);
    window.show();
    auto* items = view.UIView()->findChild<QTableWidget*>("list_autop");
    ASSERT_TRUE(WaitFor([&] { return items->rowCount() == 3; }));
    ItemRecord added;
    added.GroupID = group;
    added.Type = 2;
    added.ItemType = kItemInput;
    added.Name = "Volume 3";
    added.ItemCmd1 = "Config.Volume3";
    ASSERT_TRUE(CompanionItems::AddItem(&added, 0));
    // Gives the event loop time to run a reload if anything had triggered one, so the unchanged
    // count means none was triggered.
    QTest::qWait(50);
    EXPECT_EQ(items->rowCount(), 3);  // nobody said so yet
    emit CWindowSignals::For(&window)->catalogueChanged();
    EXPECT_TRUE(WaitFor([&] { return items->rowCount() == 4; }));
}

TEST_F(AutoPGuiTest, ComposerNamesItemKindsInTheUsersLanguageAndElidesPoolText) {
    // Three items of other kinds join the three inputs, giving the six rows waited for below. The
    // expected map keys are the names built here from each kind's value.
    for (int kind : {kItemSelection, kItemPool, kItemFile}) {
        ItemRecord item;
        item.GroupID = group;
        item.Type = 2;
        item.ItemType = kind;
        item.Name = "Kind " + std::to_string(kind);
        item.ItemCmd1 = "Config.Kind" + std::to_string(kind);
        ASSERT_TRUE(CompanionItems::AddItem(&item, 0));
    }
    struct Case {
        // The English case runs first because a loaded language stays in the translator singleton
        // until Clear after the loop.
        const char* language;  // empty: English
        std::map<std::string, QString> kinds;
    } cases[] = {
        {"", {{"Volume 0", "Input"}, {"Kind 0", "Selection"}, {"Kind 2", "Pool"}, {"Kind 3", "File"}}},
        {"Deutsch", {{"Volume 0", "Eingabe"}, {"Kind 0", "Auswahl"}, {"Kind 2", "Pool"}, {"Kind 3", "Datei"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        if (*c.language) {
            ASSERT_TRUE(CTranslateManager::GetInstance()->LoadLanguage(
                QString(TORVANE_OPS_SOURCE_ROOT "/resources/Language/") + c.language + ".txt"));
        }
        CDeviceConfigAutoPView view([this] { return selection; }, port);
        view.resize(1200, 700);
        view.show();
        auto* items = view.UIView()->findChild<QTableWidget*>("list_autop");
        ASSERT_TRUE(WaitFor([&] { return items->rowCount() == 6; }));
        std::map<std::string, QString> got;
        // Column 1 holds the item name and column 2 its kind text. Only names listed in the case
        // are collected, so map equality also proves each listed name was found.
        for (int r = 0; r < items->rowCount(); ++r) {
            const std::string name = items->item(r, 1)->text().toStdString();
            if (c.kinds.count(name)) got[name] = items->item(r, 2)->text();
        }
        EXPECT_EQ(got, c.kinds);

        // The pool's text ends in an ellipsis in a narrow Value column and is whole in its tooltip.
        auto* pool = items->findChild<QLabel*>("label_pool");
        ASSERT_NE(pool, nullptr);
        const QString full = Tr(kPoolLabelText);
        EXPECT_EQ(pool->toolTip(), full);
        // Keeps the header from stretching the last column over the width set next.
        items->horizontalHeader()->setStretchLastSection(false);
        items->setColumnWidth(5, 90);
        // At 90 pixels the label must show a prefix plus U+2026. The size check over 3 rules out a
        // label that is little more than the ellipsis, and the next check proves the prefix is the
        // start of the full text.
        EXPECT_TRUE(WaitFor([&] { return pool->text().endsWith(QChar(0x2026)) && pool->text().size() > 3; }))
            << pool->text().toStdString() << " " << pool->width();
        EXPECT_TRUE(full.startsWith(pool->text().chopped(1))) << pool->text().toStdString();
        // Relayout happens through events, hence the wait for the whole text to return at 600
        // pixels.
        items->setColumnWidth(5, 600);
        EXPECT_TRUE(WaitFor([&] { return pool->text() == full; }));
    }
    // Resets the translator so later tests see English strings.
    CTranslateManager::GetInstance()->Clear();
}

TEST_F(AutoPGuiTest, ComposerSaysTypedValuesStayShowsWhatWillBeSentAndGoesBack) {
    QWidget window;
    CDeviceConfigAutoPView view([this] { return selection; }, port, &window);
    window.resize(1200, 700);
    window.show();
    CDeviceConfigAutoPUIView* ui = view.UIView();
    auto* items = ui->findChild<QTableWidget*>("list_autop");
    ASSERT_TRUE(WaitFor([&] { return items->rowCount() == 3; }));
    // Where values are typed, the page says they stay in the catalogue.
    auto* note = ui->findChild<QLabel*>("label_value_note");
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(note->text().contains("later jobs"));

    auto valueBox = [&](int row) { return items->cellWidget(row, 5); };
    // Each value cell holds a ↺ button that is shown only once the value differs from the
    // catalogue's earlier value.
    auto restoreOf = [&](int row) { return valueBox(row)->findChild<QPushButton*>("btn_restore_value"); };
    ASSERT_NE(restoreOf(1), nullptr);
    EXPECT_FALSE(restoreOf(1)->isVisible());  // nothing changed yet

    // Tick row 1, then type a new value: the ticked list shows what will be sent.
    qobject_cast<QCheckBox*>(items->cellWidget(1, 0))->click();
    auto* ticked = ui->findChild<QListWidget*>("list_checked_autop");
    ASSERT_EQ(ticked->count(), 1);
    // The label's tooltip holds the line as it will be sent, "= value".
    auto sentText = [&] { return ticked->itemWidget(ticked->item(0))->findChild<QLabel*>("lab_value")->toolTip(); };
    EXPECT_EQ(sentText(), "= 1");
    auto* edit = valueBox(1)->findChild<QLineEdit*>("edit_cmd_value");
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, "loud");
    // Return ends editing. The new value is written to the catalogue at once, as the next checks
    // show.
    QTest::keyClick(edit, Qt::Key_Return);  // editingFinished
    EXPECT_EQ(sentText(), "= loud");
    EXPECT_EQ(CatalogTable::ListItems(group, 0, 0)[1].ItemValue, "loud");  // kept for later jobs, as said
    ASSERT_TRUE(WaitFor([&] { return restoreOf(1)->isVisible(); }));
    EXPECT_TRUE(restoreOf(1)->toolTip().endsWith(": 1")) << restoreOf(1)->toolTip().toStdString();
    EXPECT_FALSE(restoreOf(0)->isVisible());

    // ↺ (reached with Tab like any button) returns it to the catalogue's earlier value.
    EXPECT_NE(restoreOf(1)->focusPolicy() & Qt::TabFocus, 0);
    restoreOf(1)->click();
    ASSERT_TRUE(WaitFor([&] { return CatalogTable::ListItems(group, 0, 0)[1].ItemValue == "1"; }));
    ASSERT_TRUE(WaitFor([&] { return ticked->count() == 1 && sentText() == "= 1"; }));
    EXPECT_EQ(valueBox(1)->findChild<QLineEdit*>("edit_cmd_value")->text(), "1");
    EXPECT_FALSE(restoreOf(1)->isVisible());
    // The flow's ticked record carries the restored value, so a submit made now would send "1".
    ASSERT_EQ(ui->Flow().Ticked().size(), 1u);
    EXPECT_EQ(ui->Flow().Ticked()[0].ItemValue, "1");
}

TEST_F(AutoPGuiTest, ComposerFitsTheRoomA1024By700ScreenLeaves) {
    // The program's look (its buttons' widths) and the page the main window gives
    // it on a 1024x700 screen: the side bar and the title bar taken off.
    ProgramLook look;
    for (const char* language : {"", "Deutsch"}) {
        SCOPED_TRACE(language);
        if (*language) {
            ASSERT_TRUE(CTranslateManager::GetInstance()->LoadLanguage(
                QString(TORVANE_OPS_SOURCE_ROOT "/resources/Language/") + language + ".txt"));
        }
        CDeviceConfigAutoPView view([this] { return selection; }, port);
        auto* items = view.UIView()->findChild<QTableWidget*>("list_autop");
        ExpectNothingClipped(&view, QSize(1024 - 200, 700 - 40));
        ASSERT_TRUE(WaitFor([&] { return items->rowCount() == 3; }));
        QApplication::processEvents();
        // The Value column is in view, wide enough for its controls.
        const int valueAt = items->columnViewportPosition(5);
        EXPECT_GE(valueAt, 0);
        EXPECT_GE(items->viewport()->width() - valueAt, 150) << valueAt << " of " << items->viewport()->width();
        auto* save = view.UIView()->findChild<QPushButton*>("btn_save_template");
        // Removing '&' drops the mnemonic marker so the label compares with the translated text.
        EXPECT_EQ(save->text().remove('&'), Tr("Save as Template"));
        // The manual view's buttons too.
        view.SelectTab(1);
        ExpectNothingClipped(&view, QSize(1024 - 200, 700 - 40));
    }
    CTranslateManager::GetInstance()->Clear();
}

// The composer refuses in a fixed order. With nothing ticked it asks for a command; once a row is
// ticked but no device is selected, it asks for a device; on the manual tab with empty text, it
// asks for content.
TEST_F(AutoPGuiTest, ComposerTellsWhatIsMissingThenSubmitsToTheSelection) {
    CDeviceConfigAutoPView view([this] { return selection; }, port);
    view.resize(1200, 700);
    view.show();
    CDeviceConfigAutoPUIView* ui = view.UIView();
    auto* items = ui->findChild<QTableWidget*>("list_autop");
    ASSERT_TRUE(WaitFor([&] { return items->rowCount() == 3; }));
    EXPECT_EQ(ui->findChild<QTreeWidget*>("autop_tree_ui")->topLevelItemCount(), 1);

    // The script answers the three messages in order. Pending() of zero later proves all three
    // appeared and that none went unasked.
    DialogScript script;
    script.Then(script.ExpectMessage("Please select at least one command."))
        .Then(script.ExpectMessage("Please select device first!"))
        .Then(script.ExpectMessage("Please enter the content."));
    Click(ui, "btn_submit_ui");
    // Tick the second row after typing a value into it.
    auto* edit = items->cellWidget(1, 5)->findChild<QLineEdit*>("edit_cmd_value");
    edit->setText("11");
    // setText does not emit editingFinished, so the signal is emitted by hand to trigger the
    // write-through.
    emit edit->editingFinished();
    auto* tick = qobject_cast<QCheckBox*>(items->cellWidget(1, 0));
    ASSERT_NE(tick, nullptr);
    tick->click();
    EXPECT_EQ(ui->findChild<QListWidget*>("list_checked_autop")->count(), 1);
    EXPECT_EQ(ui->Flow().Ticked()[0].ItemValue, "11");
    EXPECT_EQ(CatalogTable::ListItems(group, 0, 0)[1].ItemValue, "11");  // written through
    Click(ui, "btn_submit_ui");
    // Composition runs on its own thread; the wait stops the next step from overlapping a running
    // job.
    ASSERT_TRUE(WaitFor([&] { return !view.Sending(); }));  // composed on its own thread
    view.SelectTab(1);
    // The pool button belongs to the catalogue tab and is hidden on the manual tab.
    EXPECT_FALSE(view.findChild<QPushButton*>("btn_pool")->isVisible());
    Click(view.ManualView(), "btn_submit_manual");
    EXPECT_EQ(script.Pending(), 0u);
    EXPECT_TRUE(port.SentWithId(MSG_UPDATE_CONFIG).empty());

    // With two devices ticked on the list the lines leave and the result window opens.
    selection[TestMac(1)] = SelectedDevice{1, 2, "M1", "10.0.0.1", TestMac(1)};
    selection[TestMac(2)] = SelectedDevice{2, 0, "M0", "10.0.0.2", TestMac(2)};
    view.SelectTab(0);
    // Asked first, naming devices and lines: No sends nothing, Yes sends.
    const QString question = "Send the configuration to 2 device(s)? Lines to send: 1.";
    script.Then(script.ExpectMessage(question, "btn_no"));
    Click(ui, "btn_submit_ui");
    ASSERT_TRUE(WaitFor([&] { return !view.Sending(); }));
    EXPECT_TRUE(port.SentWithId(MSG_UPDATE_CONFIG).empty());
    EXPECT_EQ(view.LastResult(), nullptr);
    script.Then(script.ExpectMessage(question, "btn_yes"));
    Click(ui, "btn_submit_ui");
    ASSERT_TRUE(WaitFor([&] { return view.LastResult() != nullptr; }));
    auto sent = port.SentWithId(MSG_UPDATE_CONFIG);
    ASSERT_EQ(sent.size(), 1u);  // the door station has no item of its type
    EXPECT_EQ(sent[0].peerMac, TestMac(1));
    EXPECT_EQ(sent[0].Items(), std::vector<std::string>{"Config.Volume1=11"});
    ASSERT_EQ(view.LastResult()->Tracker().Rows().size(), 2u);
    EXPECT_EQ(view.LastResult()->Tracker().Rows()[1].status, kResultFailed);  // nothing to send it
    // Closing while a device is still in progress raises a question, which is answered Yes here.
    script.Then(DialogScript::Click("btn_yes"));  // device 1 is still in progress
    view.LastResult()->close();

    // The manual view sends the typed lines to both; the question's preview
    // shows each device's lines, a secret masked, before anything leaves.
    view.SelectTab(1);
    // Two typed lines to two devices give "Lines to send: 4".
    view.ManualView()->SetText("a=1\nAccount.1.Password=s3cret");
    port.ClearSent();
    QString preview;
    // The handler runs while the question is open, so it can confirm that nothing has been sent
    // before it clicks Yes.
    script.Then([&](CBaseDlg* question) {
        EXPECT_EQ(question->findChild<QLabel*>("label_msg")->text(),
                  "Send the configuration to 2 device(s)? Lines to send: 4.");
        QTest::mouseClick(question->findChild<QPushButton*>("btn_preview"), Qt::LeftButton);
        preview = question->findChild<QPlainTextEdit*>("edit_preview")->toPlainText();
        EXPECT_TRUE(port.SentWithId(MSG_UPDATE_CONFIG).empty());
        QTest::mouseClick(question->findChild<QPushButton*>("btn_yes"), Qt::LeftButton);
    });
    Click(view.ManualView(), "btn_submit_manual");
    ASSERT_TRUE(WaitFor([&] { return script.Pending() == 0; }));
    // The preview lists each device's MAC, and the password line appears masked once per device,
    // hence a count of 2.
    for (int i = 1; i <= 2; ++i) EXPECT_NE(preview.indexOf(QString::fromStdString(TestMac(i))), -1);
    EXPECT_EQ(preview.count("Account.1.Password=***"), 2) << preview.toStdString();
    EXPECT_EQ(preview.indexOf("s3cret"), -1);
    ASSERT_TRUE(WaitFor([&] { return port.SentWithId(MSG_UPDATE_CONFIG).size() == 2; }));
    ASSERT_TRUE(WaitFor([&] { return !view.Sending(); }));
}

TEST_F(AutoPGuiTest, PoolDialogMasksPasswordsRefusesAWrongHeaderAndExports) {
    PoolRecord r;
    r.IPAddr = "10.1.0.1";
    r.Password = "s3cret";
    r.DeviceType = 1;
    ASSERT_EQ(PoolTable::Instance().AddPoolRows({r}), 0);
    CPoolListDlg dlg(nullptr);
    QTableWidget* list = dlg.List();
    ASSERT_EQ(list->rowCount(), 1);
    // Masking lives only in the column's delegate, so export and save read the real value from the
    // cell.
    EXPECT_EQ(list->item(0, CPoolListDlg::kPasswordColumn)->text(), "s3cret");  // the cell holds the value
    auto* delegate = qobject_cast<QStyledItemDelegate*>(list->itemDelegateForColumn(CPoolListDlg::kPasswordColumn));
    ASSERT_NE(delegate, nullptr);
    // Six characters come out as eight bullets, so the shown width does not follow the password's
    // length. An empty value shows nothing.
    EXPECT_EQ(delegate->displayText("s3cret", QLocale()), QString(8, QChar(0x2022)));
    EXPECT_EQ(delegate->displayText("", QLocale()), QString());
    EXPECT_EQ(list->item(0, 13)->text(), "1");  // Indoor

    const std::string bad = home_->path() + "/bad.csv";
    // The header lacks the pool's full column list, so import refuses the file and leaves both the
    // table and the store unchanged.
    WriteFile(bad, "ID,IP,SubnetMask\r\n1,10.0.0.1,255.0.0.0\r\n");
    const std::string out = home_->path() + "/out.csv";
    // The chooser returns the bad file for the import choice and the output path for every other
    // choice.
    SetOpsFileChooser([&](OpsFileChoice choice, QWidget*) {
        return QString::fromStdString(choice == OpsFileChoice::kImportPoolCsv ? bad : out);
    });
    DialogScript script;
    script.Then(script.ExpectMessage("Please check the file is correct."))
        .Then(script.ExpectMessage("Export succeeded!"))
        .Then(script.ExpectMessage("Do you want to save the address pool?", "btn_no"));
    dlg.OnImport();
    EXPECT_EQ(list->rowCount(), 1);
    EXPECT_EQ(PoolTable::Instance().ListPool().size(), 1u);
    list->item(0, 1)->setText("10.1.0.9");
    // Export reads the table, including the unsaved edit, not the store.
    dlg.OnExport();
    std::ifstream in(out, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The data row starts right after the header's "\r\n" with position 1 and the edited address.
    EXPECT_NE(text.find("\r\n1,10.1.0.9,"), std::string::npos) << text;
    dlg.OnSave();
    EXPECT_EQ(PoolTable::Instance().ListPool()[0].IPAddr, "10.1.0.1");  // not saved after "No"
    EXPECT_EQ(script.Pending(), 0u);
}

// One pool CSV data line: position, the given network values, the rest empty, Indoor.
std::string PoolLine(int n, const std::string& ip, const std::string& mask = "255.255.255.0",
                     const std::string& vlan = "") {
    // Position, IPAddr, SubnetMask, Gateway, DNS1, DNS2, VlanId, six more values, then the four kinds.
    return "\r\n" + std::to_string(n) + "," + ip + "," + mask + ",,,," + vlan + ",,,,,,,1,0,0,0";
}

// Two identical records are stored first, so the question names 2 stored records against the
// file's 3.
TEST_F(AutoPGuiTest, PoolImportAsksBeforeReplacingAndRefusesBadCells) {
    PoolRecord r;
    r.IPAddr = "10.1.0.1";
    r.DeviceType = 1;
    ASSERT_EQ(PoolTable::Instance().AddPoolRows({r, r}), 0);
    CPoolListDlg dlg(nullptr);
    const std::string good = home_->path() + "/three.csv";
    WriteFile(good, PoolCsvHeader() + PoolLine(1, "10.5.6.1") + PoolLine(2, "10.5.6.2") + PoolLine(3, "10.5.6.3"));
    std::string chosen = good;
    SetOpsFileChooser([&](OpsFileChoice, QWidget*) { return QString::fromStdString(chosen); });

    // Return alone answers No: nothing changes.
    const QString question = QString("Replace the 2 stored records with the 3 records of %1?").arg(good.c_str());
    DialogScript script;
    script.Then([&](CBaseDlg* d) {
        EXPECT_EQ(MessageText(d), question);
        QTest::keyClick(d->focusWidget(), Qt::Key_Return);
    });
    dlg.OnImport();
    EXPECT_EQ(PoolTable::Instance().ListPool().size(), 2u);
    EXPECT_EQ(dlg.List()->rowCount(), 2);
    // Yes replaces the stored records rather than adding to them: the count becomes 3, not 5.
    script.Then(script.ExpectMessage(question, "btn_yes")).Then(script.ExpectMessage("Import is ok!"));
    dlg.OnImport();
    ASSERT_EQ(PoolTable::Instance().ListPool().size(), 3u);
    EXPECT_EQ(dlg.List()->item(2, 1)->text(), "10.5.6.3");

    // A bad address, mask or VLAN anywhere refuses the whole file, naming row and column.
    struct BadCase {
        std::string line;
        const char* message;
    };
    // Each file has a valid first data line and one bad value in its second: an octet above 255, a
    // non-address mask, and VLAN 4095.
    const BadCase cases[] = {
        {PoolLine(2, "10.5.6.300"), "Row 2, column IPAddr: \"10.5.6.300\" is not a valid value."},
        {PoolLine(2, "10.5.6.9", "abc"), "Row 2, column SubnetMask: \"abc\" is not a valid value."},
        {PoolLine(2, "10.5.6.9", "255.255.255.0", "4095"), "Row 2, column VlanId: \"4095\" is not a valid value."},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.message);
        chosen = home_->path() + "/bad.csv";
        WriteFile(chosen, PoolCsvHeader() + PoolLine(1, "10.5.6.8") + c.line);
        script.Then(script.ExpectMessage(c.message));
        dlg.OnImport();
        // The count stays at 3 after every refusal, so the valid first line is not stored either.
        EXPECT_EQ(PoolTable::Instance().ListPool().size(), 3u);
    }
    EXPECT_EQ(script.Pending(), 0u);
}

// With no rows, the export must equal the bare header.
TEST_F(AutoPGuiTest, PoolDialogChecksCellsOnSaveAddsDeletesAndExportsAnEmptyPool) {
    CPoolListDlg dlg(nullptr);
    QTableWidget* list = dlg.List();
    ASSERT_EQ(list->rowCount(), 0);
    // An empty pool exports its header, a file to start from.
    const std::string out = home_->path() + "/empty.csv";
    SetOpsFileChooser([&](OpsFileChoice, QWidget*) { return QString::fromStdString(out); });
    DialogScript script;
    script.Then(script.ExpectMessage("Export succeeded!"));
    dlg.OnExport();
    std::ifstream in(out, std::ios::binary);
    // The expected text is PoolCsvHeader() alone, so an empty pool writes no line break after the
    // header.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), PoolCsvHeader());

    Click(&dlg, "btn_add_row");
    Click(&dlg, "btn_add_row");
    ASSERT_EQ(list->rowCount(), 2);
    // A new row takes the next position, and column 13 starts at "0".
    EXPECT_EQ(list->item(1, 0)->text(), "2");
    EXPECT_EQ(list->item(1, 13)->text(), "0");
    list->item(0, 1)->setText("10.2.0.1");
    list->item(1, 1)->setText("10.2.0.2");
    list->item(1, 4)->setText("abc");  // DNS1
    script.Then(script.ExpectMessage("Row 2, column DNS1: \"abc\" is not a valid value."));
    Click(&dlg, "btn_save");
    EXPECT_TRUE(PoolTable::Instance().ListPool().empty());  // refused before the question
    list->item(1, 4)->setText("10.2.0.53");
    list->selectRow(0);
    Click(&dlg, "btn_delete_row");
    ASSERT_EQ(list->rowCount(), 1);
    // Deleting the first row renumbers the remaining one to position 1.
    EXPECT_EQ(list->item(0, 0)->text(), "1");
    script.Then(script.ExpectMessage("Do you want to save the address pool?", "btn_yes"))
        .Then(script.ExpectMessage("Save successfully!"));
    Click(&dlg, "btn_save");
    auto rows = PoolTable::Instance().ListPool();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].IPAddr, "10.2.0.2");
    EXPECT_EQ(rows[0].DNS1, "10.2.0.53");
    // Deleting the last row and saving empties the pool.
    list->selectRow(0);
    Click(&dlg, "btn_delete_row");
    script.Then(script.ExpectMessage("Do you want to save the address pool?", "btn_yes"))
        .Then(script.ExpectMessage("Save successfully!"));
    Click(&dlg, "btn_save");
    EXPECT_TRUE(PoolTable::Instance().ListPool().empty());
    EXPECT_EQ(script.Pending(), 0u);
}

// The dialog is created without a parent and deleted by hand at the end.
TEST_F(AutoPGuiTest, ResultWindowExportsEveryDevice) {
    auto* dlg = new CDeviceListUpdateResultDlg(nullptr, port);
    selection[TestMac(1)] = SelectedDevice{1, 2, "M1", "10.0.0.1", TestMac(1)};
    dlg->SetSelection(selection);
    dlg->SetNetworkLines({{TestMac(1), {"Config.A=1"}}});
    // Marking the line as sent without running any timers leaves the device "In progress", and the
    // exported line's result reads "Time out".
    dlg->SetSentFlags({{TestMac(1), true}});
    dlg->ShowResultWindow();
    const std::string out = home_->path() + "/result.csv";
    SetOpsFileChooser([&](OpsFileChoice choice, QWidget*) {
        // Also checks that the export asks for the result-CSV kind of file.
        EXPECT_EQ(choice, OpsFileChoice::kExportResultCsv);
        return QString::fromStdString(out);
    });
    DialogScript script;
    script.Then(script.ExpectMessage("Export succeeded!"));
    dlg->findChild<QPushButton*>("btn_export")->click();
    std::ifstream in(out, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The whole file is compared: a header plus one row per device and line, each ending "\r\n".
    EXPECT_EQ(text, "MAC,IP,Model,Status,Line,Result\r\n" + TestMac(1) + ",10.0.0.1,M1,In progress,Config.A=1,Time out\r\n");
    delete dlg;  // now, while the port it listens to still exists
}

}  // namespace
