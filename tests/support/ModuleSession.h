#pragma once
// The module's main dataset on a connection of its own, as the module declares them: for
// the tests that save through the suite's client dataset, in process or through the
// service.
#include "DB.h"
#include "Fields.h"
#include "SClientDataSet.h"
#include "SDCOMConnection.h"

#include <QString>
#include <QVariantList>

namespace TestDatabases {

inline const QString kModuleServerGuid = QStringLiteral("{8F3C2A71-5B4E-4D19-A6C2-3E7B9D0F1A54}");

struct TModuleSession {
    SDCOMConnection connection;
    SClientDataSet parametros;

    TModuleSession()
    {
        connection.SetServerGUID(kModuleServerGuid);
        connection.SetServerName(QStringLiteral("BNmLqmre.BNmLqmreDmr"));
        parametros.SetRemoteServer(&connection);
        parametros.SetProviderName(QStringLiteral("DtsPNmLqmre"));
        parametros.SetSQL({QStringLiteral("SELECT *"), QStringLiteral("FROM NM_LQMRE")});
    }
    void open()
    {
        parametros.Open();
        for (const char* key : {"COD_EMPR", "COD_MDEJ"})
            parametros.FieldByName(QString::fromLatin1(key))->SetProviderFlags(pfInUpdate | pfInWhere | pfInKey);
    }
    bool locate(int empresa, const QString& motivo)
    {
        return parametros.Locate(QStringLiteral("COD_EMPR;COD_MDEJ"), QVariantList{empresa, motivo}, {});
    }
    void setTipLiqu(const QString& value)
    {
        parametros.Edit();
        parametros.FieldByName(QStringLiteral("TIP_LIQU"))->SetAsString(value);
        parametros.Post();
    }
};

} // namespace TestDatabases
