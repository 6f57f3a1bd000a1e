// The announcement block's text as the reader takes it: up to the first zero byte, never past the
// end of the view, and never a length that an int cannot hold.
#include "platform/SharedMemory.h"

#include <QTest>

#include <cstring>
#include <limits>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

class SharedMemoryTest : public QObject {
    Q_OBJECT

private slots:
    void textUntilZero_data();
    void textUntilZero();
    void viewLargerThanAnIntCanCount();
};

void SharedMemoryTest::textUntilZero_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("text, then zeros") << QByteArray("{\"Port\":1}\0\0\0", 13) << QByteArray("{\"Port\":1}");
    QTest::newRow("bytes after the first zero") << QByteArray("{}\0{\"Port\":1}", 13) << QByteArray("{}");
    QTest::newRow("no zero: up to the view's end") << QByteArray("{\"Port\":1}") << QByteArray("{\"Port\":1}");
    QTest::newRow("zero first") << QByteArray("\0{\"Port\":1}", 11) << QByteArray();
    QTest::newRow("empty view") << QByteArray() << QByteArray();
}

void SharedMemoryTest::textUntilZero()
{
    QFETCH(QByteArray, block);
    QFETCH(QByteArray, text);
    // An exact-size copy, so that a read past the view's end is a read past the allocation.
    std::vector<char> view(block.cbegin(), block.cend());
    char none = 'x';
    QCOMPARE(SharedMemory::textUntilZero(view.empty() ? &none : view.data(), view.size()), text);
}

void SharedMemoryTest::viewLargerThanAnIntCanCount()
{
    // A 2.5 GiB view without a zero byte: one 64 MiB block of text mapped forty times in a row,
    // so that little memory is used. Its size does not fit an int.
    const size_t piece = size_t(64) << 20;
    const int pieces = 40;
    const int fd = memfd_create("ghm-large-view", 0);
    QVERIFY(fd >= 0);
    QCOMPARE(ftruncate(fd, off_t(piece)), 0);
    void* fill = mmap(nullptr, piece, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    QVERIFY(fill != MAP_FAILED);
    memset(fill, '{', piece);
    munmap(fill, piece);

    const size_t size = piece * pieces;
    QVERIFY(size > size_t(std::numeric_limits<int>::max()));
    char* base = static_cast<char*>(mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
    QVERIFY(base != MAP_FAILED);
    bool mapped = true;
    for (int i = 0; i < pieces && mapped; ++i)
        mapped = mmap(base + piece * size_t(i), piece, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) != MAP_FAILED;
    close(fd);

    const QByteArray text = mapped ? SharedMemory::textUntilZero(base, size) : QByteArray();
    munmap(base, size);
    QVERIFY(mapped);
    // Bounded, and never the negative length the size would give as an int.
    QCOMPARE(size_t(text.size()), SharedMemory::MaxTextSize);
    QVERIFY(text.startsWith("{{{{"));
}

QTEST_GUILESS_MAIN(SharedMemoryTest)
#include "tst_sharedmemory.moc"
