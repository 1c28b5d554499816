// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <tarnbaseservice/heaptrimmer.h>

#include <support/testclasses.h>
#include <support/testpaths.h>

#include <QFile>
#include <QProcess>
#include <QTest>

#include <cstring>
#include <vector>

#include <unistd.h>

// glibc's own allocator, which malloc_trim works on: the sanitizers put theirs in place of
// malloc and free in the tests' builds.
extern "C" void *__libc_malloc(size_t size);
extern "C" void __libc_free(void *pointer);

static qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    return statm.readAll().split(' ').value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

class tst_HeapTrimmer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void trimsOnItsTimer();
    void trimNowGivesBackFreePages_data();
    void trimNowGivesBackFreePages();
    void mimallocGivesBackFreePages();
    void serviceRunsOnTheBuildsAllocator();
};

void tst_HeapTrimmer::trimsOnItsTimer()
{
    int trims = 0;
    HeapTrimmer trimmer(10, [&trims] { ++trims; });
    QTRY_VERIFY(trims >= 3);
}

void tst_HeapTrimmer::trimNowGivesBackFreePages_data()
{
    QTest::addColumn<int>("blockBytes");
    QTest::addColumn<int>("keptEvery");
    // Small blocks go to the fast bins when freed: the trim must merge them first.
    QTest::newRow("64-byte blocks, one in 256 kept") << 64 << 256;
    QTest::newRow("2 KiB blocks, one in 16 kept") << 2048 << 16;
}

// The free pages between blocks still in use, which glibc never hands back on its own.
void tst_HeapTrimmer::trimNowGivesBackFreePages()
{
    QFETCH(int, blockBytes);
    QFETCH(int, keptEvery);
    constexpr qint64 total = 32 << 20;
    std::vector<void *> blocks(std::size_t(total / blockBytes));
    for (void *&block : blocks) {
        block = __libc_malloc(std::size_t(blockBytes));
        QVERIFY(block);
        std::memset(block, 1, std::size_t(blockBytes));
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i % std::size_t(keptEvery) != 0) {
            __libc_free(blocks[i]);
            blocks[i] = nullptr;
        }
    }
    const qint64 freed = residentBytes();
    HeapTrimmer::trimNow();
    const qint64 trimmed = residentBytes();
    for (void *block : blocks)
        __libc_free(block);
    // Three quarters of the 32 MiB lie in whole free pages.
    QVERIFY2(freed - trimmed > total / 2,
             qPrintable(QStringLiteral("resident %1 MiB after the frees, %2 MiB after the trim")
                            .arg(freed >> 20)
                            .arg(trimmed >> 20)));
}

// The service's own allocator, mimalloc as malloc with no sanitizer, in a program of its own:
// the pages a thread freed between blocks still in use come back, and a burst that a thread
// which lives on freed comes back by the trim of another thread at the latest.
void tst_HeapTrimmer::mimallocGivesBackFreePages()
{
    if (qstrcmp(TARN_SERVICE_ALLOCATOR, "mimalloc") != 0)
        QSKIP("this build links the service with glibc's malloc");
    QProcess probe;
    probe.start(TestSupport::buildPath("bin/heaptrimmerprobe"), {});
    QVERIFY2(probe.waitForFinished(60000), qPrintable(probe.errorString()));
    QCOMPARE(probe.exitCode(), 0);
    const QList<QByteArray> lines = probe.readAllStandardOutput().trimmed().split('\n');
    QCOMPARE(lines.value(0), QByteArray("allocator mimalloc"));
    // Of the kept case's 32 MiB, 24 lie in whole free pages; the burst freed all its 128 MiB.
    const QList<std::pair<QByteArray, long>> cases{{"kept", 16}, {"trimmed", 64}};
    for (int i = 0; i < cases.size(); ++i) {
        const QByteArray line = lines.value(i + 1);
        const QList<QByteArray> figures = line.split(' ');
        QCOMPARE(figures.value(0), cases[i].first);
        QVERIFY2(figures.value(1).toLong() - figures.value(2).toLong() >= cases[i].second,
                 line.constData());
    }
}

// The service program as this build linked it: the allocator its start line names is the one
// the build chose (glibc's, or a sanitizer's, where mimalloc is left out).
void tst_HeapTrimmer::serviceRunsOnTheBuildsAllocator()
{
    QProcess service;
    service.start(TestSupport::buildPath("bin/TarnDecisionServer"), {QStringLiteral("--version")});
    QVERIFY2(service.waitForFinished(60000), qPrintable(service.errorString()));
    QCOMPARE(service.exitCode(), 0);
    const QList<QByteArray> lines = service.readAllStandardOutput().trimmed().split('\n');
    QCOMPARE(lines.value(1), QByteArray("allocator " TARN_SERVICE_ALLOCATOR_SERVING));
}

TARN_TEST_GUILESS_MAIN(tst_HeapTrimmer)
#include "tst_heaptrimmer.moc"
