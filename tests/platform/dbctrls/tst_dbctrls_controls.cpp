// The data-aware controls against a local client dataset: what they show as the rows
// change, when the dataset enters edit, when and how their values reach the fields, and
// the navigator's buttons.
#include "DBCtrls.h"
#include "DbCtrlsTestUtil.h"
#include "Dialogs.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QToolButton>

using namespace dbctrlstest;

// Drives bound edits, labels, check boxes, radio groups and a navigator with simulated keys and
// clicks, and compares what control, field and dataset hold after each step. Before each test init
// builds a shown form, three rows and a data source; make ties a control to them, and cleanup
// frees the form and drops the application-wide handlers. Values reach the control when the cursor
// moves or code writes the field. A click writes back at once, while typed text waits for Enter,
// focus loss or a post. The macro lets the check box state serve as a test data column.
Q_DECLARE_METATYPE(TCheckBox::TCheckBoxState)

class tst_dbctrls_controls : public QObject {
    Q_OBJECT

private:
    TForm* form = nullptr;
    // setActiveValues replaces this object, so a TField pointer taken before that call must not be
    // used after it.
    TClientDataSet* ds = nullptr;
    TDataSource* source = nullptr;
    // The handler installed by recordErrors appends here through a pointer, so a refusal raised
    // inside an event can be checked after the event returns.
    QStringList errors;

    template <class T> T* make(const char* field)
    {
        auto* c = new T(form);
        c->SetParent(form);
        // Tops are 40 apart for a height of 30: counts of 1 and 2 give 50 and 90, so controls do
        // not overlap and a click lands on the one meant.
        c->SetBounds(10, 10 + 40 * form->ControlCount(), 200, 30);
        c->SetDataSource(source);
        c->SetDataField(QString::fromLatin1(field));
        return c;
    }
    // Where a click of the person lands: on the box or the round button itself.
    static void clickIndicator(QWidget* button)
    {
        // Without a position mouseClick aims at the widget's centre, which in a wide control with
        // a short caption may miss the part that reacts.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
    }
    TField* field(const char* name) const { return ds->FieldByName(QString::fromLatin1(name)); }
    // Each row gets one value of ACTIVO (the rest as in threeEmployees).
    void setActiveValues(const QStringList& values)
    {
        // IDs count from 1 and names follow them: two values give E1 and E2, both with TIPO A.
        QList<Employee> rows;
        for (int i = 0; i < values.size(); ++i)
            rows.append({i + 1, QStringLiteral("E%1").arg(i + 1), values.at(i), QStringLiteral("A")});
        ds->Free();
        // ds and the source must end up on the same dataset: field() reads through ds, the
        // controls through the source. The callers do this before they make a control.
        ds = employees(form, rows);
        source->SetDataSet(ds);
    }

private slots:
    // Qt Test runs this before each test function and again for each data row, so edits and
    // deletes made by one case are not seen by the next.
    void init()
    {
        errors.clear();
        recordErrors(&errors);
        form = shownForm();
        ds = employees(form, threeEmployees());
        source = new TDataSource(form);
        source->SetDataSet(ds);
    }
    void cleanup()
    {
        FreeAndNil(form);
        Application->OnException = nullptr;
        // The last test's handler captures its local variables by reference; left installed, it
        // would refer to variables that are gone.
        SetMessageDlgHandler(nullptr);
    }

    // ---- TDBEdit and TDBText ----------------------------------------------------------

