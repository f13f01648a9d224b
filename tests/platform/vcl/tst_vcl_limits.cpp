// Positions, sizes and font heights within their limits: a design file beyond them fails
// naming the file and the path, like any other bad value; code that asks for more gets
// the nearest limit, so no sum of coordinates and no font conversion overflows.
#include "DesignLoader.h"
#include "ExtCtrls.h"
#include "Forms.h"

#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <climits>

namespace {
// A form is released through its own Free, not through delete, so this deleter lets unique_ptr own
// one. unique_ptr skips the deleter when it holds null, so form is valid here.
struct FreeForm {
    void operator()(TForm* form) const { form->Free(); }
};
// Freed whatever way the test ends, so that the next one may take the same name.
using OwnedForm = std::unique_ptr<TForm, FreeForm>;
} // namespace

class tst_vcl_limits : public QObject {
    Q_OBJECT

private:
    // Removed with its contents when the test object goes. Every row writes the same file name
    // here, so a file lasts only until the next call of designFile.
    QTemporaryDir dir;

    // A form file with one panel; `form` and `panel` are JSON members for each.
    QString designFile(const QString& form, const QString& panel, const QString& panelClass = QStringLiteral("TPanel"))
    {
        const QString path = dir.filePath(QStringLiteral("FrmLimites.json"));
        QFile file(path);
        // QVERIFY cannot be used in a function that returns a value, so a file that cannot be
        // written ends the whole run. Truncate matters because the rows differ in length: the tail
        // of a longer earlier file would break the JSON.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write %s", qPrintable(path));
        // The separator goes in only when there is a member to follow it. With form
        // `"ClientHeight": 100001` and an empty panel, the form gets `, "ClientHeight": 100001`
        // after its name and the panel ends right after its class, with no stray comma.
        const QString sep = QStringLiteral(", ");
        file.write(QStringLiteral(R"({ "class": "TForm", "name": "FrmLimites"%1%2,
  "components": [ { "name": "PnlDatos", "class": "%5"%3%4 } ] })")
                       .arg(form.isEmpty() ? QString() : sep, form, panel.isEmpty() ? QString() : sep, panel, panelClass)
                       .toUtf8());
        // The QFile closes as it leaves scope, so the text is on disk before the caller loads it.
        return path;
    }

