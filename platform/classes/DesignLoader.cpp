/*
 * Builds a root's components from a JSON design file and the files it inherits from. Bases are
 * applied first, so that the outer file's values overwrite theirs. References between components
 * are only collected while reading and are set once the components exist; one into a root not yet
 * registered moves to a shared pending list, which is searched when that root registers. The root
 * and the created components carry the loading flag until the references are handled, and then
 * their Loaded hooks run.
 */
#include "DesignLoader.h"
#include "DesignLoader_p.h"

#include "ClassRegistry.h"
#include "Classes.h"
#include "Events.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaProperty>
#include <QPointer>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>
#include <vector>

namespace {

struct Fixup {
    // Becomes null when the object is destroyed, so a reference that waits for long can be
    // recognised as dead.
    QPointer<QObject> object;
    QByteArray property;
    QString target;   // "Name" or "Root.Name"
    // Kept with the path because the error may be raised after the loader that read the file is
    // gone.
    QString file;
    QString path;
};

std::vector<Fixup>& pendingGlobal()
{
    static std::vector<Fixup> list;
    return list;
}

QHash<QString, int>& integerIdents()
{
    static QHash<QString, int> table;
    return table;
}

// The values an integer property of that type holds; JSON numbers are doubles, exact up to 2^53.
std::pair<double, double> integerRange(int typeId)
{
    switch (typeId) {
    case QMetaType::Short:
        return {std::numeric_limits<short>::min(), std::numeric_limits<short>::max()};
    case QMetaType::UInt:
        return {0, std::numeric_limits<unsigned>::max()};
    case QMetaType::LongLong:
        return {-9007199254740992.0, 9007199254740992.0};
    default:
        return {std::numeric_limits<int>::min(), std::numeric_limits<int>::max()};
    }
}

// The values a class allows for one of its integer properties, narrower than the C++ type:
// Q_CLASSINFO("Range.<property>", "<low>..<high> ...") lists the intervals, the class's own
// or a base class's. The setters keep to them; a design file beyond them is an error rather
// than a value cut without a word. *allowed gets the intervals as the message shows them.
bool insideDeclaredRange(const QMetaObject* meta, const char* property, double value, QString* allowed)
{
    const int index = meta->indexOfClassInfo(QByteArray("Range.").append(property).constData());
    // No declaration means no further limit; *allowed is then left untouched.
    if (index < 0)
        return true;
    bool inside = false;
    QStringList shown;
    // With "0..10 20..30", the value 25 fails the first interval and passes the second, so it is
    // inside; 15 fails both, and the message shows "0 a 10, 20 a 30".
    for (const QString& interval : QString::fromLatin1(meta->classInfo(index).value()).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const qsizetype dots = interval.indexOf(QLatin1String(".."));
        const double low = interval.left(dots).toDouble();
        const double high = interval.mid(dots + 2).toDouble();
        inside = inside || (value >= low && value <= high);
        shown.append(QStringLiteral("%1 a %2").arg(interval.left(dots), interval.mid(dots + 2)));
    }
    *allowed = shown.join(QStringLiteral(", "));
    return inside;
}

bool isReserved(const QString& key)
{
    // loadFile and readComponents read these keys themselves, so applyProperties must skip them or
    // they would be looked up as properties.
    return key == QLatin1String("class") || key == QLatin1String("name") || key == QLatin1String("inherits")
        || key == QLatin1String("inherited") || key == QLatin1String("components");
}

class Loader {
public:
    explicit Loader(TComponent* root) : m_root(root) {}

