// Saving deltas through the module's provider: any delta, however its fields, kinds and
// values are mixed up, is applied or refused with errors for the person; the server never
// crashes. Each input starts from the same rows: the table is put back from a copy taken
// at start.
//
// An input is text, one instruction per line (anything else is ignored):
//   max N                                  MaxErrors (-1: any number)
//   field NAME type T size S flags F req B changes the field NAME, or adds it
//   insert|modify|delete [from=K] [client=C] [width=W] NAME=VALUE ... [old:NAME=VALUE ...]
// A row starts from the fetched row K (or from nulls); NAME=VALUE sets a new value (for a
// modification, marked as changed), old:NAME=VALUE an original one; width cuts or pads
// the row. A VALUE is null, i:INT, l:LONG, f:DOUBLE, b:0|1, d:DATE, t:DATETIME, h:TIME,
// x:HEX (bytes) or s:TEXT (percent-encoded).
#include "FuzzSupport.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <cstdlib>
#include <memory>

namespace {

const QString kProvider = QStringLiteral("DtsPNmLqmre");

struct TResolverSession {
    Fuzz::TFuzzDatabase database;
    QTemporaryDir folder;
    std::unique_ptr<IAppServer> server;
    TDataPacket packet;
    QString restoreConnection = QStringLiteral("fuzz-restore");

    TResolverSession()
    {
        try {
            server = database.Connect();
            packet = server->GetRecords(kProvider, QStringLiteral("SELECT * FROM NM_LQMRE"), {});
        } catch (const Exception& e) {
            Fuzz::Fail(__FILE__, __LINE__, "Connect", e.Message());
        }
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), restoreConnection);
        db.setDatabaseName(database.File());
        if (!db.open())
            Fuzz::Fail(__FILE__, __LINE__, "open", db.lastError().text());
        const QString copy = folder.filePath(QStringLiteral("pristine.db"));
        run(QStringLiteral("VACUUM INTO ?"), copy);
        run(QStringLiteral("ATTACH DATABASE ? AS pristine"), copy);
    }

    void run(const QString& sql, const QVariant& value = {})
    {
        QSqlQuery query(QSqlDatabase::database(restoreConnection));
        query.prepare(sql);
        if (value.isValid())
            query.addBindValue(value);
        if (!query.exec())
            Fuzz::Fail(__FILE__, __LINE__, "exec", sql + QStringLiteral(": ") + query.lastError().text());
    }

    void restore()
    {
        run(QStringLiteral("BEGIN IMMEDIATE"));
        run(QStringLiteral("DELETE FROM main.NM_LQMRE"));
        run(QStringLiteral("INSERT INTO main.NM_LQMRE SELECT * FROM pristine.NM_LQMRE"));
        run(QStringLiteral("COMMIT"));
    }
};

// Freed at exit before Qt's globals go (see LLVMFuzzerInitialize).
TResolverSession* session = nullptr;

QVariant parseValue(const QString& text)
{
    const QString body = text.mid(2);
    switch (text.startsWith(QLatin1String("null")) ? 'n' : text.size() >= 2 && text.at(1) == QLatin1Char(':') ? text.at(0).toLatin1() : 's') {
    case 'n': return QVariant();
    case 'i': return QVariant(body.toInt());
    case 'l': return QVariant(body.toLongLong());
    case 'f': return QVariant(body.toDouble());
    case 'b': return QVariant(body == QLatin1String("1"));
    case 'd': return QVariant(QDate::fromString(body, Qt::ISODate));
    case 't': return QVariant(QDateTime::fromString(body, Qt::ISODateWithMs));
    case 'h': return QVariant(QTime::fromString(body, Qt::ISODateWithMs));
    case 'x': return QVariant(QByteArray::fromHex(body.toLatin1()));
    default: return QVariant(QUrl::fromPercentEncoding(text.mid(text.indexOf(QLatin1Char(':')) + 1).toUtf8()));
    }
}

