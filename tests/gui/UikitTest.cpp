// The dialog base, message box, mask and translator, driven as real windows.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QWindow>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <csignal>
#include <cstdlib>

#include "GuiTestSupport.h"
#include "common/CommUdp.h"
#include "common/Fatal.h"
#include "common/Log.h"
#include "tests/support/TestSupport.h"
#include "uikit/BaseDlg.h"
#include "uikit/FileFolders.h"
#include "uikit/MessageBox.h"
#include "uikit/MessageReporters.h"
#include "uikit/Mnemonics.h"
#include "uikit/SignalWatch.h"
#include "uikit/SingleInstance.h"
#include "uikit/Translator.h"
#include "uikit/WindowSignals.h"

namespace {

// Fixture for every UikitTest case: EnsureApp provides the application object, and the shared
// CTranslateManager instance is emptied, so a translation loaded by one test cannot change the
// texts another test expects.
class UikitTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApp();
        CTranslateManager::GetInstance()->Clear();
    }
};

// One message-box case: the type handed to ShowMessageBox, the objectName of the button the script
// clicks, the code ShowMessageBox must return, and the objectName of the only button row that
// should be visible.
struct RowCase {
    int type;
    const char* button;
    int code;
    const char* visibleRow;
};

// Each case shows a real modal box; the scripted step checks title, text and rows while it is up,
// then clicks, and ShowMessageBox only returns after that click. Traced: MB_TYPE_YESNO with btn_no
// returns 7, and closebtn returns 2 for all three types.
TEST_F(UikitTest, MessageBoxTypesShowTheirRowAndCloseWithTheirCodes) {
    const RowCase cases[] = {
        {MB_TYPE_OK, "btn_ok", 1, "layout_ok"},          {MB_TYPE_OKCANCEL, "btn_ok", 1, "layout_ok_cancel"},
        {MB_TYPE_OKCANCEL, "btn_cancel", 2, "layout_ok_cancel"}, {MB_TYPE_YESNO, "btn_yes", 6, "layout_yes_no"},
        {MB_TYPE_YESNO, "btn_no", 7, "layout_yes_no"},    {MB_TYPE_OK, "closebtn", 2, "layout_ok"},
        {MB_TYPE_YESNO, "closebtn", 2, "layout_yes_no"},  {MB_TYPE_OKCANCEL, "closebtn", 2, "layout_ok_cancel"},
    };
    for (const RowCase& c : cases) {
        SCOPED_TRACE(std::string("type ") + std::to_string(c.type) + " " + c.button);
        DialogScript script;
        script.Then([&](CBaseDlg* dlg) {
            // kMessageTitle is expected to appear as this text in both the window title and the
            // title label.
            EXPECT_EQ(dlg->windowTitle(), "Torvane System");
            EXPECT_EQ(dlg->findChild<QLabel*>("label_title")->text(), "Torvane System");
            EXPECT_EQ(MessageText(dlg), "Some message.");
            // Every row is compared with whether it is the case's row, so a second visible row
            // fails as surely as a hidden expected one.
            for (const char* row : {"layout_ok", "layout_ok_cancel", "layout_yes_no"})
                EXPECT_EQ(dlg->findChild<QWidget*>(row)->isVisible(), std::string(row) == c.visibleRow) << row;
            DialogScript::Click(c.button)(dlg);
        });
        EXPECT_EQ(ShowMessageBox(nullptr, kMessageTitle, "Some message.", c.type), c.code);
        // Zero pending steps shows the box really came up and the step ran; otherwise the click
        // never happened and the code above came from somewhere else.
        EXPECT_EQ(script.Pending(), 0u);
    }
}

// The box is only constructed, never shown; checking textFormat rather than text proves the markup
// characters are shown literally instead of being interpreted.
TEST_F(UikitTest, MessagesShowAsPlainText) {
    // Texts from outside (store errors, device names) must not become markup.
    MessageBoxDlg box(nullptr, kMessageTitle, "<b>bold</b> & <a href='x'>link</a>", MB_TYPE_OK, 0);
    EXPECT_EQ(box.findChild<QLabel*>("label_msg")->textFormat(), Qt::PlainText);
    EXPECT_EQ(box.findChild<QLabel*>("label_title")->textFormat(), Qt::PlainText);
}

