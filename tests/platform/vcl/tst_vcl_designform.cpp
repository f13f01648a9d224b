// A form built from a design file: geometry, tab order, anchors and alignment, and the
// behaviour of its controls under real mouse clicks and keys.
#include "Buttons.h"
#include "ExtCtrls.h"
#include "Events.h"
#include "StdCtrls.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

// The form under test. Its layout comes from the design file, and its handlers only log their own
// names, so a test can read from the log which events fired, how often and in what order.
class TFrmPrueba : public TForm {
    Q_OBJECT

public:
    using TForm::TForm;

    TButton* BtnBuscar = nullptr;
    TCheckBox* ChkActivo = nullptr;
    TRadioGroup* RgrTipo = nullptr;

    // The handler named here fails with a message.
    QString failIn;
    // Makes BtnAceptarClick end in Abort, which must keep a modal form open although the button
    // normally closes it with mrOk.
    bool refuseAccept = false;
    // One entry per handler run, in order. A run that throws is included, because the name is
    // logged before the failure is raised.
    QStringList clicks;

    void BtnBuscarClick(TObject*) { handle(QStringLiteral("BtnBuscarClick")); }
    void ChkActivoClick(TObject*) { handle(QStringLiteral("ChkActivoClick")); }
    void RgrTipoClick(TObject*) { handle(QStringLiteral("RgrTipoClick")); }
    void BtnAceptarClick(TObject*)
    {
        handle(QStringLiteral("BtnAceptarClick"));
        if (refuseAccept)
            Abort();
    }

protected:
    // The ":/" prefix is a Qt resource path, so the design must be compiled into the test program
    // and does not depend on the working directory.
    QString DesignFile() const override { return QStringLiteral(":/fixtures/FrmPrueba.json"); }
    // Ties the members to the controls of the design by name. Tests use these three pointers
    // without a null check, so the names here must match the design file.
    void BindComponents() override
    {
        Bind(BtnBuscar, "BtnBuscar");
        Bind(ChkActivo, "ChkActivo");
        Bind(RgrTipo, "RgrTipo");
    }

private:
    void handle(const QString& name)
    {
        // Logged before the throw, so a test can tell a handler that ran and failed from one that
        // was not called.
        clicks.append(name);
        if (failIn == name)
            throw Exception(QStringLiteral("Fallo en %1").arg(name));
    }
};

namespace {
// A namespace-scope object, constructed during static initialisation and so before a test creates
// the form. The strings are the names under which the handlers are known, and they must equal the
// ones passed to handle, since failIn and the expected click lists use the same spelling.
const TRegistration handlers([] {
    THandlers<TFrmPrueba>()
        .add("BtnBuscarClick", &TFrmPrueba::BtnBuscarClick)
        .add("ChkActivoClick", &TFrmPrueba::ChkActivoClick)
        .add("RgrTipoClick", &TFrmPrueba::RgrTipoClick)
        .add("BtnAceptarClick", &TFrmPrueba::BtnAceptarClick);
});
} // namespace

class tst_vcl_designform : public QObject {
    Q_OBJECT

private:
    // Created in init and freed in cleanup. Qt Test runs both around each data row, so rows share
    // no form state.
    TFrmPrueba* form = nullptr;
    QStringList errors;

