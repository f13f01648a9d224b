// The controls one by one: edits and their keys and colours, memos, combo boxes, labels,
// glyph buttons and the bundled icons, grid panels, images, message dialogs, and creation
// by class name.
#include "Buttons.h"
#include "ClassRegistry.h"
#include "Dialogs.h"
#include "ExtCtrls.h"
#include "Menus.h"
#include "StdCtrls.h"

#include <cmath>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

// Tests that drive the controls through their own setters and through simulated keys and clicks,
// then look at the Qt widget beneath or at the pixels drawn. Every test function, and every data
// row of one, gets a new form from init(), so controls and focus do not carry over. Errors that
// reach the application's handler are collected in `errors` for the test to compare.
class tst_vcl_controls : public QObject {
    Q_OBJECT

private:
    // Built by init() and freed by cleanup(). Tests pass it to the constructor of the controls
    // they create and never delete a control themselves.
    TForm* form = nullptr;
    // The contrast ratio of two colours as WCAG 2 defines it, from 1 (none) to 21.
    static double contrast(const QColor& a, const QColor& b)
    {
        // Each channel is made linear first, then weighted. The weights add up to 1, so white
        // gives 1 and black 0, and their contrast is 1.05 / 0.05 = 21.
        const auto luminance = [](const QColor& c) {
            const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
            return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
        };
        const double la = luminance(a), lb = luminance(b);
        // The lighter colour goes on top whichever argument it was, so the order of the two does
        // not matter.
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    }
    // Runs `inspect` on the message box that `show` opens, then presses the box's button
    // of that text (Esc when empty). Returns what `show` returned.
    int withMessageBox(const std::function<int()>& show, const std::function<void(QMessageBox*)>& inspect,
                       const QString& press = QString())
    {
        bool seen = false;
        // Queued before show() is called, because show() does not return until the box closes. The
        // timer fires inside the box's own event loop, where the box is the active modal widget.
        QTimer::singleShot(0, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            // Set before inspecting, so the warning below is about a missing box alone and not
            // about what was found in it.
            seen = true;
            inspect(box);
            if (press.isEmpty()) {
                QTest::keyClick(box, Qt::Key_Escape);
                return;
            }
            // A text that matches no button presses nothing. The box then stays open unless
            // `inspect` has already closed it, and show() would not return.
            for (QAbstractButton* b : box->buttons())
                if (b->text() == press)
                    b->click();
        });
        // Blocks until the timer's code, or `inspect`, has closed the box. When no box appears
        // there is merely a warning, so callers must compare something that `inspect` filled in.
        const int result = show();
        if (!seen)
            qWarning("no message box showed");
        return result;
    }
    // Messages of the exceptions handed to Application->OnException since init(), in order of
    // arrival.
    QStringList errors;
    // Holds the pictures made by glyphFile(). It lives as long as the test object, so their paths
    // stay good for the whole run.
    QTemporaryDir dir;

    // Creates a control with the form both as constructor argument and as parent. A control that
    // sits inside a panel or a grid is created by hand instead, since its parent is another one.
    template <class T> T* make()
    {
        auto* c = new T(form);
        c->SetParent(form);
        return c;
    }
    // Types the text key by key, accents included (keyClicks takes only ASCII).
    static void type(QWidget* widget, const QString& text)
    {
        for (QChar ch : text) {
            // Qt's codes for Latin letters and digits are their upper-case ASCII codes: 'b'
            // becomes 0x42, Key_B, and '1' becomes 0x31, Key_1. Other characters, such as 'ñ' or
            // '.', go as an unknown key, and the event's text carries the character.
            const Qt::Key key = ch.isLetterOrNumber() && ch.unicode() < 128 ? Qt::Key(ch.toUpper().unicode()) : Qt::Key_unknown;
            QTest::sendKeyEvent(QTest::Press, widget, key, QString(ch), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, widget, key, QString(ch), Qt::NoModifier);
        }
    }
    // A picture of `count` side-by-side squares of the given colours.
    QString glyphFile(const QList<QColor>& colours, bool alpha = true)
    {
        // One 16-pixel square per colour in a row: two colours make a 32 x 16 picture. Without
        // alpha the file has no transparency of its own, which is what the bottom-left rule needs.
        QImage image(16 * int(colours.size()), 16, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        for (int i = 0; i < colours.size(); ++i)
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x)
                    image.setPixel(i * 16 + x, y, colours[i].rgb());
        // The counter is shared by every call of the run, so no picture overwrites an earlier one.
        static int count = 0;
        const QString path = dir.filePath(QStringLiteral("glyph%1.png").arg(++count));
        image.save(path);
        return path;
    }

