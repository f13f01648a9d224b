/*
 * Logs a user in against a database and then serves that user's reads, saves and named method
 * calls through registered providers. Reads and saves look first among the module's own providers,
 * whose handlers are functions, and then among the plain ones, which work on the database handed
 * to them. Company rights gate the saves and the handlers' own reads, and they also scope the
 * reading connection each time a call fetches its database. The rights copy, its age timer and the
 * user are shared by nearly every method, so the login in the constructor must finish before
 * anything else runs. The derived module registers the standard providers and methods once that
 * login has succeeded.
 */
#include "RemoteDataModule.h"

#include "DatabasePool.h"
#include "HistoryLog.h"
#include "NotesProvider.h"
#include "QueryGuard.h"
#include "ServerDatabase.h"
#include "StringList.h"

#include <QDateTime>
#include <QDebug>
#include <QScopeGuard>
#include <atomic>
#include <sodium.h>

namespace {

// Hashes the UTF-8 form of the text with libsodium's keyed generic hash. The same text and key
// give the same digest, so a later candidate can be checked without keeping the text itself.
QByteArray keyedDigest(const QString& text, const QByteArray& key)
{
    QByteArray digest(crypto_generichash_BYTES, Qt::Uninitialized);
    QByteArray bytes = text.toUtf8();
    crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), size_t(digest.size()),
                       reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size()),
                       reinterpret_cast<const unsigned char*>(key.constData()), size_t(key.size()));
    // sodium_memzero is used because an ordinary clearing of a buffer about to be freed may be
    // optimized away.
    sodium_memzero(bytes.data(), size_t(bytes.size()));
    return digest;
}

} // namespace

namespace {
// Points into the TSessionResume standing on this thread and owns nothing. Being thread_local, it
// does not affect logins running on other threads.
thread_local const QString* resumedUser = nullptr;
}

// Remembers the marker already in place so that nested objects work: the inner one hides the outer
// until it is destroyed. They must therefore be destroyed in reverse order of creation, on the
// thread that created them, as local variables are.
TSessionResume::TSessionResume(QString user)
    : m_user(std::move(user))
    , m_previous(resumedUser)
{
    resumedUser = &m_user;
}

TSessionResume::~TSessionResume()
{
    resumedUser = m_previous;
}

const QString* TSessionResume::Current()
{
    return resumedUser;
}

// Takes the installed pool or, without one, opens a database of its own. It then settles the user,
// by resumption or by password, and reads the rights. It uses database() rather than Database()
// because scoping the reader needs rights that are not loaded yet. An exception at any step leaves
// no object behind.
TRemoteDataModule::TRemoteDataModule(const TServerLogin& login)
    : m_pool(TDatabasePool::Installed())
{
    if (!m_pool)
        m_database = std::make_unique<TServerDatabase>(TDbSettings::FromLogin(login));
    TUserStore users(database());
    const QString* resumed = TSessionResume::Current();
    // The resumed name must equal the login's exactly, case included; any other login on this
    // thread still goes through the password check.
    if (resumed && *resumed == login.User) {
        m_user = users.ActiveUser(login.User);
        m_resumed = true;
    } else {
        m_user = users.VerifyLogin(login.User, login.Password);
        // The key is random for each object, so digests of the same password differ between
        // sessions and mean nothing outside this one.
        m_passwordKey = QByteArray(crypto_generichash_KEYBYTES, Qt::Uninitialized);
        randombytes_buf(m_passwordKey.data(), size_t(m_passwordKey.size()));
        m_passwordDigest = keyedDigest(login.Password, m_passwordKey);
    }
    m_rights = users.Rights(m_user.Code);
    m_rightsRead.start();
    if (database().Dialect() == TSqlDialect::SQLite) {
        // SQLite cannot narrow a client's query to some companies: in the desktop's own
        // file the person has every right; behind the service only users who may read
        // every company are served.
        const bool readsEvery = m_rights.Of(TUserRights::kEveryCompany) != TAccess::None;
        // Without a pool the role becomes administrator, and m_everyRight keeps CurrentRights from
        // later replacing these rights with the stored ones.
        if (!m_pool) {
            m_rights.Role = QString(QLatin1Char(TUserRole::Administrator));
            m_everyRight = true;
        } else if (!readsEvery) {
            throw EServerError(QStringLiteral("El usuario %1 tiene acceso solo a algunas empresas, y este servidor guarda los "
                                              "datos en SQLite, que no puede separarlas: el servidor debe usar PostgreSQL, o "
                                              "un administrador debe darle acceso a todas las empresas.")
                                   .arg(m_user.Code));
        }
    }
}

