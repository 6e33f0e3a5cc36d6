#pragma once
// The text translator, fed from one language file (Language/<name>.txt).
// English texts are the keys; a text without a translation shows the key.
//
// File format: UTF-8, one entry per line, "English text=Translated text".
// The first '=' not preceded by a backslash separates key and translation;
// "\=", "\n" and "\\" stand for '=', a line break and a backslash. Blank lines
// and lines starting with '#' are ignored; a later entry replaces an earlier one.
#include <QHash>
#include <QString>
#include <QTranslator>

#include <string>

class CTranslateManager : public QTranslator {
    Q_OBJECT
public:
    static CTranslateManager* GetInstance();

    // Replaces the loaded table with the file's entries and installs the
    // translator in the application (once). A missing or unreadable file
    // leaves an empty table: every text shows as written. False in that case.
    bool LoadLanguage(const QString& path);
    // Parses the text of a language file into the table (tests, LoadLanguage).
    void LoadFromText(const QString& text);
    void Clear();

    // The translation of key; when there is none, defaultText if given, else the key.
    QString GetText(const QString& key, const QString& defaultText = QString()) const;
    int Count() const { return static_cast<int>(m_table.size()); }

    // Qt's lookup, used by every generated layout (retranslateUi).
    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return m_table.isEmpty(); }

private:
    CTranslateManager() = default;
    QHash<QString, QString> m_table;
    bool m_installed = false;
};

// Every text set at run time passes through here: the translation of an
// English text, the text itself when there is none. (Layouts from .ui files
// reach the same table through translate().)
inline QString Tr(const QString& english) { return CTranslateManager::GetInstance()->GetText(english); }
inline QString Tr(const char* english) { return Tr(QString::fromUtf8(english)); }
inline QString Tr(const std::string& english) { return Tr(QString::fromStdString(english)); }
