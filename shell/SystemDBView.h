#pragma once
// The database page: replaces the database with a chosen database file, or
// copies the database out.
#include <QString>
#include <QWidget>

#include <functional>

namespace Ui {
class SystemDBView;
}
class CSettingDlg;

class CSystemDBView : public QWidget {
    Q_OBJECT
public:
    explicit CSystemDBView(CSettingDlg* owner);
    ~CSystemDBView() override;

    // The file choosers; tests replace them. Empty text: cancelled.
    enum class Chooser { Import, Export };
    using FileChooser = std::function<QString(Chooser kind, QWidget* parent)>;
    static void SetFileChooser(FileChooser chooser);

    QString ChosenPath() const { return m_path; }

private:
    void OnChoose();
    void OnImport();
    void OnExport();
    Ui::SystemDBView* m_ui;
    CSettingDlg* m_owner;
    QString m_path;
};
