/*
 * Sets up shared aids for the GUI tests. EnsureApp creates the single QApplication for the
 * process, filling in the offscreen platform and the Torvane directory variables when they are
 * missing, and passing Qt the process's real command line. DialogScript installs CBaseDlg's shown
 * hook, so each dialog that appears takes the next queued step on a zero-delay timer, and a step
 * can queue further steps for the boxes it opens. WaitFor and the layout checks examine shown
 * widgets. ProgramLook applies the program's style while it lives and restores the previous style
 * afterwards.
 */
#include "GuiTestSupport.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLayout>
#include <QStyle>
#include <QStyleFactory>
#include <QWindow>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "uikit/Style.h"

// Returns the existing QApplication when there is one, so every fixture and ProgramLook can call
// it. The argument storage is static because QApplication keeps references to argc and argv for as
// long as it lives.
QApplication* EnsureApp() {
    // qobject_cast yields null both when no application exists and when the instance is only a
    // QCoreApplication.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
    // The test environment may miss these when the runner drops variables.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("TORVANE_SOURCE_DIR")) qputenv("TORVANE_SOURCE_DIR", TORVANE_TEST_SOURCE_DIR);
    if (qEnvironmentVariableIsEmpty("TORVANE_BIN_DIR")) qputenv("TORVANE_BIN_DIR", TORVANE_TEST_BIN_DIR);
    // The real command line, so QCoreApplication::arguments() is what a restart passes on.
    static std::string cmdline;
    // argv holds pointers into cmdline's buffer, so cmdline must stay unchanged once they are
    // taken; the fallback below reassigns it only while argv is still empty.
    static std::vector<char*> argv;
    static int argc = 0;
    {
        // /proc/self/cmdline lists the arguments, each ended by a NUL byte. Where the file cannot
        // be read, cmdline stays empty.
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        cmdline.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Each pass records the start of one argument and then jumps past its NUL. For "ab\0c\0" it
    // records offsets 0 and 3; the next find returns 4, at becomes 5, which equals the size, and
    // the loop ends.
    for (size_t at = 0; at < cmdline.size(); at = cmdline.find('\0', at) + 1) argv.push_back(&cmdline[at]);
    // With nothing read, a single program name keeps argc at 1 rather than 0.
    if (argv.empty()) {
        cmdline = std::string("torvane-gui-test") + '\0';
        argv.push_back(cmdline.data());
    }
    // argc counts the arguments only; the null pushed next supplies the argv[argc] == nullptr
    // terminator that C expects.
    argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);
    return new QApplication(argc, argv.data());  // lives to the end of the test process
}

// Only one shown hook exists at a time, so a second live DialogScript replaces the first. Each
// step is posted with the dialog as its context, so it runs inside that dialog's modal loop, and
// it is dropped if the dialog is destroyed before the timer fires.
DialogScript::DialogScript() {
    CBaseDlg::SetShownHook([this](CBaseDlg* dlg) {
        m_shown.push_back(dlg->objectName());
        // With no step left, the dialog is counted and closed with 2, so an unplanned modal dialog
        // ends instead of blocking the test.
        if (m_steps.empty()) {
            ++m_unexpected;
            QTimer::singleShot(0, dlg, [dlg] { dlg->done(2); });
            return;
        }
        // The step is taken off the queue when the dialog shows, not when it runs. A box opened
        // before this step has executed therefore receives the following step.
        Step step = std::move(m_steps.front());
        m_steps.pop_front();
        QTimer::singleShot(0, dlg, [dlg, step] { step(dlg); });
    });
}

// Clears the hook so that a dialog shown later does not call into a destroyed script.
DialogScript::~DialogScript() { CBaseDlg::SetShownHook(nullptr); }

DialogScript& DialogScript::Then(Step step) {
    m_steps.push_back(std::move(step));
    return *this;
}

// The name is copied into a QString, so the step does not depend on the caller's char pointer. A
// missing button records a failure and closes the dialog with 2, so its modal loop still ends.
DialogScript::Step DialogScript::Click(const char* buttonName) {
    return [name = QString(buttonName)](CBaseDlg* dlg) {
        auto* button = dlg->findChild<QAbstractButton*>(name);
        if (!button) {
            ADD_FAILURE() << "no button " << name.toStdString() << " in " << dlg->objectName().toStdString();
            dlg->done(2);
            return;
        }
        EXPECT_TRUE(button->isVisible()) << name.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    };
}

