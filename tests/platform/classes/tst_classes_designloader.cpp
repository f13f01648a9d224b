// The design-file loader over small fixtures (fixtures/*.json, compiled in under :/fixtures).
#include "ClassRegistry.h"
#include "Classes.h"
#include "DataModule.h"
#include "DesignLoader.h"
#include "Events.h"

#include <QTest>
#include <memory>

// A component with a property of every kind the loader converts, a reference and an event.
// It accepts another gadget as its parent, so that entries can nest.
class TTstGadget : public TComponent {
    Q_OBJECT
    Q_PROPERTY(int Count READ Count WRITE SetCount)
    Q_PROPERTY(bool Active MEMBER m_active)
    Q_PROPERTY(QString Caption MEMBER m_caption)
    Q_PROPERTY(QStringList Lines MEMBER m_lines)
    Q_PROPERTY(Shape Kind MEMBER m_kind)
    Q_PROPERTY(Flags Options READ Options WRITE SetOptions)
    Q_PROPERTY(TTstGadget* Partner MEMBER m_partner)

public:
    // Q_ENUM puts the key names in the meta-object, where text such as "skSquare" can be looked
    // up.
    enum Shape { skRound, skSquare, skTriangle };
    Q_ENUM(Shape)
    enum Option { opRead = 0x1, opWrite = 0x2, opDelete = 0x4 };
    // Each option is a bit of its own, so a set is their union: opRead with opDelete is 0x1 | 0x4
    // = 0x5.
    Q_DECLARE_FLAGS(Flags, Option)
    Q_FLAG(Flags)

    using TComponent::TComponent;

    int Count() const { return m_count; }
    void SetCount(int count)
    {
        m_count = count;
        // Remembers whether the latest write came during loading, which the test cannot find out
        // afterwards.
        m_countSetWhileLoading = IsLoading();
    }
    Flags Options() const { return m_options; }
    void SetOptions(Flags options) { m_options = options; }
    // Accepts the owner or another gadget as parent and leaves any other choice to the base class.
    // The parent is recorded only if that call returns.
    void SetParentComponent(TComponent* parent) override
    {
        if (parent != Owner() && !qobject_cast<TTstGadget*>(parent))
            TComponent::SetParentComponent(parent);
        m_parentComponent = parent;
    }
    void Loaded() override
    {
        // A counter instead of a flag, so that a second call would show.
        ++m_loadedCount;
        // A snapshot: it would stay null if references were filled in only after Loaded.
        m_partnerWhenLoaded = m_partner;
    }
    void Ping()
    {
        // An event with no handler is skipped; calling an empty one would fail.
        if (OnPing)
            OnPing(this);
    }

    // Not a Q_PROPERTY, so the meta-object does not list it. initTestCase registers it in the
    // event table by name.
    TNotifyEvent OnPing;

    int m_count = 0;
    bool m_active = false;
    QString m_caption;
    QStringList m_lines;
    Shape m_kind = skRound;
    Flags m_options;
    TTstGadget* m_partner = nullptr;
    TComponent* m_parentComponent = nullptr;
    bool m_countSetWhileLoading = false;
    int m_loadedCount = 0;
    TTstGadget* m_partnerWhenLoaded = nullptr;
};

// The root of the fixtures; its handlers write to log.
class TTstModule : public TDataModule {
    Q_OBJECT

public:
    // The path is for tests that call Initialize. Those that call LoadDesign pass the path there
    // and leave this one empty.
    explicit TTstModule(QString file = {}) : m_file(std::move(file)) {}

    // The cast is unchecked, so the sender must be a component.
    void GadgetPing(TObject* sender) { log.append(QStringLiteral("ping ") + static_cast<TComponent*>(sender)->Name()); }
    void ModuleCreate(TObject*) { log.append(QStringLiteral("create ") + Name()); }
    // The extra parameter does not fit TNotifyEvent. The wrong-signature row binds it to OnPing
    // and expects an error.
    void GadgetCount(TObject*, int& count) { ++count; }

