// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <krprograminfo/programinfo.h>

#include <QDateTime>
#include <QTest>

// Checks that the build's date and time parse back from their text forms and lie between 2020 and
// now.
class tst_ProgramInfo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void compileMomentIsAPastDateAndTime();
};

void tst_ProgramInfo::compileMomentIsAPastDateAndTime()
{
    // Text in another format gives an invalid date, which the QVERIFY2 below reports together with
    // the text itself.
    const QDate date = QDate::fromString(ProgramInfo::compileDate(), Qt::ISODate);
    const QTime time = QTime::fromString(ProgramInfo::compileTime(), QStringLiteral("hh:mm:ss"));
    QVERIFY2(date.isValid(), qPrintable(ProgramInfo::compileDate()));
    QVERIFY2(time.isValid(), qPrintable(ProgramInfo::compileTime()));
    QCOMPARE(date, ProgramInfo::compileQDate());
    QVERIFY(QDateTime(date, time) <= QDateTime::currentDateTime());
    QVERIFY(date > QDate(2020, 1, 1));
}

QTEST_GUILESS_MAIN(tst_ProgramInfo)
#include "tst_programinfo.moc"