int fieldIndex(const TDelta& delta, const QString& name)
{
    for (std::size_t i = 0; i < delta.Fields.size(); ++i)
        if (delta.Fields[i].Name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

void readField(TDelta& delta, const QStringList& words)
{
    int f = fieldIndex(delta, words.value(1));
    if (f < 0) {
        delta.Fields.push_back({words.value(1), TFieldType::ftString, 10, false, pfInUpdate | pfInWhere});
        f = int(delta.Fields.size()) - 1;
    }
    TFieldDef& def = delta.Fields[std::size_t(f)];
    for (int w = 2; w + 1 < words.size(); w += 2) {
        const QString& key = words.at(w);
        const int value = words.at(w + 1).toInt();
        if (key == QLatin1String("type"))
            def.DataType = TFieldType(qBound(0, value, int(TFieldType::ftMemo)));
        else if (key == QLatin1String("size"))
            def.Size = value;
        else if (key == QLatin1String("flags"))
            def.ProviderFlags = unsigned(value) & 15u;
        else if (key == QLatin1String("req"))
            def.Required = value != 0;
    }
}

void readRow(TDelta& delta, const QStringList& words, const TDataPacket& packet)
{
    TDeltaRow row;
    row.Kind = words.at(0) == QLatin1String("insert") ? TUpdateKind::ukInsert
               : words.at(0) == QLatin1String("delete") ? TUpdateKind::ukDelete
                                                        : TUpdateKind::ukModify;
    const std::size_t width = delta.Fields.size();
    TRow base;
    for (std::size_t f = 0; f < width; ++f)
        base.append(QVariant());
    int cut = -1;
    TRow newValues, oldValues;
    QList<bool> changed(qsizetype(width), false);
    bool started = false;
    for (qsizetype w = 1; w < words.size(); ++w) {
        const QString& word = words.at(w);
        if (word.startsWith(QLatin1String("from=")) && !packet.Rows.empty()) {
            base = packet.Rows[std::size_t(word.mid(5).toUInt()) % packet.Rows.size()];
            while (std::size_t(base.size()) < width)
                base.append(QVariant());
        } else if (word.startsWith(QLatin1String("client="))) {
            row.ClientRow = word.mid(7).toInt();
        } else if (word.startsWith(QLatin1String("width="))) {
            cut = qBound(0, word.mid(6).toInt(), int(width) + 4);
        } else if (const qsizetype eq = word.indexOf(QLatin1Char('=')); eq > 0) {
            if (!started) {
                newValues = base;
                oldValues = base;
                started = true;
            }
            const bool old = word.startsWith(QLatin1String("old:"));
            const int f = fieldIndex(delta, word.mid(old ? 4 : 0, eq - (old ? 4 : 0)));
            if (f < 0 || f >= newValues.size())
                continue;
            (old ? oldValues : newValues)[f] = parseValue(word.mid(eq + 1));
            if (!old)
                changed[f] = true;
        }
    }
    if (!started) {
        newValues = base;
        oldValues = base;
    }
    if (row.Kind != TUpdateKind::ukInsert)
        row.OldValues = oldValues;
    if (row.Kind != TUpdateKind::ukDelete)
        row.NewValues = newValues;
    if (row.Kind == TUpdateKind::ukModify)
        row.Changed = changed;
    if (cut >= 0) {
        row.OldValues.resize(row.Kind != TUpdateKind::ukInsert ? cut : 0);
        row.NewValues.resize(row.Kind != TUpdateKind::ukDelete ? cut : 0);
        row.Changed.resize(row.Kind == TUpdateKind::ukModify ? cut : 0);
    }
    delta.Rows.push_back(row);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    Fuzz::StartQt(argc, argv);
    session = new TResolverSession();
    // Registered after the session made Qt's SQL globals, so it runs before they go.
    std::atexit([] { delete session; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const TDataPacket& packet = session->packet;
    TDelta delta;
    delta.Fields = packet.Fields;
    int maxErrors = -1;
    for (const QString& line : Fuzz::Text(data, size).split(QLatin1Char('\n'))) {
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        const QString& verb = words.at(0);
        if (verb == QLatin1String("max"))
            maxErrors = words.value(1).toInt();
        else if (verb == QLatin1String("field") && words.size() >= 2)
            readField(delta, words);
        else if ((verb == QLatin1String("insert") || verb == QLatin1String("modify") || verb == QLatin1String("delete"))
                 && delta.Rows.size() < 16)
            readRow(delta, words, packet);
    }
    if (delta.Rows.empty())
        return 0;
    try {
        const TApplyResult result = session->server->ApplyUpdates(kProvider, delta, maxErrors);
        FUZZ_CHECK(result.ErrorCount == int(result.Errors.size()), QString::number(result.ErrorCount));
        for (const TUpdateError& e : result.Errors) {
            FUZZ_CHECK(e.DeltaRow >= 0 && std::size_t(e.DeltaRow) < delta.Rows.size(), e.Message);
            FUZZ_CHECK(!e.Message.isEmpty(), QStringLiteral("an error without a message"));
        }
    } catch (const EServerError& e) {
        FUZZ_CHECK(!e.Message().isEmpty(), QStringLiteral("an error without a message"));
    }
    session->restore();
    return 0;
}
