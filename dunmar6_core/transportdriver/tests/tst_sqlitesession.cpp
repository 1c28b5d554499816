// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <QTest>
class T : public QObject { Q_OBJECT };
QTEST_MAIN(T)
#include "tst_sqlitesession.moc"
