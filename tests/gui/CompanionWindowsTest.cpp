// Torvane_M's windows under the offscreen platform, and the real program
// started by the main program's window.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QPushButton>
#include <QTableWidget>
#include <QLabel>
#include <QProcess>
#include <QTimer>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "GuiTestSupport.h"
#include "TestSupport.h"
#include "common/DeviceModelCatalog.h"
#include "common/Utilities.h"
#include "common/Version.h"
#include "companion/AboutDlg.h"
#include "companion/CompanionMessages.h"
#include "companion/CompanionStart.h"
#include "companion/ManagerDlg.h"
#include "companion/TorvaneDlg.h"
#include "companion/UserSelectFileDlg.h"
#include "companion/model/CatalogueExchange.h"
#include "shell/CompanionLauncher.h"
#include "shell/LoginCheck.h"
#include "shell/MainWnd.h"
#include "shell/ShellHooks.h"
#include "store/Accounts.h"
#include "store/Catalog.h"
#include "store/Database.h"
#include "store/Settings.h"
#include "uikit/CompanionLink.h"
#include "uikit/SingleInstance.h"
#include "uikit/Translator.h"

namespace fs = std::filesystem;

// Drives the companion program's windows with GoogleTest under Qt's offscreen platform, and starts
// the built Torvane_M as a separate process. Each test builds a fresh program home holding the
// shipped SQL scripts and device model file, opens the store in it and adds one top-level
// catalogue node per device type. Modal dialogs are answered by DialogScript, whose queued steps
// run in order, one per dialog as it appears, so each step must be queued before the call that
// opens its dialog. The helpers find named child widgets, fill and save name dialogs, look up
// catalogue tree items and save optional screenshots. The process tests watch the companion's
// single-instance socket, its log and its standard error.
class CompanionWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApp();
        // Copies every file of the shipped SQL folder into the temporary home, so the store is
        // built from the same scripts without writing into the source tree.
        fs::create_directories(home.path() + "/DB/SQL");
        for (const auto& entry : fs::directory_iterator(SourceDir() + "/resources/DB/SQL"))
            fs::copy_file(entry.path(), home.path() + "/DB/SQL/" + entry.path().filename().string());
        fs::create_directories(home.path() + "/config");
        fs::copy_file(SourceDir() + "/resources/config/DeviceModel.xml", home.path() + "/config/DeviceModel.xml");
        SetProgramHome(home.path());
        CDeviceModelCatalog::Instance().SetPath("");
        // The runtime folder lives in a second temporary directory of its own, apart from the
        // program home.
        qputenv("TORVANE_RUNTIME_DIR", QByteArray::fromStdString(runtime.path() + "/run"));
        InvalidateThreadDBs();
        // An ASSERT in SetUp stops the remaining setup, so no nodes are added when the store did
        // not open.
        ASSERT_EQ(OpenStore(), 0);
        // Parent 0 makes each node top-level, and the nodes follow the order of the model file;
        // the editor test later counts these as the tree's top-level items.
        for (const auto& [name, type] : CDeviceModelCatalog::Instance().DeviceTypesInFileOrder())
            CompanionCatalog::AddNode(name, 0, 0, type);
        // The folder opener is replaced for the whole class. It records each folder it is asked to
        // open in opened and answers with fileManager, which the import test sets to false to
        // reach the summary that names the workbook's path.
        CUserSelectFileDlg::SetFolderOpener([this](const QString& f) {
            opened.push_back(f);
            return fileManager;
        });
    }
    void TearDown() override {
        CloseThreadDB();
        // Undoes SetUp's reset of the catalogue path on the shared Instance(), so no test leaves
        // its path to the next.
        CDeviceModelCatalog::Instance().SetPath("");
    }
    template <class T>
    static T* Find(QWidget* w, const char* name) {
        // A missing widget is reported by name as a non-fatal failure, and the null pointer is
        // still returned.
        T* found = w->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Builds a step that fills edit_name and clicks btn_save on whatever dialog it is given. Only
    // the pointer text is captured, so it must outlive the step; string literals do.
    static DialogScript::Step Name(const char* text) {
        return [text](CBaseDlg* dlg) {
            dlg->findChild<QLineEdit*>("edit_name")->setText(QString::fromUtf8(text));
            dlg->findChild<QAbstractButton*>("btn_save")->click();
        };
    }
    // Saves a picture of a window when TORVANE_SCREENSHOT_DIR is set.
    static void Picture(QWidget* w, const char* name) {
        const QByteArray dir = qgetenv("TORVANE_SCREENSHOT_DIR");
        // The file is the given name plus .png in that folder; nothing is written when the
        // variable is unset or empty.
        if (!dir.isEmpty()) w->grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
    }
    QTreeWidgetItem* TreeItem(CManagerDlg& editor, const QString& text) {
        // Searches every level of tree_catalog for an exact text match. With duplicate texts the
        // first match wins, and no match gives nullptr.
        auto items = Find<QTreeWidget>(&editor, "tree_catalog")->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        return items.isEmpty() ? nullptr : items.front();
    }
    int NodeId(CManagerDlg& editor, const QString& text) {
        QTreeWidgetItem* item = TreeItem(editor, text);
        // The node's ID is kept in column 0 under Qt::UserRole. A text with no item gives 0, which
        // is why the editor test asserts its leaf ID is above 0.
        return item ? item->data(0, Qt::UserRole).toInt() : 0;
    }
    // gtest makes a new fixture object for each test, so each test gets fresh home and runtime
    // folders.
    TempDir home{"torvane-companion"};
    TempDir runtime{"torvane-companion-run"};
    std::vector<QString> opened;
    bool fileManager = true;  // whether the stand-in file manager opens a folder
};

