#pragma once

#include <QList>
#include <QMutex>
#include <QString>
#include <QtGlobal>

// Captures every line handed to Qt's logger while it exists, with its level, so that tests can
// assert exact texts. Lines still go to stderr when GHM_TEST_LOG is set. One at a time.
class LogCapture {
public:
    struct Line {
        QtMsgType type;
        QString text;
    };

    LogCapture();
    ~LogCapture();

    QList<Line> lines() const;
    QStringList texts() const;
    // Lines whose text equals `text` exactly (optionally of one level only).
    int count(const QString& text) const;
    int count(QtMsgType type, const QString& text) const;
    // Lines that start with `prefix`.
    int countStartingWith(const QString& prefix) const;
    bool contains(QtMsgType type, const QString& text) const { return count(type, text) > 0; }
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& text);

    mutable QMutex mutex;
    QList<Line> captured;
    QtMessageHandler previous = nullptr;
};
