/*
 * The language page of the settings dialog: Fill lists the names found under the program's
 * Language folder, each as both text and item data, and records the stored language in m_stored.
 * On OK, an unchanged choice just closes the page. A changed one needs the user to confirm a
 * restart, is stored with SetLanguage, and then the restart hook runs. A failing or throwing
 * SetLanguage leaves m_stored as it was and only shows a message.
 */
#include "shell/SystemLanguageView.h"

#include <exception>

#include "shell/SettingDlg.h"
#include "shell/ShellHooks.h"
#include "common/Log.h"
#include "common/LogTag.h"
#include "common/Utilities.h"
#include "store/Accounts.h"
#include "ui_SystemLanguageView.h"
#include "uikit/Language.h"
#include "uikit/MessageBox.h"

CSystemLanguageView::CSystemLanguageView(CSettingDlg* owner)
    : QWidget(owner), m_ui(new Ui::SystemLanguageView), m_owner(owner) {
    m_ui->setupUi(this);
    setObjectName("SystemLanguageView");
    connect(m_ui->btn_ok, &QPushButton::clicked, this, &CSystemLanguageView::OnOk);
    connect(m_ui->btn_cancel, &QPushButton::clicked, this, [this] { m_owner->PostClose(); });
    // Filling here makes the combo show the stored language as soon as the page appears.
    Fill();
}

CSystemLanguageView::~CSystemLanguageView() { delete m_ui; }

void CSystemLanguageView::Fill() {
    // Clearing first lets Fill run again without duplicate entries.
    m_ui->combo_language->clear();
    const QStringList names = ListLanguages(QString::fromStdString(ProgramPath("Language")));
    for (const QString& name : names) m_ui->combo_language->addItem(name, name);
    m_stored = QString::fromStdString(GetLanguage());
    int index = names.indexOf(m_stored);
    if (index < 0) index = names.indexOf("English");
    // Example: names {"Deutsch", "English"} with "Français" stored gives -1, so "English" at 1 is
    // chosen. With {"Deutsch"} alone the result is 0, and an empty list gives -1 (no selection).
    m_ui->combo_language->setCurrentIndex(index < 0 ? (names.isEmpty() ? -1 : 0) : index);
}

void CSystemLanguageView::OnOk() {
    // With no selection, currentData is an invalid QVariant and toString gives empty text.
    const QString chosen = m_ui->combo_language->currentData().toString();
    if (chosen == m_stored) {
        m_owner->PostClose();
        return;
    }
    // Cancel returns without storing anything, and the page stays open.
    if (ShowMessageBox(m_owner, kMessageTitle,
                       "The language has changed and it will only take effect after restart, do you want to "
                       "restart now?",
                       MB_TYPE_OKCANCEL) != MB_RESULT_OK)
        return;
    bool stored = false;
    // An exception is logged and handled like a false return, because stored stays false.
    try {
        stored = SetLanguage(chosen.toStdString());
    } catch (const std::exception& e) {
        GetLogger()->Error("%s: %s", LOG_TAG("CSystemLanguageView"), e.what());
    }
    if (!stored) {
        ShowMessageBox(m_owner, kMessageTitle, "Failed to modify language.", MB_TYPE_OK);
        return;
    }
    m_stored = chosen;
    Hooks().restartProgram();
}