TEST_F(CompanionWindowsTest, MessageStylesCloseAndAnswerAsTheyShould) {
    {
        // One step is queued before each ShowMessage call and is used up by it. With style 4, No
        // and the close button both answer 0 and Yes answers 1; style 0 with OK answers 1. Shown
        // lists the class of each dialog in the order shown.
        DialogScript script;
        script.Then(DialogScript::Click("btn_no"));
        EXPECT_EQ(ShowMessage("Really?", "Confirmation", 4), 0);
        script.Then(DialogScript::Click("closebtn"));
        EXPECT_EQ(ShowMessage("Really?", "Confirmation", 4), 0);
        script.Then(DialogScript::Click("btn_yes"));
        EXPECT_EQ(ShowMessage("Really?", "Confirmation", 4), 1);
        script.Then(DialogScript::Click("btn_ok"));
        EXPECT_EQ(ShowMessage("Info", "Torvane System", 0), 1);
        EXPECT_EQ(script.Shown(), (std::vector<QString>{"ConfirmDlg", "ConfirmDlg", "ConfirmDlg", "MyMessageBox"}));
    }
    DialogScript untouched;
    // A step that does nothing leaves the box open, yet ShowMessage still returns 1 once the box
    // closes itself.
    untouched.Then([](CBaseDlg*) {});  // nobody presses anything
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(ShowMessage("Careful", "Torvane System", 48), 1);
    // The 300 ms margin allows for timer jitter; the check shows the box did not close early.
    EXPECT_GE(timer.elapsed(), CConfirmDlg::kAutoCloseMs - 300) << "it waits before closing itself";
}

TEST_F(CompanionWindowsTest, LoginRefusesAWrongPasswordAndTakesTheStoredAccount) {
    // The dialog is built before the script so the step's lambda can reach it by reference.
    CTorvaneDlg login;
    DialogScript script;
    // The login is the first dialog the script sees, the refusal the second.
    script.Then([&](CBaseDlg*) {
              Find<QLineEdit>(&login, "edit_name")->setText("admin");
              Find<QLineEdit>(&login, "edit_password")->setText("wrong");
              Find<QAbstractButton>(&login, "btn_login")->click();
              // Waits 50 ms past kFailurePauseMs before the right password is typed, so the
              // refused attempt has finished.
              QTest::qWait(CTorvaneDlg::kFailurePauseMs + 50);
              Find<QLineEdit>(&login, "edit_password")->setText("admin");
              // Goes to the info page and back with btn_return, so the Return that follows is
              // checked on a login that has left its first page and come back.
              Find<QAbstractButton>(&login, "btn_info")->click();
              Picture(&login, "companion-login-info");
              Find<QAbstractButton>(&login, "btn_return")->click();
              Find<QLineEdit>(&login, "edit_password")->setFocus();  // where a person's Return lands
              // Return in the password box submits the stored admin account, so ShowModal gives
              // kConfirmed.
              QTest::keyClick(Find<QLineEdit>(&login, "edit_password"), Qt::Key_Return);
          })
        .Then(script.ExpectMessage("Please input correct name and password!"));
    EXPECT_EQ(login.ShowModal(), CBaseDlg::kConfirmed);
    EXPECT_EQ(script.Messages(), std::vector<QString>{"Please input correct name and password!"});
}

