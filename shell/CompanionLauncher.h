#pragma once
// Starts the companion Torvane_M and listens for its report. See
// uikit/CompanionLink.h for what passes between the two programs.
#include <QByteArray>
#include <QLocalServer>
#include <QObject>
#include <QPointer>
#include <QProcess>

class CCompanionLauncher : public QObject {
    Q_OBJECT
public:
    explicit CCompanionLauncher(QObject* parent = nullptr);
    ~CCompanionLauncher() override;

    // Starts <folder>/Torvane_M with the link number as its one argument.
    // False (nothing else happens) when it is missing or cannot start.
    bool Launch(const QString& folder);
    bool Running() const;
    quint64 LinkNumber() const { return m_number; }
    QByteArray Token() const { return m_token; }  // tests

signals:
    void CompanionClosed();  // a verified 1124
    void CompanionEnded();   // the process ended

private:
    bool StartServer();

    QLocalServer m_server;
    QPointer<QProcess> m_process;
    quint64 m_number = 0;
    QByteArray m_token;
};
