#pragma once
// What the benchmarks set up alike: many parameter rows under a company of their own, and
// the session login that the suite's connections use.
#include "AppServer.h"
#include "ServerDatabase.h"
#include "Ugnnorma.h"

#include <QDateTime>
#include <QSqlQuery>
#include <QSqlRecord>
#include <vector>

// The rows of a statement by the shortest raw route: forward only, each row its values.
inline std::vector<QVariantList> RawRows(const QSqlDatabase& database, const QString& statement, int expected)
{
    QSqlQuery query(database);
    query.setForwardOnly(true);
    query.exec(statement);
    std::vector<QVariantList> fetched;
    fetched.reserve(std::size_t(expected));
    const int columns = query.record().count();
    while (query.next()) {
        QVariantList row;
        row.reserve(columns);
        for (int c = 0; c < columns; ++c)
            row.append(query.value(c));
        fetched.push_back(std::move(row));
    }
    query.finish();
    return fetched;
}

// Adds rows of NM_LQMRE under one company, in one transaction.
inline void AddParameterRows(TServerDatabase& database, int rows, int company)
{
    TSqlConnection& writer = database.Writer();
    database.Begin(writer);
    QSqlQuery& insert = writer.Prepared(QStringLiteral(
        "INSERT INTO NM_LQMRE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_MDEJ, LIQ_INDE, TIP_LIQU, OTR_INDE, "
        "INH_COVA, OTR_GPRO, COD_GPRO, PAG_APVA) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    // In the form the server writes, so that a save locating a row by its values finds it.
    const QVariant when = database.ToDatabase(QDateTime(QDate(2026, 12, 1), QTime(8, 30)), TFieldType::ftDateTime);
    for (int i = 0; i < rows; ++i) {
        writer.Run(insert, {QStringLiteral("ADMIN"), when, QStringLiteral("A"), company,
                            QString::number(i, 36).toUpper(), QStringLiteral("S"), QStringLiteral("N"),
                            QStringLiteral("N"), QStringLiteral("N"), QStringLiteral("S"), i % 7, QStringLiteral("S")});
    }
    database.Commit(writer);
}

// The login every connection of the session takes.
inline void UseSession(const TServerLogin& login)
{
    gStProtocolo = login.Protocol;
    gStAliasCnx = login.Alias;
    gStParSrv = login.Server;
    gStParUsu = login.User;
    gStParPas = login.Password;
}
