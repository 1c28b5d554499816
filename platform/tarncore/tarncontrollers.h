// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarn.h"
#include "tarnabstractuuiddataobject.h"

#include <QJsonObject>
#include <QSet>
#include <QString>

#include <memory>

// Describes one device controller: its name, sort number, type, JSON settings and autonomous flag.
// Values come from a row through readColumns and return through writeColumns, while the check
// point set is computed from other records. The type is an enum to callers but an int inside,
// converted in its accessors.
template <class Record> class TarnRowColumns;

// One device controller record (entity "controllers") with its JSON settings.
class TARNCORE_EXPORT TarnControllers : public TarnAbstractUuidDataObject
{
    Q_OBJECT
public:
    explicit TarnControllers(const QUuid &id = QUuid(), QObject *parent = nullptr);
    ~TarnControllers() override;

    // Null when the row's "id" is no UUID.
    static std::shared_ptr<TarnControllers> fromRow(const QVariantHash &row)
    {
        return makeFromRow<TarnControllers>(row);
    }
    QString entityName() const override;

    QString name() const { return read(m_name); }
    void setName(const QString &name) { write(m_name, name); }
    int sort() const { return read(m_sort); }
    void setSort(int sort) { write(m_sort, sort); }
    Tarn::ControllerType controllerTypeId() const
    {
        // The cast does not check the range, so a number in the row that has no enumerator reaches
        // the caller as it is.
        return Tarn::ControllerType(read(m_controllerTypeId));
    }
    void setControllerTypeId(Tarn::ControllerType type) { write(m_controllerTypeId, int(type)); }
    // Returns a copy: editing it leaves the record unchanged until it is passed to setConfig.
    QJsonObject config() const { return read(m_config); }
    void setConfig(const QJsonObject &config) { write(m_config, config); }
    bool isAutonomous() const { return read(m_isAutonomous); }
    void setIsAutonomous(bool value) { write(m_isAutonomous, value); }

    // The check points whose devices this controller drives (as reader or lock controller).
    QSet<QUuid> controllerCheckPointIdSet() const;

protected:
    void readColumns(const QVariantHash &row) override;
    void writeColumns(QVariantHash &row) const override;

private:
    using Columns = TarnRowColumns<TarnControllers>;
    static const Columns &columns();

    QString m_name;
    int m_sort = 0;
    // Kept as an int so that the column table can bind it like the other plain number.
    int m_controllerTypeId = 0;
    QJsonObject m_config;
    bool m_isAutonomous = false;
};
