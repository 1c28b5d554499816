// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarn.h"
#include "tarnabstractuuiddataobject.h"

#include <QByteArray>
#include <QString>

#include <memory>

// Stores one fingerprint template with its owner, finger, type, quality and binary data. Accessors
// go through the inherited read() and write(), and enum values are kept as plain integers and cast
// at the accessor. The column table that links members to row columns is defined in the .cpp file,
// so the forward declaration suffices here. TarnFingerCache filters these records by client,
// active flag and template type.
template <class Record> class TarnRowColumns;

// One fingerprint template of a client (entity "template").
class TARNCORE_EXPORT TarnFinger : public TarnAbstractUuidDataObject
{
    Q_OBJECT
public:
    explicit TarnFinger(const QUuid &id = QUuid(), QObject *parent = nullptr);
    ~TarnFinger() override;

    // Null when the row's "id" is no UUID.
    static std::shared_ptr<TarnFinger> fromRow(const QVariantHash &row)
    {
        return makeFromRow<TarnFinger>(row);
    }
    QString entityName() const override;

    QUuid clientId() const { return read(m_clientId); }
    void setClientId(const QUuid &id) { write(m_clientId, id); }
    // An unchecked cast: a number outside the enum is passed on, and fingerName() copes with it by
    // showing the number.
    Tarn::NumFingerType numFinger() const { return Tarn::NumFingerType(read(m_numFinger)); }
    void setNumFinger(Tarn::NumFingerType finger) { write(m_numFinger, int(finger)); }
    bool isActive() const { return read(m_isActive); }
    void setIsActive(bool value) { write(m_isActive, value); }
    // TarnFingerCache lists this column and finger_image as excluded unless its isWithBinary() is
    // set, so code that needs the bytes should check for an empty array.
    QByteArray templateData() const { return read(m_templateData); }
    void setTemplateData(const QByteArray &data) { write(m_templateData, data); }
    QByteArray fingerImage() const { return read(m_fingerImage); }
    void setFingerImage(const QByteArray &image) { write(m_fingerImage, image); }
    QString templateHash() const { return read(m_templateHash); }
    void setTemplateHash(const QString &hash) { write(m_templateHash, hash); }
    int quality() const { return read(m_quality); }
    void setQuality(int quality) { write(m_quality, quality); }
    // Compared with the requested set in TarnFingerCache::activeFingerList(); a record whose type
    // is not in that set is left out there.
    Tarn::TemplateType templateType() const { return Tarn::TemplateType(read(m_templateTypeId)); }
    void setTemplateType(Tarn::TemplateType type) { write(m_templateTypeId, int(type)); }
    int templateSourceId() const { return read(m_templateSourceId); }
    void setTemplateSourceId(int sourceId) { write(m_templateSourceId, sourceId); }
    // Kept as text and not as a QUuid, so an id in any format can be stored unchanged.
    QString oldSystemTemplateId() const { return read(m_oldSystemTemplateId); }
    void setOldSystemTemplateId(const QString &id) { write(m_oldSystemTemplateId, id); }
    QUuid templateCreatorId() const { return read(m_templateCreatorId); }
    void setTemplateCreatorId(const QUuid &id) { write(m_templateCreatorId, id); }
    QUuid templateEraserId() const { return read(m_templateEraserId); }
    void setTemplateEraserId(const QUuid &id) { write(m_templateEraserId, id); }

    // The finger's display name for messages ("Указательный палец правой руки").
    QString fingerName() const { return fingerName(numFinger()); }
    // Static, so that a name can be had for a finger number without a record; the member overload
    // passes its own number here.
    static QString fingerName(Tarn::NumFingerType finger);

protected:
    void readColumns(const QVariantHash &row) override;
    void writeColumns(QVariantHash &row) const override;

private:
    using Columns = TarnRowColumns<TarnFinger>;
    // Private because the table exposes pointers to the members below; a new persisted member
    // needs an entry there, or it is neither read nor written.
    static const Columns &columns();

    QUuid m_clientId;
    // An int and not the enum, so a number unknown to the enum survives being read and written
    // back.
    int m_numFinger = 0;
    // A new record is inactive until a row or setter says otherwise, and activeFingerList() skips
    // it until then.
    bool m_isActive = false;
    QByteArray m_templateData;
    QByteArray m_fingerImage;
    QString m_templateHash;
    int m_quality = 0;
    int m_templateTypeId = 0;
    int m_templateSourceId = 0;
    QString m_oldSystemTemplateId;
    // A default-constructed QUuid is null, which here means that no creator has been set; the same
    // holds for the eraser.
    QUuid m_templateCreatorId;
    QUuid m_templateEraserId;
};