private slots:
    void designValueBeyondItsLimit_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("panel");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("number");

        QTest::newRow("font height of a billion") << R"("Font": { "Height": 1000000000 })" << QString()
                                                  << "FrmLimites.Font.Height" << "1000000000";
        // The smallest int has no positive counterpart in an int, so a conversion that just
        // changed its sign would overflow.
        QTest::newRow("font height of the smallest int") << R"("Font": { "Height": -2147483648 })" << QString()
                                                         << "FrmLimites.Font.Height" << "-2147483648";
        // Zero is refused in a file, while SetSize(0) from code is raised to 1.
        QTest::newRow("font height 0") << QString() << R"("Font": { "Height": 0 })" << "FrmLimites.PnlDatos.Font.Height"
                                       << "0";
        QTest::newRow("font size 1001") << QString() << R"("Font": { "Size": 1001 })" << "FrmLimites.PnlDatos.Font.Size"
                                        << "1001";
        QTest::newRow("left of the largest int") << QString() << R"("Left": 2147483647)" << "FrmLimites.PnlDatos.Left"
                                                 << "2147483647";
        // One step beyond -100000, which designValuesAtTheirLimitsLoad accepts. Positions may be
        // negative; sizes, as in the next row, start at 0.
        QTest::newRow("top one past the limit") << QString() << R"("Top": -100001)" << "FrmLimites.PnlDatos.Top"
                                                << "-100001";
        QTest::newRow("negative width") << QString() << R"("Width": -1)" << "FrmLimites.PnlDatos.Width" << "-1";
        // A value of the form itself is reported under the form's name alone, with no component in
        // the path.
        QTest::newRow("form client height past the limit") << R"("ClientHeight": 100001)" << QString()
                                                           << "FrmLimites.ClientHeight" << "100001";
        QTest::newRow("panel border of a million") << QString() << R"("BorderWidth": 1000000)"
                                                   << "FrmLimites.PnlDatos.BorderWidth" << "1000000";
    }
    void designValueBeyondItsLimit()
    {
        QFETCH(QString, form);
        QFETCH(QString, panel);
        QFETCH(QString, path);
        QFETCH(QString, number);
        const QString file = designFile(form, panel);
        const OwnedForm root(new TForm(Application));
        try {
            LoadDesign(root.get(), file);
            // QFAIL returns and throws nothing, so the handler below sees only what LoadDesign
            // raises. An exception of another type leaves the function and fails the test.
            QFAIL("the design file loaded");
        } catch (const EDesignError& e) {
            // The order is fixed: file, path, then the reason, each followed by a colon. The
            // number must appear as it was written in the file, so a value already cut to its
            // limit or wrapped would not match.
            QVERIFY2(e.Message().startsWith(file + QStringLiteral(": ") + path + QStringLiteral(": ")), qPrintable(e.Message()));
            QVERIFY2(e.Message().contains(QStringLiteral("el número %1 está fuera del rango permitido").arg(number)),
                     qPrintable(e.Message()));
        }
    }

    void gridPanelCellsBeyondTheirLimits_data()
    {
        QTest::addColumn<QString>("panel");
        QTest::addColumn<QString>("path");

        // One cell entry with a place for the property under test; each row fills %1 with a single
        // bad value.
        const QString place = QStringLiteral(R"("ControlCollection": [ { "Control": "X", %1 } ])");
        QTest::newRow("span of the largest int") << place.arg(R"("ColumnSpan": 2147483647)") << "ControlCollection";
        QTest::newRow("negative row") << place.arg(R"("Row": -1)") << "ControlCollection";
        QTest::newRow("fractional column") << place.arg(R"("Column": 1.5)") << "ControlCollection";
        QTest::newRow("absolute size of 1e300")
            << R"("ColumnCollection": [ { "SizeStyle": "ssAbsolute", "Value": 1e300 } ])" << "ColumnCollection";
        // 101 entries alike, with a comma before each but the first. What this row tests is their
        // number, not a value in them.
        QString many;
        for (int i = 0; i < 101; ++i)
            many += QStringLiteral("%1{ \"Value\": 1 }").arg(i ? QStringLiteral(", ") : QString());
        QTest::newRow("101 rows") << QStringLiteral(R"("RowCollection": [ %1 ])").arg(many) << "RowCollection";
    }
    void gridPanelCellsBeyondTheirLimits()
    {
        QFETCH(QString, panel);
        QFETCH(QString, path);
        const QString file = designFile(QString(), panel, QStringLiteral("TGridPanel"));
        const OwnedForm root(new TForm(Application));
        try {
            LoadDesign(root.get(), file);
            QFAIL("the design file loaded");
        } catch (const EDesignError& e) {
            // The path stops at the collection: a colon must follow its name directly, so the
            // message does not place an entry's index there.
            QVERIFY2(e.Message().startsWith(file + QStringLiteral(": FrmLimites.PnlDatos.") + path + QStringLiteral(": ")),
                     qPrintable(e.Message()));
            // Either wording will do, but a message with neither fails even when its path is
            // right.
            QVERIFY2(e.Message().contains(QStringLiteral(" debe ")) || e.Message().contains(QStringLiteral("no caben")),
                     qPrintable(e.Message()));
        }
    }

    // The accepted side of the same borders: each value sits on its limit or at the smallest size
    // allowed, so a check that is off by one shows up here. Nothing is caught, so a refusal fails
    // the test.
    void designValuesAtTheirLimitsLoad()
    {
        const QString file = designFile(R"("Font": { "Height": -1000 }, "ClientWidth": 100000)",
                                        R"("Left": -100000, "Top": 100000, "Width": 100000, "Height": 0,
                                           "Font": { "Size": 1 }, "BorderWidth": 1000)");
        const OwnedForm root(new TForm(Application));
        LoadDesign(root.get(), file);
        auto* panel = root->Find<TPanel>(QStringLiteral("PnlDatos"));
        QVERIFY(panel);
        QCOMPARE(panel->BoundsRect(), QRect(-100000, 100000, 100000, 0));
        QCOMPARE(panel->Font()->Size(), 1);
        QCOMPARE(panel->BorderWidth(), 1000);
        // A point is 1/72 inch: 1000 × 72 / 96 = 750.
        QCOMPARE(root->Font()->Size(), 750);   // 1000 px at 96 per inch
        QCOMPARE(root->Width(), 100000);
    }

    void codeGetsTheNearestLimit()
    {
        const OwnedForm root(new TForm(Application));
        auto* panel = new TPanel(root.get());
        panel->SetParent(root.get());
        // Each argument is limited by itself: the left goes down to the maximum, the top up to its
        // negative, and the height up to 0, since a size has no negative side. QRect works out its
        // right edge as left + width - 1, which would overflow with two INT_MAX.
        panel->SetBounds(INT_MAX, INT_MIN, INT_MAX, INT_MIN);
        QCOMPARE(panel->BoundsRect(), QRect(MaxControlExtent, -MaxControlExtent, MaxControlExtent, 0));
        // The Qt widget must hold the same limited numbers as the control, or the two would
        // disagree about where it is.
        QCOMPARE(panel->Widget()->geometry(), QRect(MaxControlExtent, -MaxControlExtent, MaxControlExtent, 0));
        panel->SetLeft(INT_MIN);
        QCOMPARE(panel->Left(), -MaxControlExtent);

        TFont* font = panel->Font();
        font->SetHeight(INT_MIN);
        QCOMPARE(font->Size(), 750);
        // A positive height is limited by its magnitude and reads back negative, so both extremes
        // end at the same font: height -1000, size 750.
        font->SetHeight(1000000000);
        QCOMPARE(font->Size(), 750);
        QCOMPARE(font->Height(), -1000);
        font->SetSize(INT_MAX);
        QCOMPARE(font->Size(), MaxFontExtent);
        // QFont takes only point sizes above zero, so the lowest size has to be 1 for ToQFont to
        // pass it on.
        font->SetSize(0);
        QCOMPARE(font->Size(), 1);
        QCOMPARE(font->ToQFont().pointSize(), 1);
    }
};

// Forms and panels are widgets, so this main creates a QApplication before the tests run.
QTEST_MAIN(tst_vcl_limits)
#include "tst_vcl_limits.moc"
