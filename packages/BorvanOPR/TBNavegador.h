#pragma once
// The suite's record navigator, its notes button and its dataset log: the navigator is a
// data navigator; the notes button shows and adds the notes people keep about a program;
// the log shows the history the server keeps of the form's dataset (TBDatasetLog.h).
#include "borvanopr_export.h"

#include "Buttons.h"
#include "DBClient.h"
#include "DBCtrls.h"
#include "TBDatasetLog.h"

#include <QPointer>
#include <functional>

class BORVANOPR_EXPORT TBNavegador : public TDBNavigator {
    Q_OBJECT

public:
    explicit TBNavegador(TComponent* AOwner = nullptr);
};

// A click opens the notes of the program and the current company (Application->Tag) in
// a window titled TituloForma: who wrote each one and when, newest first, and a box to add
// one. The notes go through the application server (provider DtsPNotas) on the form's own
// connection.
class BORVANOPR_EXPORT TBNotas : public TSpeedButton {
    Q_OBJECT
    Q_PROPERTY(QString TituloForma READ TituloForma WRITE SetTituloForma)
    Q_PROPERTY(QString Programa READ Programa WRITE SetPrograma)

public:
    explicit TBNotas(TComponent* AOwner = nullptr);
    QString TituloForma() const { return m_titulo; }
    void SetTituloForma(const QString& titulo) { m_titulo = titulo; }
    // The program the notes are filed under; empty: the session's program (see
    // SetProgramSource), else the program part of the connection's server name.
    QString Programa() const { return m_programa; }
    void SetPrograma(const QString& programa) { m_programa = programa; }
    QString ProgramaActual() const;
    // The connection the notes travel on; null: the first connection its owners hold
    // (the form's DCOMCnction).
    TCustomRemoteServer* RemoteServer() const;
    void SetRemoteServer(TCustomRemoteServer* server) { m_server = server; }

    void Click() override;
    // The notes window while it is shown, else null.
    QWidget* NotesWindow() const { return m_window; }

    // Where the session's program name comes from: the framework sets it once, for every
    // notes button of the process.
    static void SetProgramSource(std::function<QString()> source);

private:
    QString m_titulo;
    QString m_programa;
    QPointer<TCustomRemoteServer> m_server;
    QPointer<QWidget> m_window;
};

