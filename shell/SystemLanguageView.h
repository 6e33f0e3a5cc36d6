#pragma once
// The language page: lists Language/*.txt, stores the chosen language and
// restarts the program so it takes effect.
#include <QString>
#include <QWidget>

namespace Ui {
class SystemLanguageView;
}
class CSettingDlg;

class CSystemLanguageView : public QWidget {
    Q_OBJECT
public:
    explicit CSystemLanguageView(CSettingDlg* owner);
    ~CSystemLanguageView() override;

    // Lists the language files and selects the stored language (else
    // "English", else the first entry).
    void Fill();
    QString StoredLanguage() const { return m_stored; }

private:
    void OnOk();
    Ui::SystemLanguageView* m_ui;
    CSettingDlg* m_owner;
    QString m_stored;
};