    // Null when no component has that name or when it is not a gadget.
    TTstGadget* gadget(const char* name) const { return Find<TTstGadget>(QString::fromLatin1(name)); }

    QStringList log;

protected:
    QString DesignFile() const override { return m_file; }

private:
    QString m_file;
};

// Its GadgetPing hides the base class's in the handler table.
class TTstDerivedModule : public TTstModule {
    Q_OBJECT

public:
    using TTstModule::TTstModule;
    // Not an override, since the base method is not virtual. Which one runs depends on the handler
    // table of the root's class.
    void GadgetPing(TObject* sender) { log.append(QStringLiteral("derived ping ") + static_cast<TComponent*>(sender)->Name()); }
};

// Binds a member to its component once the design file is applied.
class TTstBoundModule : public TTstModule {
    Q_OBJECT

public:
    using TTstModule::TTstModule;
    TTstGadget* Gadget1 = nullptr;

protected:
    // Throws EDesignError naming the component when the design file has none called that.
    void BindComponents() override { Bind(Gadget1, "Gadget1"); }
};

namespace {

struct Freer {
    // Free runs BeforeDestruction while the object is still whole. unique_ptr does not call its
    // deleter for a null pointer.
    void operator()(TComponent* component) const { component->Free(); }
};
template <class T> using Owned = std::unique_ptr<T, Freer>;

template <class T = TTstModule> Owned<T> load(const char* fixture)
{
    // Owned before loading starts, so a root whose design file fails is still freed when
    // LoadDesign throws.
    Owned<T> root(new T);
    LoadDesign(root.get(), QStringLiteral(":/fixtures/") + QString::fromLatin1(fixture));
    return root;
}

} // namespace

class tst_DesignLoader : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void propertiesOfEveryKind();
    void nesting();
    void inheritance();
    void crossModuleReferenceToExistingModule();
    void crossModuleReferenceWaitsForModule();
    void pendingReferenceDroppedWithItsComponent();
    void pendingReferenceToRootWithoutDesignFile();
    void unknownComponentInModuleLoadedLater();
    void handlerBindingCallsRootMethod();
    void derivedHandlerHidesBase();
    void initializeBindsMembersAndRunsOnCreate();
    void errors_data();
    void errors();
};

// Qt Test runs this once before the other tests. The tables filled here are shared by all of them.
void tst_DesignLoader::initTestCase()
{
    RegisterClass<TTstGadget>();
    TEvents<TTstGadget>().add("OnPing", &TTstGadget::OnPing);
    THandlers<TTstModule>()
        .add("GadgetPing", &TTstModule::GadgetPing)
        .add("ModuleCreate", &TTstModule::ModuleCreate)
        .add("GadgetCount", &TTstModule::GadgetCount);
    // Only the replaced handler is registered; the others are still found through the base class.
    THandlers<TTstDerivedModule>().add("GadgetPing", &TTstDerivedModule::GadgetPing);
}

void tst_DesignLoader::propertiesOfEveryKind()
{
    auto root = load("base.json");
    QCOMPARE(root->Name(), QStringLiteral("Base"));
    QCOMPARE(root->Tag(), 11);
    QVERIFY(!root->IsLoading());

    TTstGadget* g = root->gadget("Gadget1");
    QVERIFY(g);
    QCOMPARE(g->m_count, 7);
    // The setter ran during loading, and the flag was down again by the time LoadDesign returned.
    QVERIFY(g->m_countSetWhileLoading);
    QVERIFY(!g->IsLoading());
    QCOMPARE(g->m_active, true);
    QCOMPARE(g->m_caption, QStringLiteral("Nómina"));
    QCOMPARE(g->m_lines, (QStringList{"uno", "dos"}));
    QCOMPARE(g->m_kind, TTstGadget::skSquare);
    QCOMPARE(g->m_options, TTstGadget::Flags(TTstGadget::opRead | TTstGadget::opDelete));
    QCOMPARE(g->m_partner, root->gadget("Gadget2"));
    // Loaded runs once per component, after the references are in place.
    QCOMPARE(g->m_loadedCount, 1);
    QCOMPARE(g->m_partnerWhenLoaded, root->gadget("Gadget2"));
    // A loaded root can be found globally by its name, whatever the case.
    QCOMPARE(FindGlobalComponent(QStringLiteral("base")), root.get());
}

