#pragma once
// Alt+letter mnemonics for a window's main buttons, chosen from the caption as
// it is shown (after translation), so every language gets its own letters and
// no language file has to carry "&". Each letter is used once per scope.
#include <QList>
#include <QString>

class QAbstractButton;
class QWidget;

// Marks a letter of each button's caption as its mnemonic: the first letter of
// a word that `used` does not hold yet, else any such letter of the caption.
// Buttons whose caption already has one, or has no free letter, are left alone.
// The letters chosen are added to `used` (lower case).
void AssignMnemonics(const QList<QAbstractButton*>& buttons, QString& used);
// The buttons below `root` whose object names are listed, in the order given.
QList<QAbstractButton*> ButtonsNamed(QWidget* root, const QList<const char*>& names);
// The caption with '&' before the letter chosen (the caption itself when none).
QString WithMnemonic(const QString& caption, QString& used);