    // Looks up a control that has to exist. A test macro such as QVERIFY can't be used in a
    // function that returns a value, so a missing name ends the whole run through qFatal instead
    // of handing a null pointer to the caller.
    template <class T> T* control(const char* name) const
    {
        T* c = form->Find<T>(QString::fromLatin1(name));
        if (!c)
            qFatal("no control %s", name);
        return c;
    }
    QWidget* widgetOf(const char* name) const { return control<TControl>(name)->Widget(); }
    void showForm()
    {
        // Focus tests need more than a visible window: Qt reports a focus widget only while one of
        // its windows is active, hence the wait for exposure followed by the activation.
        form->Show();
        QVERIFY(QTest::qWaitForWindowExposed(form->Widget()));
        QApplication::setActiveWindow(form->Widget());
    }
    // Collects the names of the controls that Tab visits, from the focused one on.
    QStringList tabWalk(int steps)
    {
        QStringList names;
        // The name is recorded before Tab is pressed, so the first entry is the control that had
        // the focus at the start, and the control reached by the last Tab is not listed.
        for (int i = 0; i < steps; ++i) {
            QWidget* focus = QApplication::focusWidget();
            // With nothing focused the walk stops early, and the shorter list makes the caller's
            // comparison fail.
            if (!focus)
                break;
            TControl* c = TControl::FromWidget(focus);
            // The focused widget may be an inner part with no control of its own. Its direct
            // parent is then tried, so that the walk reports the surrounding control. If that
            // fails too, a question mark and the widget's class name go into the list, which makes
            // the mismatch readable.
            if (!c && focus->parentWidget())
                c = TControl::FromWidget(focus->parentWidget());
            names.append(c ? c->Name() : QStringLiteral("?") + QString::fromLatin1(focus->metaObject()->className()));
            QTest::keyClick(focus, Qt::Key_Tab);
        }
        return names;
    }

private slots:
    void init()
    {
        // Qt Test keeps one test object for the whole run, so messages of an earlier row would
        // otherwise remain.
        errors.clear();
        // Installed before CreateForm, so that it is already in place while the form is created.
        Application->OnException = [this](TObject*, const std::exception& e) {
            // The library's own exceptions carry their text as a QString. Other standard
            // exceptions only offer what(), which is read as UTF-8.
            const auto* error = dynamic_cast<const Exception*>(&e);
            errors.append(error ? error->Message() : QString::fromUtf8(e.what()));
        };
        Application->CreateForm(form);
    }
    void cleanup()
    {
        // The form goes first, while the recorder is still installed. FreeAndNil also clears the
        // pointer, so no stale form is left between rows.
        FreeAndNil(form);
        Application->OnException = nullptr;
    }