TServerDatabase& TRemoteDataModule::database()
{
    return m_pool ? m_pool->Local() : *m_database;
}

TServerDatabase& TRemoteDataModule::Database()
{
    // The reader is scoped again on every call because a pooled database belongs to the thread,
    // not to this module, and may last have been scoped for another user. While the login is still
    // running the user code is empty and scoping is skipped.
    TServerDatabase& db = database();
    // The read-only connection reads what this user may read (PostgreSQL narrows it).
    if (!m_user.Code.isEmpty())
        db.ScopeReader(CurrentRights().Readable());
    return db;
}

// Reads through database(), not Database(): the latter calls this method, and a stale copy would
// make the two recurse without end. A copy 4000 ms old is returned as it is, one 6000 ms old is
// read again. If that read raises, the timer is not restarted, so the next call tries again.
const TUserRights& TRemoteDataModule::CurrentRights()
{
    // An administrator's change of the grants reaches sessions already open within a few
    // seconds (the database's own narrowing of reads, at once).
    constexpr qint64 kRightsFreshMs = 5000;
    if (!m_everyRight && m_rightsRead.isValid() && m_rightsRead.elapsed() > kRightsFreshMs) {
        m_rights = TUserStore(database()).Rights(m_user.Code);
        m_rightsRead.start();
    }
    return m_rights;
}

// Relies on TAccess growing from None through Read to Write, so a user who may write also passes a
// check for reading. A refused write on a company the user can read shows its code and name, while
// a company the user cannot read is shown by code alone.
void TRemoteDataModule::RequireAccess(int company, TAccess access)
{
    if (CurrentRights().Of(company) >= access)
        return;
    // The company's name only to whoever may see it.
    QString name;
    // m_rights is current here, since the check above has just gone through CurrentRights.
    if (m_rights.Of(company) >= TAccess::Read) {
        try {
            TSqlConnection& writer = Database().Writer();
            QSqlQuery& query = writer.Prepared(QStringLiteral("SELECT NOM_EMPR FROM GN_EMPRE WHERE COD_EMPR = ?"));
            writer.Run(query, {company});
            name = query.next() ? query.value(0).toString().trimmed() : QString();
            query.finish();
        } catch (const EServerError&) {
            // The refusal stands without the name.
        }
    }
    const QString which = name.isEmpty() ? QString::number(company) : QStringLiteral("%1 - %2").arg(company).arg(name);
    throw EServerError(access == TAccess::Write
                           ? QStringLiteral("El usuario %1 no puede cambiar los datos de la empresa %2; no se guardó nada.")
                                 .arg(m_user.Code, which)
                           : QStringLiteral("El usuario %1 no puede ver los datos de la empresa %2.").arg(m_user.Code, which));
}

// Once the key is wiped, the digest left in memory can no longer be matched against a candidate
// password. A resumed session has an empty key, so there is nothing to wipe.
TRemoteDataModule::~TRemoteDataModule()
{
    sodium_memzero(m_passwordKey.data(), size_t(m_passwordKey.size()));
}

// The provider lives behind a unique_ptr, so the returned reference stays valid when later
// additions make the vector grow. Callers use it to chain further settings.
TProvider& TRemoteDataModule::AddProvider(const QString& name)
{
    m_providerNames.append(name);
    m_providers.push_back(std::make_unique<TProvider>(name));
    return *m_providers.back();
}