private slots:
    // Qt Test runs this before each test function and each data row, and cleanup() after it.
    void init()
    {
        errors.clear();
        // Without a handler that stores the messages, the tests of errors raised in events would
        // have nothing to compare.
        Application->OnException = [this](TObject*, const std::exception& e) { errors.append(QString::fromUtf8(e.what())); };
        form = new TForm(Application);
        form->SetBounds(0, 0, 400, 300);
        form->Show();
        // Keyboard focus and simulated input need a window that is really on screen. If it does
        // not appear, the check fails here and the test body is not run.
        QVERIFY(QTest::qWaitForWindowExposed(form->Widget()));
        // Qt gives keyboard focus to widgets of the active window, so the form is made active
        // before any SetFocus().
        QApplication::setActiveWindow(form->Widget());
    }
    void cleanup()
    {
        // The form goes first, while the handler is still in place, so an error raised as the
        // controls are torn down is still collected.
        FreeAndNil(form);
        // The handler captured this test object, so it must not outlive it in the application.
        Application->OnException = nullptr;
    }

    void everyClassIsCreatedByName_data()
    {
        QTest::addColumn<QString>("className");
        for (const char* name : {"TLabel", "TEdit", "TMemo", "TCheckBox", "TGroupBox", "TRadioGroup", "TComboBox",
                                 "TButton", "TBitBtn", "TSpeedButton", "TPanel", "TScrollBox", "TGridPanel", "TBevel",
                                 "TShape", "TImage", "TMainMenu", "TMenuItem"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void everyClassIsCreatedByName()
    {
        QFETCH(QString, className);
        // The component is made from its name alone, as when a form is read from a description.
        TComponent* c = CreateComponent(className, form);
        QVERIFY(c);
        // The exact class is compared, so a name registered for a base or a sibling class would
        // fail.
        QCOMPARE(QString::fromLatin1(c->metaObject()->className()), className);
        // The list also has menu classes; a component that is not a TControl is not asked for a
        // widget.
        if (auto* control = qobject_cast<TControl*>(c))
            QVERIFY(control->Widget());
    }

    // `swallow` and `replace` steer the OnKeyPress handler of the test below; an empty one
    // switches that part off. A maxLength of 0 stands for no limit.
    void editKeysAndCharCase_data()
    {
        QTest::addColumn<int>("charCase");
        QTest::addColumn<QString>("swallow");   // the character OnKeyPress clears
        QTest::addColumn<QString>("replace");   // "ab": OnKeyPress turns a into b
        QTest::addColumn<int>("maxLength");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << int(TEdit::ecNormal) << "" << "" << 0 << "Abc1" << "Abc1";
        QTest::newRow("upper case") << int(TEdit::ecUpperCase) << "" << "" << 0 << "añb" << "AÑB";
        QTest::newRow("lower case") << int(TEdit::ecLowerCase) << "" << "" << 0 << "AÑB" << "añb";
        QTest::newRow("key cleared is swallowed") << int(TEdit::ecNormal) << "x" << "" << 0 << "axbx" << "ab";
        // The first character of `replace` is looked for and the last put in its place: ".," turns
        // the typed point into a comma.
        QTest::newRow("key replaced") << int(TEdit::ecNormal) << "" << ".," << 0 << "1.5" << "1,5";
        // OnKeyPress sees the key as typed, before the conversion: 'a' matches, becomes 'b' and is
        // stored as 'B'. Converted first, 'A' would not match and the text would be "AA".
        QTest::newRow("replacement in upper case") << int(TEdit::ecUpperCase) << "" << "ab" << 0 << "aa" << "BB";
        QTest::newRow("max length stops typing") << int(TEdit::ecNormal) << "" << "" << 3 << "abcdef" << "abc";
    }
    void editKeysAndCharCase()
    {
        QFETCH(int, charCase);
        QFETCH(QString, swallow);
        QFETCH(QString, replace);
        QFETCH(int, maxLength);
        QFETCH(QString, typed);
        QFETCH(QString, text);
        auto* edit = make<TEdit>();
        edit->SetBounds(10, 10, 100, 22);
        edit->SetCharCase(TEdit::TEditCharCase(charCase));
        edit->SetMaxLength(maxLength);
        int changes = 0;
        edit->OnChange = [&](TObject*) { ++changes; };
        // The key comes by reference: a null character swallows it, and another character is
        // entered in its place.
        edit->OnKeyPress = [&](TObject*, QChar& key) {
            if (!swallow.isEmpty() && key == swallow.front())
                key = QChar();
            else if (!replace.isEmpty() && key == replace.front())
                key = replace.back();
        };
        edit->SetFocus();
        type(edit->Widget(), typed);
        QCOMPARE(edit->Text(), text);
        // OnChange runs once per character that gets in. "axbx" with x swallowed gives 2 changes
        // for 4 keys, and "abcdef" cut at three gives 3.
        QCOMPARE(changes, int(text.size()));
    }

    void editOnChangeFromCode()
    {
        auto* edit = make<TEdit>();
        edit->SetCharCase(TEdit::ecUpperCase);
        QStringList seen;
        edit->OnChange = [&](TObject*) { seen.append(edit->Text()); };
        edit->SetText(QStringLiteral("abc"));
        edit->SetText(QStringLiteral("ABC"));   // the same text once converted: no change
        QCOMPARE(seen, QStringList{"ABC"});
        // Replaces the recording handler, so `seen` no longer grows from here on.
        edit->OnChange = [](TObject*) { throw Exception(QStringLiteral("Valor no permitido")); };
        QVERIFY_THROWS_EXCEPTION(Exception, edit->SetText(QStringLiteral("x")));
        // Typed, the same error goes to the application instead.
        edit->SetFocus();
        // A key press arrives through Qt's event loop, where there is no caller to catch the
        // exception, so it has to end in the application's handler.
        QTest::keyClick(edit->Widget(), Qt::Key_Y);
        // Exactly one message: the exception that SetText() threw to its caller was not reported
        // to the handler as well.
        QCOMPARE(errors, QStringList{"Valor no permitido"});
    }

    void editKeyDownAndFocusEvents()
    {
        auto* first = make<TEdit>();
        auto* second = make<TEdit>();
        first->SetBounds(10, 10, 100, 22);
        second->SetBounds(10, 40, 100, 22);
        QStringList log;
        first->OnEnter = [&](TObject*) { log << "enter"; };
        first->OnExit = [&](TObject*) { log << "exit"; };
        // The key code comes by reference, and setting it to 0 keeps the edit from acting on the
        // key.
        first->OnKeyDown = [&](TObject*, int& key, Qt::KeyboardModifiers) {
            if (key == Qt::Key_Delete) {
                log << "delete refused";
                key = 0;
            }
        };
        first->SetFocus();
        // Focus can arrive a little after SetFocus(), so the check is repeated until it holds or
        // times out.
        QTRY_VERIFY(first->Focused());
        first->SetText(QStringLiteral("ab"));
        // With the cursor before "ab", an accepted Delete would leave "b". At the end of the text
        // it would remove nothing and the refusal would prove nothing.
        first->LineEdit()->setCursorPosition(0);
        QTest::keyClick(first->Widget(), Qt::Key_Delete);
        QCOMPARE(first->Text(), QStringLiteral("ab"));
        second->SetFocus();
        QTRY_VERIFY(second->Focused());
        // One entry for each event, in order: the exit is logged when the second edit takes the
        // focus.
        QCOMPARE(log, (QStringList{"enter", "delete refused", "exit"}));
    }

    void passwordCharHidesTheText()
    {
        auto* edit = make<TEdit>();
        edit->SetPasswordChar(QStringLiteral("*"));
        edit->SetText(QStringLiteral("clave"));
        QCOMPARE(edit->LineEdit()->echoMode(), QLineEdit::Password);
        // Five letters show as five asterisks. The display is what changes, since the text comes
        // back whole once the password character is taken away.
        QCOMPARE(edit->LineEdit()->displayText(), QStringLiteral("*****"));
        edit->SetPasswordChar(QString());
        QCOMPARE(edit->LineEdit()->displayText(), QStringLiteral("clave"));
    }

    void memoLines()
    {
        auto* memo = make<TMemo>();
        int changes = 0;
        memo->OnChange = [&](TObject*) { ++changes; };
        QVERIFY(memo->Lines().isEmpty());
        memo->SetLines({"uno", "", "tres"});
        QCOMPARE(memo->Lines(), (QStringList{"uno", "", "tres"}));
        // The empty middle line is kept, as two line breaks in a row.
        QCOMPARE(memo->Text(), QStringLiteral("uno\n\ntres"));
        memo->SetLines({"uno", "", "tres"});
        // The first SetLines() counts as one change however many lines it brings, and setting the
        // same lines again counts as none.
        QCOMPARE(changes, 1);
        memo->SetWordWrap(false);
        QCOMPARE(memo->TextEdit()->lineWrapMode(), QPlainTextEdit::NoWrap);
        // Asking for the vertical bar makes it permanent and also rules out the horizontal one,
        // rather than leaving that to Qt.
        memo->SetScrollBars(TMemo::ssVertical);
        QCOMPARE(memo->TextEdit()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(memo->TextEdit()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    }

    // `action` is a verb and its argument, split at the first space: "pick" acts as the person
    // does with the list, "code" and "text" call setters, and "type" sends keys.
    void comboBoxEvents_data()
    {
        QTest::addColumn<int>("style");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("index");
        // A choice made by the person runs three events, in this order. The same change made from
        // code, in the rows below, runs none.
        QTest::newRow("list: pick an entry") << int(TComboBox::csDropDownList) << "pick 2"
                                             << QStringList{"change", "click", "select"} << "Jubilación" << 2;
        QTest::newRow("list: code runs nothing") << int(TComboBox::csDropDownList) << "code 1" << QStringList{} << "Integral" << 1;
        QTest::newRow("list: text from code selects") << int(TComboBox::csDropDownList) << "text Normal" << QStringList{} << "Normal" << 0;
        // The list style has no free text: a text that is not among the entries clears the
        // selection and reads back empty. The drop-down style, in the last row, keeps it with no
        // entry selected.
        QTest::newRow("list: unknown text selects none") << int(TComboBox::csDropDownList) << "text Otro" << QStringList{} << "" << -1;
        // One change per key, so two letters give two. Neither click nor select runs, as no entry
        // was picked.
        QTest::newRow("drop-down: typing changes") << int(TComboBox::csDropDown) << "type ab" << QStringList{"change", "change"} << "ab" << -1;
        QTest::newRow("drop-down: free text from code") << int(TComboBox::csDropDown) << "text Otro" << QStringList{} << "Otro" << -1;
    }
    void comboBoxEvents()
    {
        QFETCH(int, style);
        QFETCH(QString, action);
        QFETCH(QStringList, events);
        QFETCH(QString, text);
        QFETCH(int, index);
        auto* combo = make<TComboBox>();
        combo->SetBounds(10, 10, 150, 22);
        combo->SetStyle(TComboBox::TComboBoxStyle(style));
        combo->SetItems({"Normal", "Integral", "Jubilación", "Indefinido"});
        // A QComboBox by itself makes its first entry current when it is filled. The control must
        // not, so that nothing is selected until something selects it.
        QCOMPARE(combo->ItemIndex(), -1);
        QStringList seen;
        combo->OnChange = [&](TObject*) { seen << "change"; };
        combo->OnClick = [&](TObject*) { seen << "click"; };
        combo->OnSelect = [&](TObject*) { seen << "select"; };
        const QString argument = action.section(QLatin1Char(' '), 1);
        if (action.startsWith(QLatin1String("pick"))) {
            // What the drop-down list does when the person picks a row.
            combo->ComboBox()->setCurrentIndex(argument.toInt());
            // Setting the index does not emit this signal; Qt emits it for a person's choice. It
            // is sent by hand so that the control can tell a pick from a change made by code.
            emit combo->ComboBox()->activated(argument.toInt());
        } else if (action.startsWith(QLatin1String("code"))) {
            combo->SetItemIndex(argument.toInt());
        } else if (action.startsWith(QLatin1String("text"))) {
            combo->SetText(argument);
        } else {
            combo->SetFocus();
            type(combo->Widget(), argument);
        }
        QCOMPARE(seen, events);
        QCOMPARE(combo->Text(), text);
        QCOMPARE(combo->ItemIndex(), index);
    }

    void labelAutoSizeAndAccelerator()
    {
        auto* label = make<TLabel>();
        label->SetLeft(100);
        label->SetCaption(QStringLiteral("&Nombre && apellidos"));
        // A single & marks the accelerator and is not shown, while a doubled one stands for the
        // character itself.
        QCOMPARE(label->LabelWidget()->text(), QStringLiteral("Nombre & apellidos"));
        const int width = label->Width();
        QVERIFY(width > 0);
        QCOMPARE(label->Height(), label->LabelWidget()->sizeHint().height());
        label->SetCaption(QStringLiteral("&Nombre && apellidos largos"));
        QVERIFY(label->Width() > width);
        // From here the label must keep the bounds it is given, however long the caption.
        label->SetAutoSize(false);
        label->SetBounds(100, 0, 40, 14);
        label->SetCaption(QStringLiteral("Otro texto más largo"));
        QCOMPARE(label->BoundsRect(), QRect(100, 0, 40, 14));
    }

    void bitBtnKinds_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("modalResult");
        QTest::addColumn<bool>("isDefault");
        QTest::addColumn<bool>("isCancel");
        QTest::newRow("ok") << int(TBitBtn::bkOK) << "Aceptar" << int(mrOk) << true << false;
        QTest::newRow("cancel") << int(TBitBtn::bkCancel) << "Cancelar" << int(mrCancel) << false << true;
        QTest::newRow("yes") << int(TBitBtn::bkYes) << "&Sí" << int(mrYes) << true << false;
        // The custom kind brings nothing: no caption, result, role or icon.
        QTest::newRow("custom") << int(TBitBtn::bkCustom) << "" << int(mrNone) << false << false;
    }
    void bitBtnKinds()
    {
        QFETCH(int, kind);
        QFETCH(QString, caption);
        QFETCH(int, modalResult);
        QFETCH(bool, isDefault);
        QFETCH(bool, isCancel);
        auto* button = make<TBitBtn>();
        button->SetKind(TBitBtn::TBitBtnKind(kind));
        QCOMPARE(button->PushButton()->text(), caption);
        QCOMPARE(button->ModalResult(), modalResult);
        QCOMPARE(button->Default(), isDefault);
        QCOMPARE(button->Cancel(), isCancel);
        // Every kind but the custom one comes with an icon.
        QCOMPARE(button->PushButton()->icon().isNull(), kind == TBitBtn::bkCustom);
        // Settings of its own win, before or after the kind.
        auto* own = make<TBitBtn>();
        own->SetCaption(QStringLiteral("Salir"));
        own->SetModalResult(mrAbort);
        // The caption and the result were set first, so choosing the kind must not put its own
        // over them.
        own->SetKind(TBitBtn::TBitBtnKind(kind));
        QCOMPARE(own->PushButton()->text(), QStringLiteral("Salir"));
        QCOMPARE(own->ModalResult(), int(mrAbort));
    }

    void speedButtonGlyphs_data()
    {
        QTest::addColumn<int>("numGlyphs");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QColor>("shown");
        QTest::newRow("two images, enabled: the first") << 2 << true << QColor(Qt::red);
        QTest::newRow("two images, disabled: the second") << 2 << false << QColor(Qt::blue);
        QTest::newRow("one image, enabled") << 1 << true << QColor(Qt::red);
    }
    void speedButtonGlyphs()
    {
        QFETCH(int, numGlyphs);
        QFETCH(bool, enabled);
        QFETCH(QColor, shown);
        auto* button = make<TSpeedButton>();
        button->SetBounds(10, 10, 28, 28);
        button->SetFlat(true);
        // Tells how many equal images the picture holds: 32 x 16 with 2 is cut into two of 16 x
        // 16.
        button->SetNumGlyphs(numGlyphs);
        button->SetGlyph(glyphFile(numGlyphs == 2 ? QList<QColor>{Qt::red, Qt::blue} : QList<QColor>{Qt::red}));
        button->SetEnabled(enabled);
        // A click on this button must not take the focus away from the control being edited.
        QCOMPARE(button->Widget()->focusPolicy(), Qt::NoFocus);
        QVERIFY(button->ToolButton()->autoRaise());
        QCOMPARE(button->ToolButton()->iconSize(), QSize(16, 16));
        // The icon is asked for in the mode Qt uses for the button's state. Pixel (8, 8) is the
        // middle of the square, away from its borders.
        const QImage image = button->ToolButton()->icon().pixmap(QSize(16, 16), enabled ? QIcon::Normal : QIcon::Disabled).toImage();
        QCOMPARE(QColor(image.pixel(8, 8)), shown);
        // The person's click runs OnClick, through the guard.
        int clicks = 0;
        // The handler throws on purpose, to see that the error stays inside the click and is
        // reported.
        button->OnClick = [&](TObject*) { ++clicks; throw Exception(QStringLiteral("sin datos")); };
        QTest::mouseClick(button->Widget(), Qt::LeftButton);
        QCOMPARE(clicks, enabled ? 1 : 0);
        // Each run of the handler leaves one message, and a disabled button, which takes no click,
        // leaves none.
        QCOMPARE(int(errors.size()), clicks);
    }

    void glyphWithoutAlphaUsesBottomLeftAsTransparent()
    {
        auto* button = make<TBitBtn>();
        // The whole picture has one colour, so the bottom-left pixel's colour is everywhere and
        // even the middle must come out transparent.
        button->SetGlyph(glyphFile({Qt::green}, false));
        const QImage image = button->PushButton()->icon().pixmap(QSize(16, 16)).toImage();
        QCOMPARE(qAlpha(image.pixel(8, 8)), 0);
        // A picture that cannot be found is refused at once, not shown as an empty button.
        QVERIFY_THROWS_EXCEPTION(Exception, button->SetGlyph(QStringLiteral(":/no/existe.png")));
    }

    void speedButtonGroups()
    {
        auto* a = make<TSpeedButton>();
        auto* b = make<TSpeedButton>();
        a->SetBounds(10, 10, 28, 28);
        b->SetBounds(40, 10, 28, 28);
        int clicks = 0;
        b->OnClick = [&](TObject*) { ++clicks; };
        // Sharing a group index is what ties the two buttons: putting one down raises the other.
        a->SetGroupIndex(1);
        b->SetGroupIndex(1);
        a->SetDown(true);
        b->SetDown(true);
        QVERIFY(!a->Down());
        QVERIFY(b->Down());
        QVERIFY(b->ToolButton()->isChecked());
        // The button is already down, so this click asks for the group to have none down, which is
        // refused. The click still runs OnClick.
        QTest::mouseClick(b->Widget(), Qt::LeftButton);
        QVERIFY(b->Down());   // without AllowAllUp the one down stays down
        b->SetAllowAllUp(true);
        // With AllowAllUp the same click releases it.
        QTest::mouseClick(b->Widget(), Qt::LeftButton);
        QVERIFY(!b->Down());
        QTest::mouseClick(a->Widget(), Qt::LeftButton);
        QVERIFY(a->Down());
        QVERIFY(!b->ToolButton()->isChecked());
        // The two mouse clicks on this button. Setting Down from code and being raised by the
        // other button do not run OnClick.
        QCOMPARE(clicks, 2);
    }

    void imagePlacement_data()
    {
        QTest::addColumn<bool>("stretch");
        QTest::addColumn<bool>("proportional");
        QTest::addColumn<bool>("center");
        QTest::addColumn<QRect>("rect");
        // A 32 x 16 picture in a 100 x 60 image.
        QTest::newRow("as it is") << false << false << false << QRect(0, 0, 32, 16);
        // Half the spare room goes on each side: (100 - 32) / 2 = 34 across and (60 - 16) / 2 = 22
        // down.
        QTest::newRow("centred") << false << false << true << QRect(34, 22, 32, 16);
        QTest::newRow("stretched") << true << false << false << QRect(0, 0, 100, 60);
        // The smaller scale rules: 100 / 32 = 3.125 against 60 / 16 = 3.75. The picture becomes
        // 100 x 50, and the 10 pixels left over are split above and below.
        QTest::newRow("stretched in proportion, centred") << true << true << true << QRect(0, 5, 100, 50);
        QTest::newRow("proportional alone does not enlarge") << false << true << false << QRect(0, 0, 32, 16);
    }
    void imagePlacement()
    {
        QFETCH(bool, stretch);
        QFETCH(bool, proportional);
        QFETCH(bool, center);
        QFETCH(QRect, rect);
        auto* image = make<TImage>();
        image->SetBounds(0, 0, 100, 60);
        // Two red squares side by side give the 32 x 16 picture the rows are worked out for.
        image->SetPicture(glyphFile({Qt::red, Qt::red}));
        image->SetStretch(stretch);
        image->SetProportional(proportional);
        image->SetCenter(center);
        QCOMPARE(image->PictureRect(), rect);
        // The widget is drawn as well, so the rectangle it reports is also checked against where
        // the picture really lands.
        const QImage shown = image->Widget()->grab().toImage();
        QCOMPARE(QColor(shown.pixel(rect.center())), QColor(Qt::red));
    }

    void gridPanelCells()
    {
        auto* grid = make<TGridPanel>();
        grid->SetBevelOuter(TPanel::bvNone);
        grid->SetColumns({{TGridPanel::ssAbsolute, 100}, {TGridPanel::ssPercent, 50}, {TGridPanel::ssPercent, 50}});
        auto* left = new TPanel(form);
        // SetPlaces() below finds the panel by this name, so the two must match.
        left->SetName(QStringLiteral("Izquierda"));
        left->SetParent(grid);
        left->SetBounds(0, 0, 30, 20);
        auto* filler = new TPanel(form);
        // It has no name and no entry in SetPlaces(), so the grid has to find it a cell.
        filler->SetParent(grid);
        filler->SetBounds(0, 0, 10, 10);
        // Anchored to all four sides, the control fills its cell; the other panel keeps its 30 x
        // 20 size at the cell's top left corner.
        filler->SetAnchors(TControl::akLeft | TControl::akTop | TControl::akRight | TControl::akBottom);
        grid->SetPlaces({{QStringLiteral("Izquierda"), 2, 0, 1, 1}});
        // 301 - 100 leaves 201 pixels for two columns of 50 percent: 100 for the first and 101 for
        // the last, so the cells fill the width with no gap.
        grid->SetBounds(0, 0, 301, 40);
        // Column 0: 100 pixels; the rest halves, the odd pixel to the last.
        QCOMPARE(grid->CellRect(0, 0), QRect(0, 0, 100, 40));
        QCOMPARE(grid->CellRect(2, 0), QRect(200, 0, 101, 40));
        QCOMPARE(left->BoundsRect(), QRect(200, 0, 30, 20));
        QCOMPARE(filler->BoundsRect(), QRect(0, 0, 100, 40));   // the first free cell, filled
        // Now 401 pixels are left, 200 and 201, so the last column starts at 100 + 200 = 300 and
        // its panel moves there.
        grid->SetBounds(0, 0, 501, 40);
        QCOMPARE(left->BoundsRect(), QRect(300, 0, 30, 20));
    }

    void messageDlgReturnsTheButtonPressed_data()
    {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<QString>("press");
        QTest::addColumn<int>("result");
        QTest::newRow("yes") << int(mbYesNoCancel) << "&Sí" << int(mrYes);
        QTest::newRow("no") << int(mbYesNoCancel) << "&No" << int(mrNo);
        // An empty `press` sends Esc instead of clicking a button.
        QTest::newRow("escape is cancel") << int(mbYesNoCancel) << "" << int(mrCancel);
        QTest::newRow("ok alone") << int(mbOK) << "Aceptar" << int(mrOk);
    }
    void messageDlgReturnsTheButtonPressed()
    {
        QFETCH(int, buttons);
        QFETCH(QString, press);
        QFETCH(int, result);
        QString title;
        // Queued first, because MessageDlg() does not return until its box is closed; this runs in
        // the box's event loop and closes it.
        QTimer::singleShot(0, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            title = box->windowTitle();
            if (press.isEmpty()) {
                QTest::keyClick(box, Qt::Key_Escape);
                return;
            }
            for (QAbstractButton* b : box->buttons())
                if (b->text() == press)
                    b->click();
        });
        QCOMPARE(MessageDlg(QStringLiteral("¿Guardar los cambios?"), mtConfirmation, TMsgDlgButtons(buttons)), result);
        // The title was read while the box was open. It comes from the kind of message, since the
        // call passes none.
        QCOMPARE(title, QStringLiteral("Confirmar"));
    }

    void disabledEditTextIsReadable_data()
    {
        QTest::addColumn<int>("color");
        QTest::addColumn<QColor>("background");
        QTest::newRow("silver, the saved code's edit") << int(Colors::clSilver) << QColor(192, 192, 192);
        // The window colour has no fixed value: it follows the application's palette, so the
        // expected one is read from there.
        QTest::newRow("window white") << int(Colors::clWindow) << QApplication::palette().color(QPalette::Base);
        QTest::newRow("dark navy: light text") << int(Colors::clNavy) << QColor(0, 0, 128);
    }
    void disabledEditTextIsReadable()
    {
        QFETCH(int, color);
        QFETCH(QColor, background);
        auto* edit = make<TEdit>();
        edit->SetBounds(10, 10, 150, 22);
        edit->SetText(QStringLiteral("MMMM 0101"));
        edit->SetColor(TColor(color));
        edit->SetEnabled(false);
        const QPalette palette = edit->Widget()->palette();
        QCOMPARE(palette.color(QPalette::Disabled, QPalette::Base), background);
        // 4.5 is the least contrast WCAG asks for text of normal size at level AA.
        QVERIFY2(contrast(palette.color(QPalette::Disabled, QPalette::Text), background) >= 4.5,
                 qPrintable(palette.color(QPalette::Disabled, QPalette::Text).name()));
        // As drawn: the background stays the colour set, and the text's strongest pixels
        // stand out from it as much.
        const QImage shown = edit->Widget()->grab().toImage();
        // Near the right edge and at half height, inside the frame and clear of the short text at
        // the left.
        QCOMPARE(QColor(shown.pixel(shown.width() - 6, shown.height() / 2)), background);
        double strongest = 1;
        // Smoothed letters have many pixels halfway to the background, so the best contrast found
        // counts, not the average. The scan leaves out four pixels at the borders, where the frame
        // could pass for text, and stays in the left half, where the text is.
        for (int y = 4; y < shown.height() - 4; ++y)
            for (int x = 4; x < shown.width() / 2; ++x)
                strongest = std::max(strongest, contrast(QColor(shown.pixel(x, y)), background));
        QVERIFY2(strongest >= 4.5, qPrintable(QString::number(strongest)));
    }

    void labelTakesTheWidthOfItsText()
    {
        auto* panel = make<TPanel>();
        panel->SetBounds(0, 0, 380, 100);
        auto* label = new TLabel(form);
        label->SetParent(panel);
        // The width a design gave, too narrow for the caption.
        label->SetBounds(143, 11, 83, 14);
        label->SetCaption(QStringLiteral("Motivos de Retiro"));
        // Wide enough for the caption in the label's present font, with the left edge where the
        // design put it: a left-aligned label grows to the right.
        const auto fits = [label] {
            const QFontMetrics metrics(label->LabelWidget()->font());
            return label->Width() >= metrics.horizontalAdvance(label->Caption()) && label->Left() == 143;
        };
        QVERIFY(fits());
        label->Font()->SetSize(14);
        QVERIFY(fits());
        // A font inherited from the parent reaches the label as well.
        label->SetParentFont(true);
        // The font is changed on the panel's Qt widget, not through the panel's own methods, so
        // the label has to notice a font that Qt passes down to it.
        QFont big = panel->Widget()->font();
        big.setPointSize(20);
        panel->Widget()->setFont(big);
        QCOMPARE(label->LabelWidget()->font().pointSize(), 20);
        QVERIFY(fits());
        // Right-aligned, the right edge stays.
        auto* right = new TLabel(form);
        right->SetParent(panel);
        right->SetAlignment(TLabel::taRightJustify);
        right->SetBounds(200, 40, 81, 14);
        right->SetCaption(QStringLiteral("Grupo Prototipos muy largo"));
        // The edge given was 200 + 81 = 281, so the longer caption makes the label grow to the
        // left.
        QCOMPARE(right->Left() + right->Width(), 281);
        QVERIFY(right->Width() >= QFontMetrics(right->LabelWidget()->font()).horizontalAdvance(right->Caption()));
    }

    void messageBoxesShowPlainText_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QStringList>("buttons");
        QTest::newRow("MessageDlg") << "MessageDlg" << QStringList{"Aceptar", "Cancelar"};
        QTest::newRow("MessageDlgButtons") << "MessageDlgButtons" << QStringList{"&Guardar", "&Descartar", "Cancelar"};
        QTest::newRow("ShowMessage") << "ShowMessage" << QStringList{"Aceptar"};
        QTest::newRow("ShowException") << "ShowException" << QStringList{"Aceptar"};
    }
    void messageBoxesShowPlainText()
    {
        QFETCH(QString, how);
        QFETCH(QStringList, buttons);
        // Text that Qt would take for rich text if left to guess: the tags would vanish and the
        // words turn bold or italic.
        const QString message = QStringLiteral("Falta el campo <B>Código</B> & <i>nombre</i>");
        // Starts at the value the box must not have, so the test also fails when no box shows.
        Qt::TextFormat format = Qt::AutoText;
        QString labelText;
        QStringList shown;
        const auto show = [&]() -> int {
            if (how == QLatin1String("MessageDlg"))
                return MessageDlg(message, mtError, mbOKCancel);
            if (how == QLatin1String("MessageDlgButtons"))
                return MessageDlgButtons(message, mtConfirmation, {"&Guardar", "&Descartar", "Cancelar"}, 0, 2);
            if (how == QLatin1String("ShowMessage"))
                ShowMessage(message);
            else
                Application->ShowException(Exception(message));
            // ShowMessage() and ShowException() give no result to pass on, and the value is not
            // looked at here.
            return 0;
        };
        // No button is named, so the box is closed with Esc. Qt lets Esc work on a box with a
        // single button too.
        withMessageBox(show, [&](QMessageBox* box) {
            format = box->textFormat();
            // The name Qt itself gives the label holding the box's text. The label's own format is
            // checked too; if it is not plain, the text stays empty and the comparison below
            // fails.
            if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
                labelText = label->textFormat() == Qt::PlainText ? label->text() : QString();
            for (QAbstractButton* b : box->buttons())
                shown.append(b->text());
        });
        QCOMPARE(format, Qt::PlainText);
        QCOMPARE(labelText, message);
        // Both lists are sorted because this test is about which buttons there are, not about
        // their places.
        shown.sort();
        buttons.sort();
        QCOMPARE(shown, buttons);
    }

    void messageDlgButtonsReturnsTheIndexPressed_data()
    {
        QTest::addColumn<QString>("press");
        QTest::addColumn<int>("escapeIndex");
        QTest::addColumn<int>("result");
        QTest::newRow("first") << "&Guardar" << 2 << 0;
        QTest::newRow("second") << "&Descartar" << 2 << 1;
        QTest::newRow("Esc presses the escape button") << "" << 2 << 2;
        // "enter" is not a caption: the test presses the Return key, which must choose the button
        // at the default index, 0.
        QTest::newRow("Enter presses the default one") << "enter" << 2 << 0;
    }
    void messageDlgButtonsReturnsTheIndexPressed()
    {
        QFETCH(QString, press);
        QFETCH(int, escapeIndex);
        QFETCH(int, result);
        const QStringList captions{"&Guardar", "&Descartar", "Cancelar"};
        QStringList leftToRight;
        QString title;
        const int pressed = withMessageBox(
            [&] { return MessageDlgButtons(QStringLiteral("¿Guardar los cambios?"), mtConfirmation, captions, 0, escapeIndex); },
            [&](QMessageBox* box) {
                title = box->windowTitle();
                QList<QAbstractButton*> list = box->buttons();
                // The order of buttons() need not be the order on screen, so they are sorted by
                // position before their captions are read.
                std::sort(list.begin(), list.end(), [](QAbstractButton* a, QAbstractButton* b) { return a->x() < b->x(); });
                for (QAbstractButton* b : list)
                    leftToRight.append(b->text());
                // Return closes the box here, inside the inspection. The "-" passed as the button
                // to press matches no caption, so neither Esc nor a click follows.
                if (press == QLatin1String("enter"))
                    QTest::keyClick(box, Qt::Key_Return);
            },
            press == QLatin1String("enter") ? QStringLiteral("-") : press);
        QCOMPARE(pressed, result);
        // The buttons must stand in the order of the captions given, not in the one a platform's
        // style would choose by role.
        QCOMPARE(leftToRight, captions);
        QCOMPARE(title, QStringLiteral("Confirmar"));
    }

    void iconResourcesLoad_data()
    {
        QTest::addColumn<QString>("name");
        for (const char* name : {"go-first", "go-previous", "go-next", "go-last", "list-add", "list-remove", "document-edit",
                                 "document-save", "dialog-cancel", "view-refresh", "notas", "vista-preliminar", "imprimir",
                                 "consulta", "vista-tabla", "vista-ficha", "buscar", "aceptar", "cancelar", "ayuda",
                                 "exportar", "salir", "modulo-nomina"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void iconResourcesLoad()
    {
        QFETCH(QString, name);
        const QIcon icon(QStringLiteral(":/icons/%1.svg").arg(name));
        QVERIFY(!icon.isNull());
        const QImage normal = icon.pixmap(QSize(16, 16)).toImage();
        const QImage disabled = icon.pixmap(QSize(16, 16), QIcon::Disabled).toImage();
        QCOMPARE(normal.size(), QSize(16, 16));
        // Counts the pixels that are more than half opaque. A picture that loads but draws nothing
        // would pass the null check and fail here, with 8 or fewer of its 256 pixels visible.
        int opaque = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                opaque += qAlpha(normal.pixel(x, y)) > 128;
        QVERIFY(opaque > 8);
        QVERIFY(disabled != normal);   // greyed by QIcon
    }

    // The icons the controls make of SVG pictures read them only when first drawn, and
    // draw every picture as Qt's own SVG icon engine does, at every size and mode.
    void svgIconDrawsAsQtsOwn_data() { iconResourcesLoad_data(); }
    void svgIconDrawsAsQtsOwn()
    {
        QFETCH(QString, name);
        const QString path = QStringLiteral(":/icons/%1.svg").arg(name);
        const QIcon ours = SvgIcon(path);
        const QIcon qts(path);
        QVERIFY(!ours.isNull());
        // Sixteen combinations for each icon. The 32 x 20 size is not square, so it also compares
        // how both fit a picture into an uneven space.
        for (const QSize size : {QSize(16, 16), QSize(24, 24), QSize(48, 48), QSize(32, 20)})
            for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected}) {
                QCOMPARE(ours.actualSize(size, mode), qts.actualSize(size, mode));
                QCOMPARE(ours.pixmap(size, mode).toImage(), qts.pixmap(size, mode).toImage());
            }
        // A missing file must give a null icon straight away, before anything is drawn.
        QVERIFY(SvgIcon(QStringLiteral(":/icons/no-existe.svg")).isNull());
    }

    void glyphTakesAResourceSvg()
    {
        auto* speed = make<TSpeedButton>();
        speed->SetBounds(10, 10, 26, 28);
        // Two images are announced, as for a strip, yet the icon size checked below must still be
        // the full 16 x 16.
        speed->SetNumGlyphs(2);
        speed->SetGlyph(QStringLiteral(":/icons/imprimir.svg"));
        QVERIFY(!speed->ToolButton()->icon().isNull());
        QCOMPARE(speed->ToolButton()->toolButtonStyle(), Qt::ToolButtonIconOnly);
        QCOMPARE(speed->ToolButton()->iconSize(), QSize(16, 16));
        // The caption changes the button's style from icon alone to icon with text beside it.
        speed->SetCaption(QStringLiteral("Imprimir"));
        QCOMPARE(speed->ToolButton()->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
        auto* bit = make<TBitBtn>();
        bit->SetGlyph(QStringLiteral(":/icons/aceptar.svg"));
        QVERIFY(!bit->PushButton()->icon().isNull());
        QVERIFY(bit->PushButton()->text().isEmpty());
        QVERIFY_THROWS_EXCEPTION(Exception, bit->SetGlyph(QStringLiteral(":/icons/no-existe.svg")));
        // The form takes the same resource paths for its window icon. Asking for a 48-pixel image
        // makes sure that the picture can really be drawn.
        form->SetIcon(QStringLiteral(":/icons/modulo-nomina.svg"));
        QVERIFY(!form->Widget()->windowIcon().pixmap(QSize(48, 48)).isNull());
    }
};

QTEST_MAIN(tst_vcl_controls)
#include "tst_vcl_controls.moc"
