#include <QTest>
class tst_dbctrls_grid : public QObject { Q_OBJECT };
QTEST_MAIN(tst_dbctrls_grid)
#include "tst_dbctrls_grid.moc"
