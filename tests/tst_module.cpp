#include <QTest>

class Placeholder_module : public QObject {
    Q_OBJECT
private slots:
    void placeholder() { QSKIP("not written yet"); }
};

QTEST_GUILESS_MAIN(Placeholder_module)
#include "tst_module.moc"
