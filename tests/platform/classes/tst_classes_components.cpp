// The component model: ownership, names and the order in which components are freed.
#include "Classes.h"
#include "DataModule.h"

#include <QTest>

// Writes its name to a shared log when freed, and what it saw in BeforeDestruction.
class TTstTracked : public TComponent {
    Q_OBJECT

public:
    // The log is borrowed, not owned. The destructor still appends to it, so it must outlive the
    // component, including one that an owner frees later.
    TTstTracked(TComponent* owner, const QString& name, QStringList* log) : TComponent(owner), m_log(log)
    {
        // The component already belongs to its owner here, so the name is checked against its
        // siblings at once.
        SetName(name);
    }
    // Name() still works here because the TComponent part is destroyed only after this body has
    // run.
    ~TTstTracked() override { m_log->append(QStringLiteral("~") + Name()); }
    void BeforeDestruction() override
    {
        // A virtual call from here still reaches the most derived class.
        m_log->append(QStringLiteral("before %1 %2 owns %3").arg(Name(), describe()).arg(ComponentCount()));
    }
    // Virtual so that the log shows how much of the object is alive. Once a derived part has been
    // destroyed, the same call would answer "tracked".
    virtual QString describe() const { return QStringLiteral("tracked"); }

private:
    QStringList* m_log;
};

class TTstTrackedLeaf : public TTstTracked {
    Q_OBJECT

public:
    using TTstTracked::TTstTracked;
    // Reads a member of the derived class, so "leaf whole" can be logged only while that part
    // still exists.
    QString describe() const override { return QStringLiteral("leaf ") + m_detail; }

private:
    // Destroyed with the leaf part, before the destructor body of TTstTracked runs.
    QString m_detail = QStringLiteral("whole");
};

class tst_Components : public QObject {
    Q_OBJECT

private slots:
    void ownerFreesOwnedLastCreatedFirst_data();
    void ownerFreesOwnedLastCreatedFirst();
    void freedEarlyLeavesOwner_data();
    void freedEarlyLeavesOwner();
    void nameClash_data();
    void nameClash();
    void validNames_data();
    void validNames();
    void movingIntoOwnerChecksName();
    void findComponentIgnoresCase();
    void freeRunsBeforeDestructionOnWholeObject();
    void dataModuleOnDestroyRunsBeforeComponentsGo();
};

void tst_Components::ownerFreesOwnedLastCreatedFirst_data()
{
    // Both ways of freeing the owner must give the same log.
    QTest::addColumn<bool>("useFree");
    QTest::newRow("Free") << true;
    QTest::newRow("delete") << false;
}

void tst_Components::ownerFreesOwnedLastCreatedFirst()
{
    QFETCH(bool, useFree);
    QStringList log;
    auto* owner = new TComponent;
    // The pointer is not kept, since the owner frees the component.
    new TTstTracked(owner, QStringLiteral("A"), &log);
    new TTstTracked(owner, QStringLiteral("B"), &log);
    auto* c = new TTstTracked(owner, QStringLiteral("C"), &log);
    new TTstTracked(c, QStringLiteral("C1"), &log);
    // Only direct components count: A, B and C. C1 belongs to C.
    QCOMPARE(owner->ComponentCount(), 3);
    // Indexes start at 0 and follow creation order, so the third component is at 2.
    QCOMPARE(owner->Components(2), c);

    if (useFree)
        owner->Free();
    else
        delete owner;
    // C's own component goes before C, and C before the ones created earlier.
    QCOMPARE(log, (QStringList{"before C tracked owns 1", "before C1 tracked owns 0", "~C1", "~C",
                               "before B tracked owns 0", "~B", "before A tracked owns 0", "~A"}));
}

void tst_Components::freedEarlyLeavesOwner_data()
{
    // 0 calls Free, 1 uses delete and 2 calls FreeAndNil; the test branches on these numbers.
    QTest::addColumn<int>("how");
    QTest::newRow("Free") << 0;
    QTest::newRow("delete") << 1;
    QTest::newRow("FreeAndNil") << 2;
}