    void editAndLabelFollowTheRows()
    {
        auto* edit = make<TDBEdit>("NAME");
        auto* label = make<TDBText>("NAME");
        QCOMPARE(edit->Text(), QStringLiteral("Ana"));
        QCOMPARE(label->Caption(), QStringLiteral("Ana"));
        QCOMPARE(edit->LineEdit()->maxLength(), 10);   // MaxLength 0 takes the field's size
        ds->Next();
        QCOMPARE(edit->Text(), QStringLiteral("Beto"));
        QCOMPARE(label->Caption(), QStringLiteral("Beto"));
        field("NAME")->DataSet()->Edit();
        field("NAME")->SetAsString(QStringLiteral("Bea"));   // a write from code shows at once
        QCOMPARE(edit->Text(), QStringLiteral("Bea"));
        // Giving up the edit brings back the stored Beto, and the control is refreshed without a
        // cursor move.
        ds->Cancel();
        QCOMPARE(edit->Text(), QStringLiteral("Beto"));
        ds->Close();
        QCOMPARE(edit->Text(), QString());
        QCOMPARE(label->Caption(), QString());
        QVERIFY(edit->LineEdit()->isReadOnly());
    }

    void typingEntersEditAtTheFirstKeyAndWritesOnPost()
    {
        auto* edit = make<TDBEdit>("NAME");
        QStringList seen;
        ds->AfterEdit = [&](TDataSet*) { seen.append(field("NAME")->AsString() + QLatin1Char('|') + edit->Text()); };
        edit->SetFocus();
        // The caret goes to the end with nothing selected, so the two keys add to Ana instead of
        // replacing it.
        edit->LineEdit()->end(false);
        QTest::keyClicks(edit->LineEdit(), QStringLiteral("xy"));
        // AfterEdit ran once, at the first key, before the text or the field changed.
        QCOMPARE(seen, QStringList{QStringLiteral("Ana|Ana")});
        QCOMPARE(ds->State(), dsEdit);
        QCOMPARE(edit->Text(), QStringLiteral("Anaxy"));
        QCOMPARE(field("NAME")->AsString(), QStringLiteral("Ana"));
        ds->Post();   // the dataset asks the controls for their pending text first
        QCOMPARE(field("NAME")->AsString(), QStringLiteral("Anaxy"));
        QCOMPARE(ds->State(), dsBrowse);
    }

    void textIsWrittenOnLeavingAndOnEnter_data()
    {
        QTest::addColumn<bool>("byEnter");
        QTest::newRow("focus moves to another control") << false;
        QTest::newRow("Enter") << true;
    }
    void textIsWrittenOnLeavingAndOnEnter()
    {
        QFETCH(bool, byEnter);
        auto* edit = make<TDBEdit>("NAME");
        // Its part here is to take the focus away from the first edit.
        auto* other = make<TDBEdit>("TIPO");
        edit->SetFocus();
        // With the whole text selected, Zoe replaces Ana rather than joining it.
        edit->SelectAll();
        QTest::keyClicks(edit->LineEdit(), QStringLiteral("Zoe"));
        // The typed text is still pending in the control; the field changes at the step below.
        QCOMPARE(field("NAME")->AsString(), QStringLiteral("Ana"));
        if (byEnter)
            QTest::keyClick(edit->LineEdit(), Qt::Key_Return);
        else
            other->SetFocus();
        QCOMPARE(field("NAME")->AsString(), QStringLiteral("Zoe"));
        QCOMPARE(ds->State(), dsEdit);   // written, not posted
        QVERIFY(errors.isEmpty());
    }

    void escapeForgetsTheTypedText()
    {
        auto* edit = make<TDBEdit>("NAME");
        edit->SetFocus();
        QTest::keyClicks(edit->LineEdit(), QStringLiteral("q"));
        // Only a difference is asked for, since the caret was not placed and q may join the old
        // text or replace it.
        QVERIFY(edit->Text() != QStringLiteral("Ana"));
        QTest::keyClick(edit->LineEdit(), Qt::Key_Escape);
        QCOMPARE(edit->Text(), QStringLiteral("Ana"));
        // If Escape had left anything pending, this post would carry it into the field.
        ds->Post();
        QCOMPARE(field("NAME")->AsString(), QStringLiteral("Ana"));
    }