    void geometry_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<QString>("parent");
        // Rectangles are relative to the parent. The three aligned controls share the form's
        // height of 400: 40 for the top panel, 41 for the bottom one, which therefore starts at
        // 400 - 41 = 359, and 400 - 40 - 41 = 319 for the scroll box.
        QTest::newRow("top panel takes the width") << "PnlTop" << QRect(0, 0, 640, 40) << "FrmPrueba";
        QTest::newRow("bottom panel sits at the bottom") << "PnlBotones" << QRect(0, 359, 640, 41) << "FrmPrueba";
        QTest::newRow("scroll box fills the rest") << "ScbDatos" << QRect(0, 40, 640, 319) << "FrmPrueba";
        QTest::newRow("label in panel") << "LblCodigo" << QRect(8, 12, 50, 14) << "PnlTop";
        QTest::newRow("edit in panel") << "EdtCodigo" << QRect(64, 8, 90, 22) << "PnlTop";
        QTest::newRow("button in panel") << "BtnBuscar" << QRect(560, 8, 72, 25) << "PnlTop";
        QTest::newRow("group box in scroll box") << "GrbOpciones" << QRect(8, 8, 300, 80) << "ScbDatos";
        QTest::newRow("check box in group box") << "ChkActivo" << QRect(8, 20, 120, 17) << "GrbOpciones";
        QTest::newRow("radio group in scroll box") << "RgrTipo" << QRect(8, 96, 400, 42) << "ScbDatos";
        QTest::newRow("edit past the visible area") << "EdtLejos" << QRect(8, 700, 100, 22) << "ScbDatos";
        QTest::newRow("glyph button in panel") << "BtnCancelar" << QRect(555, 8, 75, 25) << "PnlBotones";
    }
    void geometry()
    {
        QFETCH(QString, name);
        QFETCH(QRect, rect);
        QFETCH(QString, parent);
        showForm();
        auto* c = form->Find<TControl>(name);
        QVERIFY(c);
        // The control's own record and the real widget are compared separately, since either could
        // be right while the other lags behind.
        QCOMPARE(c->BoundsRect(), rect);
        QCOMPARE(c->Widget()->geometry(), rect);
        QVERIFY(c->Widget()->isVisible());
        // The form is not looked up as one of its own controls; rows that name it use the form
        // pointer directly.
        auto* p = parent == form->Name() ? static_cast<TWinControl*>(form) : form->Find<TWinControl>(parent);
        QCOMPARE(c->Parent(), p);
        // Children hang from the parent's ClientWidget, which need not be its Widget. In ScbDatos
        // the widget is 319 high, while the client widget inside must reach at least 722.
        QCOMPARE(c->Widget()->parentWidget(), p->ClientWidget());
    }

    void tabOrderFollowsTabOrderWithinParents()
    {
        showForm();
        control<TEdit>("EdtCodigo")->SetFocus();
        // Focus changes can arrive through the event loop, so the check is retried. Starting the
        // walk too early would record the wrong first control.
        QTRY_VERIFY(control<TEdit>("EdtCodigo")->Focused());
        // Panels, the scroll box, the group box and the label take no focus; the radio
        // group takes it through its selected button.
        const QStringList expected = {"EdtCodigo", "EdtNombre", "BtnBuscar", "RgrTipo", "ChkFijo", "ChkActivo",
                                      "EdtLejos", "BtnAceptar", "BtnCancelar", "EdtCodigo"};
        // Ten steps cover nine different controls and the return to EdtCodigo, which proves that
        // the order wraps around.
        QCOMPARE(tabWalk(int(expected.size())), expected);
    }

    void anchorsAndAlignFollowTheForm_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("rect");
        // The expected values follow from the change against 640 x 400. At 800 wide, 160 is
        // gained: the edit grows from 200 to 360 and BtnBuscar moves from 560 to 720. At 600 wide,
        // 40 is lost and the edit shrinks to 160. At 500 high, 100 is gained: the bottom panel
        // moves from 359 to 459 and the scroll box grows from 319 to 419.
        QTest::newRow("wider: left+right anchored edit grows") << QSize(800, 400) << "EdtNombre" << QRect(160, 8, 360, 22);
        QTest::newRow("wider: right anchored button moves") << QSize(800, 400) << "BtnBuscar" << QRect(720, 8, 72, 25);
        QTest::newRow("wider: right anchored in bottom panel") << QSize(800, 400) << "BtnAceptar" << QRect(630, 8, 75, 25);
        QTest::newRow("wider: left anchored stays") << QSize(800, 400) << "EdtCodigo" << QRect(64, 8, 90, 22);
        QTest::newRow("narrower: edit shrinks") << QSize(600, 400) << "EdtNombre" << QRect(160, 8, 160, 22);
        QTest::newRow("taller: alTop keeps its height") << QSize(640, 500) << "PnlTop" << QRect(0, 0, 640, 40);
        QTest::newRow("taller: alBottom moves down") << QSize(640, 500) << "PnlBotones" << QRect(0, 459, 640, 41);
        QTest::newRow("taller: alClient grows") << QSize(640, 500) << "ScbDatos" << QRect(0, 40, 640, 419);
        QTest::newRow("taller: top anchored button stays") << QSize(640, 500) << "BtnAceptar" << QRect(470, 8, 75, 25);
    }
    void anchorsAndAlignFollowTheForm()
    {
        QFETCH(QSize, size);
        QFETCH(QString, name);
        QFETCH(QRect, rect);
        showForm();
        // A resize from outside, as the shell or the user makes it.
        form->Widget()->resize(size);
        // The widget was resized directly, so the form has to pick up the new size from it before
        // its controls can follow.
        QCOMPARE(form->BoundsRect().size(), size);
        auto* c = form->Find<TControl>(name);
        QCOMPARE(c->BoundsRect(), rect);
        QCOMPARE(c->Widget()->geometry(), rect);
        // And back: anchored controls return to their design places.
        form->SetBounds(form->Left(), form->Top(), 640, 400);
        // Checked after every row, whichever control the row is about. A layout that loses or adds
        // pixels on the way out and back shows up here.
        QCOMPARE(form->Find<TControl>("EdtNombre")->BoundsRect(), QRect(160, 8, 200, 22));
        QCOMPARE(form->Find<TControl>("BtnBuscar")->BoundsRect(), QRect(560, 8, 72, 25));
    }

    void scrollBoxScrollsToReachItsChildren()
    {
        showForm();
        auto* box = control<TScrollBox>("ScbDatos");
        QScrollBar* bar = box->ScrollArea()->verticalScrollBar();
        // The range is retried because it may only be set once pending layout events have run.
        QTRY_VERIFY(bar->maximum() > 0);
        // EdtLejos starts at 700 and is 22 high, so the scrolled content must reach at least 722.
        QVERIFY(box->ClientWidget()->height() >= 722);
        box->ScrollInView(control<TEdit>("EdtLejos"));
        QVERIFY(bar->value() > 0);
        // The edit now ends at 122, inside the 319 visible pixels. The content must shrink again
        // as well as grow, which brings the scroll range back to zero.
        control<TEdit>("EdtLejos")->SetTop(100);
        QTRY_COMPARE(bar->maximum(), 0);
    }

    void checkBoxStatesAndOnClick_data()
    {
        QTest::addColumn<bool>("allowGrayed");
        QTest::addColumn<int>("start");
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("expected");
        QTest::addColumn<int>("clicks");
        using C = TCheckBox;
        // With AllowGrayed on, clicks cycle from grayed to checked to cleared and back to grayed.
        // With it off, cleared goes straight to checked, and a grayed state set by code leaves
        // through checked.
        QTest::newRow("click: grayed to checked") << true << int(C::cbGrayed) << "mouse" << int(C::cbChecked) << 1;
        QTest::newRow("click: checked to cleared") << true << int(C::cbChecked) << "mouse" << int(C::cbUnchecked) << 1;
        QTest::newRow("click: cleared to grayed when allowed") << true << int(C::cbUnchecked) << "mouse" << int(C::cbGrayed) << 1;
        QTest::newRow("click: cleared to checked when not allowed") << false << int(C::cbUnchecked) << "mouse" << int(C::cbChecked) << 1;
        QTest::newRow("click: grayed from code to checked when not allowed") << false << int(C::cbGrayed) << "mouse" << int(C::cbChecked) << 1;
        QTest::newRow("space bar toggles") << false << int(C::cbChecked) << "space" << int(C::cbUnchecked) << 1;
        // AllowGrayed restricts the user's clicks only; code may still set the grayed state.
        QTest::newRow("code: grayed fires") << false << int(C::cbChecked) << "grayed" << int(C::cbGrayed) << 1;
        QTest::newRow("code: same state fires nothing") << true << int(C::cbGrayed) << "grayed" << int(C::cbGrayed) << 0;
        QTest::newRow("code: Checked true on checked fires nothing") << true << int(C::cbChecked) << "check" << int(C::cbChecked) << 0;
        // A grayed box counts as not checked, so setting Checked to true is a real change and runs
        // OnClick once. On a checked box the same call changes nothing.
        QTest::newRow("code: Checked true on grayed fires") << true << int(C::cbGrayed) << "check" << int(C::cbChecked) << 1;
    }
    void checkBoxStatesAndOnClick()
    {
        QFETCH(bool, allowGrayed);
        QFETCH(int, start);
        QFETCH(QString, action);
        QFETCH(int, expected);
        QFETCH(int, clicks);
        showForm();
        TCheckBox* box = form->ChkActivo;
        // The design loaded the box grayed without running OnClick.
        QCOMPARE(box->State(), TCheckBox::cbGrayed);
        QCOMPARE(box->CheckBox()->checkState(), Qt::PartiallyChecked);
        QVERIFY(form->clicks.isEmpty());
        box->SetAllowGrayed(allowGrayed);
        box->SetState(TCheckBox::TCheckBoxState(start));
        // Moving from the loaded grayed state to another start state runs OnClick itself. That
        // entry is dropped, so that only the action is counted.
        form->clicks.clear();
        if (action == QLatin1String("mouse"))
            QTest::mouseClick(box->CheckBox(), Qt::LeftButton, {}, box->CheckBox()->rect().center());
        else if (action == QLatin1String("space"))
            QTest::keyClick(box->CheckBox(), Qt::Key_Space);
        else if (action == QLatin1String("grayed"))
            box->SetState(TCheckBox::cbGrayed);
        else
            box->SetChecked(true);
        QCOMPARE(int(box->State()), expected);
        QCOMPARE(box->Checked(), expected == TCheckBox::cbChecked);
        // The Qt widget must show the same state as the control, so the expected value is
        // translated to Qt's enumeration and compared as well.
        const Qt::CheckState shown = expected == TCheckBox::cbChecked ? Qt::Checked
            : expected == TCheckBox::cbGrayed                         ? Qt::PartiallyChecked
                                                                      : Qt::Unchecked;
        QCOMPARE(box->CheckBox()->checkState(), shown);
        // An exact count also catches a handler that runs twice, for instance when updating the
        // widget is reported back as a second change.
        QCOMPARE(int(form->clicks.size()), clicks);
    }

    void radioGroupItemIndexAndButtons_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("expected");
        QTest::addColumn<int>("clicks");
        // Each row starts from index 1 of four buttons, numbered 0 to 3. Clearing the selection
        // with -1 is a change and fires, an index of 9 is cut to 3, and choosing 1 again fires
        // nothing.
        QTest::newRow("code: select third") << "set" << 2 << 2 << 1;
        QTest::newRow("code: none selected") << "set" << -1 << -1 << 1;
        QTest::newRow("code: same index fires nothing") << "set" << 1 << 1 << 0;
        QTest::newRow("code: past the end takes the last") << "set" << 9 << 3 << 1;
        QTest::newRow("click: first button") << "click" << 0 << 0 << 1;
        QTest::newRow("click: the selected button fires nothing") << "click" << 1 << 1 << 0;
    }
    void radioGroupItemIndexAndButtons()
    {
        QFETCH(QString, action);
        QFETCH(int, value);
        QFETCH(int, expected);
        QFETCH(int, clicks);
        showForm();
        TRadioGroup* group = form->RgrTipo;
        // ItemIndex precedes Items in the file; the loaded selection still holds.
        QCOMPARE(group->ItemIndex(), 1);
        QVERIFY(group->Button(1)->isChecked());
        QCOMPARE(group->ButtonCount(), 4);
        // The click lands 6 pixels from the left, on the round indicator. A radio button can be
        // wider than its content, and Qt ignores clicks beyond the indicator and text, so the
        // centre might miss.
        if (action == QLatin1String("set"))
            group->SetItemIndex(value);
        else
            QTest::mouseClick(group->Button(value), Qt::LeftButton, {}, QPoint(6, group->Button(value)->height() / 2));
        QCOMPARE(group->ItemIndex(), expected);
        // This covers the empty selection too: with -1 expected, no index matches and every button
        // must be unchecked.
        for (int i = 0; i < group->ButtonCount(); ++i)
            QCOMPARE(group->Button(i)->isChecked(), i == expected);
        QCOMPARE(int(form->clicks.size()), clicks);
    }

    void radioGroupLaysButtonsInColumns()
    {
        showForm();
        TRadioGroup* group = form->RgrTipo;
        // Four columns across the 400 pixels, one row.
        for (int i = 1; i < 4; ++i) {
            QCOMPARE(group->Button(i)->y(), group->Button(0)->y());
            QVERIFY(group->Button(i)->x() > group->Button(i - 1)->x());
        }
        // The limits are the group's own design size, 400 by 42, so no button may be cut off.
        QVERIFY(group->Button(3)->geometry().right() < 400);
        QVERIFY(group->Button(0)->geometry().bottom() < 42);
        // Buttons fill one column before the next. With four buttons in two columns, 0 and 1 are
        // stacked in the first, and 2 starts the second at the top.
        group->SetColumns(2);
        QCOMPARE(group->Button(1)->x(), group->Button(0)->x());
        QVERIFY(group->Button(1)->y() > group->Button(0)->y());
        QCOMPARE(group->Button(2)->y(), group->Button(0)->y());
    }

    void labelsTakeTheWidthOfTheirText_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("left");    // -1: any
        QTest::addColumn<int>("right");   // -1: any
        QTest::newRow("left-aligned keeps its left") << "LblMotivos" << 150 << -1;
        QTest::newRow("right-aligned keeps its right edge") << "LblDerecha" << -1 << 460;
    }
    void labelsTakeTheWidthOfTheirText()
    {
        QFETCH(QString, name);
        QFETCH(int, left);
        QFETCH(int, right);
        showForm();
        auto* label = form->Find<TLabel>(name);
        QVERIFY(label);
        // The design's width of 40 pixels is too narrow for the caption.
        const QFontMetrics metrics(label->LabelWidget()->font());
        // Measured with the font the label really uses, so the check holds whatever font the
        // platform supplies.
        QVERIFY(label->Width() >= metrics.horizontalAdvance(label->Caption()));
        QCOMPARE(label->Widget()->width(), label->Width());
        QCOMPARE(label->Top(), 8);
        // Each row fixes one edge and leaves the other open, because the final width depends on
        // the font. LblDerecha must end at 460, so its extra width has to go to the left.
        if (left >= 0)
            QCOMPARE(label->Left(), left);
        if (right >= 0)
            QCOMPARE(label->Left() + label->Width(), right);
    }

    void groupTitlesSitOnTheFrame_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("group box") << "GrbOpciones";
        QTest::newRow("radio group") << "RgrTipo";
    }
    void groupTitlesSitOnTheFrame()
    {
        QFETCH(QString, name);
        showForm();
        auto* group = form->Find<TWinControl>(name);
        QVERIFY(group);
        QWidget* box = group->Widget();
        // The form is grabbed and cropped to the group's area, so the picture includes the
        // background around the frame. At a pixel ratio of 1, picture coordinates equal the
        // group's own.
        const QImage shown = form->Widget()->grab(QRect(box->mapTo(form->Widget(), QPoint(0, 0)), box->size())).toImage();
        // The frame's top line, in a column clear of title and children.
        const int column = shown.width() - 12;
        // Row 0 lies above the frame and serves as the reference colour. The line is the first row
        // whose red, green and blue differences add up to more than 24, so slight shading is not
        // taken for it.
        const QColor outside(shown.pixel(column, 0));
        int line = -1;
        for (int y = 1; y < shown.height() && line < 0; ++y) {
            const QColor c(shown.pixel(column, y));
            if (std::abs(c.red() - outside.red()) + std::abs(c.green() - outside.green()) + std::abs(c.blue() - outside.blue()) > 24)
                line = y;
        }
        // For a title 16 pixels high the line may lie from 5 to 11. If no line was found, the
        // value stays -1 and falls outside that range.
        const int titleHeight = box->fontMetrics().height();
        // Through the middle of the title, not below it.
        QVERIFY2(line >= titleHeight / 2 - 3 && line <= titleHeight / 2 + 3, qPrintable(QString::number(line)));
        // The title is drawn there: text pixels beside the left edge, above and below the line.
        bool above = false, below = false;
        // The scan covers the title's height and three times that in width, from x = 10. Dark
        // pixels are sorted by their row against the line, and both sides must have some, which
        // shows that the title straddles it.
        for (int y = 0; y < titleHeight; ++y)
            for (int x = 10; x < 10 + titleHeight * 3; ++x)
                if (qGray(shown.pixel(x, y)) < 110)
                    (y < line ? above : below) = true;
        QVERIFY(above && below);
        // Every child starts below the line, at its design position.
        QList<QWidget*> children;
        // A radio group gives access to its buttons through Button, while the group box lists its
        // children as controls.
        if (auto* radio = qobject_cast<TRadioGroup*>(group)) {
            for (int i = 0; i < radio->ButtonCount(); ++i)
                children.append(radio->Button(i));
        } else {
            for (int i = 0; i < group->ControlCount(); ++i)
                children.append(group->Controls(i)->Widget());
        }
        // Without this, an empty list would let the loop below pass with nothing checked.
        QVERIFY(!children.isEmpty());
        for (QWidget* child : children) {
            QVERIFY2(child->y() > line, qPrintable(child->objectName()));
            // QRect's bottom is the last row inside the rectangle, so it must be strictly less
            // than the height.
            QVERIFY(child->geometry().bottom() < box->height());
        }
        if (name == QLatin1String("GrbOpciones"))
            QCOMPARE(control<TControl>("LblMotivos")->Widget()->pos(), QPoint(150, 8));
    }

    void editColorPaintsTheBase()
    {
        showForm();
        auto* far = control<TEdit>("EdtLejos");
        auto* plain = control<TEdit>("EdtCodigo");
        const QColor silver(192, 192, 192);
        QCOMPARE(far->Color(), Colors::clSilver);
        QCOMPARE(far->Widget()->palette().color(QPalette::Base), silver);
        const QImage shown = far->Widget()->grab().toImage();
        // The palette only states the intended colour; the pixel in the middle proves that the
        // edit is painted with it.
        QCOMPARE(QColor(shown.pixel(shown.width() / 2, shown.height() / 2)), silver);
        QCOMPARE(plain->Color(), Colors::clWindow);
        QCOMPARE(plain->Widget()->palette().color(QPalette::Base), QApplication::palette().color(QPalette::Base));
        // Going back to clWindow must restore the application's own base colour. It is compared
        // with the application palette, not a fixed colour, so the test holds under any theme.
        far->SetColor(Colors::clWindow);
        QCOMPARE(far->Widget()->palette().color(QPalette::Base), QApplication::palette().color(QPalette::Base));
    }

    void labelMovesTheFocus_data()
    {
        QTest::addColumn<bool>("accelerator");
        QTest::newRow("click") << false;
        QTest::newRow("Alt+C") << true;
    }
    void labelMovesTheFocus()
    {
        QFETCH(bool, accelerator);
        showForm();
        auto* label = control<TLabel>("LblCodigo");
        // The label itself must not take the focus; it only passes it on to EdtCodigo.
        QCOMPARE(label->Widget()->focusPolicy(), Qt::NoFocus);
        // The focus starts in another edit, so finding it in EdtCodigo afterwards proves that it
        // moved.
        control<TEdit>("EdtNombre")->SetFocus();
        QTRY_VERIFY(control<TEdit>("EdtNombre")->Focused());
        if (accelerator)
            QTest::keyClick(control<TEdit>("EdtNombre")->Widget(), Qt::Key_C, Qt::AltModifier);
        else
            QTest::mouseClick(label->Widget(), Qt::LeftButton);
        QTRY_VERIFY(control<TEdit>("EdtCodigo")->Focused());
    }

    void errorsOfUserActionsReachTheApplication_data()
    {
        QTest::addColumn<QString>("handler");
        QTest::newRow("push button") << "BtnBuscarClick";
        QTest::newRow("check box") << "ChkActivoClick";
        QTest::newRow("radio group") << "RgrTipoClick";
    }
    void errorsOfUserActionsReachTheApplication()
    {
        QFETCH(QString, handler);
        showForm();
        form->failIn = handler;
        // For the radio group button 3 is clicked, not the loaded selection 1, because a click on
        // the selected button would not run the handler.
        QWidget* target = handler == QLatin1String("BtnBuscarClick") ? form->BtnBuscar->Widget()
            : handler == QLatin1String("ChkActivoClick")              ? form->ChkActivo->Widget()
                                                                      : static_cast<QWidget*>(form->RgrTipo->Button(3));
        const QPoint where = qobject_cast<QRadioButton*>(target) ? QPoint(6, target->height() / 2) : target->rect().center();
        // Qt does not support exceptions passing through its event dispatch, so a failure during a
        // real click has to be caught before it gets there and handed to OnException.
        QTest::mouseClick(target, Qt::LeftButton, {}, where);
        QCOMPARE(form->clicks, QStringList{handler});
        QCOMPARE(errors, QStringList{QStringLiteral("Fallo en %1").arg(handler)});
    }

    void clickFromCodeLetsTheErrorThrough()
    {
        // When code triggers the event, its caller gets the exception and OnException must stay
        // silent. The check box was loaded grayed, so SetChecked(true) is a change and does run
        // the handler.
        form->failIn = QStringLiteral("BtnBuscarClick");
        QVERIFY_THROWS_EXCEPTION(Exception, form->BtnBuscar->Click());
        form->failIn = QStringLiteral("ChkActivoClick");
        QVERIFY_THROWS_EXCEPTION(Exception, form->ChkActivo->SetChecked(true));
        QVERIFY(errors.isEmpty());
    }

    void buttonsEndShowModal_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("result");
        // The text after "click " is the name of the control to press; mid(6) below cuts the
        // prefix off.
        QTest::newRow("click Aceptar") << "click BtnAceptar" << int(mrOk);
        QTest::newRow("click the cancel kind") << "click BtnCancelar" << int(mrCancel);
        QTest::newRow("Enter in an edit clicks the default") << "enter" << int(mrOk);
        QTest::newRow("Esc clicks the cancel button") << "escape" << int(mrCancel);
    }
    void buttonsEndShowModal()
    {
        QFETCH(QString, how);
        QFETCH(int, result);
        // ShowModal blocks, so the action is queued first and runs once the modal loop is turning.
        // The form is the timer's context object, which drops the call if the form is destroyed
        // before it fires.
        QTimer::singleShot(0, form, [this, how] {
            if (how.startsWith(QLatin1String("click "))) {
                QWidget* button = form->Find<TControl>(how.mid(6))->Widget();
                QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
            } else {
                auto* edit = control<TEdit>("EdtCodigo");
                edit->SetFocus();
                QTest::keyClick(edit->Widget(), how == QLatin1String("enter") ? Qt::Key_Return : Qt::Key_Escape);
            }
        });
        // A safety net: a form still open after the action is a failure, not a hang.
        QTimer::singleShot(5000, form, [this] { form->SetModalResult(-1); });
        QCOMPARE(form->ShowModal(), result);
        // ShowModal hides the form but leaves it alive, so its widget can still be asked; cleanup
        // frees it later.
        QVERIFY(!form->Widget()->isVisible());
    }

    void refusingHandlerKeepsTheFormOpen()
    {
        form->refuseAccept = true;
        bool stillOpen = false;
        // Capturing the local by reference works because ShowModal does not return until the form
        // closes, and the variable outlives that call.
        QTimer::singleShot(0, form, [this, &stillOpen] {
            QWidget* accept = form->Find<TControl>("BtnAceptar")->Widget();
            QTest::mouseClick(accept, Qt::LeftButton, {}, accept->rect().center());
            // Read between the two clicks: Aceptar has been refused by now, and Cancelar has yet
            // to close the form.
            stillOpen = form->Widget()->isVisible();
            QWidget* cancel = form->Find<TControl>("BtnCancelar")->Widget();
            QTest::mouseClick(cancel, Qt::LeftButton, {}, cancel->rect().center());
        });
        QTimer::singleShot(5000, form, [this] { form->SetModalResult(-1); });
        QCOMPARE(form->ShowModal(), int(mrCancel));
        QVERIFY(stillOpen);
        // Cancelar adds no entry, since no handler of this form is logged for it. The refused
        // click must appear exactly once.
        QCOMPARE(form->clicks, QStringList{"BtnAceptarClick"});
        // A silent abort is no error message; the recorder still saw it pass.
        QCOMPARE(errors.size(), 1);
    }
};

// Creates the QApplication that widgets need and runs the slots. The moc output is included after
// it because classes with Q_OBJECT are defined in this source file and not in a header.
QTEST_MAIN(tst_vcl_designform)
#include "tst_vcl_designform.moc"
