/*
 * Holds the settings of one lookup: five string lists, a few texts, and pointers to a dataset and
 * a server. Apart from RemoteServer(), the accessors only store and return values. Code edits the
 * lists in place through the public accessors, while the property system reads and replaces them
 * whole through the private Lines pairs. The button owns neither the dataset nor the server.
 */
#pragma once
// The lookup button: a flat button that carries a value-list request (the query lines,
// the columns to read, the fields to write, the titles) and receives the chosen values.
#include "borvanopr_export.h"

#include "Buttons.h"
#include "DBClient.h"
#include "StringList.h"

class BORVANOPR_EXPORT TBPField : public TSpeedButton {
    Q_OBJECT
    Q_PROPERTY(QStringList SQL READ SQLLines WRITE SetSQLLines)
    Q_PROPERTY(QStringList Variables READ VariablesLines WRITE SetVariablesLines)
    Q_PROPERTY(QStringList Destino READ DestinoLines WRITE SetDestinoLines)
    Q_PROPERTY(QStringList Titulos READ TitulosLines WRITE SetTitulosLines)
    Q_PROPERTY(QStringList Valores READ ValoresLines WRITE SetValoresLines)
    Q_PROPERTY(QString Titulo READ Titulo WRITE SetTitulo)
    Q_PROPERTY(TDataSet* DataSet READ DataSet WRITE SetDataSet)
    Q_PROPERTY(QString DataBaseName READ DataBaseName WRITE SetDataBaseName)
    Q_PROPERTY(QString LookUpField READ LookUpField WRITE SetLookUpField)
    Q_PROPERTY(QString LookUpValue READ LookUpValue WRITE SetLookUpValue)
    Q_PROPERTY(TCustomRemoteServer* RemoteServer READ RemoteServer WRITE SetRemoteServer)

public:
    explicit TBPField(TComponent* AOwner = nullptr);

    // Returned by reference, so that a caller can add or change lines in place; the reference must
    // not outlive the button.
    TStringList& SQL() { return m_sql; }
    TStringList& Variables() { return m_variables; }
    TStringList& Destino() { return m_destino; }
    TStringList& Titulos() { return m_titulos; }
    TStringList& Valores() { return m_valores; }

    QString Titulo() const { return m_titulo; }
    void SetTitulo(const QString& titulo) { m_titulo = titulo; }
    TDataSet* DataSet() const { return m_dataSet; }
    void SetDataSet(TDataSet* dataSet) { m_dataSet = dataSet; }
    QString DataBaseName() const { return m_dataBaseName; }
    void SetDataBaseName(const QString& name) { m_dataBaseName = name; }
    QString LookUpField() const { return m_lookUpField; }
    void SetLookUpField(const QString& field) { m_lookUpField = field; }
    QString LookUpValue() const { return m_lookUpValue; }
    void SetLookUpValue(const QString& value) { m_lookUpValue = value; }
    // The button's connection to the application server: the one set, or else the first
    // connection among its owner's components.
    TCustomRemoteServer* RemoteServer() const;
    void SetRemoteServer(TCustomRemoteServer* server) { m_remoteServer = server; }

private:
    // The properties are typed QStringList, so each list has a private pair that converts from and
    // to TStringList.
    QStringList SQLLines() const { return m_sql.Lines(); }
    // Replaces all the former lines. The member object stays the same, so a reference taken
    // earlier from SQL() shows the new lines.
    void SetSQLLines(const QStringList& l) { m_sql = TStringList(l); }
    QStringList VariablesLines() const { return m_variables.Lines(); }
    void SetVariablesLines(const QStringList& l) { m_variables = TStringList(l); }
    QStringList DestinoLines() const { return m_destino.Lines(); }
    void SetDestinoLines(const QStringList& l) { m_destino = TStringList(l); }
    QStringList TitulosLines() const { return m_titulos.Lines(); }
    void SetTitulosLines(const QStringList& l) { m_titulos = TStringList(l); }
    QStringList ValoresLines() const { return m_valores.Lines(); }
    void SetValoresLines(const QStringList& l) { m_valores = TStringList(l); }

    TStringList m_sql, m_variables, m_destino, m_titulos, m_valores;
    QString m_titulo;
    // Reads as null once the dataset is destroyed, so DataSet() can return null even after a
    // dataset was set.
    QPointer<TDataSet> m_dataSet;
    QString m_dataBaseName;
    QString m_lookUpField;
    QString m_lookUpValue;
    // Becomes null when the server set is destroyed; RemoteServer() then goes back to its search
    // instead of returning a dangling pointer.
    QPointer<TCustomRemoteServer> m_remoteServer;
};