    void refusedWriteRestoresTheFieldAndKeepsTheFocus()
    {
        auto* edit = make<TDBEdit>("NAME");
        auto* other = make<TDBEdit>("TIPO");
        // The handler already sees the new value through the field; throwing refuses it and the
        // field goes back to Ana.
        field("NAME")->OnValidate = [](TField* f) {
            if (f->AsString().contains(QLatin1Char('!')))
                throw EDatabaseError(QStringLiteral("El nombre no admite '!'"));
        };
        edit->SetFocus();
        QTest::keyClicks(edit->LineEdit(), QStringLiteral("!"));
        // The refusal happens inside the focus change, so it arrives in the errors list instead of
        // being thrown at this call.
        other->SetFocus();
        QCOMPARE(errors, QStringList{QStringLiteral("El nombre no admite '!'")});
        QCOMPARE(edit->Text(), QStringLiteral("Ana"));
        QCOMPARE(field("NAME")->AsString(), QStringLiteral("Ana"));
        // The focus was sent to the other control, yet the refused one has it again so the text
        // can be corrected.
        QVERIFY(edit->Focused());

        // Refused while the dataset collects the pending text before a post: the post stops.
        QTest::keyClicks(edit->LineEdit(), QStringLiteral("!"));
        // Here the test itself calls Post, so the exception comes straight to the caller and the
        // row stays in edit.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds->Post());
        QCOMPARE(ds->State(), dsEdit);
        QCOMPARE(edit->Text(), QStringLiteral("Ana"));
    }

    void fieldsThatCannotBeWrittenKeepTheirText_data()
    {
        QTest::addColumn<QString>("why");
        QTest::newRow("read-only field") << "field";
        QTest::newRow("calculated field") << "calculated";
        QTest::newRow("read-only control") << "control";
        QTest::newRow("data source without AutoEdit") << "autoedit";
    }
    void fieldsThatCannotBeWrittenKeepTheirText()
    {
        QFETCH(QString, why);
        if (why == QLatin1String("calculated")) {
            // The extra field is added while the dataset is closed; CreateDataSet then builds it
            // anew, and the test enters its own row.
            ds->Close();
            auto* calc = new TStringField(form);
            calc->SetFieldName(QStringLiteral("UPPER"));
            calc->SetFieldKind(fkCalculated);
            calc->SetSize(10);
            calc->SetDataSet(ds);
            // Set before the row is entered, so that posting Ana has the handler ready to fill
            // UPPER.
            ds->OnCalcFields = [this](TDataSet*) { field("UPPER")->SetAsString(field("NAME")->AsString().toUpper()); };
            ds->CreateDataSet();
            ds->Append();
            field("NAME")->SetAsString(QStringLiteral("Ana"));
            ds->Post();
        }
        auto* edit = make<TDBEdit>(why == QLatin1String("calculated") ? "UPPER" : "NAME");
        if (why == QLatin1String("field"))
            field("NAME")->SetReadOnly(true);
        if (why == QLatin1String("control"))
            edit->SetReadOnly(true);
        if (why == QLatin1String("autoedit"))
            source->SetAutoEdit(false);
        edit->SetDataField(edit->DataField());   // takes up the field's new settings
        // Read after the rebinding above, so the comparison covers the keys alone.
        const QString before = edit->Text();
        edit->SetFocus();
        QTest::keyClicks(edit->LineEdit(), QStringLiteral("zz"));
        QCOMPARE(edit->Text(), before);
        // The keys did not even start an edit, so there is nothing to cancel or post.
        QCOMPARE(ds->State(), dsBrowse);
    }

    // ---- TDBCheckBox ------------------------------------------------------------------

