#include <QTest>

class Placeholder_gamedatahandler : public QObject {
    Q_OBJECT
private slots:
    void placeholder() { QSKIP("not written yet"); }
};

QTEST_GUILESS_MAIN(Placeholder_gamedatahandler)
#include "tst_gamedatahandler.moc"
