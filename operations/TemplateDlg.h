#pragma once
// The template dialogs of the AutoP composer: the name of a new template, the
// chooser of one kind (apply, edit, delete), and the two editors. The rules
// are operations/workflow/AutoPTemplates; the catalogue editor browses with
// the composer's own catalogue view.
#include <QPointer>

#include <functional>
#include <memory>

#include "operations/workflow/AutoPTemplates.h"
#include "uikit/BaseDlg.h"

class CDeviceConfigAutoPUIView;
namespace Ui {
class TemplateNameDlg;
class TemplateDlg;
class AutoPManualTemplateEditDlg;
class AutoPUITemplateEditDlg;
}  // namespace Ui

class CTemplateNameDlg : public CBaseDlg {
    Q_OBJECT
public:
    CTemplateNameDlg(int kind, QWidget* parent);
    ~CTemplateNameDlg() override;
    const std::string& GetTemplateName() const { return m_name; }

private:
    std::unique_ptr<Ui::TemplateNameDlg> m_ui;
    int m_kind;
    std::string m_name;
};

// What applying a template would overwrite: the composer's ticked items
// (catalogue kind) or its typed text (manual kind).
struct TemplateOverwrite {
    int ticked = 0;
    QString text;
};

class CTemplateDlg : public CBaseDlg {
    Q_OBJECT
public:
    // current: asked when the user applies a template; none means nothing to overwrite.
    CTemplateDlg(int kind, QWidget* parent, std::function<TemplateOverwrite()> current = {});
    ~CTemplateDlg() override;
    uint32_t GetChosenTemplate() const { return m_flow.ChosenTemplate(); }
    CTemplateChooserFlow& Flow() { return m_flow; }

    void Apply(int row);
    void Edit(int row);
    void Delete(int row);

private:
    void Fill();

    std::unique_ptr<Ui::TemplateDlg> m_ui;
    std::function<TemplateOverwrite()> m_current;
    CTemplateChooserFlow m_flow;
};

class CAutoPManualTemplateEditDlg : public CBaseDlg {
    Q_OBJECT
public:
    CAutoPManualTemplateEditDlg(uint32_t id, QWidget* parent);
    ~CAutoPManualTemplateEditDlg() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<Ui::AutoPManualTemplateEditDlg> m_ui;
    CManualTemplateEditFlow m_flow;
};

class CAutoPUITemplateEditDlg : public CBaseDlg {
    Q_OBJECT
public:
    CAutoPUITemplateEditDlg(uint32_t id, QWidget* parent);
    ~CAutoPUITemplateEditDlg() override;
    CDeviceConfigAutoPUIView* Browser() const { return m_browser; }
    CUITemplateEditFlow& Flow() { return m_flow; }

private:
    std::unique_ptr<Ui::AutoPUITemplateEditDlg> m_ui;
    CUITemplateEditFlow m_flow;
    CDeviceConfigAutoPUIView* m_browser = nullptr;
};