// Type 2 is passed as a raw number; the box must show only the OK row and return 1 for btn_ok.
TEST_F(UikitTest, UnknownTypeKeepsTheLayoutsRows) {
    DialogScript script;
    script.Then([](CBaseDlg* dlg) {
        EXPECT_TRUE(dlg->findChild<QWidget*>("layout_ok")->isVisible());
        EXPECT_FALSE(dlg->findChild<QWidget*>("layout_ok_cancel")->isVisible());
        EXPECT_FALSE(dlg->findChild<QWidget*>("layout_yes_no")->isVisible());
        DialogScript::Click("btn_ok")(dlg);
    });
    EXPECT_EQ(ShowMessageBox(nullptr, kMessageTitle, "two", 2), 1);
}

// The last argument is the timeout in seconds; the step does nothing, so only the timer can end
// the box, and it returns 1 even for a yes/no box. The window of 900 to 4000 ms allows an early
// timer and a slow machine.
TEST_F(UikitTest, TimeOutClosesWithOkAfterItsSeconds) {
    DialogScript script;
    script.Then([](CBaseDlg*) {});  // nobody clicks
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(ShowMessageBox(nullptr, kMessageTitle, "Closing soon.", MB_TYPE_YESNO, 1), 1);
    EXPECT_GE(timer.elapsed(), 900);  // coarse timers may fire 5% early
    EXPECT_LT(timer.elapsed(), 4000);

    // A timeout of 0 starts no timer at all.
    MessageBoxDlg none(nullptr, kMessageTitle, "x", MB_TYPE_OK, 0);
    EXPECT_FALSE(none.TimerRunning());
}

TEST_F(UikitTest, ReturnPressesTheDefaultButtonAndEscapeCancels) {
    // A dialog with an edit, a confirming and a cancelling button.
    class EditDlg : public CBaseDlg {
    public:
        // The third argument is false, so this dialog masks nothing.
        EditDlg() : CBaseDlg("Edit", nullptr, false) {
            auto* layout = new QVBoxLayout(this);
            edit = new QLineEdit(this);
            auto* ok = new QPushButton("OK", this);
            ok->setObjectName("btn_ok");
            auto* cancel = new QPushButton("Cancel", this);
            cancel->setObjectName("btn_cancel");
            auto* close = new QPushButton("x", this);
            close->setObjectName("closebtn");
            layout->addWidget(edit);
            layout->addWidget(ok);
            layout->addWidget(cancel);
            layout->addWidget(close);
            // OK returns 1 and Cancel 3, so a result of 2 can only come from Escape or closebtn,
            // which keeps the cases apart.
            connect(ok, &QPushButton::clicked, this, [this] { Close(1); });
            connect(cancel, &QPushButton::clicked, this, [this] { Close(3); });
            // Called once the buttons exist; the check below expects btn_ok to be the default
            // button afterwards.
            FinishSetup();
        }
        QLineEdit* edit;
    };
    struct KeyCase {
        Qt::Key key;
        const char* focus;  // null: the edit
        // A code of 0 is expected as 2 below, because the script then closes the dialog with
        // closebtn.
        int code;           // 0: the dialog stays open
    };
    // Traced: Return or Enter in the edit press the default OK and give 1; Escape gives 2; Pause
    // does nothing, so closebtn gives 2; Return on a focused Cancel gives 3, the focused button
    // winning over the default; Escape with OK focused still gives 2.
    const KeyCase cases[] = {
        {Qt::Key_Return, nullptr, 1},      {Qt::Key_Enter, nullptr, 1},     {Qt::Key_Escape, nullptr, 2},
        {Qt::Key_Pause, nullptr, 0},       {Qt::Key_Return, "btn_cancel", 3}, {Qt::Key_Escape, "btn_ok", 2},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.key) + " on " + (c.focus ? c.focus : "the edit"));
        EditDlg dlg;
        EXPECT_TRUE(dlg.findChild<QPushButton*>("btn_ok")->isDefault());
        DialogScript script;
        // c is captured by value, so the step reads this iteration's case.
        script.Then([c](CBaseDlg* d) {
            QWidget* target = c.focus ? d->findChild<QWidget*>(c.focus) : static_cast<EditDlg*>(d)->edit;
            target->setFocus();
            QTest::keyClick(target, c.key);
            // The short wait lets the key's effect be processed before visibility decides whether
            // the dialog is still open.
            QTest::qWait(20);
            if (d->isVisible()) DialogScript::Click("closebtn")(d);
        });
        EXPECT_EQ(dlg.ShowModal(), c.code ? c.code : 2);
    }
}