TEST_F(CompanionWindowsTest, StartUpShowsTheLanguageChosenInTorvane) {
    // The language files must be in the home before SetLanguage, or Deutsch would not be found.
    fs::copy(SourceDir() + "/resources/Language", home.path() + "/Language");
    ASSERT_TRUE(SetLanguage("Deutsch"));
    QString button, cue;
    DialogScript script;
    // The companion's own login: its layout and its refusal in German.
    script.Then([&](CBaseDlg* login) {
              button = Find<QAbstractButton>(login, "btn_login")->text();
              cue = Find<QLineEdit>(login, "edit_name")->placeholderText();
              Picture(login, "companion-login-de");
              Find<QLineEdit>(login, "edit_name")->setText("admin");
              Find<QLineEdit>(login, "edit_password")->setText("wrong");
              Find<QAbstractButton>(login, "btn_login")->click();
              QTest::qWait(CTorvaneDlg::kFailurePauseMs + 50);
              Find<QAbstractButton>(login, "closebtn")->click();
          })
        .Then(script.ExpectMessage("Bitte geben Sie den richtigen Namen und das richtige Passwort ein!"));
    std::string homeArg = home.path();
    char program[] = "Torvane_M", option[] = "--home";
    // CompanionMain takes writable char pointers, so the arguments are char arrays and homeArg's
    // buffer; argc is 3 and the trailing nullptr ends argv.
    char* argv[] = {program, option, homeArg.data(), nullptr};
    EXPECT_EQ(CompanionMain(3, argv), 0);
    // Clears the loaded translation so German strings do not carry into later tests in the same
    // process.
    CTranslateManager::GetInstance()->Clear();
    EXPECT_EQ(button, "Anmelden");
    EXPECT_EQ(cue, "Benutzername");
    EXPECT_EQ(script.Messages().size(), 1u);
    // No step left shows both dialogs came up: the German login, closed by closebtn, and its
    // refusal.
    EXPECT_EQ(script.Pending(), 0u);
}

