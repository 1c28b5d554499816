// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QJsonObject>
#include <QSignalSpy>
#include <QString>

#include <memory>

class ExchangeLocalInfo;
class TarnLocalDataSaver;
class TarnLocalDatabaseManagerSettings;
class TarnRemoteDataLoader;

namespace LocalDbTest {

// The local database's central load as a site runs it: the manager's settings, the saver
// thread and the loader over one exchange plan. The saver is cancelled and waited for at the
// end.
class CentralLoad
{
public:
    explicit CentralLoad(const std::shared_ptr<ExchangeLocalInfo> &plan,
                         const QJsonObject &localDatabaseSettings = {});
    ~CentralLoad();
    CentralLoad(const CentralLoad &) = delete;
    CentralLoad &operator=(const CentralLoad &) = delete;

    TarnRemoteDataLoader &loader() { return *m_loader; }
    // Asks for one more load of the entity and waits until the loader has run it. Uses QVERIFY.
    void loadEntity(const QString &entity);

private:
    std::shared_ptr<TarnLocalDatabaseManagerSettings> m_settings;
    std::shared_ptr<TarnLocalDataSaver> m_saver;
    std::unique_ptr<TarnRemoteDataLoader> m_loader;
    std::unique_ptr<QSignalSpy> m_finished;
};

} // namespace LocalDbTest