// A null resolver is allowed and makes the provider read-only: ApplyUpdates then refuses the
// delta. The reader has to check the user's rights itself, since GetRecords calls it directly.
void TRemoteDataModule::AddOwnProvider(const QString& name, TRecordsReader reader, TUpdatesResolver resolver)
{
    m_providerNames.append(name);
    m_ownProviders.push_back({name, std::move(reader), std::move(resolver)});
}

// Returns nullptr for an unknown name, so callers can go on to the plain providers. The pointer
// leads into the vector and is valid only until another own provider is added.
const TRemoteDataModule::TOwnProvider* TRemoteDataModule::ownProvider(const QString& name) const
{
    for (const TOwnProvider& p : m_ownProviders)
        if (p.Name.compare(name, Qt::CaseInsensitive) == 0)
            return &p;
    return nullptr;
}

// Adding a method under a name already taken replaces the earlier one, so a derived module can put
// its own in place. The upper-casing must match the one in Invoke.
void TRemoteDataModule::AddMethod(const QString& name, TServerMethod method)
{
    m_methods[name.toUpper()] = std::move(method);
}

bool TRemoteDataModule::IsLoginPassword(const QString& password) const
{
    if (m_resumed) {
        // The password the session was opened with never reached this object: the
        // user's own is checked, as a login would.
        try {
            // The const_cast is needed because Database() may refresh the rights and scopes the
            // reader, which a const method could not otherwise do.
            TUserStore(const_cast<TRemoteDataModule*>(this)->Database()).VerifyLogin(m_user.Code, password);
            return true;
        } catch (const EServerError&) {
            return false;
        }
    }
    const QByteArray digest = keyedDigest(password, m_passwordKey);
    // sodium_memcmp takes the same time wherever the digests differ. Both come from keyedDigest
    // and so have the same length, which the comparison needs.
    return sodium_memcmp(digest.constData(), m_passwordDigest.constData(), size_t(digest.size())) == 0;
}

QStringList TRemoteDataModule::ProviderNames() const
{
    return m_providerNames;
}

// Searches only the plain providers and raises for an unknown name, so callers that also accept
// own providers must try ownProvider first.
const TProvider& TRemoteDataModule::provider(const QString& name) const
{
    for (const auto& p : m_providers)
        if (p->Name().compare(name, Qt::CaseInsensitive) == 0)
            return *p;
    throw EServerError(QStringLiteral("El servidor no tiene el proveedor %1.").arg(name));
}

TDataPacket TRemoteDataModule::GetRecords(const QString& ProviderName, const QString& CommandText, const TParamList& Params)
{
    ++m_recordRequests;
    if (const TOwnProvider* own = ownProvider(ProviderName))
        return own->Reader(CommandText, Params);
    return provider(ProviderName).GetRecords(Database(), CommandText, Params);
}

void TRemoteDataModule::StreamRecords(const QString& ProviderName, const QString& CommandText, const TParamList& Params,
                                      const TRecordsSink& Sink)
{
    // An own provider has only a reader that returns a whole packet, so the interface's general
    // implementation takes over instead of TProvider's streaming.
    if (ownProvider(ProviderName)) {
        IAppServer::StreamRecords(ProviderName, CommandText, Params, Sink);
        return;
    }
    ++m_recordRequests;
    provider(ProviderName).StreamRecords(Database(), CommandText, Params, Sink);
}

// A COD_EMPR whose value is null counts as missing. A user limited to company 3 passes with
// COD_EMPR = 3, but is refused without the parameter, because the read could then cover other
// companies.
void TRemoteDataModule::RequireReadable(const TParamList& params)
{
    for (const TParamValue& p : params)
        if (p.Name.compare(QLatin1String("COD_EMPR"), Qt::CaseInsensitive) == 0 && !p.Value.isNull()) {
            RequireAccess(p.Value.toInt(), TAccess::Read);
            return;
        }
    if (CurrentRights().Of(TUserRights::kEveryCompany) < TAccess::Read)
        throw EServerError(QStringLiteral("El usuario %1 solo puede ver algunas empresas: indique la empresa (COD_EMPR).")
                               .arg(m_user.Code));
}

