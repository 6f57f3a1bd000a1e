#include <QTest>

class Placeholder_statusrequest : public QObject {
    Q_OBJECT
private slots:
    void placeholder() { QSKIP("not written yet"); }
};

QTEST_GUILESS_MAIN(Placeholder_statusrequest)
#include "tst_statusrequest.moc"