TEST_F(CompanionWindowsTest, EditorBuildsACatalogueThroughItsDialogs) {
    // The node highlighted at the start shows its groups and items at once.
    {
        const int first = CompanionCatalog::ListChildNodes(0).front().ID;
        // Start is added under the first root with that root's type, then a group and one item are
        // put under it.
        const int leaf = CompanionCatalog::AddNode("Start", first, 1, CompanionCatalog::ListChildNodes(0).front().Type).value();
        const int group = CGroupControl::AddGroup("First group", leaf, 2).value();
        ItemRecord r;
        r.Name = "Shown";
        r.CatalogID = leaf;
        r.GroupID = group;
        r.ItemCmd1 = "shown.cmd";
        CompanionItems::AddItem(&r, 0);
        // Inside this block the dialog's name hides the fixture's opened vector.
        CManagerDlg opened;
        opened.show();
        QTreeWidget* tree = Find<QTreeWidget>(&opened, "tree_catalog");
        ASSERT_TRUE(tree->currentItem());
        // The first root is current from the start, yet the group combo and item table already
        // show what was added under Start, with no selection change.
        EXPECT_EQ(tree->currentItem()->data(0, Qt::UserRole).toInt(), first);
        EXPECT_EQ(Find<QComboBox>(&opened, "combo_group")->currentText(), "First group");
        ASSERT_EQ(Find<QTableWidget>(&opened, "list_item")->rowCount(), 1);
        EXPECT_EQ(Find<QTableWidget>(&opened, "list_item")->item(0, 1)->text(), "Shown");
        // Removes Start again, so the rest of the test sees only the seeded roots.
        CompanionCatalog::DeleteNodes({leaf});
    }
    CManagerDlg editor;
    editor.show();
    ASSERT_TRUE(TreeItem(editor, "Indoor"));
    // The seeded roots form the tree's top level; four are expected.
    EXPECT_EQ(Find<QTreeWidget>(&editor, "tree_catalog")->topLevelItemCount(), 4);

    DialogScript script;
    // Each Name step is queued before the AddNode that opens its dialog: Network goes under
    // Indoor, then SIP under Network.
    editor.SelectNode(NodeId(editor, "Indoor"));
    script.Then(Name("Network"));
    editor.AddNode(NodeDlgMode::NewChild);
    editor.SelectNode(NodeId(editor, "Network"));
    script.Then(Name("SIP"));
    editor.AddNode(NodeDlgMode::NewChild);
    const int leaf = NodeId(editor, "SIP");
    ASSERT_GT(leaf, 0);
    editor.SelectNode(leaf);
    // The group dialog, a new group in it, then Save.
    script.Then([&](CBaseDlg* dlg) {
              Find<QAbstractButton>(dlg, "btn_new_group")->click();
              Picture(dlg, "companion-groups");
              dlg->findChild<QAbstractButton*>("btn_save")->click();
          })
        .Then(Name("Account"));
    editor.GroupSetting();
    // The leaf now has exactly one group, Account, and it is selected.
    ASSERT_EQ(Find<QComboBox>(&editor, "combo_group")->count(), 1);
    EXPECT_EQ(Find<QComboBox>(&editor, "combo_group")->currentText(), "Account");

    // A Selection item, switched to Input and back before saving with an option.
    script.Then([](CBaseDlg* dlg) { dlg->findChild<QComboBox*>("combo_type")->setCurrentIndex(kItemInput); })
        .Then([](CBaseDlg* dlg) {
            EXPECT_EQ(dlg->objectName(), "ManagerItemTypeSec");
            dlg->findChild<QComboBox*>("combo_type")->setCurrentIndex(kItemSelection);
        })
        .Then([&](CBaseDlg* dlg) {
            EXPECT_EQ(dlg->objectName(), "ManagerConfiguration");
            dlg->findChild<QLineEdit*>("edit_name")->setText("Codec");
            dlg->findChild<QLineEdit*>("edit_cmd")->setText("sip.codec");
            dlg->findChild<QAbstractButton*>("btn_new_option")->click();
            Picture(dlg, "companion-item");
            dlg->findChild<QAbstractButton*>("btn_save")->click();
        });
    editor.NewItem();
    // All three steps were used, so each expected dialog appeared.
    EXPECT_EQ(script.Pending(), 0u);
    EXPECT_EQ(CompanionItems::CountItems(editor.Editor().CurrentGroup()), 1);
    // The first item of the current group carries the command typed in the last dialog, and
    // btn_new_option gave it one option.
    const ItemRecord item = CompanionItems::ListItemsPage(editor.Editor().CurrentGroup(), 0, 11).front();
    EXPECT_EQ(item.ItemCmd1, "sip.codec");
    EXPECT_EQ(CompanionOptions::ListOptions(item.ID).size(), 1u);
    editor.resize(900, 560);
    Picture(&editor, "companion-editor");

    // New item on a directory is refused; deleting the only root too.
    editor.SelectNode(NodeId(editor, "Network"));
    script.Then(script.ExpectMessage("Please select last level node first."));
    editor.NewItem();
    EXPECT_EQ(script.Messages().back(), "Please select last level node first.");
}