TApplyResult TRemoteDataModule::ApplyUpdates(const QString& ProviderName, const TDelta& Delta, int MaxErrors)
{
    // Every row's company, before and after the change, must be one the user may change;
    // otherwise nothing of the delta is saved.
    int companyColumn = -1;
    for (std::size_t i = 0; i < Delta.Fields.size(); ++i)
        if (Delta.Fields[i].Name.compare(QLatin1String("COD_EMPR"), Qt::CaseInsensitive) == 0)
            companyColumn = int(i);
    if (companyColumn >= 0)
        for (const TDeltaRow& row : Delta.Rows)
            for (const QVariantList* values : {&row.OldValues, &row.NewValues})
                if (companyColumn < values->size() && !values->at(companyColumn).isNull())
                    RequireAccess(values->at(companyColumn).toInt(), TAccess::Write);
    if (const TOwnProvider* own = ownProvider(ProviderName)) {
        if (!own->Resolver)
            throw EServerError(QStringLiteral("El proveedor %1 no admite cambios.").arg(own->Name));
        return own->Resolver(Delta, MaxErrors);
    }
    return provider(ProviderName).ApplyUpdates(Database(), Delta, MaxErrors, m_user.Code);
}

// Makes a repeated save harmless: the key is set on the database for the length of the apply, and
// when EAlreadyApplied reports that the key was used before, the answer kept from the first save
// is returned instead of applying again. An empty key means an ordinary apply with no such
// protection.
TApplyResult TRemoteDataModule::ApplyUpdatesNamed(const QString& ProviderName, const TDelta& Delta, int MaxErrors,
                                                  const QString& ApplyKey)
{
    if (ApplyKey.isEmpty())
        return ApplyUpdates(ProviderName, Delta, MaxErrors);
    forgetOldAnswers();
    Database().SetApplyKey(ApplyKey);
    // On the way out nothing may reach the database: a connection lost now would raise
    // from the guard as the stack unwinds, and end the process.
    const auto unnamed = qScopeGuard([this] { database().SetApplyKey(QString()); });
    try {
        return ApplyUpdates(ProviderName, Delta, MaxErrors);
    } catch (const EAlreadyApplied&) {
        database().SetApplyKey(QString());
        if (std::optional<TApplyResult> kept = Database().KeptAnswer(ApplyKey))
            return *kept;
        // The save that held the name was forgotten in the meantime.
        throw EServerError(QStringLiteral("Estos cambios ya se habían guardado; actualice los datos para verlos."));
    }
}

void TRemoteDataModule::forgetOldAnswers()
{
    // Once an hour in each process is plenty: a desktop sends a save again within its
    // session, and the answers are kept a week.
    static std::atomic<qint64> lastForget{0};
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    qint64 last = lastForget.load();
    // With the last run at second 10000, a call at 13599 returns and one at 13600 goes on. If
    // several threads get that far together, the exchange lets just one through. Starting from
    // zero, the first call in a process passes the time test.
    if (now - last < 3600 || !lastForget.compare_exchange_strong(last, now))
        return;
    try {
        Database().ForgetKeptAnswers(std::chrono::hours(7 * 24));
    } catch (const EServerError& e) {
        // A failed clean-up is only logged, so the user's save goes ahead. The time was already
        // moved forward, so the next attempt waits an hour.
        qWarning().noquote() << QStringLiteral("No se pudieron borrar las respuestas antiguas de los guardados: %1").arg(e.Message());
    }
}