void tst_DesignLoader::nesting()
{
    auto root = load("base.json");
    TTstGadget* gadget2 = root->gadget("Gadget2");
    TTstGadget* inner = root->gadget("Inner");
    QVERIFY(inner);
    // Nesting sets the parent only. The owner is still the root, so Inner counts among the root's
    // three components and is found by name directly on it.
    QCOMPARE(inner->m_parentComponent, gadget2);
    QCOMPARE(inner->Owner(), root.get());
    QCOMPARE(gadget2->m_parentComponent, root.get());
    QCOMPARE(root->ComponentCount(), 3);
    QCOMPARE(inner->m_caption, QStringLiteral("dentro"));
    // References resolve across levels and without regard to case.
    QCOMPARE(gadget2->m_partner, inner);
    QCOMPARE(inner->m_partner, root->gadget("Gadget1"));
}

void tst_DesignLoader::inheritance()
{
    auto root = load("derived.json");
    QCOMPARE(root->Name(), QStringLiteral("Derived"));
    // One root is built from both files and it takes the derived name, so no module called "Base"
    // exists. This relies on earlier tests having freed theirs.
    QCOMPARE(FindGlobalComponent(QStringLiteral("Base")), nullptr);
    QCOMPARE(root->Tag(), 11);
    // Three components come from the base design and one is added.
    QCOMPARE(root->ComponentCount(), 4);

    TTstGadget* g1 = root->gadget("Gadget1");
    // The derived design replaces the 7 of the base with 8.
    QCOMPARE(g1->m_count, 8);
    // An override replaces the set instead of adding to it: the base has opRead and opDelete, and
    // here none are left.
    QCOMPARE(g1->m_options, TTstGadget::Flags());
    QCOMPARE(g1->m_caption, QStringLiteral("Nómina"));
    QCOMPARE(g1->m_partner, root->gadget("Gadget2"));
    // Still once, although two designs describe this component.
    QCOMPARE(g1->m_loadedCount, 1);
    QCOMPARE(root->gadget("Inner")->m_parentComponent, root->gadget("Gadget2"));

    TTstGadget* g3 = root->gadget("Gadget3");
    QVERIFY(g3);
    QCOMPARE(g3->m_caption, QStringLiteral("nuevo"));
    QCOMPARE(g3->m_partner, g1);
    // Added components come after the inherited ones, which hold indexes 0 to 2.
    QCOMPARE(root->Components(3), g3);
}

void tst_DesignLoader::crossModuleReferenceToExistingModule()
{
    auto other = load("other.json");
    auto referrer = load("crossref.json");
    QCOMPARE(referrer->gadget("Link")->m_partner, other->gadget("Target"));
    // The module was already there, so nothing had to wait.
    QCOMPARE(PendingReferenceCount(), 0);
}

void tst_DesignLoader::crossModuleReferenceWaitsForModule()
{
    auto referrer = load("crossref.json");
    TTstGadget* link = referrer->gadget("Link");
    // A module that is not loaded yet is no error. The reference stays null and is queued.
    QCOMPARE(link->m_partner, nullptr);
    QCOMPARE(PendingReferenceCount(), 1);

    // Loading the awaited module fills in the waiting reference, with no further call on the
    // referrer.
    auto other = load("other.json");
    QCOMPARE(link->m_partner, other->gadget("Target"));
    QCOMPARE(PendingReferenceCount(), 0);
}

