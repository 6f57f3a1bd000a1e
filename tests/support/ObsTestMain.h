#pragma once

#include "ObsFixture.h"

#include <QCoreApplication>
#include <QTest>

#include <cstdio>

// main() for a Qt Test suite that needs libobs: starts it once for the executable, runs the
// suite, shuts libobs down, and fails the run if any libobs allocation was left behind.
#define GHM_OBS_TEST_MAIN(TestClass)                                                                 \
    int main(int argc, char** argv)                                                                  \
    {                                                                                                \
        QCoreApplication app(argc, argv);                                                            \
        QString error;                                                                               \
        if (!ObsFixture::start(&error)) {                                                            \
            fprintf(stderr, "libobs could not start: %s\n", qUtf8Printable(error));                  \
            return 2;                                                                                \
        }                                                                                            \
        int status = 0;                                                                              \
        {                                                                                            \
            TestClass suite;                                                                         \
            status = QTest::qExec(&suite, argc, argv);                                               \
        }                                                                                            \
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);                         \
        const long leaked = ObsFixture::shutdown();                                                  \
        if (leaked != 0) {                                                                           \
            fprintf(stderr, "libobs reports %ld allocations still held after shutdown\n", leaked);  \
            return status ? status : 3;                                                              \
        }                                                                                            \
        return status;                                                                               \
    }
