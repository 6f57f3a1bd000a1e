#include <QTest>

class Placeholder_sourcelistener : public QObject {
    Q_OBJECT
private slots:
    void placeholder() { QSKIP("not written yet"); }
};

QTEST_GUILESS_MAIN(Placeholder_sourcelistener)
#include "tst_sourcelistener.moc"