TEST_F(UikitTest, MessageBoxesTakeReturnAndEscapeAndIrreversibleStepsDefaultToNo) {
    struct BoxCase {
        int type;
        bool undoable;  // asked with AskBeforeUndoable
        Qt::Key key;
        int code;
    };
    // A plain yes/no box takes Return as Yes, while AskBeforeUndoable takes it as No; Escape gives
    // MB_RESULT_CANCEL in every type that has a way back.
    const BoxCase cases[] = {
        {MB_TYPE_OK, false, Qt::Key_Return, MB_RESULT_OK},         {MB_TYPE_OKCANCEL, false, Qt::Key_Return, MB_RESULT_OK},
        {MB_TYPE_OKCANCEL, false, Qt::Key_Escape, MB_RESULT_CANCEL}, {MB_TYPE_YESNO, false, Qt::Key_Return, MB_RESULT_YES},
        {MB_TYPE_YESNO, false, Qt::Key_Escape, MB_RESULT_CANCEL},  {MB_TYPE_YESNO, true, Qt::Key_Return, MB_RESULT_NO},
        {MB_TYPE_YESNO, true, Qt::Key_Escape, MB_RESULT_CANCEL},
    };
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + (c.undoable ? " undoable " : " ") + std::to_string(c.key));
        DialogScript script;
        QString shown;
        script.Then([&](CBaseDlg* d) {
            shown = MessageText(d);
            // The key goes to the focused widget when there is one, as a real key press would.
            QTest::keyClick(d->focusWidget() ? d->focusWidget() : d, c.key);
        });
        // AskBeforeUndoable is expected to show the question, a blank line, then the detail
        // string, as the comparison below spells out.
        const int code = c.undoable ? AskBeforeUndoable(nullptr, "Reset it?", "0A:D0:00:00:10:01  10.5.6.7")
                                    : ShowMessageBox(nullptr, kMessageTitle, "Reset it?", c.type);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(shown, c.undoable ? "Reset it?\n\n0A:D0:00:00:10:01  10.5.6.7" : "Reset it?");
    }
    // Tab reaches Yes, and Return then presses the focused button.
    DialogScript script;
    // Focus starts on btn_no; after moving it to btn_yes, Return gives YES, so Return presses the
    // focused button rather than the default.
    script.Then([](CBaseDlg* d) {
        EXPECT_EQ(d->focusWidget()->objectName(), "btn_no");
        d->findChild<QPushButton*>("btn_yes")->setFocus();
        QTest::keyClick(d->focusWidget(), Qt::Key_Return);
    });
    EXPECT_EQ(AskBeforeUndoable(nullptr, "Delete it?", "Template A"), MB_RESULT_YES);
}

// Traced: with nothing remembered, StartFolder gives the fallback when it exists and home when it
// is missing or absent; after RememberFolder, the remembered folder beats the fallback; once that
// folder is deleted, the fallback is used again.
TEST_F(UikitTest, FileChoosersStartAtHomeOrWhereTheSameKindWasLastChosen) {
    TempDir work("torvane-folders");
    const QString a = QString::fromStdString(work / "a"), b = QString::fromStdString(work / "b");
    QDir().mkpath(a);
    QDir().mkpath(b);
    EXPECT_EQ(StartFolder("csv"), QDir::homePath());
    EXPECT_EQ(StartFolder("csv", b), b);
    EXPECT_EQ(StartFolder("csv", a + "/missing"), QDir::homePath());
    // A file path stores its containing folder, here a.
    RememberFolder("csv", a + "/pool.csv");  // a file: its folder
    RememberFolder("dir", b);                // a folder: itself
    RememberFolder("csv", "");               // a cancelled choice changes nothing
    EXPECT_EQ(StartFolder("csv", b), a);
    EXPECT_EQ(StartFolder("dir"), b);
    EXPECT_EQ(StartFolder("firmware"), QDir::homePath());  // each kind its own
    QDir(a).removeRecursively();
    EXPECT_EQ(StartFolder("csv", b), b);  // gone: the fallback again
}