// The client names a provider, never a table: the table comes from the registered provider. Only
// plain providers are searched, so naming an own one such as DtsPNotas raises as unknown.
QString TRemoteDataModule::HistoryTableOf(const TParamList& params) const
{
    auto named = std::find_if(params.begin(), params.end(), [](const TParamValue& p) {
        return p.Name.compare(QLatin1String("PROVEEDOR"), Qt::CaseInsensitive) == 0;
    });
    if (named == params.end() || named->Value.toString().trimmed().isEmpty())
        throw EServerError(QStringLiteral("Falta el valor del parámetro PROVEEDOR."));
    const TProvider& source = provider(named->Value.toString().trimmed());
    if (!source.KeepsHistory())
        throw EServerError(QStringLiteral("El proveedor %1 no guarda el historial de sus cambios.").arg(source.Name()));
    return source.Table();
}

// Args is passed on by reference, so what the method writes into it reaches the caller along with
// the returned value.
QVariant TRemoteDataModule::Invoke(const QString& Method, QVariantList& Args)
{
    auto found = m_methods.find(Method.toUpper());
    if (found == m_methods.end())
        throw EServerError(QStringLiteral("El servidor no tiene el método %1.").arg(Method));
    return found->second(Args);
}

// The handlers capture this, which is sound because the module itself stores them and they cannot
// outlive it through its own containers. They ask for the database, rights and user when called,
// not at registration, so each call gets its own thread's database and recent rights.
TBaseRemoteDataModule::TBaseRemoteDataModule(const TServerLogin& login)
    : TRemoteDataModule(login)
{
    AddProvider(QStringLiteral("DtsPTemporal")).AcceptCommandText();
    AddProvider(QStringLiteral("DtsPEmpresa"))
        .SetStatement(QStringLiteral("SELECT COD_EMPR, INI_EMPR, NOM_EMPR, PAI_EMPR FROM GN_EMPRE ORDER BY COD_EMPR"))
        .AcceptCommandText();
    AddOwnProvider(
        QStringLiteral("DtsPNotas"),
        [this](const QString& commandText, const TParamList& params) {
            RequireReadable(params);
            return ReadNotes(Database(), QStringLiteral("DtsPNotas"), commandText, params);
        },
        [this](const TDelta& delta, int maxErrors) { return AddNotes(Database(), delta, maxErrors, User().Code); });
    // The history is read here and written only by the providers' own applies: neither
    // provider takes changes nor a client's command text.
    auto noCommandText = [](const QString& provider, const QString& commandText) {
        if (!commandText.trimmed().isEmpty())
            throw EServerError(QStringLiteral("El proveedor %1 no admite consultas del cliente.").arg(provider));
    };
    AddOwnProvider(
        QStringLiteral("DtsPHistoria"),
        [this, noCommandText](const QString& commandText, const TParamList& params) {
            noCommandText(QStringLiteral("DtsPHistoria"), commandText);
            RequireReadable(params);
            return ReadRowHistory(Database(), HistoryTableOf(params), params);
        },
        nullptr);
    AddOwnProvider(
        QStringLiteral("DtsPVigentes"),
        [this, noCommandText](const QString& commandText, const TParamList& params) {
            noCommandText(QStringLiteral("DtsPVigentes"), commandText);
            const QString table = HistoryTableOf(params);
            auto moment = std::find_if(params.begin(), params.end(), [](const TParamValue& p) {
                return p.Name.compare(QLatin1String("FEC_VIGE"), Qt::CaseInsensitive) == 0;
            });
            // A missing or null FEC_VIGE ends as an invalid date and is refused below, so the
            // table is never read as of an undefined moment.
            const QVariant when = moment == params.end() ? QVariant()
                                                         : TServerDatabase::FromDatabase(moment->Value, TFieldType::ftDateTime);
            if (!when.toDateTime().isValid())
                throw EServerError(QStringLiteral("Falta el valor del parámetro FEC_VIGE."));
            RequireReadable(params);
            // The two control parameters are left out because whatever remains is used as column
            // filters. PROVEEDOR, FEC_VIGE and COD_EMPR = 3 leave only COD_EMPR = 3.
            TParamList filters;
            for (const TParamValue& p : params)
                if (p.Name.compare(QLatin1String("PROVEEDOR"), Qt::CaseInsensitive) != 0
                    && p.Name.compare(QLatin1String("FEC_VIGE"), Qt::CaseInsensitive) != 0)
                    filters.push_back(p);
            return ReadTableAsOf(Database(), table, when.toDateTime(), filters);
        },
        nullptr);
    AddMethod(QStringLiteral("BuscarPathProgramaArreglo"), [this](QVariantList& args) { return BuscarPathProgramaArreglo(args); });
    // Argument 0: a company's code. The answer: what the user may do with it, "W" (read
    // and change), "R" (read) or "" (nothing), for the form to show it so.
    AddMethod(QStringLiteral("AccesoEmpresa"), [this](QVariantList& args) -> QVariant {
        if (args.isEmpty())
            throw EServerError(QStringLiteral("AccesoEmpresa necesita el código de la empresa."));
        const TAccess access = CurrentRights().Of(args.at(0).toInt());
        return access == TAccess::Write ? QStringLiteral("W") : access == TAccess::Read ? QStringLiteral("R") : QString();
    });
}

