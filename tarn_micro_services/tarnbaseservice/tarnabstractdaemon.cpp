// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnabstractdaemon.h"

#include "tarnabstractservicemanager.h"
#include "tarnbasedaemonsettings.h"

#include <tarncore/tarnlogger.h>

#include <QTranslator>

// Carries a service through its process life: start() sets up logging, translations and settings,
// lets a derived class step in through beforeStartService(), and then creates and starts the
// manager. After that the daemon passes stop, pause and resume on to the manager, which is null
// when the start ended early. The settings are shared with the manager, so both see one object.
static QString tr(const char *text)
{
    return QCoreApplication::translate("TarnAbstractDaemon", text);
}

TarnAbstractDaemon::TarnAbstractDaemon(int argc, char **argv, const QString &name,
                                       const QString &description)
    : QtService<QCoreApplication>(argc, argv, name),
      m_settings(std::make_shared<TarnBaseDaemonSettings>())
{
    setServiceDescription(description);
}

TarnAbstractDaemon::~TarnAbstractDaemon()
{
    // Callers of serviceManager() may still hold the manager, so it is stopped explicitly rather
    // than left to its destructor.
    if (m_manager)
        m_manager->stop();
    m_manager.reset();
    m_settings.reset();
}

void TarnAbstractDaemon::start()
{
    const QString version = QCoreApplication::applicationVersion();
    qInfo().noquote()
        << tr("Запускается служба \"%1\" версия %2").arg(serviceDescription(), version);
    // Taken before the settings are read, so the uptime the manager reports includes the time
    // spent in the steps below.
    const QDateTime startTime = QDateTime::currentDateTime();

    if (TarnLogger *logger = TarnLogger::instance()) {
        const QString application = QCoreApplication::applicationName();
        logger->setLogFilePrefix(application.isEmpty() ? QStringLiteral("service") : application);
        logger->setLoggerTypes(2);
    }
    TarnLogger::initLogsHandler();
    installTranslations();

    if (!m_settings->fillFromConfigIni()) {
        qCritical().noquote()
            << tr("Не удалось загрузить настройки из файла (%1), служба остановлена!")
                   .arg(m_settings->completeConfigFileName());
        QCoreApplication::exit(0);
        return;
    }
    beforeStartService();
    // Nothing clears the flag, so a later start() of this object ends here too.
    if (m_startCancelled)
        return;
    // No parent is passed because the shared pointer owns the manager; a QObject parent would
    // delete it as well.
    m_manager.reset(createServiceManager(startTime, nullptr));
    if (m_manager) {
        // The manager's start() reads ports and file names from the settings, so they must be in
        // place first.
        m_manager->setBaseDaemonSettings(m_settings);
        m_manager->start();
    }
    afterStartService();
    qInfo().noquote() << tr("Служба \"%1\" версия %2 запущена").arg(serviceDescription(), version);
}

void TarnAbstractDaemon::stop()
{
    if (m_manager)
        m_manager->stop();
    qInfo().noquote() << tr("Служба остановлена");
}

void TarnAbstractDaemon::pause()
{
    if (m_manager)
        m_manager->pause();
    qInfo().noquote() << tr("Служба приостановлена");
}

void TarnAbstractDaemon::resume()
{
    if (m_manager)
        m_manager->resume();
    qInfo().noquote() << tr("Работа службы возобновлена");
}

void TarnAbstractDaemon::installTranslations()
{
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/translations");
    if (!QDir(folder).exists())
        return;
    loadTranslationFromDir(QDir(folder), QStringLiteral("ru"));
}

void TarnAbstractDaemon::loadTranslationFromDir(const QDir &dir, const QString &language)
{
    // Qt searches the translator installed last first, so where two files translate the same text
    // the one later by name wins.
    const QFileInfoList files =
        dir.entryInfoList({QStringLiteral("*.qm")}, QDir::Files, QDir::Name);
    const QString suffix = QLatin1Char('_') + language;
    for (const QFileInfo &file : files) {
        // With "ru" the suffix is "_ru": service_ru.qm and service_RU.qm match, service_en.qm does
        // not.
        if (!file.completeBaseName().endsWith(suffix, Qt::CaseInsensitive))
            continue;
        // Owned by the application so that it stays installed for the life of the process.
        auto *translator = new QTranslator(QCoreApplication::instance());
        if (!translator->load(file.completeBaseName(), dir.absolutePath(), QString())) {
            qWarning().noquote()
                << tr("Ошибка при загрузке перевода из файла %1").arg(file.absoluteFilePath());
        }
        if (QCoreApplication::installTranslator(translator)) {
            qDebug().noquote() << "Installing translation " + file.absoluteFilePath();
        } else {
            qWarning().noquote()
                << tr("Ошибка при установке перевода из файла %1").arg(file.absoluteFilePath());
        }
    }
}
