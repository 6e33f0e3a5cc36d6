// The window program's own windows, driven as real windows on a real store
// in a private program home.
#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

#include <QLayout>
#include <QWindow>

#include "GuiTestSupport.h"
#include "shell/CompanionLauncher.h"
#include "shell/LoginDlg.h"
#include "shell/MainWnd.h"
#include "shell/SettingDlg.h"
#include "uikit/SingleInstance.h"
#include "shell/Startup.h"
#include "shell/ShellHooks.h"
#include "shell/SystemDBView.h"
#include "shell/UserDeveloperDlg.h"
#include "uikit/Translator.h"
#include "common/Utilities.h"
#include "common/Version.h"
#include "store/Accounts.h"
#include "store/Database.h"
#include "tests/support/TestSupport.h"
#include "uikit/CompanionLink.h"
#include "uikit/Language.h"
#include "uikit/MessageBox.h"
#include "uikit/WindowSignals.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a fresh private home with the source SQL resources, a private runtime folder and
// an opened store. Login failures get no delay, and the discovery, exit and restart hooks count
// their calls instead of acting.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApp();
        // The source tree's SQL resources are copied into the home's DB/SQL folder, and an empty
        // Language folder is created, before the store is opened.
        fs::create_directories(home.path() + "/DB/SQL");
        fs::create_directories(home.path() + "/Language");
        for (const auto& entry : fs::directory_iterator(SourceDir() + "/resources/DB/SQL"))
            fs::copy_file(entry.path(), home.path() + "/DB/SQL/" + entry.path().filename().string());
        SetProgramHome(home.path());
        // Each test gets its own runtime folder; the single-instance test looks for its socket
        // under RuntimeFolder().
        qputenv("TORVANE_RUNTIME_DIR", QByteArray::fromStdString(runtime.path() + "/run"));
        // Called before OpenStore, so the thread's database handles are dropped before the store
        // opens on the new home.
        InvalidateThreadDBs();
        ASSERT_EQ(OpenStore(), 0);
        // No pause after a refused login, so the many refused attempts below run without waiting.
        // FailedLoginHoldsFurtherAttemptsForAShortWhile raises the delay itself.
        CLoginCheck::SetFailureDelay(0);
        // A test can set discoveryResult to false before opening a window to take the failure
        // path. Exit codes are collected rather than ending the test process.
        Hooks().startDiscovery = [this] {
            ++discoveries;
            return discoveryResult;
        };
        Hooks().exitProgram = [this](int code) { exitCodes.push_back(code); };
        Hooks().restartProgram = [this] { ++restarts; };
    }
    // Choosers set by the tests capture locals by reference, so they are cleared after each test.
    void TearDown() override { CSystemDBView::SetFileChooser(nullptr); }

    // An ASSERT failure here returns from this helper only; the calling test carries on.
    void WriteFile(const std::string& path, const std::string& text) {
        QFile f(QString::fromStdString(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.data(), static_cast<qint64>(text.size()));
    }

    // Records a failure naming the widget and returns null when the widget is absent.
    template <class T>
    static T* Find(QWidget* w, const char* name) {
        T* found = w->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    TempDir home{"torvane-gui-home"};
    TempDir runtime{"torvane-gui-run"};
    int discoveries = 0;
    bool discoveryResult = true;
    std::vector<int> exitCodes;
    int restarts = 0;
};

// ---- login ----

TEST_F(ShellTest, LoginShowsItsMessagesAndSucceedsWithAStoredAccount) {
    struct Attempt {
        const char* user;
        const char* password;
        const char* message;  // null: logs in
    };
    // Each refused case comes before the one accepted account. The accepted case ends the modal
    // loop with 1, so a later case would never run. "Admin" shows that the user name is matched
    // with its case.
    const Attempt attempts[] = {
        {"", "", "Please enter the username."},
        {"", "admin", "Please enter the username."},
        {"admin", "", "Please enter the password."},
        {"admin", "wrong", "Invalid username or password."},
        {"Admin", "admin", "Invalid username or password."},
        {"admin", "admin", nullptr},
    };
    CLoginDlg login;
    DialogScript script;
    // The whole sequence runs inside the login dialog's modal loop. Each click that opens a box
    // enters a nested loop, and the step queued just before it answers that box, so mouseClick
    // returns only once the box has closed.
    script.Then([&](CBaseDlg* dlg) {
        EXPECT_EQ(dlg->windowTitle(), "Torvane");
        for (const Attempt& a : attempts) {
            Find<QLineEdit>(dlg, "edit_username")->setText(a.user);
            Find<QLineEdit>(dlg, "edit_password")->setText(a.password);
            // Queued before the click, because the box takes its step at the moment it is shown.
            if (a.message) script.Then(script.ExpectMessage(a.message));  // queued for the box the click opens
            QTest::mouseClick(Find<QAbstractButton>(dlg, "btn_login"), Qt::LeftButton);
            if (a.message) {
                EXPECT_TRUE(dlg->isVisible());
            }
        }
    });
    // The result 1 comes from the final, accepted attempt. An unexpected box would be closed with
    // 2 and counted by Unexpected().
    EXPECT_EQ(login.ShowModal(), 1);
    EXPECT_EQ(script.Messages().size(), 5u);
    EXPECT_EQ(script.Unexpected(), 0);
}

// Each pass builds a new dialog and script. Destroying the script at the end of the pass clears
// the hook before the next pass installs its own.
TEST_F(ShellTest, ReturnInEitherEditLogsInAndTheCloseButtonGivesTwo) {
    for (const char* edit : {"edit_username", "edit_password"}) {
        CLoginDlg login;
        DialogScript script;
        script.Then([&](CBaseDlg* dlg) {
            Find<QLineEdit>(dlg, "edit_username")->setText("admin");
            Find<QLineEdit>(dlg, "edit_password")->setText("admin");
            QTest::keyClick(Find<QLineEdit>(dlg, edit), Qt::Key_Return);
        });
        EXPECT_EQ(login.ShowModal(), 1) << edit;
    }
    // Escape cancels as the close button does.
    for (bool escape : {true, false}) {
        CLoginDlg login;
        DialogScript script;
        script.Then([&](CBaseDlg* dlg) {
            Find<QLineEdit>(dlg, "edit_username")->setText("admin");
            if (escape)
                QTest::keyClick(Find<QLineEdit>(dlg, "edit_username"), Qt::Key_Escape);
            else
                DialogScript::Click("closebtn")(dlg);
        });
        // Escape and the close button both end the dialog with 2.
        EXPECT_EQ(login.ShowModal(), 2) << escape;
    }
}

// Timeline: the first Return is checked and refused, and its box is answered. The second Return
// comes within the 400 ms pause and is not checked, so checks stays 1. After 450 ms the third
// Return is checked and accepted, making two checks and a result of 1.
TEST_F(ShellTest, FailedLoginHoldsFurtherAttemptsForAShortWhile) {
    CLoginCheck::SetFailureDelay(400);
    int checks = 0;
    CLoginCheck::SetChecker([&](const QString& u, const QString& p) {
        ++checks;
        return u == "admin" && p == "admin";
    });
    CLoginDlg login;
    DialogScript script;
    script.Then([&](CBaseDlg* dlg) {
        auto* pass = Find<QLineEdit>(dlg, "edit_password");
        Find<QLineEdit>(dlg, "edit_username")->setText("admin");
        pass->setText("guess");
        script.Then(script.ExpectMessage("Invalid username or password."));
        QTest::keyClick(pass, Qt::Key_Return);
        pass->setText("admin");
        // No step is queued for this press, so a box here would be closed with 2 and ShowModal
        // would not return 1.
        QTest::keyClick(pass, Qt::Key_Return);  // within the pause: not even checked
        EXPECT_TRUE(dlg->isVisible());
        EXPECT_EQ(checks, 1);
        QTest::qWait(450);
        QTest::keyClick(pass, Qt::Key_Return);
    });
    EXPECT_EQ(login.ShowModal(), 1);
    EXPECT_EQ(checks, 2);
    // Puts back a checker based on CheckAdmin, where 0 means the pair is accepted.
    CLoginCheck::SetChecker([](const QString& u, const QString& p) {
        return CheckAdmin(u.toStdString(), p.toStdString()) == 0;
    });
}

// Shown without a modal loop so the test can drive the widgets directly. Each clear button is
// visible only while its edit holds text, whether the text is erased by typing or by the button.
TEST_F(ShellTest, ClearButtonsFollowTheirEdits) {
    CLoginDlg login;
    login.show();
    for (auto [editName, buttonName] : {std::pair{"edit_username", "btn_clearusername"},
                                        std::pair{"edit_password", "btn_clearpassword"}}) {
        auto* edit = Find<QLineEdit>(&login, editName);
        auto* clear = Find<QAbstractButton>(&login, buttonName);
        EXPECT_FALSE(clear->isVisible());
        QTest::keyClicks(edit, "ab");
        EXPECT_TRUE(clear->isVisible());
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClick(edit, Qt::Key_Backspace);
        EXPECT_FALSE(clear->isVisible()) << "typed and erased";
        QTest::keyClicks(edit, "xyz");
        QTest::mouseClick(clear, Qt::LeftButton);
        EXPECT_TRUE(edit->text().isEmpty());
        EXPECT_FALSE(clear->isVisible());
    }
    EXPECT_EQ(Find<QLineEdit>(&login, "edit_password")->echoMode(), QLineEdit::Password);
    // The about page and back.
    auto* tabs = Find<QStackedWidget>(&login, "tab_view");
    QTest::mouseClick(Find<QAbstractButton>(&login, "btn_about"), Qt::LeftButton);
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d+\\.\\d+\\.\\d+$")
                    .match(Find<QLabel>(&login, "lab_version")->text())
                    .hasMatch());
    // The same version text as torvane-cli --version, from the project version.
    EXPECT_EQ(Find<QLabel>(&login, "lab_version")->text(), QString(TORVANE_VERSION_TEXT));
    QTest::mouseClick(Find<QAbstractButton>(&login, "btn_return"), Qt::LeftButton);
    EXPECT_EQ(tabs->currentIndex(), 0);
}

