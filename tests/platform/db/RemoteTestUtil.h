#pragma once
// Client datasets on the real application server of a test database (every engine): a
// connection that counts the requests it passes on, and the parameter rows of company 1.
#include "DBClient.h"
#include "TestDatabases.h"

namespace remotetest {

// The module's server object behind a connection component, as the suite's connection
// reaches it, with a count of the record requests and change logs it was sent. While the
// line is down every request fails as a whole, as when the server is gone.
class TTstRemoteServer : public TCustomRemoteServer {
public:
    TTstRemoteServer(TComponent* owner, const TestDatabases::TTestDatabase& db)
        : TCustomRemoteServer(owner), m_db(db)
    {
    }
    int Requests() const { return m_counter.requests; }
    void SetLineDown(bool down) { m_counter.lineDown = down; }

protected:
    void DoConnect() override { m_counter.server = m_db.Connect(); }
    void DoDisconnect() override { m_counter.server.reset(); }
    IAppServer* AppServer() const override { return &m_counter; }

private:
    struct Counter : IAppServer {
        std::unique_ptr<IAppServer> server;
        int requests = 0;
        bool lineDown = false;
        void reach() const
        {
            if (lineDown)
                throw EDatabaseError(QStringLiteral("Se perdió la conexión con el servidor de aplicaciones"));
        }
        QStringList ProviderNames() const override { return server->ProviderNames(); }
        TDataPacket GetRecords(const QString& provider, const QString& text, const TParamList& params) override
        {
            ++requests;
            reach();
            return server->GetRecords(provider, text, params);
        }
        TApplyResult ApplyUpdates(const QString& provider, const TDelta& delta, int maxErrors) override
        {
            ++requests;
            reach();
            return server->ApplyUpdates(provider, delta, maxErrors);
        }
        QVariant Invoke(const QString& method, QVariantList& args) override { return server->Invoke(method, args); }
    };
    const TestDatabases::TTestDatabase& m_db;
    mutable Counter m_counter;
};

// Company 1 has exactly the motives 01 to 04, settlement types N, I, J, D.
inline void prepareMotives(const TestDatabases::TTestDatabase& db)
{
    db.Query(QStringLiteral("DELETE FROM NM_LQMRE WHERE COD_EMPR = 1"));
    const char* types = "NIJD";
    for (int i = 1; i <= 4; ++i)
        db.Query(QStringLiteral("INSERT INTO NM_LQMRE (COD_EMPR, COD_MDEJ, TIP_LIQU) VALUES (1, ?, ?)"),
                 {QStringLiteral("0%1").arg(i), QString(QLatin1Char(types[i - 1]))});
}

// The motives of company 1 on declared fields, as the module declares them: none of them
// declared required.
inline TClientDataSet* motives(TComponent* owner, TCustomRemoteServer* server)
{
    auto* ds = new TClientDataSet(owner);
    ds->SetName(QStringLiteral("QryMotivos"));
    auto add = [ds, owner](TField* field, const char* name, int size, const char* label) {
        field->SetFieldName(QString::fromLatin1(name));
        field->SetSize(size);
        field->SetDisplayLabel(QString::fromUtf8(label));
        field->SetDataSet(ds);
        Q_UNUSED(owner);
    };
    add(new TSmallintField(owner), "COD_EMPR", 0, "Empresa");
    add(new TStringField(owner), "COD_MDEJ", 5, "Código Motivo de Retiro");
    add(new TStringField(owner), "TIP_LIQU", 1, "Tipo de Liquidación");
    ds->FieldByName(QStringLiteral("COD_EMPR"))->SetProviderFlags(pfInUpdate | pfInWhere | pfInKey);
    ds->FieldByName(QStringLiteral("COD_MDEJ"))->SetProviderFlags(pfInUpdate | pfInWhere | pfInKey);
    ds->SetRemoteServer(server);
    ds->SetProviderName(QStringLiteral("DtsPNmLqmre"));
    ds->SetCommandText(QStringLiteral("SELECT COD_EMPR, COD_MDEJ, TIP_LIQU FROM NM_LQMRE WHERE COD_EMPR = 1 ORDER BY COD_MDEJ"));
    return ds;
}

// The motive codes of the rows, in the dataset's order.
inline QStringList codes(TDataSet* ds)
{
    QStringList out;
    for (ds->First(); !ds->Eof(); ds->Next())
        out.append(ds->FieldByName(QStringLiteral("COD_MDEJ"))->AsString());
    return out;
}

} // namespace remotetest