void tst_Components::freedEarlyLeavesOwner()
{
    QFETCH(int, how);
    QStringList log;
    auto* owner = new TComponent;
    auto* a = new TTstTracked(owner, QStringLiteral("A"), &log);
    TTstTracked* b = new TTstTracked(owner, QStringLiteral("B"), &log);
    auto* c = new TTstTracked(owner, QStringLiteral("C"), &log);

    if (how == 0)
        b->Free();
    else if (how == 1)
        delete b;
    else {
        // Clears the caller's variable as well. The other two branches leave b dangling, so
        // nothing after this block may use it.
        FreeAndNil(b);
        QCOMPARE(b, nullptr);
    }
    QCOMPARE(owner->ComponentCount(), 2);
    QCOMPARE(owner->Components(0), a);
    // The gap closes: C moves from index 2 to index 1.
    QCOMPARE(owner->Components(1), c);
    QCOMPARE(owner->FindComponent(QStringLiteral("B")), nullptr);
    // An owned component is also a QObject child of its owner, and both lists must forget it. An
    // entry left in either would point at freed memory.
    QCOMPARE(owner->children().size(), 2);
    // The name is free again.
    new TTstTracked(owner, QStringLiteral("B"), &log);

    // Drops the entries written when the first B was freed, so that only the owner's clean-up is
    // compared.
    log.clear();
    owner->Free();
    // The filter keeps the destructor entries. The new B was created after A and C, so it goes
    // first although its name was used earlier.
    QCOMPARE(log.filter(QStringLiteral("~")), (QStringList{"~B", "~C", "~A"}));
}

void tst_Components::nameClash_data()
{
    QTest::addColumn<QString>("existing");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("clash");

    QTest::newRow("same name") << QStringLiteral("Alpha") << QStringLiteral("Alpha") << true;
    QTest::newRow("differs only in case") << QStringLiteral("Alpha") << QStringLiteral("aLPHA") << true;
    QTest::newRow("different name") << QStringLiteral("Alpha") << QStringLiteral("Alpha2") << false;
    // An empty name means unnamed, and an owner may hold several unnamed components.
    QTest::newRow("empty names may repeat") << QString() << QString() << false;
}

void tst_Components::nameClash()
{
    QFETCH(QString, existing);
    QFETCH(QString, name);
    QFETCH(bool, clash);
    // The owner is on the stack and frees both heap components when the test returns.
    TComponent owner;
    auto* first = new TComponent(&owner);
    first->SetName(existing);
    auto* second = new TComponent(&owner);
    // A distinct starting name shows below whether a refused rename left the old one in place.
    second->SetName(QStringLiteral("Second"));
    if (clash) {
        // The check comes before the change: "aLPHA" is refused against "Alpha" and the component
        // stays "Second".
        QVERIFY_THROWS_EXCEPTION(EComponentError, second->SetName(name));
        QCOMPARE(second->Name(), QStringLiteral("Second"));
    } else {
        second->SetName(name);
        QCOMPARE(second->Name(), name);
    }
    // A component may change the case of its own name.
    first->SetName(existing.toUpper());
    // "Alpha" becomes "ALPHA", which equals the old name when case is ignored. The clash check
    // therefore has to skip the component being renamed.
    QCOMPARE(first->Name(), existing.toUpper());
}

void tst_Components::validNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");

    QTest::newRow("letters and digits") << QStringLiteral("QryNmLqmre2") << true;
    QTest::newRow("underscore first") << QStringLiteral("_tmp") << true;
    QTest::newRow("digit first") << QStringLiteral("1Panel") << false;
    QTest::newRow("blank inside") << QStringLiteral("Panel 1") << false;
    QTest::newRow("dot inside") << QStringLiteral("Dtm.Qry") << false;
    QTest::newRow("hyphen inside") << QStringLiteral("a-b") << false;
    // Letters must be ASCII; a test such as QChar::isLetter would let this one through.
    QTest::newRow("accented letter") << QStringLiteral("Nómina") << false;
    // U+0663 is a decimal digit in Unicode, so QChar::isDigit would accept it. Only 0 to 9 are
    // allowed.
    QTest::newRow("non-ASCII digit") << QStringLiteral("Panel\u0663") << false;
}

void tst_Components::validNames()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    TComponent component;
    if (valid) {
        component.SetName(name);
        QCOMPARE(component.Name(), name);
    } else {
        // Caught by hand instead of with the macro, because the message is examined too.
        try {
            component.SetName(name);
            QFAIL("no EComponentError");
        } catch (const EComponentError& e) {
            QVERIFY2(e.Message().contains(name), qPrintable(e.Message()));
        }
        // A new component is unnamed, and a refused name leaves it so.
        QCOMPARE(component.Name(), QString());
    }
}

