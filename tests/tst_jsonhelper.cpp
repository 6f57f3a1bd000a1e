#include <QTest>

class Placeholder_jsonhelper : public QObject {
    Q_OBJECT
private slots:
    void placeholder() { QSKIP("not written yet"); }
};

QTEST_GUILESS_MAIN(Placeholder_jsonhelper)
#include "tst_jsonhelper.moc"