    void loadFile(const QString& path, int depth = 0)
    {
        // The outermost file has depth 0, so a chain of 16 bases loads and a seventeenth fails.
        // This also ends a file that inherits from itself.
        if (depth > 16)
            fail(path, QString(), QStringLiteral("herencia circular"));
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            fail(path, QString(), QStringLiteral("no se puede abrir el archivo"));
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
        // A well-formed document whose top level is a list is refused too, since the root entry
        // must be an object.
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            fail(path, QStringLiteral("@%1").arg(error.offset), QStringLiteral("JSON no válido: %1").arg(error.errorString()));
        const QJsonObject top = doc.object();

        // The outermost file names the root, before its bases are applied: a base file's
        // name would clash with the base form's own instance.
        if (depth == 0) {
            const QString outerName = top.value(QLatin1String("name")).toString();
            if (!outerName.isEmpty()) {
                try {
                    m_root->SetName(outerName);
                } catch (const Exception& e) {
                    fail(path, QStringLiteral("name"), e.Message());
                }
            }
        }
        const QString base = top.value(QLatin1String("inherits")).toString();
        // The recursion comes before this file's own values, which then overwrite those of the
        // base and can refer to the components it created.
        if (!base.isEmpty())
            loadFile(base, depth + 1);

        // Set only after the base is loaded, because the recursive call leaves the base's path
        // here and later errors would name the wrong file.
        m_file = path;
        const QString className = top.value(QLatin1String("class")).toString();
        // The class named may be the root's own or one it derives from, which lets a base file
        // name the base class.
        if (className.isEmpty() || !m_root->inherits(className.toLatin1().constData()))
            fail(m_file, QStringLiteral("class"),
                 QStringLiteral("la clase %1 no corresponde a %2").arg(className, QString::fromLatin1(m_root->metaObject()->className())));
        const QString rootName = top.value(QLatin1String("name")).toString();
        // Used in messages only: a base file's errors show that file's root name, although the
        // root keeps the outermost one.
        const QString rootPath = rootName.isEmpty() ? m_root->Name() : rootName;
        applyProperties(m_root, top, rootPath);
        readComponents(m_root, top, rootPath);
    }

