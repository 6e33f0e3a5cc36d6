#pragma once
// The model filter of the device lists: "All" and the catalogue's models. The
// entries are rebuilt from the catalogue each time the drop-down opens, so a
// model learned while the program runs can be chosen; the drop-down has a
// search box that keeps the entries whose text contains it (case aside).
#include <QComboBox>
#include <QFrame>
#include <QPointer>

#include <functional>
#include <string>
#include <vector>

class QLineEdit;
class QListWidget;

class CModelCombo : public QComboBox {
    Q_OBJECT
public:
    explicit CModelCombo(QWidget* parent = nullptr);

    // The models to offer after "All", asked at every rebuild.
    void SetSource(std::function<std::vector<std::string>()> source) { m_source = std::move(source); }
    // Rebuilds the entries and selects `keep` again (else "All"), without signals.
    void Rebuild(const QString& keep);
    // Opens the drop-down (rebuilt first) instead of the plain list.
    void showPopup() override;
    void hidePopup() override;
    // The open drop-down, or null.
    QWidget* DropDown() const { return m_dropDown && m_dropDown->isVisible() ? m_dropDown.data() : nullptr; }

private:
    friend class CModelComboDlg;
    void Choose(int index);

    std::function<std::vector<std::string>()> m_source;
    QPointer<QWidget> m_dropDown;
};

// The drop-down: `edit_filter_search` above `list_model`. Return takes the
// current entry, Escape closes, Up and Down move in the list from the box.
class CModelComboDlg : public QFrame {
    Q_OBJECT
public:
    explicit CModelComboDlg(CModelCombo* combo);
    void Filter(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void TakeCurrent();
    void Step(int delta);

    CModelCombo* m_combo;
    QLineEdit* m_search;
    QListWidget* m_list;
};
