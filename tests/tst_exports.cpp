#include <QTest>

class Placeholder_exports : public QObject {
    Q_OBJECT
private slots:
    void placeholder() { QSKIP("not written yet"); }
};

QTEST_GUILESS_MAIN(Placeholder_exports)
#include "tst_exports.moc"