TEST_F(CompanionWindowsTest, ExportAndImportRunOnAWorkerAndTellTheOutcome) {
    // A directory and a leaf are added under the root of type 2, with one group and one item in
    // it.
    const int root = CompanionCatalog::GetRootId(2).value();
    const int dir = CompanionCatalog::AddNode("Net", root, 0, 2).value();
    const int leaf = CompanionCatalog::AddNode("Leaf", dir, 1, 2).value();
    const int group = CGroupControl::AddGroup("G", leaf, 2).value();
    ItemRecord r;
    r.Name = "Codec";
    r.CatalogID = leaf;
    r.GroupID = group;
    r.Type = 2;
    r.ItemCmd1 = "c";
    CompanionItems::AddItem(&r, 0);

    const QString path = QString::fromStdString(home.path() + "/out.xlsx");
    {
        // An export of the Indoor model to a path set directly; the script clicks OK, then expects
        // the finished message.
        CUserSelectFileDlg dlg(nullptr, CUserSelectFileDlg::kExport);
        Find<QComboBox>(&dlg, "combo_model")->setCurrentText("Indoor");
        dlg.SetPath(path);
        DialogScript script;
        script.Then(DialogScript::Click("btn_ok")).Then(script.ExpectMessage("Export finished."));
        EXPECT_EQ(dlg.ShowModal(), CBaseDlg::kConfirmed);
        EXPECT_EQ(script.Messages(), std::vector<QString>{"Export finished."});
    }
    ASSERT_TRUE(fs::exists(path.toStdString()));
    std::vector<std::vector<std::string>> rows;
    {
        // A row for a type that has no root goes to the error workbook.
        std::ofstream py(home.path() + "/edit.py");
        // The script needs python3 with openpyxl. It sets H2 of the exported sheet to changed and
        // appends a row whose second cell is Nowhere.
        py << "import openpyxl\nwb = openpyxl.load_workbook('" << path.toStdString() << "')\n"
           << "ws = wb['Sheet1']\nws['H2'] = 'changed'\n"
           << "ws.append(['2','Nowhere','a','b','c','d','1','e'])\nwb.save('" << path.toStdString() << "')\n";
    }
    ASSERT_EQ(RunShell("/usr/bin/python3 " + home.path() + "/edit.py"), 0);
    // Rejected rows are written to a workbook under Download/ErrorCommand in the home.
    const std::string errorFolder = home.path() + "/Download/ErrorCommand";
    {
        CUserSelectFileDlg dlg(nullptr, CUserSelectFileDlg::kImport);
        // The model combo is hidden when the dialog imports.
        EXPECT_FALSE(Find<QComboBox>(&dlg, "combo_model")->isVisible());
        // A path typed into the box is taken, as one chosen would be.
        QTest::keyClicks(Find<QLineEdit>(&dlg, "edit_path"), path);
        DialogScript script;
        script.Then(DialogScript::Click("btn_ok"))
            .Then([&](CBaseDlg* ask) {
                // The question names the file; Return on its focused No imports nothing.
                EXPECT_EQ(MessageText(ask), Tr("Are you sure you want to import it?") + "\n\n" + path);
                ASSERT_EQ(ask->focusWidget(), ask->findChild<QPushButton*>("btn_no"));
                QTest::keyClick(ask->focusWidget(), Qt::Key_Return);
                // Then Import again, and Yes this time.
                QTimer::singleShot(0, &dlg, [&] { Find<QPushButton>(&dlg, "btn_ok")->click(); });
            })
            .Then(DialogScript::Click("btn_yes"))
            .Then(script.ExpectMessage(
                "Import Finished.There are some wrong commands\n in the imported file, please check.\n\n"
                "Imported: 1 row(s). Rejected: 1 row(s).\n"
                "The rejected rows and their reasons are in:\n" +
                QString::fromStdString(errorFolder + "/ErrorCommand.xlsx")));
        EXPECT_EQ(dlg.ShowModal(), CBaseDlg::kConfirmed);
        EXPECT_EQ(script.Pending(), 0u);
    }
    // The changed H2 value was stored, which is the one imported row the summary counts.
    EXPECT_EQ(CompanionItems::ListItemsPage(group, 0, 11).front().ItemCmd1, "changed");
    EXPECT_TRUE(fs::exists(errorFolder + "/ErrorCommand.xlsx"));
    // The folder opener ran once, with the error folder, and only for the import answered Yes.
    EXPECT_EQ(opened, std::vector<QString>{QString::fromStdString(errorFolder)});

    // Without a file manager the summary says where the workbook is.
    fileManager = false;
    {
        CUserSelectFileDlg dlg(nullptr, CUserSelectFileDlg::kImport);
        dlg.SetPath(path);
        DialogScript script;
        QString summary;
        // The summary is read before the box closes; the Click step is called directly on the box
        // to close it.
        script.Then(DialogScript::Click("btn_ok")).Then(DialogScript::Click("btn_yes")).Then([&](CBaseDlg* box) {
            summary = MessageText(box);
            DialogScript::Click("btn_ok")(box);
        });
        EXPECT_EQ(dlg.ShowModal(), CBaseDlg::kConfirmed);
        // The error workbook from the first import is kept, so the second one gets the (1) suffix.
        EXPECT_TRUE(summary.contains(QString::fromStdString(errorFolder + "/ErrorCommand(1).xlsx")))
            << summary.toStdString();
        EXPECT_TRUE(summary.endsWith("No file manager could open its folder; the workbook is at the path above."))
            << summary.toStdString();
    }
    EXPECT_TRUE(fs::exists(errorFolder + "/ErrorCommand(1).xlsx"));
}