void tst_Components::movingIntoOwnerChecksName()
{
    TComponent first;
    TComponent second;
    auto* moving = new TComponent(&first);
    moving->SetName(QStringLiteral("Shared"));
    auto* resident = new TComponent(&second);
    // Differs from the moving component's name only in case, which is enough for a clash.
    resident->SetName(QStringLiteral("SHARED"));

    // The clash must be found before the component leaves its old owner. Otherwise a failed move
    // would leave it with no owner, or listed in both.
    QVERIFY_THROWS_EXCEPTION(EComponentError, second.InsertComponent(moving));
    QCOMPARE(moving->Owner(), &first);
    QCOMPARE(first.ComponentCount(), 1);
    QCOMPARE(second.ComponentCount(), 1);

    // With the clash removed, the same call goes through.
    resident->SetName(QStringLiteral("Other"));
    second.InsertComponent(moving);
    QCOMPARE(moving->Owner(), &second);
    // The owner and the QObject parent change together.
    QCOMPARE(moving->parent(), &second);
    QCOMPARE(first.ComponentCount(), 0);
    QCOMPARE(second.FindComponent(QStringLiteral("shared")), moving);
}

void tst_Components::findComponentIgnoresCase()
{
    // Declared before owner on purpose. Locals are destroyed in reverse order, so the leaf can
    // still write to the log when owner frees it.
    QStringList log;
    TComponent owner;
    auto* leaf = new TTstTrackedLeaf(&owner, QStringLiteral("DtsFrm"), &log);
    auto* plain = new TComponent(&owner);
    plain->SetName(QStringLiteral("Plain"));

    QCOMPARE(owner.FindComponent(QStringLiteral("dtsfrm")), leaf);
    QCOMPARE(owner.FindComponent(QStringLiteral("DTSFRM")), leaf);
    // The whole name must match; a leading part is not enough.
    QCOMPARE(owner.FindComponent(QStringLiteral("DtsFr")), nullptr);
    QCOMPARE(owner.FindComponent(QString()), nullptr);
    QCOMPARE(owner.Find<TTstTracked>(QStringLiteral("dtsFRM")), leaf);
    // The name exists but the component is not a TTstTracked, so the typed search gives null
    // instead of a wrong cast. The line before shows that a derived class does satisfy the
    // requested type.
    QCOMPARE(owner.Find<TTstTracked>(QStringLiteral("plain")), nullptr);
}

void tst_Components::freeRunsBeforeDestructionOnWholeObject()
{
    QStringList log;
    // With no owner, the test has to free it.
    auto* leaf = new TTstTrackedLeaf(nullptr, QStringLiteral("Leaf"), &log);
    new TTstTracked(leaf, QStringLiteral("Owned"), &log);
    leaf->Free();
    // The first entry holds "leaf whole", so the hook ran before any destructor had started. It
    // also counts the owned component, which is freed next.
    QCOMPARE(log, (QStringList{"before Leaf leaf whole owns 1", "before Owned tracked owns 0", "~Owned", "~Leaf"}));
}

void tst_Components::dataModuleOnDestroyRunsBeforeComponentsGo()
{
    QStringList log;
    auto* module = new TDataModule;
    module->SetName(QStringLiteral("Dtm"));
    new TTstTracked(module, QStringLiteral("Qry"), &log);
    // The module passes itself as the sender, which makes the cast valid. The handler runs inside
    // Free, while log is still in scope.
    module->OnDestroy = [&log](TObject* sender) {
        auto* self = static_cast<TDataModule*>(sender);
        log.append(QStringLiteral("OnDestroy %1 owns %2").arg(self->Name()).arg(self->ComponentCount()));
    };
    module->Free();
    // OnDestroy still sees one component, so a handler may use the module's components. Qry is
    // freed only afterwards.
    QCOMPARE(log, (QStringList{"OnDestroy Dtm owns 1", "before Qry tracked owns 0", "~Qry"}));
}

QTEST_GUILESS_MAIN(tst_Components)
#include "tst_classes_components.moc"
