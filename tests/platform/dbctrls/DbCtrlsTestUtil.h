#pragma once
// What the data-aware control tests share: a shown, active form, a recorder of the
// errors that reach the application, and an in-memory client dataset of employees.
#include "DBClient.h"
#include "Forms.h"

#include <QApplication>
#include <QStringList>
#include <QTest>

namespace dbctrlstest {

struct Employee {
    int id;
    QString name;
    QString active;   // S / N / anything else
    QString kind;     // A / B
};

// ID integer; NAME text of 10 labelled "Nombre"; ACTIVO and TIPO one-character codes.
inline TClientDataSet* employees(TComponent* owner, const QList<Employee>& rows)
{
    auto* ds = new TClientDataSet(owner);
    auto add = [ds, owner](TField* field, const char* name, int size, const char* label) {
        field->SetFieldName(QString::fromLatin1(name));
        field->SetSize(size);
        if (label)
            field->SetDisplayLabel(QString::fromUtf8(label));
        field->SetDataSet(ds);
        Q_UNUSED(owner);
    };
    add(new TIntegerField(owner), "ID", 0, "Código");
    add(new TStringField(owner), "NAME", 10, "Nombre");
    add(new TStringField(owner), "ACTIVO", 1, "Activo");
    add(new TStringField(owner), "TIPO", 1, nullptr);
    ds->CreateDataSet();
    for (const Employee& e : rows) {
        ds->Append();
        ds->FieldByName(QStringLiteral("ID"))->SetAsInteger(e.id);
        ds->FieldByName(QStringLiteral("NAME"))->SetAsString(e.name);
        ds->FieldByName(QStringLiteral("ACTIVO"))->SetAsString(e.active);
        ds->FieldByName(QStringLiteral("TIPO"))->SetAsString(e.kind);
        ds->Post();
    }
    ds->MergeChangeLog();
    ds->First();
    return ds;
}

inline const QList<Employee>& threeEmployees()
{
    static const QList<Employee> rows = {
        {1, QStringLiteral("Ana"), QStringLiteral("S"), QStringLiteral("A")},
        {2, QStringLiteral("Beto"), QStringLiteral("N"), QStringLiteral("B")},
        {3, QStringLiteral("Carla"), QStringLiteral("S"), QStringLiteral("A")},
    };
    return rows;
}

// A form on the screen and active, so that focus changes happen as for the person.
inline TForm* shownForm()
{
    auto* form = new TForm(Application);
    form->SetBounds(0, 0, 500, 400);
    form->Show();
    if (!QTest::qWaitForWindowExposed(form->Widget()))
        qWarning("form not exposed");
    QApplication::setActiveWindow(form->Widget());
    return form;
}

inline void recordErrors(QStringList* errors)
{
    Application->OnException = [errors](TObject*, const std::exception& e) { errors->append(QString::fromUtf8(e.what())); };
}

} // namespace dbctrlstest
