/*
 * Builds the callbacks the core uses to report fatal conditions and store errors. Each callback
 * first writes the message to standard error or to the logger. Only when the application object is
 * a QApplication does it also show the message box, run on the user-interface thread through
 * OnUiThread, which waits for the box to close. The fatal reporter then runs atEnd.
 */
#include "uikit/MessageReporters.h"

#include <QApplication>

#include <cstdio>

#include "common/Log.h"
#include "uikit/MessageBox.h"
#include "uikit/UiThread.h"

namespace {
// qobject_cast gives null both when no application exists and when the application is only a
// QCoreApplication.
bool HasWindows() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }
}  // namespace

std::function<void(const std::string&, const std::string&)> MakeFatalMessageReporter(std::string program,
                                                                                      std::function<void()> atEnd) {
    return [program = std::move(program), atEnd = std::move(atEnd)](const std::string& text,
                                                                     const std::string& caption) {
        std::fprintf(stderr, "%s: %s: %s\n", program.c_str(), caption.c_str(), text.c_str());
        // Without windows the reporter returns here, so atEnd runs only in a window program.
        if (!HasWindows()) return;
        // OnUiThread waits for the lambda to finish, which is why it captures text and caption by
        // reference.
        OnUiThread([&] { ShowMessageBox(DefaultMessageOwner(), QString::fromStdString(caption),
                                        QString::fromStdString(text), MB_TYPE_OK); });
        if (atEnd) atEnd();
    };
}

std::function<void(const std::string&)> MakeStoreErrorMessageReporter() {
    return [](const std::string& message) {
        GetLogger()->Error("%s", message.c_str());
        if (!HasWindows()) return;
        // The store-error box always carries kMessageTitle and the default OK type.
        OnUiThread([&] { ShowMessageBox(DefaultMessageOwner(), kMessageTitle, QString::fromStdString(message)); });
    };
}