// ---- single instance ----

TEST_F(ShellTest, SecondStartBringsTheLoginForwardOrEndsQuietly) {
    // CheckSingleInstance returning true means this test process now holds the lock that a second
    // start will find taken.
    CSingleInstance& instance = CSingleInstance::Instance();
    ASSERT_TRUE(instance.CheckSingleInstance());
    // Starts the real Torvane binary on the same home, waits up to 15 s for it to end, and returns
    // its exit code.
    auto secondStart = [&] {
        QProcess second;
        second.start(QString::fromStdString(BinDir() + "/Torvane"), {"--home", QString::fromStdString(home.path())});
        EXPECT_TRUE(WaitFor([&] { return second.state() == QProcess::NotRunning; }, 15000));
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        return second.exitCode();
    };
    {
        CLoginDlg login;
        login.show();
        // While a login window is registered, a second start's request raises it and adds one to
        // RaiseRequests().
        instance.SetLoginWindow(&login);
        EXPECT_EQ(secondStart(), 0);
        EXPECT_EQ(instance.RaiseRequests(), 1);  // brought forward
        // Unregistered before the dialog leaves scope, so the instance keeps no pointer to a
        // destroyed window.
        instance.SetLoginWindow(nullptr);
    }
    // With no login window registered, the second start still exits with 0, but the count stays at
    // 1.
    EXPECT_EQ(secondStart(), 0);  // main window time: nothing to bring forward
    EXPECT_EQ(instance.RaiseRequests(), 1);
    // Released (language restart): the lock and socket are free for the next one.
    instance.Release();
    EXPECT_FALSE(instance.Held());
    EXPECT_FALSE(QFile::exists(RuntimeFolder() + "/Torvane.sock"));
    ASSERT_TRUE(instance.CheckSingleInstance());
    instance.Release();
    // The mask is 0 only when neither the group-read nor the other-read bit is set on the runtime
    // folder.
    EXPECT_EQ(QFileInfo(RuntimeFolder()).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
}

TEST_F(ShellTest, StoreErrorsAndFatalMessagesReachTheMessageBox) {
    // The step checks the title and then applies ExpectMessage to the same box straight away
    // instead of queuing it.
    InstallMessageReporters();
    DialogScript script;
    script.Then([&](CBaseDlg* d) {
        EXPECT_EQ(d->windowTitle(), "Torvane System");
        script.ExpectMessage("database is locked")(d);
    });
    // Messages() is checked right after this call, so the box is shown and answered before
    // ReportStoreError returns.
    ReportStoreError("database is locked");
    EXPECT_EQ(script.Messages().size(), 1u);
}

// ---- main window ----

TEST_F(ShellTest, MainWindowDiscoversOnOpenAndSwitchesPages) {
    // Open calls the discovery hook exactly once.
    CMainWnd wnd;
    wnd.Open();
    EXPECT_EQ(discoveries, 1);
    EXPECT_EQ(wnd.windowTitle(), "Torvane");
    auto* tabs = Find<QStackedWidget>(&wnd, "tab_view");
    EXPECT_EQ(tabs->count(), 4);
    const char* buttons[] = {"btn_device_config", "btn_modify_ip", "btn_upgrade", "btn_history"};
    // Visiting pages 2, 3, 0, 1 changes the current page on every click. buttons[page] is the
    // side-bar button for that page, and ViewNames() gives the page's object name.
    for (int page : {2, 3, 0, 1}) {
        QTest::mouseClick(Find<QAbstractButton>(&wnd, buttons[page]), Qt::LeftButton);
        EXPECT_EQ(tabs->currentIndex(), page);
        EXPECT_EQ(tabs->currentWidget()->objectName(), CMainWnd::ViewNames()[page]);
    }
    // Failed discovery: the message, and the window opens all the same.
    discoveryResult = false;
    CMainWnd second;
    DialogScript script;
    script.Then(script.ExpectMessage("discover devices failed!"));
    second.Open();
    EXPECT_TRUE(second.isVisible());
    EXPECT_EQ(script.Pending(), 0u);
}

TEST_F(ShellTest, ViewFactoriesReplaceThePages) {
    // The factory is registered before the window is built. The window gives the page its name
    // even though the factory did not, and the factory is removed afterwards so later windows get
    // the default page.
    CMainWnd::SetViewFactory("ModifyIPView", [](CMainWnd*, QWidget* parent) {
        auto* w = new QLabel("custom", parent);
        w->setProperty("custom", true);
        return w;
    });
    CMainWnd wnd;
    EXPECT_TRUE(wnd.View(1)->property("custom").toBool());
    EXPECT_EQ(wnd.View(1)->objectName(), "ModifyIPView");
    EXPECT_FALSE(wnd.View(0)->property("custom").toBool());
    CMainWnd::SetViewFactory("ModifyIPView", nullptr);
}

// The mask counts requests per requester. Trace: first and second request, count 2. first
// releases, 1, mask visible. first releases again, still 1, because a second release from the same
// requester does not remove second's request. second releases, 0, mask hidden.
TEST_F(ShellTest, MaskStaysWhileAnyDialogWantsIt) {
    CMainWnd wnd;
    wnd.Open();
    QWidget* panel = wnd.MaskPanel();
    EXPECT_EQ(panel->objectName(), "ctrl_mask_panel");
    EXPECT_FALSE(panel->isVisible());
    CWindowSignals* bus = CWindowSignals::For(&wnd);
    ASSERT_EQ(bus, &wnd.Signals());
    QObject first, second;
    emit bus->maskRequested(&first, true);
    // Posted to the event loop, so WaitFor is needed before the count reaches 2.
    PostWindowSignal(bus, [bus, &second] { emit bus->maskRequested(&second, true); });
    ASSERT_TRUE(WaitFor([&] { return wnd.MaskRequestCount() == 2; }));
    EXPECT_TRUE(panel->isVisible());
    // The mask covers the whole client area of the window.
    EXPECT_EQ(panel->geometry(), wnd.rect());
    emit bus->maskRequested(&first, false);
    EXPECT_TRUE(panel->isVisible());
    emit bus->maskRequested(&first, false);  // released twice: still one left
    EXPECT_TRUE(panel->isVisible());
    emit bus->maskRequested(&second, false);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(wnd.MaskRequestCount(), 0);
}

// While any follower is registered, closing asks first. No and the close button keep the window;
// Yes closes it. Closed is emitted only for the close that goes ahead, and again once the follower
// has ended and no question is asked.
TEST_F(ShellTest, ClosingAsksWhileWindowsFollowDevices) {
    CMainWnd wnd;
    wnd.Open();
    int closed = 0;
    QObject::connect(&wnd, &CMainWnd::Closed, [&] { ++closed; });
    QObject follower;
    wnd.Followers().Begin(&follower);
    const QString question = "Some windows are still following devices. Do you want to close the program anyway?";
    struct Case {
        const char* button;
        bool closes;
    } cases[] = {{"btn_no", false}, {"closebtn", false}, {"btn_yes", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        wnd.show();
        DialogScript script;
        script.Then(script.ExpectMessage(question, c.button));
        // close() blocks in the question's modal loop until the script answers it.
        wnd.close();
        EXPECT_EQ(script.Messages().size(), 1u);
        EXPECT_EQ(wnd.isVisible(), !c.closes);
    }
    EXPECT_EQ(closed, 1);
    // Nobody following: no question.
    wnd.Followers().End(&follower);
    wnd.show();
    DialogScript quiet;
    wnd.close();
    EXPECT_TRUE(quiet.Shown().empty());
    EXPECT_EQ(closed, 2);
}

// A minimised window that requested the mask is brought back by a click anywhere on the mask
// panel. It must still be owned by the main window at the window-manager level.
TEST_F(ShellTest, AClickOnTheMaskedMainWindowBringsItsResultWindowForward) {
    CMainWnd wnd;
    wnd.Open();
    QWidget owned(&wnd, Qt::Dialog);
    owned.resize(300, 200);
    owned.show();
    emit wnd.Signals().maskRequested(&owned, true);
    owned.showMinimized();
    ASSERT_TRUE(owned.isMinimized());
    QTest::mouseClick(wnd.MaskPanel(), Qt::LeftButton, Qt::NoModifier, QPoint(30, 30));
    EXPECT_TRUE(WaitFor([&] { return !owned.isMinimized(); }));
    EXPECT_EQ(owned.windowHandle()->transientParent(), wnd.windowHandle());
    // Releases the mask request so the panel's count is back to 0 before the widgets are
    // destroyed.
    emit wnd.Signals().maskRequested(&owned, false);
}

// Two dialogs are owned by the main window and the login has no owner, so its expected transient
// parent is null.
TEST_F(ShellTest, ShellDialogsAreOwnedAndLargeEnough) {
    CMainWnd wnd;
    wnd.Open();
    std::vector<std::unique_ptr<CBaseDlg>> dialogs;
    dialogs.emplace_back(new CSettingDlg(&wnd));
    dialogs.emplace_back(new CUserDeveloperDlg(&wnd, false));
    dialogs.emplace_back(new CLoginDlg(nullptr));
    for (auto& dlg : dialogs) {
        SCOPED_TRACE(dlg->objectName().toStdString());
        // Read before show(), which is the size the dialog asks for before it appears.
        const QSize asked = AskedSize(dlg.get());
        dlg->show();
        ExpectOwnedAndLargeEnough(dlg.get(), dlg->parentWidget(), asked);
        dlg->hide();
    }
}

// Uses a 300 ms period. Four clicks count 4. After 450 ms a firing has cleared the count, so one
// more click counts 1 and opens nothing. Waiting a further 350 ms passes another period, so the
// single click no longer counts before five quick clicks open UserDeveloperDlg and reset the count
// to 0.
TEST_F(ShellTest, DeveloperEntryNeedsFiveClicksBetweenTwoTimerFirings) {
    CMainWnd::SetDeveloperTimerPeriod(300);
    CMainWnd wnd;
    wnd.Open();
    auto* logo = Find<QAbstractButton>(&wnd, "btn_logo");
    DialogScript script;
    for (int i = 0; i < 4; ++i) QTest::mouseClick(logo, Qt::LeftButton);
    EXPECT_EQ(wnd.DeveloperClickCount(), 4);
    QTest::qWait(450);  // the timer fires: the count starts again
    QTest::mouseClick(logo, Qt::LeftButton);
    EXPECT_TRUE(script.Shown().empty());
    EXPECT_EQ(wnd.DeveloperClickCount(), 1);

    QTest::qWait(350);
    script.Then([](CBaseDlg* dlg) {
        EXPECT_EQ(dlg->objectName(), "UserDeveloperDlg");
        // This dialog hides its close button.
        EXPECT_FALSE(dlg->findChild<QAbstractButton*>("closebtn")->isVisible());
        DialogScript::Click("btn_cancel")(dlg);
    });
    for (int i = 0; i < 5; ++i) QTest::mouseClick(logo, Qt::LeftButton);
    EXPECT_EQ(script.Shown().size(), 1u);
    EXPECT_EQ(wnd.DeveloperClickCount(), 0);
    EXPECT_TRUE(wnd.isVisible());
    // Puts back the long period so other tests' logo clicks are not cleared mid-sequence.
    CMainWnd::SetDeveloperTimerPeriod(30000);
}

TEST_F(ShellTest, SideBarButtonsHaveTheirOwnAltLetters) {
    // The empty name keeps the untranslated texts; the second pass loads the German resource file.
    for (const char* language : {"", "Deutsch"}) {
        SCOPED_TRACE(language);
        if (*language) {
            ASSERT_TRUE(CTranslateManager::GetInstance()->LoadLanguage(
                QString::fromStdString(SourceDir() + "/resources/Language/") + language + ".txt"));
        }
        CMainWnd wnd;
        wnd.show();
        // Waiting until the window is active makes sure it has been shown and activated before its
        // buttons are examined.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&wnd));
        QString letters;
        QChar modifyIp;
        for (const char* name : {"btn_device_config", "btn_modify_ip", "btn_upgrade", "btn_history",
                                 "btn_catalogue_editor", "btn_setting"}) {
            auto* b = Find<QPushButton>(&wnd, name);
            const qsizetype amp = b->text().indexOf('&');
            ASSERT_GE(amp, 0) << name << " " << b->text().toStdString();
            // The letter after '&' is the mnemonic; for a caption such as "Modify &IP" amp is 7
            // and the letter is 'i'. Lower-casing makes 'I' and 'i' count as the same letter.
            const QChar letter = b->text()[amp + 1].toLower();
            EXPECT_FALSE(letters.contains(letter)) << name;
            letters += letter;
            if (std::string(name) == "btn_modify_ip") modifyIp = letter;
        }
        // Alt and the letter is the button's shortcut.
        EXPECT_EQ(Find<QPushButton>(&wnd, "btn_modify_ip")->shortcut(),
                  QKeySequence(QKeyCombination(Qt::AltModifier, static_cast<Qt::Key>(modifyIp.toUpper().unicode()))));
    }
    // Drops the German translation so later tests see the untranslated texts.
    CTranslateManager::GetInstance()->Clear();
}

// The companion folder holds no Torvane_M. Five logo clicks open the developer login. A name alone
// gives the password message, a wrong password gives the refusal, and the right password then
// finds no companion, while the main window stays visible.
TEST_F(ShellTest, DeveloperLoginChecksLikeTheLoginAndMissingCompanionKeepsTheWindow) {
    CMainWnd::SetCompanionFolder(QString::fromStdString(home.path()));  // no Torvane_M there
    CMainWnd wnd;
    wnd.Open();
    DialogScript script;
    script.Then([&](CBaseDlg* dlg) {
        Find<QLineEdit>(dlg, "edit_name")->setText("admin");
        script.Then(script.ExpectMessage("Please enter the password."));
        QTest::mouseClick(Find<QAbstractButton>(dlg, "btn_ok"), Qt::LeftButton);
        Find<QLineEdit>(dlg, "edit_password")->setText("nope");
        script.Then(script.ExpectMessage("Invalid username or password."));
        QTest::keyClick(Find<QLineEdit>(dlg, "edit_password"), Qt::Key_Return);
        Find<QLineEdit>(dlg, "edit_password")->setText("admin");
        QTest::mouseClick(Find<QAbstractButton>(dlg, "btn_ok"), Qt::LeftButton);
    });
    for (int i = 0; i < 5; ++i) QTest::mouseClick(Find<QAbstractButton>(&wnd, "btn_logo"), Qt::LeftButton);
    // Two messages, both from the refused attempts.
    EXPECT_EQ(script.Messages().size(), 2u);
    EXPECT_EQ(script.Pending(), 0u);
    EXPECT_TRUE(wnd.isVisible());

    // The side bar's visible entry leads to the same login, and the same
    // missing companion, from the keyboard as well.
    script.Then([&](CBaseDlg* dlg) {
        EXPECT_EQ(dlg->objectName(), "UserDeveloperDlg");
        Find<QLineEdit>(dlg, "edit_name")->setText("admin");
        Find<QLineEdit>(dlg, "edit_password")->setText("nope");
        script.Then(script.ExpectMessage("Invalid username or password."));
        QTest::keyClick(Find<QLineEdit>(dlg, "edit_password"), Qt::Key_Return);
        QTest::keyClick(Find<QLineEdit>(dlg, "edit_password"), Qt::Key_Escape);
    });
    auto* entry = Find<QPushButton>(&wnd, "btn_catalogue_editor");
    EXPECT_TRUE(entry->isVisible());
    EXPECT_NE(entry->focusPolicy() & Qt::TabFocus, 0);
    entry->setFocus();
    // Only dialogs opened from the Space press are looked at, starting at this index.
    const size_t shownBefore = script.Shown().size();
    // Space activates a focused push button, which shows that the entry can be used from the
    // keyboard.
    QTest::keyClick(entry, Qt::Key_Space);
    ASSERT_GT(script.Shown().size(), shownBefore);
    EXPECT_EQ(script.Shown()[shownBefore], "UserDeveloperDlg");
    // Three messages in all: two from the first part and one from this one.
    EXPECT_EQ(script.Messages().size(), 3u);
    EXPECT_EQ(script.Pending(), 0u);
    EXPECT_TRUE(wnd.isVisible());
    CMainWnd::SetCompanionFolder(QString());
}

// A stand-in companion: reports 1124 to the link socket with the token it was
// given (or a wrong one), then ends.
void WriteFakeCompanion(const std::string& folder, bool rightToken, bool report) {
    // Writes a Python script that reads its token from TORVANE_COMPANION_TOKEN. With rightToken
    // false, the token is replaced by the same number of 'f' characters, so its length is right
    // but its value is not. With report set, the script connects to Torvane-<argv[1]>.sock in the
    // folder given as argv[2] and sends "1124 " plus the token. It then sleeps 0.3 s, so the
    // process ends after its report.
    const std::string path = folder + "/Torvane_M";
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    std::string script =
        "#!/usr/bin/python3\n"
        "import os, socket, sys, time\n"
        "token = os.environ['TORVANE_COMPANION_TOKEN']\n";
    if (!rightToken) script += "token = 'f' * len(token)\n";
    if (report) {
        script += "s = socket.socket(socket.AF_UNIX)\n";
        script += "s.connect(sys.argv[2] + '/Torvane-' + sys.argv[1] + '.sock')\n";
        script += "s.sendall(('1124 ' + token + '\\n').encode())\n";
        script += "s.close()\n";
    }
    script += "time.sleep(0.3)\n";
    f.write(script.data(), static_cast<qint64>(script.size()));
    f.close();
    // Makes the file executable by its owner, as the launcher runs it directly.
    fs::permissions(path, fs::perms::owner_all);
}


TEST_F(ShellTest, CompanionReportWithItsTokenShowsTheWindowAgain) {
    // The fake reads the runtime folder as its second argument; the real one finds it itself.
    const std::string folder = home / "companion";
    fs::create_directories(folder);
    WriteFakeCompanion(folder, true, true);
    {
        const std::string wrapper = folder + "/Torvane_M";
        const std::string real = folder + "/fake.py";
        // The Python script moves to fake.py so that Torvane_M can become a shell wrapper that
        // passes on the link number as $1 and adds the runtime folder.
        fs::rename(wrapper, real);
        WriteFile(wrapper, "#!/bin/sh\nexec /usr/bin/python3 \"$(dirname \"$0\")/fake.py\" \"$1\" \"" +
                               RuntimeFolder().toStdString() + "\"\n");
        fs::permissions(wrapper, fs::perms::owner_all);
    }
    CMainWnd::SetCompanionFolder(QString::fromStdString(folder));
    CMainWnd wnd;
    wnd.Open();
    QSignalSpy reloads(&wnd.Signals(), &CWindowSignals::catalogueChanged);
    QSignalSpy closed(&wnd.Companion(), &CCompanionLauncher::CompanionClosed);
    DialogScript script;
    script.Then([&](CBaseDlg* dlg) {
        Find<QLineEdit>(dlg, "edit_name")->setText("admin");
        Find<QLineEdit>(dlg, "edit_password")->setText("admin");
        QTest::mouseClick(Find<QAbstractButton>(dlg, "btn_ok"), Qt::LeftButton);
    });
    for (int i = 0; i < 5; ++i) QTest::mouseClick(Find<QAbstractButton>(&wnd, "btn_logo"), Qt::LeftButton);
    // The main window is hidden while the companion runs. It shows again once the accepted report
    // has emitted CompanionClosed.
    EXPECT_TRUE(wnd.isHidden());
    ASSERT_TRUE(WaitFor([&] { return closed.count() == 1 && wnd.isVisible(); }));
    ASSERT_TRUE(WaitFor([&] { return reloads.count() == 1; }));
    ASSERT_TRUE(WaitFor([&] { return !wnd.Companion().Running(); }));
    QTest::qWait(100);
    // After the 100 ms wait the reload count is still 1.
    EXPECT_EQ(reloads.count(), 1);  // the process ending after its report adds nothing
    CMainWnd::SetCompanionFolder(QString());
}

TEST_F(ShellTest, CompanionWithoutTheTokenIsIgnoredButItsEndShowsTheWindow) {
    const std::string folder = home / "companion";
    fs::create_directories(folder);
    WriteFakeCompanion(folder, false, true);
    const std::string real = folder + "/fake.py";
    fs::rename(folder + "/Torvane_M", real);
    WriteFile(folder + "/Torvane_M", "#!/bin/sh\nexec /usr/bin/python3 \"$(dirname \"$0\")/fake.py\" \"$1\" \"" +
                                         RuntimeFolder().toStdString() + "\"\n");
    fs::permissions(folder + "/Torvane_M", fs::perms::owner_all);

    // The launcher is used on its own, without a main window.
    CCompanionLauncher launcher;
    QSignalSpy closed(&launcher, &CCompanionLauncher::CompanionClosed);
    QSignalSpy ended(&launcher, &CCompanionLauncher::CompanionEnded);
    ASSERT_TRUE(launcher.Launch(QString::fromStdString(folder)));
    // Each launch is given a 32-character token.
    EXPECT_EQ(launcher.Token().size(), 32);
    ASSERT_TRUE(WaitFor([&] { return ended.count() == 1; }));
    // The process ending emits CompanionEnded, but the report with the wrong token never emits
    // CompanionClosed.
    EXPECT_EQ(closed.count(), 0);
    // Launch returns false where the folder has no companion.
    EXPECT_FALSE(launcher.Launch(QString::fromStdString(home.path())));  // nothing there

    // Someone else's report to the link socket: refused.
    QLocalSocket intruder;
    intruder.connectToServer(CompanionSocketPath(launcher.LinkNumber()));
    ASSERT_TRUE(intruder.waitForConnected(2000));
    // Two lines, one with an empty token and one with "0"; neither matches the launcher's token.
    intruder.write("1124 \n1124 0\n");
    intruder.flush();
    QTest::qWait(200);
    EXPECT_EQ(closed.count(), 0);
}

TEST_F(ShellTest, TftpFailureTellsTheUserThenEndsWithOne) {
    CMainWnd wnd;
    wnd.Open();
    DialogScript script;
    script.Then(script.ExpectMessage("Failed to start TFTP server, click confirm to close the program."));
    // Queued so that the failure runs from the event loop inside WaitFor, where the script can
    // answer the box.
    QMetaObject::invokeMethod(&wnd, [&wnd] { wnd.TftpStartFailed(); }, Qt::QueuedConnection);
    ASSERT_TRUE(WaitFor([&] { return !exitCodes.empty(); }));
    // After the box is confirmed, the exit hook is called exactly once, with 1.
    EXPECT_EQ(exitCodes, std::vector<int>{1});
}

// ---- settings: language ----

TEST_F(ShellTest, LanguagePageSelectsTheStoredLanguageElseEnglishElseTheFirst) {
    struct Case {
        std::vector<std::string> files;
        std::string stored;
        QStringList listed;
        QString selected;
    };
    // Entries are listed by the part before the first dot, sorted. The selection is the stored
    // name if it is listed, else English, else the first entry. Fourth case: Deutsch and Italiano,
    // stored Klingon, no English, so Deutsch. With no files there is no selection: empty data and
    // index -1.
    const Case cases[] = {
        {{"English.txt", "Deutsch.txt", "zh.CN.txt"}, "Deutsch", {"Deutsch", "English", "zh"}, "Deutsch"},
        {{"English.txt", "Deutsch.txt", "zh.CN.txt"}, "zh", {"Deutsch", "English", "zh"}, "zh"},
        {{"English.txt", "Deutsch.txt"}, "Klingon", {"Deutsch", "English"}, "English"},
        {{"Deutsch.txt", "Italiano.txt"}, "Klingon", {"Deutsch", "Italiano"}, "Deutsch"},
        {{"English.txt", "Deutsch.txt"}, "", {"Deutsch", "English"}, "English"},
        {{}, "English", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // The Language folder is rebuilt for every case, so no file is left over from the previous
        // one.
        fs::remove_all(home / "Language");
        fs::create_directories(home / "Language");
        for (const std::string& f : c.files) WriteFile(home / ("Language/" + f), "OK=OK\n");
        // Stored before the dialog is built, since the page reads its selection when it is
        // created.
        ASSERT_TRUE(SetLanguage(c.stored));
        CSettingDlg dlg(nullptr);
        auto* combo = Find<QComboBox>(&dlg, "combo_language");
        QStringList listed;
        for (int i = 0; i < combo->count(); ++i) listed << combo->itemData(i).toString();
        EXPECT_EQ(listed, c.listed);
        EXPECT_EQ(combo->currentData().toString(), c.selected);
        // indexOf in the expected list gives the expected combo index, since the order must match.
        EXPECT_EQ(combo->currentIndex(), c.listed.isEmpty() ? -1 : c.listed.indexOf(c.selected));
    }
}

TEST_F(ShellTest, LanguageApplyClosesWhenUnchangedAsksStoresAndRestarts) {
    WriteFile(home / "Language/English.txt", "");
    WriteFile(home / "Language/Deutsch.txt", "OK=OK\n");
    ASSERT_TRUE(SetLanguage("English"));
    // Picks an entry by its data, which is the language name rather than the shown text.
    auto choose = [](CBaseDlg* dlg, const QString& name) {
        auto* combo = dlg->findChild<QComboBox*>("combo_language");
        combo->setCurrentIndex(combo->findData(name));
    };
    {
        // Unchanged: the dialog closes without a question.
        CSettingDlg dlg(nullptr);
        DialogScript script;
        script.Then([&](CBaseDlg* d) {
            // Every settings page can have its own btn_ok, so the search starts from the language
            // page.
            QTest::mouseClick(Find<QAbstractButton>(d->findChild<QWidget*>("SystemLanguageView"), "btn_ok"),
                              Qt::LeftButton);
        });
        // Choosing the stored language again closes the dialog with 2, with no question and no
        // restart.
        EXPECT_EQ(dlg.ShowModal(), 2);
        EXPECT_EQ(script.Shown().size(), 1u);
        EXPECT_EQ(restarts, 0);
    }
    const char* question =
        "The language has changed and it will only take effect after restart, do you want to restart now?";
    {
        // Changed, and the question cancelled: nothing changes, the dialog stays.
        CSettingDlg dlg(nullptr);
        DialogScript script;
        script.Then([&](CBaseDlg* d) {
            choose(d, "Deutsch");
            // Cancelling the question leaves the dialog open and the stored language unchanged, so
            // the step closes the dialog itself.
            script.Then(script.ExpectMessage(question, "btn_cancel"));
            QTest::mouseClick(Find<QAbstractButton>(d->findChild<QWidget*>("SystemLanguageView"), "btn_ok"),
                              Qt::LeftButton);
            EXPECT_TRUE(d->isVisible());
            d->done(2);
        });
        dlg.ShowModal();
        EXPECT_EQ(GetLanguage(), "English");
        EXPECT_EQ(restarts, 0);
    }
    {
        // Confirmed: stored, then the restart.
        CSettingDlg dlg(nullptr);
        DialogScript script;
        script.Then([&](CBaseDlg* d) {
            choose(d, "Deutsch");
            // Confirming stores Deutsch before the restart hook is called once.
            script.Then(script.ExpectMessage(question, "btn_ok"));
            QTest::mouseClick(Find<QAbstractButton>(d->findChild<QWidget*>("SystemLanguageView"), "btn_ok"),
                              Qt::LeftButton);
            d->done(2);
        });
        dlg.ShowModal();
        EXPECT_EQ(GetLanguage(), "Deutsch");
        EXPECT_EQ(restarts, 1);
    }
    {
        // The store cannot take it: the message, no restart.
        GetThreadDB()->Execute("DELETE FROM SystemSetting WHERE Key = 'Language';");
        CSettingDlg dlg(nullptr);
        DialogScript script;
        script.Then([&](CBaseDlg* d) {
            choose(d, "Deutsch");
            script.Then(script.ExpectMessage(question, "btn_ok"));
            script.Then(script.ExpectMessage("Failed to modify language."));
            QTest::mouseClick(Find<QAbstractButton>(d->findChild<QWidget*>("SystemLanguageView"), "btn_ok"),
                              Qt::LeftButton);
            d->done(2);
        });
        dlg.ShowModal();
        EXPECT_EQ(script.Messages().size(), 2u);
        EXPECT_EQ(restarts, 1);
    }
}

// English resolves to its own file and "zh" to zh.CN.txt. The empty name gives "/.txt".
// IsSafeLanguageName rejects names containing a slash, a backslash or "..", and accepts the empty
// name.
TEST_F(ShellTest, LanguageFilesAndNames) {
    WriteFile(home / "Language/zh.CN.txt", "");
    WriteFile(home / "Language/English.txt", "");
    const QString folder = QString::fromStdString(home / "Language");
    EXPECT_EQ(LanguageFileFor(folder, "English"), folder + "/English.txt");
    EXPECT_EQ(LanguageFileFor(folder, "zh"), folder + "/zh.CN.txt");
    EXPECT_EQ(LanguageFileFor(folder, ""), folder + "/.txt");
    for (const char* bad : {"../x", "a/b", "a\\b", "..", "x..y"}) EXPECT_FALSE(IsSafeLanguageName(bad)) << bad;
    for (const char* good : {"English", "zh", "Deutsch", ""}) EXPECT_TRUE(IsSafeLanguageName(good)) << good;
}

// ---- settings: account ----

TEST_F(ShellTest, AccountPageChangesThePasswordTheLoginThenNeeds) {
    // The shipped account logs in and is told to change its password, once.
    {
        CLoginDlg login;
        DialogScript script;
        script.Then([&](CBaseDlg* dlg) {
            Find<QLineEdit>(dlg, "edit_username")->setText("admin");
            Find<QLineEdit>(dlg, "edit_password")->setText("admin");
            QTest::keyClick(Find<QLineEdit>(dlg, "edit_password"), Qt::Key_Return);
        });
        ASSERT_EQ(login.ShowModal(), 1);
        // Logging in with the shipped password marks the default account as used.
        EXPECT_TRUE(login.DefaultAccountUsed());
        CMainWnd wnd;
        wnd.Open();
        script.Then(script.ExpectMessage(
            "The account still has its default password. Change it in Settings, page Account."));
        // The box comes from a later event, so WaitFor is needed, and a further 50 ms wait
        // confirms that it is not shown a second time.
        wnd.TellDefaultPassword();
        EXPECT_TRUE(WaitFor([&] { return script.Messages().size() == 1; }));
        QTest::qWait(50);
        EXPECT_EQ(script.Messages().size(), 1u);
    }

    CSettingDlg dlg(nullptr);
    DialogScript script;
    script.Then([&](CBaseDlg* d) {
        QTest::mouseClick(Find<QAbstractButton>(d, "system_btn_Account"), Qt::LeftButton);
        // Page index 2 is the account page; the database page below is index 1.
        EXPECT_EQ(static_cast<CSettingDlg*>(d)->CurrentPage(), 2);
        QWidget* page = d->findChild<QWidget*>("SystemAccountView");
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(Find<QLineEdit>(page, "edit_username")->text(), "admin");
        for (const char* name : {"edit_current", "edit_new", "edit_repeat"})
            EXPECT_EQ(Find<QLineEdit>(page, name)->echoMode(), QLineEdit::Password) << name;
        // One case for each check: wrong current password, repeated password differing in its last
        // character, a new password of 3 characters where at least 6 are required, and finally
        // success. Every case clears the current and new fields afterwards.
        struct Attempt {
            const char *current, *fresh, *repeated, *message;
        } attempts[] = {
            {"wrong", "n3w-pass", "n3w-pass", "Invalid username or password."},
            {"admin", "n3w-pass", "n3w-pasz", "The new passwords do not match."},
            {"admin", "abc", "abc", "The new password must have at least 6 characters."},
            {"admin", "n3w-pass", "n3w-pass", "The password has been changed."},
        };
        for (const Attempt& a : attempts) {
            Find<QLineEdit>(page, "edit_current")->setText(a.current);
            Find<QLineEdit>(page, "edit_new")->setText(a.fresh);
            Find<QLineEdit>(page, "edit_repeat")->setText(a.repeated);
            script.Then(script.ExpectMessage(a.message));
            // Return in the last field changes it, as the button does.
            QTest::keyClick(Find<QLineEdit>(page, "edit_repeat"), Qt::Key_Return);
            EXPECT_TRUE(Find<QLineEdit>(page, "edit_current")->text().isEmpty()) << a.message;
            EXPECT_TRUE(Find<QLineEdit>(page, "edit_new")->text().isEmpty()) << a.message;
        }
    });
    // A successful change closes the settings dialog with 2, so no later step is needed.
    EXPECT_EQ(dlg.ShowModal(), 2);  // closed by the page after the change
    EXPECT_EQ(script.Messages().size(), 4u);
    // CheckAdmin returns -1 for the old password and 0 for the new one.
    EXPECT_EQ(CheckAdmin("admin", "admin"), -1);
    EXPECT_EQ(CheckAdmin("admin", "n3w-pass"), 0);

    // The new password logs in, with nothing to tell.
    CLoginDlg login;
    DialogScript again;
    // The old password is refused. The new one is accepted, and the default-account flag stays
    // clear.
    again.Then([&](CBaseDlg* d) {
        Find<QLineEdit>(d, "edit_username")->setText("admin");
        Find<QLineEdit>(d, "edit_password")->setText("admin");
        again.Then(again.ExpectMessage("Invalid username or password."));
        QTest::mouseClick(Find<QAbstractButton>(d, "btn_login"), Qt::LeftButton);
        Find<QLineEdit>(d, "edit_password")->setText("n3w-pass");
        QTest::mouseClick(Find<QAbstractButton>(d, "btn_login"), Qt::LeftButton);
    });
    EXPECT_EQ(login.ShowModal(), 1);
    EXPECT_FALSE(login.DefaultAccountUsed());
}

// ---- settings: database ----

TEST_F(ShellTest, DatabaseImportRefusesAnythingButADatabase) {
    WriteFile(home / "notes.db", "this is plain text, not a database\n");
    // A snapshot of the live database file, so any change made by the refused import would show.
    const std::string before = ReadTextFile(DatabasePath());
    QString chosen;
    // The chooser returns whatever chosen holds at the moment of the click; it starts empty, so
    // the first OK has no file.
    CSystemDBView::SetFileChooser([&](CSystemDBView::Chooser kind, QWidget*) {
        EXPECT_EQ(kind, CSystemDBView::Chooser::Import);
        return chosen;
    });
    CSettingDlg dlg(nullptr);
    DialogScript script;
    script.Then([&](CBaseDlg* d) {
        QTest::mouseClick(Find<QAbstractButton>(d, "system_btn_DB"), Qt::LeftButton);
        EXPECT_EQ(static_cast<CSettingDlg*>(d)->CurrentPage(), 1);
        QWidget* page = d->findChild<QWidget*>("SystemDBView");
        script.Then(script.ExpectMessage("Please select correct file!"));
        QTest::mouseClick(Find<QAbstractButton>(page, "btn_ok"), Qt::LeftButton);

        // btn_import asks the chooser and copies its answer into edit_name.
        chosen = QString::fromStdString(home / "notes.db");
        QTest::mouseClick(Find<QAbstractButton>(page, "btn_import"), Qt::LeftButton);
        EXPECT_EQ(Find<QLineEdit>(page, "edit_name")->text(), chosen);
        // No leaves the dialog open. Yes reaches the content check, which refuses the plain-text
        // file as "Incorrect database.".
        script.Then(script.ExpectMessage("Are you sure you want to import it?\n\n" + chosen, "btn_no"));
        QTest::mouseClick(Find<QAbstractButton>(page, "btn_ok"), Qt::LeftButton);
        script.Then(script.ExpectMessage("Are you sure you want to import it?\n\n" + chosen, "btn_yes"));
        script.Then(script.ExpectMessage("Incorrect database."));
        QTest::mouseClick(Find<QAbstractButton>(page, "btn_ok"), Qt::LeftButton);
        EXPECT_TRUE(d->isVisible());
        QTest::mouseClick(Find<QAbstractButton>(page, "btn_cancel"), Qt::LeftButton);
    });
    EXPECT_EQ(dlg.ShowModal(), 2);
    EXPECT_EQ(script.Messages().size(), 4u);
    // The database file is unchanged and the shipped account still logs in.
    EXPECT_EQ(ReadTextFile(DatabasePath()), before);
    EXPECT_EQ(CheckAdmin("admin", "admin"), 0);
}

TEST_F(ShellTest, DatabaseExportWritesACopyTheSqliteShellOpens) {
    const std::string target = home / "exported.db";
    // The chooser always names target, so both export runs below write to the same path.
    CSystemDBView::SetFileChooser([&](CSystemDBView::Chooser kind, QWidget*) {
        EXPECT_EQ(kind, CSystemDBView::Chooser::Export);
        return QString::fromStdString(target);
    });
    {
        CSettingDlg dlg(nullptr);
        DialogScript script;
        script.Then([&](CBaseDlg* d) {
            QTest::mouseClick(Find<QAbstractButton>(d, "system_btn_DB"), Qt::LeftButton);
            script.Then(script.ExpectMessage("Operation completed."));
            QTest::mouseClick(Find<QAbstractButton>(d->findChild<QWidget*>("SystemDBView"), "btn_export"),
                              Qt::LeftButton);
        });
        EXPECT_EQ(dlg.ShowModal(), 2);  // closed by the page
    }
    std::string out;
    // The sqlite3 command-line shell reads the exported file; the stored language is English, as
    // set when the store was opened.
    ASSERT_EQ(RunShell("sqlite3 '" + target + "' \"SELECT Value FROM SystemSetting WHERE Key='Language';\"", &out),
              0);
    EXPECT_EQ(out, "English\n");

    // Onto the existing file, answering No: nothing is copied.
    WriteFile(target, "keep me");
    {
        CSettingDlg dlg(nullptr);
        DialogScript script;
        script.Then([&](CBaseDlg* d) {
            QTest::mouseClick(Find<QAbstractButton>(d, "system_btn_DB"), Qt::LeftButton);
            script.Then(script.ExpectMessage(
                QString::fromStdString("This file has already existed, are you sure you want to cover it?\n\n" + target),
                "btn_no"));
            QTest::mouseClick(Find<QAbstractButton>(d->findChild<QWidget*>("SystemDBView"), "btn_export"),
                              Qt::LeftButton);
            EXPECT_TRUE(d->isVisible());
            d->done(2);
        });
        dlg.ShowModal();
    }
    // Answering No left the file's content untouched.
    EXPECT_EQ(ReadTextFile(target), "keep me");

    // And the exported copy imports back.
    CSystemDBView::SetFileChooser([&](CSystemDBView::Chooser, QWidget*) {
        return QString::fromStdString(home / "copy.db");
    });
    // sqlite3's .backup writes a copy of the live database to copy.db, which the import below
    // reads back; its result is not checked.
    RunShell("sqlite3 '" + DatabasePath() + "' \".backup '" + (home / "copy.db") + "'\"");
    {
        CSettingDlg dlg(nullptr);
        DialogScript script;
        script.Then([&](CBaseDlg* d) {
            QTest::mouseClick(Find<QAbstractButton>(d, "system_btn_DB"), Qt::LeftButton);
            QWidget* page = d->findChild<QWidget*>("SystemDBView");
            QTest::mouseClick(Find<QAbstractButton>(page, "btn_import"), Qt::LeftButton);
            script.Then(script.ExpectMessage(
                QString::fromStdString("Are you sure you want to import it?\n\n" + (home / "copy.db")), "btn_yes"));
            script.Then(script.ExpectMessage("Operation completed."));
            QTest::mouseClick(Find<QAbstractButton>(page, "btn_ok"), Qt::LeftButton);
        });
        // The import is confirmed with Yes and ends with the completion message, closing the
        // dialog with 2.
        EXPECT_EQ(dlg.ShowModal(), 2);
        EXPECT_EQ(script.Messages().size(), 2u);
    }
}

}  // namespace

namespace {

// The real language restart, with this test program standing in for the
// window program: the running instance holds the lock and restarts; the new
// image (this program again, with the same arguments) must run in the same
// process and find the lock free, so whoever waits on the process keeps it.
TEST(LanguageRestart, ReplacesTheProcessWithTheSameArgumentsAndTheLockReleased) {
    // One test body serves three roles, chosen by the environment. With no marker it is the
    // parent: it starts this binary as the running instance. With a marker but no PID variable, it
    // takes the lock, records its PID and restarts. With both, it is the new image: it reports
    // whether its PID is the same, whether it got the lock, and which arguments it received.
    const QString marker = qEnvironmentVariable("TORVANE_TEST_RESTART_MARKER");
    if (!marker.isEmpty()) {
        EnsureApp();
        if (qEnvironmentVariableIsSet("TORVANE_TEST_RESTARTED_PID")) {  // the new image
            // Matches only when the restart replaced the image within the same process.
            const bool samePid = qEnvironmentVariableIntValue("TORVANE_TEST_RESTARTED_PID") == ::getpid();
            const bool lock = CSingleInstance::Instance().CheckSingleInstance();
            QFile f(marker);
            // The booleans are written as 1 or 0, and the arguments without the program path,
            // joined by spaces.
            if (f.open(QIODevice::WriteOnly))
                f.write(QString("samepid=%1 lock=%2 args=%3")
                            .arg(samePid)
                            .arg(lock)
                            .arg(QCoreApplication::arguments().mid(1).join(' '))
                            .toUtf8());
            // Releases the lock so the runtime folder is free once the process ends.
            CSingleInstance::Instance().Release();
            return;
        }
        ASSERT_TRUE(CSingleInstance::Instance().CheckSingleInstance());  // the running instance
        // Inherited by the new image, which uses it to recognise its role and to compare PIDs.
        qputenv("TORVANE_TEST_RESTARTED_PID", QByteArray::number(::getpid()));
        DefaultRestartProgram();
    }
    EnsureApp();
    TempDir dir("torvane-restart");
    const QString markerPath = QString::fromStdString(dir / "marker");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TORVANE_TEST_RESTART_MARKER", markerPath);
    // Runtime folder and home lie inside a temporary folder, so the lock and the log are this
    // test's own.
    env.insert("TORVANE_RUNTIME_DIR", QString::fromStdString(dir / "run"));
    env.insert("TORVANE_HOME", QString::fromStdString(dir.path()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess old;
    old.setProcessEnvironment(env);
    old.setProcessChannelMode(QProcess::ForwardedChannels);  // the new instance inherits live outputs
    // The filter runs only this test in the child, so its arguments after the restart are exactly
    // this one.
    old.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=LanguageRestart.*"});
    // As the image is replaced in place, old finishes only when the new image ends.
    ASSERT_TRUE(old.waitForFinished(20000));
    EXPECT_EQ(old.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(old.exitCode(), 0);
    // The marker written by the new image is waited on for up to 20 s.
    ASSERT_TRUE(WaitFor([&] { return QFileInfo(markerPath).size() > 0; }, 20000));
    QFile f(markerPath);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), "samepid=1 lock=1 args=--gtest_filter=LanguageRestart.*");
    // The restart writes its success line to the log under the temporary home.
    EXPECT_NE(ReadTextFile(dir / "Log/Torvane.log").find("CreateProcess succeeded!"), std::string::npos);
}

}  // namespace
