// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnthreadreadconnection.h"

#include <krcore/configinfo.h>
#include <krcore/kodbconnect.h>
#include <krcore/kr.h>

#include <QDir>
#include <QFile>
#include <QSqlDatabase>

#include <sys/stat.h>

namespace {

struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity &other) const
    {
        return device == other.device && inode == other.inode;
    }
};

// A file replaced under the same path has another inode; none when the file is missing.
FileIdentity identityOf(const QString &file)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(file).constData(), &info) != 0)
        return {};
    return {info.st_dev, info.st_ino};
}

class ThreadConnection
{
public:
    ~ThreadConnection() { remove(); }

    QString name()
    {
        const QString file = QDir(kr::config::Info::localdbPath())
                                 .filePath(Kr::mainStorageName() + QLatin1String(".db"));
        const FileIdentity identity = identityOf(file);
        if (!m_name.isEmpty()) {
            if (m_file == file && m_identity == identity && isOpen())
                return m_name;
            remove();
        }
        m_name = KoDbConnect::newLocalConnection(QString()).connectionName();
        m_file = file;
        m_identity = identityOf(file);
        return m_name;
    }

private:
    bool isOpen() const { return QSqlDatabase::database(m_name, false).isOpen(); }

    void remove()
    {
        if (m_name.isEmpty())
            return;
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
        m_name.clear();
    }

    QString m_name;
    QString m_file;
    FileIdentity m_identity;
};

} // namespace

QString TarnThreadReadConnection::name()
{
    thread_local ThreadConnection connection;
    return connection.name();
}
