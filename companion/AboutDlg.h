#pragma once
// "About Torvane": the program icon and the version. OK (the default button,
// Return) or Escape closes it.
#include <QDialog>

namespace Ui {
class AboutDlg;
}

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    ~CAboutDlg() override;
    // "Torvane, Version <the programs' version>".
    static QString VersionLine();

private:
    Ui::AboutDlg* m_ui;
};