    void checkBoxShowsTheStoredValue_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<TCheckBox::TCheckBoxState>("shown");
        QTest::newRow("S") << "S" << TCheckBox::cbChecked;
        QTest::newRow("N") << "N" << TCheckBox::cbUnchecked;
        // A value that equals neither code, empty included, shows as indeterminate rather than as
        // unchecked.
        QTest::newRow("empty") << "" << TCheckBox::cbGrayed;
        QTest::newRow("another code") << "X" << TCheckBox::cbGrayed;
        QTest::newRow("lower case is another code") << "s" << TCheckBox::cbGrayed;
    }
    void checkBoxShowsTheStoredValue()
    {
        QFETCH(QString, stored);
        QFETCH(TCheckBox::TCheckBoxState, shown);
        setActiveValues({stored});
        auto* box = make<TDBCheckBox>("ACTIVO");
        box->SetValueChecked(QStringLiteral("S"));
        box->SetValueUnchecked(QStringLiteral("N"));
        QCOMPARE(box->State(), shown);
        QCOMPARE(box->Checked(), shown == TCheckBox::cbChecked);   // indeterminate is not ticked
    }

    void clickWritesTheCodeAtOnce_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("written");
        QTest::newRow("ticked is cleared") << "S" << "N";
        QTest::newRow("cleared is ticked") << "N" << "S";
        // From the indeterminate state the first click ticks the box; it does not clear it.
        QTest::newRow("empty is ticked") << "" << "S";
        QTest::newRow("another code is ticked") << "X" << "S";
    }
    void clickWritesTheCodeAtOnce()
    {
        QFETCH(QString, stored);
        QFETCH(QString, written);
        setActiveValues({stored});
        auto* box = make<TDBCheckBox>("ACTIVO");
        box->SetValueChecked(QStringLiteral("S"));
        box->SetValueUnchecked(QStringLiteral("N"));
        QStringList clicks;
        // Both handlers log the field into one list, which fixes the order and the moment of the
        // write: for a stored S it reads AfterEdit S, then OnClick N.
        ds->AfterEdit = [&](TDataSet*) { clicks.append(QStringLiteral("AfterEdit ") + field("ACTIVO")->AsString()); };
        box->OnClick = [&](TObject*) { clicks.append(QStringLiteral("OnClick ") + field("ACTIVO")->AsString()); };
        clickIndicator(box->CheckBox());
        QCOMPARE(ds->State(), dsEdit);
        QCOMPARE(field("ACTIVO")->AsString(), written);
        QCOMPARE(box->Checked(), written == QLatin1String("S"));
        QCOMPARE(clicks, (QStringList{QStringLiteral("AfterEdit ") + stored, QStringLiteral("OnClick ") + written}));
    }

    void onClickRunsWhenAnotherRowChangesTheShownState()
    {
        setActiveValues({QStringLiteral("S"), QStringLiteral("S"), QStringLiteral("N"), QString(), QStringLiteral("X")});
        auto* box = make<TDBCheckBox>("ACTIVO");
        box->SetValueChecked(QStringLiteral("S"));
        box->SetValueUnchecked(QStringLiteral("N"));
        QList<TCheckBox::TCheckBoxState> clicks;
        // Installed after both codes are set, so state changes caused by the setup are not
        // counted.
        box->OnClick = [&](TObject*) { clicks.append(box->State()); };
        ds->Next();   // S -> S: no change
        QVERIFY(clicks.isEmpty());
        ds->Next();   // S -> N
        ds->Next();   // N -> empty
        ds->Next();   // empty -> X: both indeterminate
        QCOMPARE(clicks, (QList<TCheckBox::TCheckBoxState>{TCheckBox::cbUnchecked, TCheckBox::cbGrayed}));
        // Going from X back to S is the third change, and the empty new row is the fourth.
        ds->First();
        ds->Append();   // a new row shows its empty value
        QCOMPARE(clicks.size(), 4);
        QCOMPARE(clicks.last(), TCheckBox::cbGrayed);
        // Cancelling the new row returns to one that holds S, so the box is ticked again.
        ds->Cancel();
        QCOMPARE(clicks.last(), TCheckBox::cbChecked);
    }

    void tickFromCodeWritesNothing()
    {
        auto* box = make<TDBCheckBox>("ACTIVO");
        box->SetValueChecked(QStringLiteral("S"));
        box->SetValueUnchecked(QStringLiteral("N"));
        QVERIFY(box->Checked());
        int clicks = 0;
        box->OnClick = [&](TObject*) { ++clicks; };
        // A change from code runs OnClick like a click of the mouse, but the field keeps its S and
        // no edit begins.
        box->SetChecked(false);
        QCOMPARE(clicks, 1);
        QVERIFY(!box->Checked());
        QCOMPARE(field("ACTIVO")->AsString(), QStringLiteral("S"));
        QCOMPARE(ds->State(), dsBrowse);
        ds->Next();   // Beto: N, as shown already
        QCOMPARE(clicks, 1);
        // The cursor move reloads the box from the field, so the tick removed by code comes back
        // and counts as a second change.
        ds->Prior();   // Ana's values shown anew
        QVERIFY(box->Checked());
        QCOMPARE(clicks, 2);
    }

    void refusedEditLeavesTheBoxAsItWas()
    {
        auto* box = make<TDBCheckBox>("ACTIVO");
        box->SetValueChecked(QStringLiteral("S"));
        box->SetValueUnchecked(QStringLiteral("N"));
        // Throwing here stops the edit before it begins, so the click has no edit state to write
        // in.
        ds->BeforeEdit = [](TDataSet*) { throw EDatabaseError(QStringLiteral("Registro bloqueado")); };
        clickIndicator(box->CheckBox());
        QCOMPARE(errors, QStringList{QStringLiteral("Registro bloqueado")});
        QVERIFY(box->Checked());
        // A QCheckBox toggles itself when clicked, so its own state is checked as well as the
        // wrapper's: both must be back at ticked.
        QCOMPARE(box->CheckBox()->checkState(), Qt::Checked);
        QCOMPARE(field("ACTIVO")->AsString(), QStringLiteral("S"));
    }

    // ---- TDBRadioGroup ----------------------------------------------------------------

    void radioGroupSelectsByValue_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("selected");
        QTest::newRow("first code") << "A" << 0;
        QTest::newRow("second code") << "B" << 1;
        QTest::newRow("unknown code") << "Z" << -1;
        QTest::newRow("empty") << "" << -1;
        // Once Values are given they alone are matched, and the captions count for display.
        QTest::newRow("an item's text is no code") << "Alta" << -1;
    }
    void radioGroupSelectsByValue()
    {
        QFETCH(QString, stored);
        QFETCH(int, selected);
        // NAME is used because it holds 10 characters; Alta would not fit the one-character TIPO.
        auto* group = make<TDBRadioGroup>("NAME");
        group->SetItems({QStringLiteral("Alta"), QStringLiteral("Baja")});
        group->SetValues({QStringLiteral("A"), QStringLiteral("B")});
        // Writing a field from code needs the dataset in edit first.
        ds->Edit();
        field("NAME")->SetAsString(stored);
        QCOMPARE(group->ItemIndex(), selected);
        // With -1 expected, i never equals it, so the loop also proves that no button is left
        // ticked.
        for (int i = 0; i < group->ButtonCount(); ++i)
            QCOMPARE(group->Button(i)->isChecked(), i == selected);
    }

    void radioGroupClickWritesTheValue()
    {
        auto* group = make<TDBRadioGroup>("TIPO");
        // The 30 high default is too low for two buttons one above the other, and the second is
        // clicked below.
        group->SetBounds(10, 200, 200, 80);
        group->SetItems({QStringLiteral("Alta"), QStringLiteral("Baja")});
        group->SetValues({QStringLiteral("A"), QStringLiteral("B")});
        QStringList seen;
        group->OnChange = [&](TObject*) { seen.append(QStringLiteral("OnChange ") + group->Value()); };
        ds->AfterEdit = [&](TDataSet*) { seen.append(QStringLiteral("AfterEdit")); };
        QCOMPARE(group->ItemIndex(), 0);
        clickIndicator(group->Button(1));
        QCOMPARE(field("TIPO")->AsString(), QStringLiteral("B"));
        QCOMPARE(ds->State(), dsEdit);
        // The edit begins before the change is reported, and by then the group already gives the
        // new value B.
        QCOMPARE(seen, (QStringList{QStringLiteral("AfterEdit"), QStringLiteral("OnChange B")}));
        ds->Post();
        ds->Next();   // Beto is B too: no change
        QCOMPARE(seen.size(), 2);
        ds->Next();   // Carla is A
        QCOMPARE(seen.last(), QStringLiteral("OnChange A"));

        // Without Values the item's text is what is stored.
        auto* names = make<TDBRadioGroup>("NAME");
        names->SetItems({QStringLiteral("Carla"), QStringLiteral("Dora")});
        QCOMPARE(names->ItemIndex(), 0);
        // Choosing an item from code does write the field and starts the edit by itself, unlike
        // SetChecked on the check box.
        names->SetItemIndex(1);
        QCOMPARE(field("NAME")->AsString(), QStringLiteral("Dora"));
    }

    // ---- TDBNavigator -----------------------------------------------------------------

    void navigatorEnablesTheButtonsThatApply_data()
    {
        using N = TDBNavigator;
        QTest::addColumn<QString>("where");
        // The expected buttons travel as one int with a bit per button, so a row can be written by
        // joining flags.
        QTest::addColumn<int>("enabled");
        const int moves = N::nbFirst | N::nbPrior | N::nbNext | N::nbLast;
        const int browse = N::nbInsert | N::nbDelete | N::nbEdit | N::nbRefresh;
        QTest::newRow("first row") << "first" << int(N::nbNext | N::nbLast | browse);
        QTest::newRow("middle row") << "middle" << int(moves | browse);
        QTest::newRow("last row") << "last" << int(N::nbFirst | N::nbPrior | browse);
        // The edit takes place on the first row, so First and Prior stay off; Edit and Refresh
        // give way to Post and Cancel.
        QTest::newRow("editing") << "edit" << int(N::nbNext | N::nbLast | N::nbInsert | N::nbDelete | N::nbPost | N::nbCancel);
        // Edit stays on even without a row, while Delete and the four moves go off.
        QTest::newRow("empty dataset") << "empty" << int(N::nbInsert | N::nbEdit | N::nbRefresh);
        QTest::newRow("closed") << "closed" << 0;
    }
    void navigatorEnablesTheButtonsThatApply()
    {
        QFETCH(QString, where);
        QFETCH(int, enabled);
        auto* nav = new TDBNavigator(form);
        nav->SetParent(form);
        nav->SetBounds(0, 300, 400, 25);
        // Bound before the dataset moves or closes, so the buttons have to follow the change and
        // not just start out right. The first-row case needs no step, as the rows are handed over
        // at the first one.
        nav->SetDataSource(source);
        if (where == QLatin1String("middle"))
            ds->Next();
        else if (where == QLatin1String("last"))
            ds->Last();
        else if (where == QLatin1String("edit"))
            ds->Edit();
        else if (where == QLatin1String("empty"))
            ds->EmptyDataSet();
        else if (where == QLatin1String("closed"))
            ds->Close();
        // Relies on the ten button flags being consecutive single bits from 1 up; a new button
        // needs a higher limit here.
        for (int bit = 0; bit < 10; ++bit) {
            const auto button = TDBNavigator::TNavigateBtn(1 << bit);
            QVERIFY2(nav->Button(button)->isEnabled() == bool(enabled & button), qPrintable(nav->Button(button)->toolTip()));
        }
    }

    void navigatorButtonsShowPicturesAndSpanishTips_data()
    {
        using N = TDBNavigator;
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("tip");
        const std::pair<N::TNavigateBtn, const char*> buttons[] = {
            {N::nbFirst, "Primero"}, {N::nbPrior, "Anterior"},   {N::nbNext, "Siguiente"}, {N::nbLast, "Último"},
            {N::nbInsert, "Insertar"}, {N::nbDelete, "Eliminar"}, {N::nbEdit, "Modificar"}, {N::nbPost, "Grabar"},
            {N::nbCancel, "Cancelar"}, {N::nbRefresh, "Refrescar"},
        };
        // The plain bytes name the row, while the expected tip is decoded as UTF-8 so that the
        // accent in Último compares equal.
        for (const auto& [button, tip] : buttons)
            QTest::newRow(tip) << int(button) << QString::fromUtf8(tip);
    }
    void navigatorButtonsShowPicturesAndSpanishTips()
    {
        QFETCH(int, button);
        QFETCH(QString, tip);
        auto* nav = new TDBNavigator(form);
        nav->SetParent(form);
        nav->SetBounds(0, 300, 226, 28);
        nav->SetDataSource(source);
        QToolButton* b = nav->Button(TDBNavigator::TNavigateBtn(button));
        QCOMPARE(b->toolTip(), tip);
        QCOMPARE(b->toolButtonStyle(), Qt::ToolButtonIconOnly);
        QVERIFY(!b->icon().isNull());
        // A picture, not an empty square; greyed when the button cannot act.
        const QImage normal = b->icon().pixmap(b->iconSize()).toImage();
        // Counts pixels more than half opaque; a blank transparent pixmap gives 0 and fails,
        // though its icon is not null.
        int opaque = 0;
        for (int y = 0; y < normal.height(); ++y)
            for (int x = 0; x < normal.width(); ++x)
                opaque += qAlpha(normal.pixel(x, y)) > 128;
        QVERIFY(opaque > 8);
        // The disabled picture is compared with the normal one pixel by pixel, so an icon that
        // looks the same in both states fails.
        QVERIFY(b->icon().pixmap(b->iconSize(), QIcon::Disabled).toImage() != normal);
    }

    void navigatorPostTakesThePendingTextAndDeleteAsks()
    {
        auto* nav = new TDBNavigator(form);
        nav->SetParent(form);
        nav->SetBounds(0, 300, 400, 25);
        nav->SetDataSource(source);
        auto* edit = make<TDBEdit>("NAME");
        edit->SetFocus();
        edit->SelectAll();
        QTest::keyClicks(edit->LineEdit(), QStringLiteral("Alba"));
        // Alba is still pending when the button is pressed, so the post has to collect it before
        // the row is stored.
        QTest::mouseClick(nav->Button(TDBNavigator::nbPost), Qt::LeftButton);
        QCOMPARE(ds->State(), dsBrowse);
        QCOMPARE(field("NAME")->AsString(), QStringLiteral("Alba"));

        QStringList asked;
        // The handler captures this by reference, so the assignment further down changes the reply
        // without installing it again.
        int answer = mrCancel;
        SetMessageDlgHandler([&](const QString& text, TMsgDlgType, TMsgDlgButtons) {
            asked.append(text);
            return answer;
        });
        QTest::mouseClick(nav->Button(TDBNavigator::nbDelete), Qt::LeftButton);
        // The question was answered with Cancel, so all three rows are still there.
        QCOMPARE(ds->RecordCount(), 3);
        answer = mrOk;
        QTest::mouseClick(nav->Button(TDBNavigator::nbDelete), Qt::LeftButton);
        QCOMPARE(ds->RecordCount(), 2);
        QCOMPARE(asked.size(), 2);
        // Deleting the first row leaves the cursor on the one that followed it, and the edit shows
        // that row.
        QCOMPARE(edit->Text(), QStringLiteral("Beto"));

        // A refusal of the action reaches the person, not the event loop.
        ds->BeforeDelete = [](TDataSet*) { throw EDatabaseError(QStringLiteral("No se puede eliminar")); };
        // The answer is still mrOk, so the question is passed and the delete gets as far as the
        // throwing handler.
        QTest::mouseClick(nav->Button(TDBNavigator::nbDelete), Qt::LeftButton);
        QCOMPARE(errors, QStringList{QStringLiteral("No se puede eliminar")});
    }
};

// Widgets need a full QApplication, which this macro creates before the tests run.
QTEST_MAIN(tst_dbctrls_controls)
#include "tst_dbctrls_controls.moc"
