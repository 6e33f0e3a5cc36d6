#pragma once
// The language files of the program home (Language/*.txt) and the start-up
// load of the chosen one, shared by Torvane and Torvane_M so both programs
// show the same language.
#include <QString>
#include <QStringList>

// A language is the file name of Language/*.txt up to its first '.'; the names
// are listed sorted, each once.
QStringList ListLanguages(const QString& languageFolder);
// Whether a stored language name may be used to form a file name.
bool IsSafeLanguageName(const QString& name);
// The file for a language name: <folder>/<name>.txt, else the first
// <folder>/<name>.*.txt (so a listed "zh" from zh.CN.txt loads that file).
QString LanguageFileFor(const QString& languageFolder, const QString& name);
// Loads the stored language's file into the translator. The stored name only
// forms a file name when it cannot leave the folder; otherwise (and when the
// file is missing) every text shows in English. program names the caller in
// the log. False when no language file was loaded.
bool LoadChosenLanguage(const QString& languageFolder, const QString& storedName, const char* program);