// Characters are added one at a time until the width reaches kLeftAlignWidth; text is the first
// string at or past it and below the one just before, so the pair sits on either side of the
// boundary.
TEST_F(UikitTest, LongMessagesAreLeftAlignedFromFourHundredFiftyPixels) {
    // The empty probe box only supplies the label's font, so widths are measured as the label will
    // draw them.
    MessageBoxDlg probe(nullptr, kMessageTitle, "", MB_TYPE_OK, 0);
    const QFontMetrics metrics(probe.findChild<QLabel*>("label_msg")->font());
    // Grow a text until it reaches 450 pixels; the one before stays below.
    QString text, below;
    for (int i = 0; metrics.horizontalAdvance(text) < MessageBoxDlg::kLeftAlignWidth; ++i) {
        below = text;
        text += QChar('a' + i % 26);
    }
    // ASSERT instead of EXPECT: if the constant is not 450, the alignment checks below would test
    // a different boundary.
    ASSERT_LT(metrics.horizontalAdvance(below), 450);
    ASSERT_GE(metrics.horizontalAdvance(text), 450);
    MessageBoxDlg shortBox(nullptr, kMessageTitle, below, MB_TYPE_OK, 0);
    MessageBoxDlg longBox(nullptr, kMessageTitle, text, MB_TYPE_OK, 0);
    EXPECT_EQ(shortBox.findChild<QLabel*>("label_msg")->alignment(), Qt::AlignCenter);
    EXPECT_EQ(longBox.findChild<QLabel*>("label_msg")->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
}

// Run once with a mask and once without: the panel must exist, be visible and match owner.rect()
// only while a masked dialog runs, and after ShowModal it must be gone and the owner enabled in
// both runs.
TEST_F(UikitTest, MaskCoversTheParentOnlyWhileAMaskedDialogRuns) {
    QWidget owner;
    owner.resize(640, 480);
    owner.show();
    // Waiting for exposure makes the owner a real mapped window before any dialog covers it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    for (bool mask : {true, false}) {
        CBaseDlg dlg("masked", &owner, mask);
        auto* close = new QPushButton("x", &dlg);
        close->setObjectName("closebtn");
        // Constructing the layout with &dlg installs it as the dialog's layout, which is why
        // dlg.layout() returns it on the next line.
        new QVBoxLayout(&dlg);
        dlg.layout()->addWidget(close);
        DialogScript script;
        script.Then([&](CBaseDlg* d) {
            QWidget* panel = owner.findChild<QWidget*>("mask_panel");
            EXPECT_EQ(panel != nullptr && panel->isVisible(), mask);
            if (panel) {
                EXPECT_EQ(panel->geometry(), owner.rect());
            }
            EXPECT_EQ(d->parentWidget(), &owner);
            // done(2) ends ShowModal from inside the step.
            d->done(2);
        });
        dlg.ShowModal();
        EXPECT_EQ(owner.findChild<QWidget*>("mask_panel"), nullptr);
        EXPECT_TRUE(owner.isEnabled());
    }
    // The message box masks its parent.
    DialogScript script;
    script.Then([&](CBaseDlg* d) {
        EXPECT_NE(owner.findChild<QWidget*>("mask_panel"), nullptr);
        d->done(1);
    });
    ShowMessageBox(&owner, kMessageTitle, "over the owner");
    EXPECT_EQ(owner.findChild<QWidget*>("mask_panel"), nullptr);
}