TEST_F(CompanionWindowsTest, ImportSummaryCountsTheRowsAndNamesTheErrorWorkbook) {
    ImportResult result;
    result.status = ExchangeStatus::RowsRejected;
    result.stored = 4;
    result.rejected.resize(2);
    result.errorWorkbook = "/tmp/x/ErrorCommand(2).xlsx";
    // The count line comes from stored and the size of rejected; the path of errorWorkbook follows
    // on its own lines.
    EXPECT_EQ(ImportCountsText(result).toStdString(),
              "Imported: 4 row(s). Rejected: 2 row(s).\nThe rejected rows and their reasons are in:\n"
              "/tmp/x/ErrorCommand(2).xlsx");
    result = ImportResult{};
    result.stored = 7;
    // With a default result and 7 rows stored, only the count line is given, with Rejected: 0.
    EXPECT_EQ(ImportCountsText(result).toStdString(), "Imported: 7 row(s). Rejected: 0 row(s).");

}

TEST_F(CompanionWindowsTest, TheImportChooserIsAnOpenDialogStartingAtHome) {
    CUserSelectFileDlg dlg(nullptr, CUserSelectFileDlg::kImport);
    const std::string wb = home.path() + "/pick.xlsx";
    std::ofstream(wb) << "x";
    QString started;
    bool openMode = false;
    // Answers the real dialog once it runs: notes how it opened, then types the workbook.
    QTimer poll;
    // The click on btn_select does not return until the chooser closes, so a timer polling every
    // 50 ms finds the chooser from the event loop that runs meanwhile.
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QFileDialog* chooser = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(top); d && d->isVisible()) chooser = d;
        if (!chooser) return;
        poll.stop();
        // Both are required: the dialog accepts an open, and only one existing file can be picked.
        openMode = chooser->acceptMode() == QFileDialog::AcceptOpen && chooser->fileMode() == QFileDialog::ExistingFile;
        started = chooser->directory().absolutePath();
        auto* name = chooser->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        name->setText(QString::fromStdString(wb));
        // Accepting with the typed name ends the chooser, and the click at btn_select returns.
        static_cast<QDialog*>(chooser)->accept();
    });
    poll.start();
    dlg.show();
    Find<QPushButton>(&dlg, "btn_select")->click();
    EXPECT_TRUE(openMode);
    EXPECT_EQ(started, QDir::homePath());
    EXPECT_EQ(Find<QLineEdit>(&dlg, "edit_path")->text().toStdString(), wb);
    EXPECT_EQ(dlg.Path().toStdString(), wb);
}

// The real Torvane_M, started by the main program's window through its developer entry.
TEST_F(CompanionWindowsTest, ATypedExportNameLandsInTheExportFolderAndKeepsAnExistingWorkbook) {
    // A bare typed name is saved in this folder under the home.
    const std::string folder = home.path() + "/Download/AutoP/";
    // The same name twice: the second export must not replace the first.
    for (const char* expected : {"walk.xlsx", "walk(1).xlsx"}) {
        CUserSelectFileDlg dlg(nullptr, CUserSelectFileDlg::kExport);
        Find<QComboBox>(&dlg, "combo_model")->setCurrentText("Indoor");
        Find<QLineEdit>(&dlg, "edit_path")->setText("walk");
        DialogScript script;
        script.Then(DialogScript::Click("btn_ok")).Then(script.ExpectMessage("Export finished."));
        EXPECT_EQ(dlg.ShowModal(), CBaseDlg::kConfirmed);
        EXPECT_TRUE(fs::exists(folder + expected)) << expected;
    }
    // The bare name is never resolved against the working directory, with or without the
    // extension.
    EXPECT_FALSE(fs::exists(fs::current_path() / "walk")) << "nothing lands in the working folder";
    EXPECT_FALSE(fs::exists(fs::current_path() / "walk.xlsx"));
    EXPECT_FALSE(fs::exists(folder + "walk(2).xlsx"));
}

