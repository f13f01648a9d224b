// A designed main menu: its items, its bar at the top of the form and the client area
// kept below it, and its items' clicks.
#include "Events.h"
#include "ExtCtrls.h"
#include "Menus.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

class TFrmMenu : public TForm {
    Q_OBJECT

public:
    using TForm::TForm;
    int prints = 0;
    bool fail = false;
    void ImprimirClick(TObject*)
    {
        ++prints;
        if (fail)
            throw Exception(QStringLiteral("Impresora no disponible"));
    }

protected:
    QString DesignFile() const override { return QStringLiteral(":/fixtures/FrmMenu.json"); }
};

namespace {
const TRegistration handlers([] { THandlers<TFrmMenu>().add("ImprimirClick", &TFrmMenu::ImprimirClick); });
} // namespace

class tst_vcl_menus : public QObject {
    Q_OBJECT

private:
    TFrmMenu* form = nullptr;
    QStringList errors;

private slots:
    void init()
    {
        errors.clear();
        Application->OnException = [this](TObject*, const std::exception& e) { errors.append(QString::fromUtf8(e.what())); };
        Application->CreateForm(form);
        form->Show();
        QVERIFY(QTest::qWaitForWindowExposed(form->Widget()));
    }
    void cleanup()
    {
        FreeAndNil(form);
        Application->OnException = nullptr;
    }

    void itemsNestAsInTheFile()
    {
        auto* menu = form->Find<TMainMenu>("MMnFrm");
        QCOMPARE(menu->Count(), 2);
        TMenuItem* file = menu->Items(0);
        QCOMPARE(file->Name(), QStringLiteral("Archivo1"));
        QCOMPARE(file->Count(), 3);
        QCOMPARE(file->Items(2)->Name(), QStringLiteral("Salir1"));
        QCOMPARE(file->Items(0)->Menu(), menu);
        QCOMPARE(menu->FindItem(QStringLiteral("Salir")), file->Items(2));
        // The bar shows the top items; the submenu holds the rest, separator included.
        QCOMPARE(menu->MenuBar()->actions(), (QList<QAction*>{file->Action(), menu->Items(1)->Action()}));
        QCOMPARE(file->Action()->menu<QMenu*>(), file->SubMenu());
        QCOMPARE(file->SubMenu()->actions().size(), 3);
        QVERIFY(file->SubMenu()->actions().at(1)->isSeparator());
        QCOMPARE(file->Action()->text(), QStringLiteral("&Archivo"));
        QCOMPARE(file->Items(0)->Action()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_P));
        QVERIFY(!file->Items(2)->Enabled());
        QVERIFY(!menu->Items(1)->Visible());
    }

    void barSitsAboveTheClientArea()
    {
        auto* menu = form->Find<TMainMenu>("MMnFrm");
        QMenuBar* bar = menu->MenuBar();
        const int height = bar->sizeHint().height();
        QVERIFY(height > 0);
        QCOMPARE(form->MenuBar(), bar);
        QCOMPARE(bar->parentWidget(), form->Widget());
        QCOMPARE(bar->geometry(), QRect(0, 0, 300, height));
        // The form keeps its designed client size; the window holds the bar besides.
        QCOMPARE(form->BoundsRect().size(), QSize(300, 200));
        QCOMPARE(form->Widget()->size(), QSize(300, 200 + height));
        QCOMPARE(form->ClientWidget()->geometry(), QRect(0, height, 300, 200));
        // A label placed before the menu in the file moved below the bar with the rest.
        auto* label = form->Find<TLabel>("LblArriba");
        QCOMPARE(label->Widget()->parentWidget(), form->ClientWidget());
        QCOMPARE(label->Widget()->mapTo(form->Widget(), QPoint(0, 0)), QPoint(0, height));
        QCOMPARE(form->Find<TPanel>("PnlAbajo")->BoundsRect(), QRect(0, 170, 300, 30));
        // A resize from outside: the client area is what is left below the bar.
        form->Widget()->resize(400, 300 + height);
        QCOMPARE(form->BoundsRect().size(), QSize(400, 300));
        QCOMPARE(form->Find<TPanel>("PnlAbajo")->BoundsRect(), QRect(0, 270, 400, 30));
        QCOMPARE(bar->width(), 400);
        // Without its menu the form's window is its client area again.
        FreeAndNil(menu);
        QCOMPARE(form->MenuBar(), nullptr);
        QCOMPARE(form->Widget()->size(), QSize(400, 300));
        QCOMPARE(form->ClientWidget()->geometry(), QRect(0, 0, 400, 300));
    }

    void itemClicks_data()
    {
        QTest::addColumn<bool>("fail");
        QTest::addColumn<bool>("fromCode");
        QTest::newRow("chosen") << false << false;
        QTest::newRow("chosen, handler fails: the application reports") << true << false;
        QTest::newRow("from code, handler fails: the caller gets it") << true << true;
    }
    void itemClicks()
    {
        QFETCH(bool, fail);
        QFETCH(bool, fromCode);
        form->fail = fail;
        auto* print = form->Find<TMenuItem>("Imprimir1");
        if (fromCode) {
            QVERIFY_THROWS_EXCEPTION(Exception, print->Click());
            QVERIFY(errors.isEmpty());
        } else {
            print->Action()->trigger();
            QCOMPARE(errors, fail ? QStringList{"Impresora no disponible"} : QStringList{});
        }
        QCOMPARE(form->prints, 1);
    }
};

QTEST_MAIN(tst_vcl_menus)
#include "tst_vcl_menus.moc"