// The dialog's window must be transient for the owner's window; after the dialog is minimised, a
// left press on the mask panel must bring it back, visible and not minimised.
TEST_F(UikitTest, ADialogIsOwnedByItsOpenerAndAClickOnTheMaskBringsItForward) {
    QWidget owner;
    owner.resize(800, 600);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    CBaseDlg dlg("owned", &owner, true);
    auto* close = new QPushButton("x", &dlg);
    close->setObjectName("closebtn");
    new QVBoxLayout(&dlg);
    dlg.layout()->addWidget(close);
    DialogScript script;
    bool minimisedBefore = false, forwardAfter = false;
    script.Then([&](CBaseDlg* d) {
        ASSERT_NE(d->windowHandle(), nullptr);
        EXPECT_EQ(d->windowHandle()->transientParent(), owner.windowHandle());
        // Hidden behind (here: minimised); the user clicks the masked owner.
        d->showMinimized();
        minimisedBefore = d->isMinimized();
        QWidget* panel = owner.findChild<QWidget*>("mask_panel");
        ASSERT_NE(panel, nullptr);
        // The press lands 20 pixels into the panel; the global position is mapped from the same
        // local point.
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(20, 20), panel->mapToGlobal(QPointF(20, 20)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(panel, &press);
        // The result is stored and checked after ShowModal, since an ASSERT inside the step only
        // leaves the lambda.
        forwardAfter = WaitFor([&] { return !d->isMinimized() && d->isVisible(); });
        d->done(2);
    });
    dlg.ShowModal();
    EXPECT_TRUE(minimisedBefore);
    EXPECT_TRUE(forwardAfter);
}

TEST_F(UikitTest, MessagesShowInTheUsersLanguage) {
    // Each line is key=value; both the message text and the title are looked up, so both change.
    CTranslateManager::GetInstance()->LoadFromText("Copy file failed.=Kopieren fehlgeschlagen.\nTorvane System=Torvane-System\n");
    DialogScript script;
    QString shown, title;
    script.Then([&](CBaseDlg* d) {
        shown = MessageText(d);
        title = d->findChild<QLabel*>("label_title")->text();
        d->done(1);
    });
    ShowMessageBox(nullptr, kMessageTitle, "Copy file failed.");
    EXPECT_EQ(shown, "Kopieren fehlgeschlagen.");
    EXPECT_EQ(title, "Torvane-System");
    CTranslateManager::GetInstance()->Clear();
}

// SIGTERM while the box that reports the loopback channel's failed start is
// up (the first channel of the process: the logger is built on the way, its
// own channel failing too): the program ends through its ordinary path
// instead of aborting because the signal's log line re-entered the logger.
TEST_F(UikitTest, SigtermWhileTheChannelsStartupFailureIsShownEndsCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: the logger is not built yet
    // The child's distinct exit codes 9, 8 and 7 tell which step went wrong, and none of them
    // equals the expected status 1.
    EXPECT_EXIT(
        {
            std::string why;
            if (!EnterPrivateNetns(&why)) std::_Exit(9);
            // Every port of the log channel's range taken.
            for (unsigned p = CCommUdp::kFirstPort; p <= CCommUdp::kLastPort; ++p) {
                // Each socket stays open for the child's whole life, so its port remains taken
                // when the channel tries to bind.
                const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(static_cast<uint16_t>(p));
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::_Exit(8);
            }
            SetFatalReporter(MakeFatalMessageReporter("Torvane", {}));
            CSignalWatch watch("Torvane");
            QTimer::singleShot(300, [] { std::raise(SIGTERM); });  // while the box is up
            CCommUdp channel;
            channel.Create();  // logs the failure (building the logger), then the box comes up
            std::_Exit(7);     // never reached
        },
        ::testing::ExitedWithCode(1), "CommUdp Socket init failed");  // the failure's own status, no abort
}

TEST_F(UikitTest, TranslatorParsesItsFileAndFallsBackToTheKey) {
    CTranslateManager* tr = CTranslateManager::GetInstance();
    // Traced: the # line is skipped, \r\n is trimmed, \= is a literal = in the key, \n in the
    // value becomes a newline, the line without = and the empty value add nothing, and the second
    // OK replaces the first; that leaves 3 entries.
    tr->LoadFromText(
        "# comment\n"
        "OK=Gut\r\n"
        "Cancel=Abbrechen\n"
        "a\\=b=c\\nd\n"
        "no separator\n"
        "Empty=\n"
        "\n"
        "OK=Jawohl\n");
    EXPECT_EQ(tr->GetText("OK"), "Jawohl");  // later entry wins
    EXPECT_EQ(tr->GetText("Cancel"), "Abbrechen");
    EXPECT_EQ(tr->GetText("a=b"), "c\nd");
    EXPECT_EQ(tr->GetText("Empty"), "Empty");  // an empty translation is none
    EXPECT_EQ(tr->GetText("Unknown text"), "Unknown text");
    EXPECT_EQ(tr->GetText("Unknown text", "fallback"), "fallback");
    EXPECT_EQ(tr->Count(), 3);

    // Layout texts pass through the installed translator.
    TempDir dir;
    const QString path = QString::fromStdString(dir / "Deutsch.txt");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Cancel=Abbrechen\nYes=Ja\n");
    }
    // After loading, texts from the box's layout are looked up too: Yes becomes Ja, No has no
    // entry and stays.
    ASSERT_TRUE(tr->LoadLanguage(path));
    MessageBoxDlg box(nullptr, kMessageTitle, "m", MB_TYPE_YESNO, 0);
    EXPECT_EQ(box.findChild<QPushButton*>("btn_yes")->text(), "Ja");
    EXPECT_EQ(box.findChild<QPushButton*>("btn_no")->text(), "No");  // no translation: the key

    // Loading this file fails and leaves the table empty, so a new box shows untranslated texts
    // again.
    EXPECT_FALSE(tr->LoadLanguage(QString::fromStdString(dir / ".txt")));
    EXPECT_EQ(tr->Count(), 0);
    MessageBoxDlg plain(nullptr, kMessageTitle, "m", MB_TYPE_YESNO, 0);
    EXPECT_EQ(plain.findChild<QPushButton*>("btn_yes")->text(), "Yes");
}

