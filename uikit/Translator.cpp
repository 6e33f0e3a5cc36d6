/*
 * Loads a language file into a table from English text to translation. LoadLanguage reads the file
 * and installs the translator with Qt once. LoadFromText splits the text into lines and uses
 * ParseLine to split each line into key and value. GetText serves Tr calls, and translate serves
 * the layouts generated from .ui files.
 */
#include "uikit/Translator.h"

#include <QCoreApplication>
#include <QFile>

namespace {
// Splits one line at the first unescaped '=' and resolves the escapes.
bool ParseLine(const QString& line, QString& key, QString& value) {
    // parts[0] collects the key and parts[1] the value. Every '=' after the first goes into the
    // value. For example, "a\=b=c=d" gives the key "a=b" and the value "c=d".
    QString parts[2];
    int part = 0;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        // A backslash followed by any character stands for that character, except "\n", which
        // stands for a line break. A backslash at the very end of a line is kept as it is.
        if (c == '\\' && i + 1 < line.size()) {
            const QChar next = line[++i];
            parts[part] += next == 'n' ? QChar('\n') : next;
        } else if (c == '=' && part == 0) {
            part = 1;
        } else {
            parts[part] += c;
        }
    }
    // A line with no unescaped '=', or with an empty key, is rejected.
    if (part == 0 || parts[0].isEmpty()) return false;
    key = parts[0];
    value = parts[1];
    return true;
}
}  // namespace

CTranslateManager* CTranslateManager::GetInstance() {
    static CTranslateManager* instance = new CTranslateManager;  // lives to the end of the process
    return instance;
}

void CTranslateManager::Clear() { m_table.clear(); }

void CTranslateManager::LoadFromText(const QString& text) {
    // The table is cleared first, so a file replaces the previous language entirely.
    m_table.clear();
    const QStringList lines = text.split('\n');
    for (QString line : lines) {
        // Removes the '\r' of files saved with CRLF line ends.
        if (line.endsWith('\r')) line.chop(1);
        if (line.isEmpty() || line.startsWith('#')) continue;
        QString key, value;
        // An entry with an empty value is skipped, so that text still shows its English key.
        if (ParseLine(line, key, value) && !value.isEmpty()) m_table.insert(key, value);
    }
}

bool CTranslateManager::LoadLanguage(const QString& path) {
    // Installation waits until an application exists; a call made before that tries again on the
    // next call.
    if (!m_installed && QCoreApplication::instance()) {
        QCoreApplication::installTranslator(this);
        m_installed = true;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // A failed open also empties the table, so every text shows as written.
        m_table.clear();
        return false;
    }
    LoadFromText(QString::fromUtf8(file.readAll()));
    return true;
}

QString CTranslateManager::GetText(const QString& key, const QString& defaultText) const {
    const auto it = m_table.constFind(key);
    if (it != m_table.constEnd()) return it.value();
    return defaultText.isEmpty() ? key : defaultText;
}

QString CTranslateManager::translate(const char*, const char* sourceText, const char*, int) const {
    if (!sourceText) return QString();
    const auto it = m_table.constFind(QString::fromUtf8(sourceText));
    // An empty result makes Qt show the source text.
    return it != m_table.constEnd() ? it.value() : QString();  // empty: Qt shows the source text
}