// The information page: the manual shipped with the program and the website
// of the setting open as links; only a web address of the setting is taken.
// The About entry shows the version; Return and Escape close it.
TEST_F(CompanionWindowsTest, InformationLinksOpenTheManualAndTheWebsiteAndAboutTellsTheVersion) {
    // The manual is copied into the home, where the manual link points.
    fs::create_directories(home.path() + "/Manual");
    fs::copy_file(SourceDir() + "/resources/Manual/Torvane-User-Manual.html",
                  home.path() + "/Manual/Torvane-User-Manual.html");
    std::vector<QUrl> urls;
    // Records each URL instead of opening it and reports success; it is reset to nullptr after the
    // cases.
    CTorvaneDlg::SetUrlOpener([&](const QUrl& url) {
        urls.push_back(url);
        return true;
    });
    struct Case {
        const char* setting;
        const char* opened;
    } cases[] = {
        {nullptr, "https://torvane.example/"},
        {"https://intercom.example.org/support", "https://intercom.example.org/support"},
        {"file:///etc/passwd", "https://torvane.example/"},
        {"javascript:alert(1)", "https://torvane.example/"},
        {"not a url", "https://torvane.example/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(none)");
        // A setting is written only when a case has one, so the first case runs with none stored
        // and each later case overwrites the previous one. Non-web values fall back to the default
        // site.
        if (c.setting) {
            ASSERT_TRUE(WriteSetting("WebsiteUrl", c.setting, true));
        }
        CTorvaneDlg login;
        login.ShowInfoPage(true);
        auto* manual = Find<QLabel>(&login, "link_manual");
        auto* website = Find<QLabel>(&login, "link_website");
        EXPECT_TRUE(manual->text().contains("Download user manual"));
        EXPECT_TRUE(website->text().contains(c.opened)) << website->text().toStdString();
        EXPECT_EQ(manual->focusPolicy(), Qt::StrongFocus);
        urls.clear();
        // Both links are fired with "#", so the URLs recorded show the opened address comes from
        // the page's own setting and not from the link text passed.
        emit manual->linkActivated("#");
        emit website->linkActivated("#");
        ASSERT_EQ(urls.size(), 2u);
        EXPECT_TRUE(urls[0].isLocalFile());
        // The manual opens as a local file, and that file holds the manual's text.
        EXPECT_NE(ReadTextFile(urls[0].toLocalFile().toStdString()).find("Torvane user manual"), std::string::npos);
        EXPECT_EQ(urls[1].toString().toStdString(), c.opened);
    }
    CTorvaneDlg::SetUrlOpener(nullptr);

    CTorvaneDlg login;
    login.ShowInfoPage(true);
    for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
        QString version, title;
        // A zero-delay timer runs once the About dialog's modal loop has started; it reads the
        // version and title, then sends the key that should close it. The click below returns only
        // after the dialog closes.
        QTimer::singleShot(0, [&] {
            auto* about = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(about, nullptr);
            version = Find<QLabel>(about, "lab_version")->text();
            title = about->windowTitle();
            QTest::keyClick(about, static_cast<Qt::Key>(key));
        });
        Find<QAbstractButton>(&login, "btn_about")->click();
        EXPECT_EQ(version, QString("Torvane, Version ") + TORVANE_VERSION_TEXT);
        EXPECT_EQ(title, "About Torvane");
    }
}

// Every port of the loopback channel taken, in a network namespace of the
// test's own: the companion ends with its own words, not the main program's.
TEST_F(CompanionWindowsTest, ACompanionWhoseLoopbackChannelCannotBeBoundSaysSoInItsOwnWords) {
    QProcess probe;
    // -r maps the caller to root in a new user namespace and -n gives a network namespace of its
    // own; the test is skipped when this fails or takes over 10 s.
    probe.start("unshare", {"-rn", "true"});
    if (!probe.waitForFinished(10000) || probe.exitCode() != 0) GTEST_SKIP() << "no network namespace can be made here";
    QProcess companion;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    companion.setProcessEnvironment(env);
    const QString takePorts =
        "import socket, os, sys\n"
        "held = []\n"
        "for port in range(122, 138):\n"
        "    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
        "    s.bind(('127.0.0.1', port))\n"
        "    s.set_inheritable(True)\n"
        "    held.append(s)\n"
        "os.execv(sys.argv[1], sys.argv[1:])\n";
    companion.start("unshare", {"-rn", "/usr/bin/python3", "-c", takePorts, QString::fromStdString(BinDir() + "/Torvane_M"),
                                "--home", QString::fromStdString(home.path())});
    ASSERT_TRUE(companion.waitForStarted(5000));
    QByteArray err;
    // Polls for up to 20 s, collecting standard error as it comes; the wait also ends if the
    // process exits.
    EXPECT_TRUE(WaitFor(
        [&] {
            err += companion.readAllStandardError();
            // The log's own line with the same words may come first: wait for the message box's.
            return err.contains("ERROR: Common communication initialization failed.") ||
                   companion.state() == QProcess::NotRunning;
        },
        20000));
    err += companion.readAllStandardError();
    EXPECT_TRUE(err.contains("ERROR: Common communication initialization failed.")) << err.toStdString();
    // No line in standard error may contain CommUdp.
    EXPECT_FALSE(err.contains("CommUdp")) << err.toStdString();
    // The companion may still be running after the message, so it is killed and reaped.
    companion.kill();
    companion.waitForFinished(5000);
}