// For returns one bus per widget, the same one on repeated calls, and null for null. A signal
// posted from another thread is only delivered once the loop runs; a direct emit on the window's
// thread arrives at once, hence the order false then true.
TEST_F(UikitTest, WindowSignalsBelongToOneWindowAndArriveOnItsThread) {
    QWidget window, other;
    CWindowSignals* bus = CWindowSignals::For(&window);
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(CWindowSignals::For(&window), bus);
    EXPECT_NE(CWindowSignals::For(&other), bus);
    EXPECT_EQ(CWindowSignals::For(nullptr), nullptr);

    std::vector<std::pair<const QObject*, bool>> got;
    std::vector<bool> onOwnThread;
    QObject::connect(bus, &CWindowSignals::maskRequested, [&](const QObject* dialog, bool wanted) {
        got.emplace_back(dialog, wanted);
        onOwnThread.push_back(QThread::currentThread() == window.thread());
    });
    QObject dialog;
    std::thread sender([&] { PostWindowSignal(bus, [bus, &dialog] { emit bus->maskRequested(&dialog, true); }); });
    sender.join();
    EXPECT_TRUE(got.empty());  // posted: not before the loop runs
    emit bus->maskRequested(&dialog, false);
    ASSERT_TRUE(WaitFor([&] { return got.size() == 2; }));
    EXPECT_EQ(got[0], std::make_pair(static_cast<const QObject*>(&dialog), false));
    EXPECT_EQ(got[1], std::make_pair(static_cast<const QObject*>(&dialog), true));
    EXPECT_EQ(onOwnThread, std::vector<bool>({true, true}));
}