// The step captures this, so it has to run while the script is alive. The text is recorded before
// the comparison, so Messages() counts every box, including mismatched ones.
DialogScript::Step DialogScript::ExpectMessage(const QString& text, const char* buttonName) {
    Step click = Click(buttonName);
    return [this, text, click](CBaseDlg* dlg) {
        const QString shown = MessageText(dlg);
        m_messages.push_back(shown);
        EXPECT_EQ(shown.toStdString(), text.toStdString());
        click(dlg);
    };
}

// Returns an empty string when the dialog has no label_msg, so ExpectMessage on a dialog that is
// not a message box fails its comparison.
QString MessageText(CBaseDlg* dlg) {
    auto* label = dlg->findChild<QLabel*>("label_msg");
    return label ? label->text() : QString();
}

// pred is tested before any waiting, so a condition that already holds returns at once. The
// timeout is checked only after a false pred, and each pass can add up to about 30 ms, so a false
// result comes slightly after timeoutMs.
bool WaitFor(const std::function<bool()>& pred, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(10);
    }
    return true;
}

// Under LeakSanitizer: fontconfig keeps its caches to the end of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

// WA_Resized is set once anything has resized the widget. Otherwise 0x0 is returned, which leaves
// the layout's sizes unchanged in the expandedTo chain below.
QSize AskedSize(const QWidget* w) { return w->testAttribute(Qt::WA_Resized) ? w->size() : QSize(0, 0); }

// The ASSERTs return from this helper only, not from the calling test. The required size is the
// per-axis maximum: a hint of 400x300, a minimum of 350x320 and an asked size of 0x0 give 400x320.
void ExpectOwnedAndLargeEnough(QWidget* dlg, QWidget* owner, QSize asked) {
    ASSERT_NE(dlg->windowHandle(), nullptr);
    EXPECT_EQ(dlg->windowHandle()->transientParent(), owner ? owner->window()->windowHandle() : nullptr);
    ASSERT_NE(dlg->layout(), nullptr);
    const QSize least = dlg->layout()->sizeHint().expandedTo(dlg->layout()->minimumSize()).expandedTo(asked);
    EXPECT_GE(dlg->width(), least.width());
    EXPECT_GE(dlg->height(), least.height());
}

// Events are processed once after show and again after activate, so geometry that settles in
// posted events is measured in its final state.
void ExpectNothingClipped(QWidget* page, QSize size) {
    page->resize(size);
    page->show();
    QApplication::processEvents();
    if (QLayout* l = page->layout()) l->activate();
    QApplication::processEvents();
    if (QLayout* l = page->layout()) {
        EXPECT_LE(l->minimumSize().width(), size.width()) << page->objectName().toStdString();
        EXPECT_LE(l->minimumSize().height(), size.height()) << page->objectName().toStdString();
    }
    const QRect area(QPoint(0, 0), size);
    for (QAbstractButton* b : page->findChildren<QAbstractButton*>()) {
        // Buttons hidden within the page, Qt's internal "qt_" buttons and unnamed buttons are not
        // checked.
        if (!b->isVisibleTo(page) || b->objectName().startsWith("qt_") || b->objectName().isEmpty()) continue;
        // Buttons whose direct parent is an item view are skipped.
        if (b->parentWidget() && b->parentWidget()->inherits("QAbstractItemView")) continue;
        // The button's rectangle in page coordinates must lie entirely inside the requested area.
        const QRect at(b->mapTo(page, QPoint(0, 0)), b->size());
        EXPECT_TRUE(area.contains(at)) << b->objectName().toStdString() << " at " << at.x() << "," << at.y() << " "
                                       << at.width() << "x" << at.height();
        EXPECT_GE(b->width(), b->minimumSizeHint().width()) << b->objectName().toStdString() << " \""
                                                            << b->text().toStdString() << "\"";
    }
}

// The current style name, style sheet and palette are saved before ApplyProgramStyle changes them.
ProgramLook::ProgramLook() {
    QApplication* app = EnsureApp();
    m_style = app->style()->name();
    m_sheet = app->styleSheet();
    m_palette = app->palette();
    ApplyProgramStyle(*app);
}

// The palette is set last because QApplication::setStyle resets the palette, which would otherwise
// undo the restored one.
ProgramLook::~ProgramLook() {
    QApplication* app = EnsureApp();
    app->setStyleSheet(m_sheet);
    app->setStyle(QStyleFactory::create(m_style));
    app->setPalette(m_palette);
}