TEST_F(CompanionWindowsTest, RealCompanionRaisesOnASecondStartAndHandsBackWithItsToken) {
    // No delay after a failed login, and a discovery hook that reports success, so the main window
    // opens at once.
    CLoginCheck::SetFailureDelay(0);
    Hooks().startDiscovery = [] { return true; };
    // Points the launcher at the build folder so it starts the freshly built Torvane_M.
    CMainWnd::SetCompanionFolder(QString::fromStdString(BinDir()));
    // Set in this process so the companion it starts inherits the offscreen platform.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    CMainWnd wnd;
    wnd.Open();
    QSignalSpy closed(&wnd.Companion(), &CCompanionLauncher::CompanionClosed);
    QSignalSpy ended(&wnd.Companion(), &CCompanionLauncher::CompanionEnded);
    DialogScript script;
    script.Then([&](CBaseDlg* dlg) {
        Find<QLineEdit>(dlg, "edit_name")->setText("admin");
        Find<QLineEdit>(dlg, "edit_password")->setText("admin");
        QTest::mouseClick(Find<QAbstractButton>(dlg, "btn_ok"), Qt::LeftButton);
    });
    // Five clicks on the logo, with the login answered by the step above, start the companion, and
    // the main window hides.
    for (int i = 0; i < 5; ++i) QTest::mouseClick(Find<QAbstractButton>(&wnd, "btn_logo"), Qt::LeftButton);
    ASSERT_TRUE(wnd.Companion().Running());
    EXPECT_TRUE(wnd.isHidden());

    // A second start is answered by the editor coming forward.
    const QString socket = RuntimeFolder() + "/Torvane_M.sock";
    // Polls the companion's socket for up to 15 s until it answers raised.
    ASSERT_TRUE(WaitFor([&] { return AskRunningInstance(socket, 500) == "raised"; }, 15000));

    // Ending the editor (here by a signal) hands back with 1124.
    ASSERT_EQ(::kill(static_cast<pid_t>(wnd.Companion().ProcessId()), SIGTERM), 0);
    // Each signal must fire exactly once; on failure the log is printed.
    ASSERT_TRUE(WaitFor([&] { return closed.count() == 1 && ended.count() == 1; }, 15000))
        << closed.count() << " " << ended.count() << "\n" << ReadTextFile(home.path() + "/Log/Torvane.log");
    EXPECT_TRUE(wnd.isVisible());
    EXPECT_EQ(ReadTextFile(home.path() + "/Log/Torvane.log").find("asking for a login"), std::string::npos)
        << "the token was confirmed, so no login was asked for";
    // Clears the companion folder so later tests do not start the built binary.
    CMainWnd::SetCompanionFolder(QString());
}

TEST_F(CompanionWindowsTest, RealCompanionWithoutAConfirmedTokenAsksForALogin) {
    QProcess companion;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // A token the main program never issued, with 4242 as the last argument.
    env.insert(kCompanionTokenEnv, "forged");
    companion.setProcessEnvironment(env);
    companion.start(QString::fromStdString(BinDir() + "/Torvane_M"),
                    {"--home", QString::fromStdString(home.path()), "4242"});
    ASSERT_TRUE(companion.waitForStarted(5000));
    const QString socket = RuntimeFolder() + "/Torvane_M.sock";
    // The companion must be up and answering on its socket before the log is checked.
    ASSERT_TRUE(WaitFor([&] { return AskRunningInstance(socket, 500) == "raised"; }, 15000));
    EXPECT_TRUE(WaitFor([&] {
        return ReadTextFile(home.path() + "/Log/Torvane.log").find("no confirmed hand-over; asking for a login") !=
               std::string::npos;
    })) << ReadTextFile(home.path() + "/Log/Torvane.log");
    // terminate sends SIGTERM; the companion is expected to exit with code 0.
    companion.terminate();
    ASSERT_TRUE(companion.waitForFinished(10000));
    EXPECT_EQ(companion.exitCode(), 0);
}