void tst_DesignLoader::pendingReferenceDroppedWithItsComponent()
{
    // The result is not kept, so the module is freed at the end of this statement, and its queued
    // reference must go with it.
    load("crossref.json");
    QCOMPARE(PendingReferenceCount(), 0);
    // Had the entry stayed in the queue, this load would write into a freed component.
    auto other = load("other.json");
    QVERIFY(other->gadget("Target"));
}

void tst_DesignLoader::pendingReferenceToRootWithoutDesignFile()
{
    auto referrer = load("crossref.json");
    Owned<TTstModule> other(new TTstModule);
    // The name must be set before Initialize, because waiting references look for the module by
    // name.
    other->SetName(QStringLiteral("Other"));
    auto* target = new TTstGadget(other.get());
    target->SetName(QStringLiteral("Target"));
    // With no design file there is nothing to load, yet Initialize still settles the references
    // that wait for this root.
    other->Initialize();
    QCOMPARE(referrer->gadget("Link")->m_partner, target);
    QCOMPARE(PendingReferenceCount(), 0);
}

void tst_DesignLoader::unknownComponentInModuleLoadedLater()
{
    auto bad = load("bad_other_reference.json");
    auto good = load("crossref.json");
    // One from each module. The bad one cannot be told from the good one until Other exists.
    QCOMPARE(PendingReferenceCount(), 2);

    // Declared outside the try block so that it is still there to inspect after the exception.
    Owned<TTstModule> other(new TTstModule);
    try {
        LoadDesign(other.get(), QStringLiteral(":/fixtures/other.json"));
        QFAIL("no EDesignError");
    } catch (const EDesignError& e) {
        // The error surfaces while other.json is loaded, but it names the file and property that
        // hold the bad reference.
        QVERIFY2(e.Message().contains(QStringLiteral("bad_other_reference.json: Root.Comp1.Partner")), qPrintable(e.Message()));
    }
    // The bad reference does not keep the good one from being set.
    QCOMPARE(good->gadget("Link")->m_partner, other->gadget("Target"));
    // The bad reference is dropped as well, so it cannot fail again on a later load.
    QCOMPARE(PendingReferenceCount(), 0);
}

void tst_DesignLoader::handlerBindingCallsRootMethod()
{
    auto root = load("base.json");
    root->gadget("Gadget1")->Ping();
    // Gadget2 has no handler bound, so this adds nothing to the log.
    root->gadget("Gadget2")->Ping();
    QCOMPARE(root->log, QStringList{"ping Gadget1"});
}

void tst_DesignLoader::derivedHandlerHidesBase()
{
    auto root = load<TTstDerivedModule>("base.json");
    root->gadget("Gadget1")->Ping();
    // The file names only "GadgetPing". The search starts at the root's actual class, so the
    // derived entry wins.
    QCOMPARE(root->log, QStringList{"derived ping Gadget1"});
}

void tst_DesignLoader::initializeBindsMembersAndRunsOnCreate()
{
    Owned<TTstBoundModule> bound(new TTstBoundModule(QStringLiteral(":/fixtures/base.json")));
    // Loads the file given to the constructor, binds the members, then runs the create handler.
    bound->Initialize();
    QCOMPARE(bound->Gadget1, bound->gadget("Gadget1"));
    // The entry already holds the name from the file, so the handler ran after loading. This class
    // registers no handlers itself; ModuleCreate comes from its base.
    QCOMPARE(bound->log, QStringList{"create Base"});

    // This file has no Gadget1, so the load succeeds and the binding fails.
    Owned<TTstBoundModule> unbound(new TTstBoundModule(QStringLiteral(":/fixtures/other.json")));
    try {
        unbound->Initialize();
        QFAIL("no EDesignError");
    } catch (const EDesignError& e) {
        QVERIFY2(e.Message().contains(QStringLiteral("Gadget1")), qPrintable(e.Message()));
    }
}