// Checks the credentials, looks up each program's location and only then writes to the arguments,
// so a call that raises leaves them as they came.
QVariant TBaseRemoteDataModule::BuscarPathProgramaArreglo(QVariantList& args)
{
    if (args.size() < 5)
        throw EServerError(QStringLiteral("BuscarPathProgramaArreglo necesita cinco argumentos."));

    // "code password companytype": the password may hold blanks, the company code and the
    // user type run together and hold none.
    const QString credentials = args.at(1).toString();
    const QString prefix = User().Code + QLatin1Char(' ');
    const qsizetype lastBlank = credentials.lastIndexOf(QLatin1Char(' '));
    // For user ANA, "ANA mi clave 12A" has a prefix of 4 characters and its last blank at 12,
    // which gives the password "mi clave" and the rest "12A". In "ANA 12A" the only blank is at 3,
    // inside the prefix, so the text is refused instead of giving a negative length.
    bool accepted = credentials.startsWith(prefix, Qt::CaseInsensitive) && lastBlank >= prefix.size();
    if (accepted) {
        const QString password = credentials.mid(prefix.size(), lastBlank - prefix.size());
        const QString companyAndType = credentials.mid(lastBlank + 1);
        // The last part must begin with a digit, or a minus sign for a negative company code; the
        // rest of it is not checked here.
        accepted = IsLoginPassword(password) && !companyAndType.isEmpty()
                   && (companyAndType.at(0).isDigit() || companyAndType.at(0) == QLatin1Char('-'));
    }
    if (!accepted)
        throw EServerError(QStringLiteral("Las credenciales no corresponden al usuario conectado."));

    const QVariant programList = args.at(0);
    // Accepts either an array holding the comma text or the bare text; an empty array counts as
    // empty text.
    const QString programsText = programList.typeId() == QMetaType::QVariantList
                                     ? (programList.toList().isEmpty() ? QString() : programList.toList().at(0).toString())
                                     : programList.toString();
    TStringList programs;
    programs.SetCommaText(programsText);

    TSqlConnection& reader = Database().Reader();
    TStringList locations;
    for (const QString& program : programs) {
        QSqlQuery& query = reader.Prepared(QStringLiteral("SELECT UBI_PROG FROM GN_PROGR WHERE UPPER(NOM_PROG) = UPPER(?)"));
        reader.Run(query, {program});
        // A program that is not found still adds an empty item, which keeps the locations in step
        // with the names. NextRow tells this case from a failed read, which raises.
        locations.Add(NextRow(reader, query, QStringLiteral("los programas")) ? query.value(0).toString() : QString());
        query.finish();
    }
    args[4] = QVariantList{locations.CommaText()};
    // The session's user type is the user's role, as the server keeps it.
    if (!User().Type.isEmpty())
        args[2] = User().Type;
    return {};
}
