#include <QTest>

class Placeholder_hearthstone : public QObject {
    Q_OBJECT
private slots:
    void placeholder() { QSKIP("not written yet"); }
};

QTEST_GUILESS_MAIN(Placeholder_hearthstone)
#include "tst_hearthstone.moc"