void tst_DesignLoader::errors_data()
{
    QTest::addColumn<QString>("fixture");
    // An empty path or detail always passes, because every string contains the empty one. Such
    // rows check only the remaining columns.
    QTest::addColumn<QString>("path");
    // What else the message must name, when there is more than the path.
    QTest::addColumn<QString>("detail");

    QTest::newRow("unknown class") << "bad_class.json" << "Root.Comp1" << "TNoSuchClass";
    QTest::newRow("unknown property") << "bad_property.json" << "Root.Comp1.Frobnicate" << "";
    QTest::newRow("unknown property of a nested component")
        << "bad_nested_property.json" << "Root.Comp1.Comp2.Frobnicate" << "";
    QTest::newRow("unknown local reference") << "bad_local_reference.json" << "Root.Comp1.Partner" << "Nobody";
    // Fails at once instead of waiting, because errors() loads the module Other first.
    QTest::newRow("unknown component in a known other module")
        << "bad_other_reference.json" << "Root.Comp1.Partner" << "Other.Nobody";
    // The name is found, but the root is not a TTstGadget and cannot be a Partner.
    QTest::newRow("reference to a component of another class")
        << "bad_reference_class.json" << "Root.Comp1.Partner" << "Root";
    QTest::newRow("unknown handler") << "bad_handler.json" << "Root.Comp1.OnPing" << "NoSuchHandler";
    QTest::newRow("handler with the wrong signature") << "bad_signature.json" << "Root.Comp1.OnPing" << "GadgetCount";
    QTest::newRow("unknown inherited component") << "bad_inherited.json" << "Root.Comp1" << "";
    QTest::newRow("text for an integer") << "bad_int_type.json" << "Root.Comp1.Count" << "";
    QTest::newRow("fraction for an integer") << "bad_int_fraction.json" << "Root.Comp1.Count" << "";
    QTest::newRow("integer beyond 32 bits") << "bad_int_range.json" << "Root.Comp1.Count" << "";
    QTest::newRow("number for a boolean") << "bad_bool_type.json" << "Root.Comp1.Active" << "";
    QTest::newRow("number for a text") << "bad_string_type.json" << "Root.Comp1.Caption" << "";
    QTest::newRow("number in a list of texts") << "bad_list_type.json" << "Root.Comp1.Lines" << "";
    QTest::newRow("unknown enumeration value") << "bad_enum_key.json" << "Root.Comp1.Kind" << "skHexagon";
    QTest::newRow("unknown flag") << "bad_flag_key.json" << "Root.Comp1.Options" << "opFly";
    // The path has the spelling of the second entry, which points to the one to correct.
    QTest::newRow("duplicate name in another case") << "bad_duplicate.json" << "Root.comp1" << "";
    QTest::newRow("file of another root class") << "bad_root_class.json" << "class" << "TTstOtherRoot";
    // No component has been reached yet, so only the file name can be expected in the message.
    QTest::newRow("malformed JSON") << "bad_json.json" << "" << "";
    QTest::newRow("missing file") << "missing.json" << "" << "";
}

void tst_DesignLoader::errors()
{
    QFETCH(QString, fixture);
    QFETCH(QString, path);
    QFETCH(QString, detail);

    // Must come before the load under test: without it, a reference into Other would be queued and
    // no error thrown.
    auto other = load("other.json");
    // Kept outside the try block because its state is checked after the failure.
    Owned<TTstModule> root(new TTstModule);
    try {
        LoadDesign(root.get(), QStringLiteral(":/fixtures/") + fixture);
        QFAIL("no EDesignError");
    } catch (const EDesignError& e) {
        const QString message = e.Message();
        QVERIFY2(message.contains(fixture), qPrintable(message));
        QVERIFY2(message.contains(path), qPrintable(message));
        QVERIFY2(message.contains(detail), qPrintable(message));
    }
    // A failed load must also end the loading state, or the root would go on behaving as if it
    // were being loaded.
    QVERIFY(!root->IsLoading());
    // References queued before the error must not outlast the failed load.
    QCOMPARE(PendingReferenceCount(), 0);
}

QTEST_GUILESS_MAIN(tst_DesignLoader)
#include "tst_classes_designloader.moc"
