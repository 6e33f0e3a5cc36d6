/*
 * Picks Alt-key mnemonics for buttons. AssignMnemonics first collects the letters of mnemonics
 * written by hand into used. It then calls WithMnemonic on each button in list order, so earlier
 * buttons get first choice. A used string passed across several calls makes them share one scope.
 * ButtonsNamed gathers the buttons by object name.
 */
#include "uikit/Mnemonics.h"

#include <QAbstractButton>
#include <QWidget>

QString WithMnemonic(const QString& caption, QString& used) {
    // Any '&', including an escaped "&&", leaves the caption unchanged.
    if (caption.contains('&')) return caption;
    // Letters are compared in lower case, so 'S' and 's' count as the same letter.
    auto freeAt = [&](qsizetype i) { return caption[i].isLetter() && !used.contains(caption[i].toLower()); };
    qsizetype at = -1;
    // A word's first letter reads best; any free letter will do otherwise.
    for (qsizetype i = 0; i < caption.size() && at < 0; ++i)
        if ((i == 0 || !caption[i - 1].isLetterOrNumber()) && freeAt(i)) at = i;
    // This second pass runs only when no word-start letter is free. For example, "Save" with used
    // "s" skips 'S', takes 'a' and gives "S&ave", and used becomes "sa".
    for (qsizetype i = 0; i < caption.size() && at < 0; ++i)
        if (freeAt(i)) at = i;
    if (at < 0) return caption;
    used += caption[at].toLower();
    return caption.left(at) + '&' + caption.mid(at);
}

void AssignMnemonics(const QList<QAbstractButton*>& buttons, QString& used) {
    // Letters already taken by hand-made mnemonics count as used.
    for (QAbstractButton* b : buttons) {
        const QString text = b->text();
        const qsizetype amp = text.indexOf('&');
        // A '&' at the end of the text, or one followed by another '&' (a literal ampersand),
        // marks no letter.
        if (amp >= 0 && amp + 1 < text.size() && text[amp + 1] != '&') used += text[amp + 1].toLower();
    }
    for (QAbstractButton* b : buttons) b->setText(WithMnemonic(b->text(), used));
}

QList<QAbstractButton*> ButtonsNamed(QWidget* root, const QList<const char*>& names) {
    QList<QAbstractButton*> out;
    for (const char* name : names)
        for (QAbstractButton* b : root->findChildren<QAbstractButton*>(QString::fromUtf8(name)))
            if (!out.contains(b)) out.append(b);
    return out;
}