TEST_F(UikitTest, SingleInstanceLocksAreKeptPerProgramName) {
    // TORVANE_RUNTIME_DIR points the locks into a temporary folder; its old value is saved here
    // and restored at the end.
    TempDir runtime("torvane-uikit-run");
    const QByteArray before = qgetenv("TORVANE_RUNTIME_DIR");
    qputenv("TORVANE_RUNTIME_DIR", QByteArray::fromStdString(runtime / "run"));
    const QString run = QString::fromStdString(runtime / "run");
    {
        CSingleInstance main("Torvane");
        CSingleInstance companion("Torvane_M");
        ASSERT_TRUE(main.CheckSingleInstance());
        EXPECT_TRUE(companion.CheckSingleInstance()) << "another name must not collide";
        // Each name makes its own .lock and .sock file, so different names never share a lock.
        for (const char* file : {"Torvane.lock", "Torvane.sock", "Torvane_M.lock", "Torvane_M.sock"})
            EXPECT_TRUE(QFile::exists(run + "/" + file)) << file;

        CSingleInstance again("Torvane");
        EXPECT_FALSE(again.CheckSingleInstance()) << "the same name must collide";
        EXPECT_FALSE(again.Held());
        EXPECT_TRUE(main.Held());

        // Releasing main lets a second instance of the same name take the lock; the companion
        // keeps its own.
        main.Release();  // the lock is free for the next one of that name only
        EXPECT_TRUE(again.CheckSingleInstance());
        EXPECT_TRUE(companion.Held());
    }  // each gives its lock up when it goes
    // The scope above destroyed all three instances, and Torvane_M can be taken again, so
    // destruction gives the lock up.
    CSingleInstance after("Torvane_M");
    EXPECT_TRUE(after.CheckSingleInstance());
    after.Release();
    if (before.isNull())
        qunsetenv("TORVANE_RUNTIME_DIR");
    else
        qputenv("TORVANE_RUNTIME_DIR", before);
}

}  // namespace

// Letters are checked without regard to case and handed out in button order. Traced: Search takes
// S, Refresh R; Select all finds S taken and uses a; Suchen's word start is taken, so u; Batch
// Reset finds B, R and a taken, so t; SRA has nothing free and stays unmarked.
TEST(MnemonicTest, EachButtonGetsAFreeLetterOfItsShownCaption) {
    EnsureApp();
    struct Case {
        const char* caption;
        const char* shown;
    } cases[] = {
        {"Search", "&Search"},
        {"Refresh", "&Refresh"},
        {"Select all", "Select &all"},           // S is taken: the next word's first letter
        {"Suchen", "S&uchen"},                   // no free word start: the first free letter
        {"Batch Modify IP", "&Batch Modify IP"},
        {"Batch Reset", "Ba&tch Reset"},         // B and R taken: the first free letter
        {"&Own", "&Own"},                        // a hand-made one stays
        {"SRA", "SRA"},                          // nothing free: left alone
        {"Gerät ändern", "&Gerät ändern"},
        {"Ändern", "&Ändern"},
    };
    std::vector<std::unique_ptr<QPushButton>> owned;
    QList<QAbstractButton*> buttons;
    for (const Case& c : cases) {
        owned.push_back(std::make_unique<QPushButton>(QString::fromUtf8(c.caption)));
        buttons.append(owned.back().get());
    }
    // used starts empty, so only letters chosen within this list count as taken.
    QString used;
    AssignMnemonics(buttons, used);
    for (size_t i = 0; i < owned.size(); ++i)
        EXPECT_EQ(owned[i]->text().toStdString(), cases[i].shown) << cases[i].caption;
    // One letter per button.
    QString letters;
    // Every marked letter, lowercased, may appear only once across all buttons.
    for (QAbstractButton* b : buttons) {
        const qsizetype amp = b->text().indexOf('&');
        if (amp < 0) continue;
        const QChar letter = b->text()[amp + 1].toLower();
        EXPECT_FALSE(letters.contains(letter)) << b->text().toStdString();
        letters += letter;
    }
}

// Select all gets Alt+A because Search already holds Alt+S.
TEST(MnemonicTest, TheLetterBecomesTheButtonsAltShortcut) {
    EnsureApp();
    QPushButton first("Search"), second("Select all");
    QString used;
    AssignMnemonics({&first, &second}, used);
    EXPECT_EQ(first.shortcut(), QKeySequence(Qt::ALT | Qt::Key_S));
    EXPECT_EQ(second.shortcut(), QKeySequence(Qt::ALT | Qt::Key_A));
}
