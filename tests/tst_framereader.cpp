#include <QTest>

class Placeholder_framereader : public QObject {
    Q_OBJECT
private slots:
    void placeholder() { QSKIP("not written yet"); }
};

QTEST_GUILESS_MAIN(Placeholder_framereader)
#include "tst_framereader.moc"
