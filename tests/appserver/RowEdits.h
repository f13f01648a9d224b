#pragma once
// One-row reads and saves of NM_LQMRE through DtsPNmLqmre, as a client makes them: the
// row as fetched, and a delta that inserts it or changes one column of it.
#include "AppServer.h"
#include "DataPacket.h"

#include <QMap>

namespace RowEdits {

inline const QString Provider = QStringLiteral("DtsPNmLqmre");

// The row of the company and motive: a packet with its fields and no row or one.
inline TDataPacket ReadRow(IAppServer& server, int company, const QString& motive)
{
    return server.GetRecords(Provider,
                             QStringLiteral("SELECT * FROM NM_LQMRE WHERE COD_EMPR = :COD_EMPR AND COD_MDEJ = :COD_MDEJ"),
                             {{QStringLiteral("COD_EMPR"), TFieldType::ftSmallint, company},
                              {QStringLiteral("COD_MDEJ"), TFieldType::ftString, motive}});
}

// Changes column of the packet's only row to value.
inline TDelta ModifyDelta(const TDataPacket& packet, const QString& column, const QVariant& value)
{
    TDeltaRow row;
    row.Kind = TUpdateKind::ukModify;
    row.OldValues = packet.Rows.at(0);
    row.NewValues = row.OldValues;
    for (std::size_t i = 0; i < packet.Fields.size(); ++i)
        row.Changed.append(false);
    const int f = packet.IndexOf(column);
    row.NewValues[f] = value;
    row.Changed[f] = true;
    row.ClientRow = 1;
    return {packet.Fields, {row}};
}

// The new row of the company and motive with the values named (by upper-case column), the
// rest null.
inline TDeltaRow InsertRow(const TDataPacket& packet, int company, const QString& motive,
                           const QMap<QString, QVariant>& values)
{
    TDeltaRow row;
    row.Kind = TUpdateKind::ukInsert;
    for (const TFieldDef& f : packet.Fields) {
        const QString name = f.Name.toUpper();
        row.NewValues.append(name == QLatin1String("COD_EMPR") ? QVariant(company)
                             : name == QLatin1String("COD_MDEJ") ? QVariant(motive)
                                                                 : values.value(name));
    }
    row.ClientRow = 1;
    return row;
}

// Inserts the row of the company and motive with column set to value, the rest null.
inline TDelta InsertDelta(const TDataPacket& packet, int company, const QString& motive, const QString& column,
                          const QVariant& value)
{
    return {packet.Fields, {InsertRow(packet, company, motive, {{column.toUpper(), value}})}};
}

// Inserts the packet's first row again as the row of the company and motive, the key
// fields flagged as the key: a copy of an existing row under a new key.
inline TDelta CopyRowDelta(const TDataPacket& packet, int company, const QString& motive, int clientRow)
{
    TDelta delta;
    delta.Fields = packet.Fields;
    for (TFieldDef& f : delta.Fields)
        if (f.Name.compare(QLatin1String("COD_EMPR"), Qt::CaseInsensitive) == 0
            || f.Name.compare(QLatin1String("COD_MDEJ"), Qt::CaseInsensitive) == 0)
            f.ProviderFlags |= pfInKey;
    TDeltaRow row;
    row.Kind = TUpdateKind::ukInsert;
    row.NewValues = packet.Rows.front();
    row.NewValues[packet.IndexOf(QStringLiteral("COD_EMPR"))] = company;
    row.NewValues[packet.IndexOf(QStringLiteral("COD_MDEJ"))] = motive;
    row.ClientRow = clientRow;
    delta.Rows.push_back(row);
    return delta;
}

} // namespace RowEdits
