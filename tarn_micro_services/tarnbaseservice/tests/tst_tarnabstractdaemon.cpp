// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <tarnbaseservice/tarnabstractdaemon.h>

#include <support/logcapture.h>
#include <support/testclasses.h>
#include <support/testfiles.h>

#include <QTemporaryDir>
#include <QTest>

namespace {

// The smallest daemon that can be created: its factory returns no manager, so the tests see what
// the base class does by itself.
class TestDaemon : public TarnAbstractDaemon
{
public:
    TestDaemon(int argc, char **argv)
        : TarnAbstractDaemon(argc, argv, QStringLiteral("test"), QStringLiteral("Test service"))
    {
    }

protected:
    TarnAbstractServiceManager *createServiceManager(const QDateTime &, QObject *) override
    {
        return nullptr;
    }
};

} // namespace

class tst_TarnAbstractDaemon : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void loadsOnlyTranslationsOfTheLanguage();
    void controlWithoutManagerOnlyLogs();

private:
    // A writable program name and a null-terminated argument list, as main() would receive them.
    // Being members, they outlive the daemons made in the tests, and m_name must stay declared
    // before the array that points to it.
    char m_name[5] = "test";
    char *m_argv[2] = {m_name, nullptr};
};

void tst_TarnAbstractDaemon::loadsOnlyTranslationsOfTheLanguage()
{
    QTemporaryDir dir;
    // Not real translations: every file the daemon picks is reported as failing to load.
    QVERIFY(TestSupport::writeFiles(dir.path(), {{QStringLiteral("a_ru.qm"), "x"},
                                                 {QStringLiteral("b_RU.qm"), "x"},
                                                 {QStringLiteral("ru.qm"), "x"},
                                                 {QStringLiteral("c_en.qm"), "x"},
                                                 {QStringLiteral("d_ru.txt"), "x"}}));
    TestDaemon daemon(1, m_argv);
    // Made after the daemon, so messages from its construction are not captured.
    TestSupport::LogCapture log;
    // Expected are the .qm files ending in _ru, in either case. That excludes ru.qm, which has no
    // underscore, the English file and the .txt file.
    daemon.loadTranslationFromDir(QDir(dir.path()), QStringLiteral("ru"));
    QStringList failed;
    for (const auto &record : log.records()) {
        // The file path is the last word of the message, so it is cut off at the last space and
        // reduced to its name.
        if (record.text.startsWith(QStringLiteral("Ошибка при загрузке перевода из файла ")))
            failed << QFileInfo(record.text.section(QLatin1Char(' '), -1)).fileName();
    }
    QCOMPARE(failed, (QStringList{QStringLiteral("a_ru.qm"), QStringLiteral("b_RU.qm")}));
}

// Pausing, resuming and stopping must work with a null manager: each call logs its message and
// nothing is dereferenced. The settings object exists even so.
void tst_TarnAbstractDaemon::controlWithoutManagerOnlyLogs()
{
    TestDaemon daemon(1, m_argv);
    TestSupport::LogCapture log;
    daemon.pause();
    daemon.resume();
    daemon.stop();
    QVERIFY(!daemon.serviceManager());
    QVERIFY(daemon.baseDaemonSettings());
    QVERIFY(log.contains(QStringLiteral("Служба приостановлена"), QtInfoMsg));
    QVERIFY(log.contains(QStringLiteral("Работа службы возобновлена"), QtInfoMsg));
    QVERIFY(log.contains(QStringLiteral("Служба остановлена"), QtInfoMsg));
}

TARN_TEST_GUILESS_MAIN(tst_TarnAbstractDaemon)
#include "tst_tarnabstractdaemon.moc"