    static void resolvePendingFor(TComponent* root)
    {
        // The matching references are moved out before any is resolved, so the shared list is not
        // being walked while property setters run. Entries whose object has died are dropped on
        // the way.
        auto& pending = pendingGlobal();
        std::vector<Fixup> mine;
        for (auto it = pending.begin(); it != pending.end();) {
            if (!it->object) {
                // Only the part before the first dot is compared: "DataA.Query1" waits for the
                // root DataA.
                it = pending.erase(it);
            } else if (it->target.section(QLatin1Char('.'), 0, 0).compare(root->Name(), Qt::CaseInsensitive) == 0) {
                mine.push_back(*it);
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
        // Every reference is tried, so that one bad reference leaves no good one unset;
        // the first error is raised afterwards.
        std::exception_ptr firstError;
        for (const Fixup& f : mine) {
            try {
                // Nothing is deferred again here, so the root must already be registered, as
                // resolve looks it up by name. A reference that fails has left the pending list
                // for good.
                resolve(f, false);
            } catch (const EDesignError&) {
                if (!firstError)
                    firstError = std::current_exception();
            }
        }
        if (firstError)
            std::rethrow_exception(firstError);
    }

private:
    [[noreturn]] static void fail(const QString& file, const QString& path, const QString& message)
    {
        throw EDesignError(path.isEmpty() ? QStringLiteral("%1: %2").arg(file, message)
                                          : QStringLiteral("%1: %2: %3").arg(file, path, message));
    }

    void readComponents(TComponent* parent, const QJsonObject& entry, const QString& path)
    {
        const QJsonValue list = entry.value(QLatin1String("components"));
        if (list.isUndefined())
            return;
        // A missing list is fine and means no children; a null or other value that is present is
        // an error.
        if (!list.isArray())
            fail(m_file, path + QStringLiteral(".components"), QStringLiteral("se esperaba una lista"));
        const QJsonArray items = list.toArray();
        for (qsizetype i = 0; i < items.size(); ++i) {
            const QJsonObject item = items.at(i).toObject();
            const QString name = item.value(QLatin1String("name")).toString();
            // An unnamed entry is shown by its position, as in "Form1.components[2]".
            const QString childPath = path + QLatin1Char('.') + (name.isEmpty() ? QStringLiteral("components[%1]").arg(i) : name);
            if (name.isEmpty())
                fail(m_file, childPath, QStringLiteral("componente sin nombre"));
            TComponent* child = nullptr;
            // An inherited entry changes a component that exists already, and does not move it to
            // another parent. The lookup goes through the root, whatever the nesting, because the
            // components created here are owned by the root.
            if (item.value(QLatin1String("inherited")).toBool()) {
                child = m_root->FindComponent(name);
                if (!child)
                    fail(m_file, childPath, QStringLiteral("componente heredado desconocido"));
            } else {
                const QString className = item.value(QLatin1String("class")).toString();
                // Checked before creation, without regard to case, so that a duplicate adds
                // nothing to the root.
                if (m_root->FindComponent(name))
                    fail(m_file, childPath, QStringLiteral("el componente ya existe"));
                // The root is the owner at every depth; nesting is passed on through
                // SetParentComponent alone.
                child = CreateComponent(className, m_root);
                if (!child)
                    fail(m_file, childPath, QStringLiteral("clase desconocida '%1'").arg(className));
                // Set before the name and the properties, so that setters can ask IsLoading. The
                // m_created list later clears the flag and calls Loaded, in creation order.
                child->SetLoading(true);
                m_created.push_back(child);
                try {
                    // The name comes first, so that an error from SetParentComponent can show it.
                    child->SetName(name);
                    child->SetParentComponent(parent);
                } catch (const Exception& e) {
                    fail(m_file, childPath, e.Message());
                }
            }
            applyProperties(child, item, childPath);
            // Children are read after their parent's own properties have been applied.
            readComponents(child, item, childPath);
        }
    }

    void applyProperties(QObject* object, const QJsonObject& entry, const QString& path)
    {
        // QJsonObject yields its keys sorted, not in the order of the file, so a setter cannot
        // count on another property written above it having been applied.
        for (auto it = entry.begin(); it != entry.end(); ++it) {
            if (isReserved(it.key()))
                continue;
            applyProperty(object, it.key(), it.value(), path + QLatin1Char('.') + it.key());
        }
    }

    void applyProperty(QObject* object, const QString& key, const QJsonValue& value, const QString& path)
    {
        // Events are tried first, so an event entry takes precedence over a property of the same
        // name.
        if (const TEventEntry* event = FindEventEntry(object->metaObject(), key)) {
            bindEvent(object, *event, value, path);
            return;
        }
        const int index = object->metaObject()->indexOfProperty(key.toLatin1().constData());
        if (index < 0) {
            auto* component = qobject_cast<TComponent*>(object);
            bool taken = false;
            try {
                // Asked only for names that are no meta-object property. False means the name is
                // unknown, while an exception means a bad value and gets the file and path added.
                taken = component && component->ReadProperty(key, value);
            } catch (const Exception& e) {
                fail(m_file, path, e.Message());
            }
            if (!taken)
                fail(m_file, path, QStringLiteral("propiedad desconocida"));
            return;
        }
        const QMetaProperty property = object->metaObject()->property(index);
        const QMetaType type = property.metaType();
        if (type.flags() & QMetaType::PointerToQObject) {
            if (value.isString()) {
                // Checked now although the write comes later, so that the mistake is reported
                // before the reference is queued.
                if (!property.isWritable())
                    fail(m_file, path, QStringLiteral("propiedad de solo lectura"));
                m_fixups.push_back({object, property.name(), value.toString(), m_file, path});
                return;
            }
            if (value.isObject()) {
                // An object value sets properties of the object already held, and the pointer
                // itself is not replaced. That is why a read-only pointer property is accepted
                // here.
                QObject* sub = property.read(object).value<QObject*>();
                if (!sub)
                    fail(m_file, path, QStringLiteral("propiedad sin objeto"));
                applyProperties(sub, value.toObject(), path);
                return;
            }
            fail(m_file, path, QStringLiteral("se esperaba el nombre de un componente"));
        }
        if (!property.isWritable())
            fail(m_file, path, QStringLiteral("propiedad de solo lectura"));
        const QVariant converted = convert(object, property, value, path);
        bool written = false;
        try {
            // Setters may throw their own errors; a false result means that the property refused
            // the value.
            written = property.write(object, converted);
        } catch (const Exception& e) {
            fail(m_file, path, e.Message());
        }
        if (!written)
            fail(m_file, path, QStringLiteral("valor no válido"));
    }

    QVariant convert(const QObject* object, const QMetaProperty& property, const QJsonValue& value, const QString& path)
    {
        if (property.isFlagType()) {
            const QMetaEnum meta = property.enumerator();
            // An empty list gives 0, clearing the flags. Names with the values 1 and 4 give 5.
            int flags = 0;
            const QJsonArray names = value.toArray();
            if (!value.isArray())
                fail(m_file, path, QStringLiteral("se esperaba una lista de %1").arg(QString::fromLatin1(meta.name())));
            for (const QJsonValue& name : names) {
                bool ok = false;
                const int v = meta.keyToValue(name.toString().toLatin1().constData(), &ok);
                if (!ok)
                    fail(m_file, path, QStringLiteral("valor desconocido '%1'").arg(name.toString()));
                flags |= v;
            }
            // The value is copied from the address of an int as the property's own type, so that
            // type must have an int's layout. The enum case below relies on the same.
            return QVariant(property.metaType(), &flags);
        }
        if (property.isEnumType()) {
            const QMetaEnum meta = property.enumerator();
            bool ok = false;
            int v = meta.keyToValue(value.toString().toLatin1().constData(), &ok);
            // Only key names are accepted: a number becomes an empty text in toString, so its type
            // is tested as well.
            if (!value.isString() || !ok)
                fail(m_file, path, QStringLiteral("valor desconocido '%1'").arg(value.toVariant().toString()));
            return QVariant(property.metaType(), &v);
        }
        switch (property.metaType().id()) {
        case QMetaType::Bool:
            if (!value.isBool())
                fail(m_file, path, QStringLiteral("se esperaba true o false"));
            return value.toBool();
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::UInt:
        case QMetaType::LongLong: {
            int v = 0;
            // An unregistered identifier falls through to the number test and is refused there, as
            // it is not a double.
            if (value.isString() && IdentToInt(value.toString(), &v))
                return QVariant(v);
            const double d = value.toDouble();
            if (!value.isDouble() || d != std::trunc(d))
                fail(m_file, path, QStringLiteral("se esperaba un número entero"));
            // The conversion to the property's type would cut a number out of its range
            // without a word.
            const auto [low, high] = integerRange(property.metaType().id());
            if (d < low || d > high)
                fail(m_file, path, QStringLiteral("el número %1 está fuera de rango").arg(d, 0, 'f', 0));
            QString allowed;
            if (!insideDeclaredRange(object->metaObject(), property.name(), d, &allowed))
                fail(m_file, path, QStringLiteral("el número %1 está fuera del rango permitido (%2)").arg(d, 0, 'f', 0).arg(allowed));
            // An unsigned property may hold 4294967295, which an int cannot, so the number travels
            // as qint64 and the property write converts it.
            return QVariant(qint64(d));
        }
        case QMetaType::Double:
            if (!value.isDouble())
                fail(m_file, path, QStringLiteral("se esperaba un número"));
            return value.toDouble();
        case QMetaType::QString:
            if (!value.isString())
                fail(m_file, path, QStringLiteral("se esperaba un texto"));
            return value.toString();
        case QMetaType::QStringList: {
            if (!value.isArray())
                fail(m_file, path, QStringLiteral("se esperaba una lista de textos"));
            QStringList lines;
            for (const QJsonValue& line : value.toArray()) {
                if (!line.isString())
                    fail(m_file, path, QStringLiteral("se esperaba una lista de textos"));
                lines.append(line.toString());
            }
            return lines;
        }
        default:
            // Other types go on unchecked as a plain variant; applyProperty reports the error if
            // the write refuses it.
            return value.toVariant();
        }
    }

    void bindEvent(QObject* object, const TEventEntry& event, const QJsonValue& value, const QString& path)
    {
        if (!value.isString())
            fail(m_file, path, QStringLiteral("se esperaba el nombre de un manejador"));
        const QString handler = value.toString();
        // Handlers are looked up in the root's class, whichever object has the event, and make
        // binds the one found to this root.
        const THandlerEntry* entry = FindHandlerEntry(m_root->metaObject(), handler);
        if (!entry)
            fail(m_file, path, QStringLiteral("manejador desconocido '%1' en %2").arg(handler, QString::fromLatin1(m_root->metaObject()->className())));
        // The signatures must be equal before the handler is handed to assign.
        if (entry->type != event.type)
            fail(m_file, path, QStringLiteral("el manejador '%1' no tiene la firma del evento").arg(handler));
        event.assign(object, entry->make(m_root));
    }

    // A reference into a root that does not exist yet waits for it when deferMissingRoot.
    static void resolve(const Fixup& f, bool deferMissingRoot, TComponent* localRoot = nullptr)
    {
        if (!f.object)
            return;
        TComponent* target = nullptr;
        const qsizetype dot = f.target.indexOf(QLatin1Char('.'));
        if (dot < 0) {
            TComponent* root = localRoot;
            if (!root) {
                for (QObject* o = f.object; o; o = o->parent())
                    if (auto* c = qobject_cast<TComponent*>(o); c && !c->Owner()) {
                        root = c;
                        break;
                    }
            }
            target = nullptr;
            if (root)
                target = root->Name().compare(f.target, Qt::CaseInsensitive) == 0 ? root : root->FindComponent(f.target);
        } else {
            const QString rootName = f.target.left(dot);
            TComponent* root = FindGlobalComponent(rootName);
            if (!root) {
                if (deferMissingRoot) {
                    // The copy takes its file and path along for a later message.
                    pendingGlobal().push_back(f);
                    return;
                }
                fail(f.file, f.path, QStringLiteral("referencia desconocida '%1'").arg(f.target));
            }
            // "DataA.Query1" looks for Query1 in DataA. A second dot would stay in the name, which
            // no valid component name contains.
            target = root->FindComponent(f.target.mid(dot + 1));
        }
        if (!target)
            fail(f.file, f.path, QStringLiteral("referencia desconocida '%1'").arg(f.target));
        const int index = f.object->metaObject()->indexOfProperty(f.property.constData());
        const QMetaProperty property = f.object->metaObject()->property(index);
        QVariant value = QVariant::fromValue(static_cast<QObject*>(target));
        // The conversion to the property's pointer type fails when the target is of another class,
        // so a wrong reference is reported and not written as null.
        if (!value.convert(property.metaType()) || !property.write(f.object, value))
            fail(f.file, f.path, QStringLiteral("'%1' no es del tipo %2").arg(f.target, QString::fromLatin1(property.metaType().name())));
    }

public:
    void resolveLocal()
    {
        for (const Fixup& f : m_fixups) {
            // Only a dotted reference may wait for another root. A plain one must be found now,
            // since the root's files have been read in full.
            if (f.target.contains(QLatin1Char('.')))
                resolve(f, true);
            else
                resolve(f, false, m_root);
        }
        m_fixups.clear();
    }

    // Guarded pointers, because a setter or a Loaded hook may free a component before the list is
    // walked.
    const std::vector<QPointer<TComponent>>& created() const { return m_created; }

private:
    TComponent* m_root;
    QString m_file;
    std::vector<Fixup> m_fixups;
    std::vector<QPointer<TComponent>> m_created;
};

} // namespace

void ResolvePendingReferences(TComponent* root)
{
    Loader::resolvePendingFor(root);
}

void LoadDesign(TComponent* root, const QString& path)
{
    Loader loader(root);
    root->SetLoading(true);
    try {
        loader.loadFile(path);
        // Registering also resolves the references other files made to this root.
        RegisterGlobalRoot(root);
        loader.resolveLocal();
    } catch (...) {
        root->SetLoading(false);
        for (const auto& c : loader.created())
            if (c)
                c->SetLoading(false);
        throw;
    }
    // The flags are cleared before the first Loaded call, so a hook that looks at another
    // component of this load does not find it loading.
    root->SetLoading(false);
    for (const auto& c : loader.created())
        if (c)
            c->SetLoading(false);
    // The root's hook runs before those of its components.
    root->Loaded();
    for (const auto& c : loader.created())
        if (c)
            c->Loaded();
}

void LoadRootDesign(TComponent* root, const QString& path)
{
    // A root without a file is still registered, so others can refer to it; Loaded is not called
    // for it.
    if (path.isEmpty())
        RegisterGlobalRoot(root);
    else
        LoadDesign(root, path);
}

void RegisterIntegerIdent(const QString& ident, int value)
{
    // A repeated identifier takes the new value.
    integerIdents().insert(ident, value);
}

bool IdentToInt(const QString& ident, int* value)
{
    auto it = integerIdents().constFind(ident);
    // *value keeps its old content when the identifier is unknown; the comparison is
    // case-sensitive.
    if (it == integerIdents().constEnd())
        return false;
    *value = *it;
    return true;
}

int PendingReferenceCount()
{
    auto& pending = pendingGlobal();
    int n = 0;
    for (const Fixup& f : pending)
        if (f.object)
            ++n;
    return n;
}
