// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <QTest>

class tst_PsqlWebDriver : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(tst_PsqlWebDriver)
#include "tst_psqlwebdriver.moc"
