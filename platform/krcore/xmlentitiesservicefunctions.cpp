// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "xmlentitiesservicefunctions.h"
#include "configinfo.h"
#include "dbstructcollection.h"
#include "fieldmodelformat.h"
#include "krcorelogging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace kr {

static constexpr char schemaFolder[] = "schema";
static constexpr char entityElement[] = "entity";
static constexpr char fieldElement[] = "field";
static constexpr char valueElement[] = "value";
static constexpr char nameAttribute[] = "name";
static constexpr char enumValuesKey[] = "enum_values";

// The error pointer is optional for callers that go through here; with null the reason is dropped.
static void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

QString XmlEntitiesServiceFunctions::schemaFileName(const QString &entityName)
{
    // The name becomes part of a path, so separators and a leading dot are refused: "../x" would
    // point outside the schema folder. An empty result means that the name has no schema file.
    if (entityName.isEmpty() || entityName.startsWith(QLatin1Char('.')) ||
        entityName.contains(QLatin1Char('/')) || entityName.contains(QLatin1Char('\\'))) {
        return QString();
    }
    return QDir(config::Info::path()).absolutePath() + QLatin1Char('/') +
           QLatin1String(schemaFolder) + QLatin1Char('/') + entityName + QLatin1String(".xml");
}

static void writeField(QXmlStreamWriter &xml, const QJsonObject &field)
{
    xml.writeStartElement(QLatin1String(fieldElement));
    // Written ahead of the loop so that it leads the element. The loop then skips it, because an
    // XML element cannot carry the same attribute twice.
    xml.writeAttribute(QLatin1String(nameAttribute),
                       field.value(QLatin1String(nameAttribute)).toString());
    // A QJsonObject iterates in key order, so the same field gives the same attribute order at
    // each save.
    for (auto it = field.constBegin(); it != field.constEnd(); ++it) {
        if (it.key() == QLatin1String(nameAttribute) || it.key() == QLatin1String(enumValuesKey))
            continue;
        // Booleans are written as the words "true" and "false", the only ones readField accepts
        // for a flag.
        xml.writeAttribute(it.key(), it->isBool() ? QLatin1String(it->toBool() ? "true" : "false")
                                                  : it->toString());
    }
    // These come after all attributes, since the writer cannot add an attribute to the field once
    // a child element has begun. A field without the key gives an empty array and no children.
    const QJsonArray values = field.value(QLatin1String(enumValuesKey)).toArray();
    for (const QJsonValue &value : values) {
        xml.writeEmptyElement(QLatin1String(valueElement));
        const QJsonObject members = value.toObject();
        // Going through QVariant gives numbers a text as well. readField brings every member back
        // as text, so 5 returns as "5".
        for (auto it = members.constBegin(); it != members.constEnd(); ++it)
            xml.writeAttribute(it.key(), it->toVariant().toString());
    }
    xml.writeEndElement();
}

bool XmlEntitiesServiceFunctions::saveToFile(const QString &entityName, const QString &fileName,
                                             bool overwrite, bool withInheritedFields,
                                             QString *error)
{
    const KoDbStruct *entity = DbStructCollection::init(entityName);
    if (!entity) {
        setError(error, QStringLiteral("no entity %1").arg(entityName));
        return false;
    }
    const QFileInfo info(fileName);
    // Checked before the folder is made, so a refusal leaves the disk untouched.
    if (!overwrite && info.exists()) {
        setError(error, QStringLiteral("%1 exists").arg(fileName));
        return false;
    }
    // QSaveFile needs the folder to exist when it opens its temporary file. mkpath also succeeds
    // when the folder is already there.
    if (!QDir().mkpath(info.absolutePath())) {
        setError(error, QStringLiteral("cannot create the folder %1").arg(info.absolutePath()));
        return false;
    }
    // The document is built in memory first, so its size can be compared with the number of bytes
    // written.
    QByteArray text;
    QXmlStreamWriter xml(&text);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QLatin1String(entityElement));
    xml.writeAttribute(QLatin1String(nameAttribute), entityName);
    const QStringList names = entity->fieldNames();
    for (const QString &name : names) {
        const FieldData description = entity->completeFieldDescription(name);
        // Fields that come from another entity are left out unless the caller asks for them.
        if (withInheritedFields || !description.isFromOtherEntity())
            writeField(xml, FieldModelFormat::write(description));
    }
    xml.writeEndElement();
    xml.writeEndDocument();

    QSaveFile file(fileName);
    // QSaveFile writes to a temporary file and replaces the target only in commit(). If any step
    // of this chain fails, the later ones do not run and an existing file keeps its old content.
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                             QFileDevice::ReadGroup | QFileDevice::ReadOther) ||
        file.write(text) != text.size() || !file.commit()) {
        setError(error, QStringLiteral("cannot write %1: %2").arg(fileName, file.errorString()));
        return false;
    }
    return true;
}

// The field element the reader stands on, in the model's keys; false with the reason.
static bool readField(QXmlStreamReader &xml, QJsonObject *field, QString *error)
{
    const QXmlStreamAttributes attributes = xml.attributes();
    for (const QXmlStreamAttribute &attribute : attributes) {
        const QString key = attribute.name().toString();
        const QString value = attribute.value().toString();
        // Flags must become JSON booleans, and only the exact words count: "1" or "True" is an
        // error. Other attributes stay text.
        if (!FieldModelFormat::isFlag(key)) {
            field->insert(key, value);
        } else if (value == QLatin1String("true") || value == QLatin1String("false")) {
            field->insert(key, value == QLatin1String("true"));
        } else {
            *error = QStringLiteral("attribute %1 is not true or false").arg(key);
            return false;
        }
    }
    QJsonArray values;
    // Ends at the closing tag of the field, which leaves the reader where the loop in readFields
    // can go on to the next one. It also ends on malformed XML, which readFields detects
    // afterwards.
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String(valueElement)) {
            *error = QStringLiteral("unexpected element %1").arg(xml.name().toString());
            return false;
        }
        QJsonObject value;
        const QXmlStreamAttributes members = xml.attributes();
        for (const QXmlStreamAttribute &member : members)
            value.insert(member.name().toString(), member.value().toString());
        values.append(value);
        // Moves to the end of this value element. Without it the next readNextStartElement would
        // meet that closing tag, return false and end the loop after the first value.
        xml.skipCurrentElement();
    }
    // The key is left out when there are no values, so such a field does not gain an empty list.
    if (!values.isEmpty())
        field->insert(QLatin1String(enumValuesKey), values);
    return true;
}

static bool readFields(const QByteArray &text, const KoDbStruct &entity, QList<FieldData> *fields,
                       QString *error)
{
    QXmlStreamReader xml(text);
    // The root has to name the same entity, so a schema saved for another one is refused. Text
    // that is not XML at all ends here too, with the same message.
    if (!xml.readNextStartElement() || xml.name() != QLatin1String(entityElement) ||
        xml.attributes().value(QLatin1String(nameAttribute)) != entity.entityName()) {
        *error = QStringLiteral("no schema of the entity %1").arg(entity.entityName());
        return false;
    }
    while (xml.readNextStartElement()) {
        QJsonObject field;
        FieldData description;
        if (xml.name() != QLatin1String(fieldElement)) {
            *error = QStringLiteral("unexpected element %1").arg(xml.name().toString());
            return false;
        }
        // Two stages: the XML becomes a JSON object, then FieldModelFormat turns that into a
        // description. Either one can fill in the reason, and the first bad field stops the
        // reading.
        if (!readField(xml, &field, error) ||
            !FieldModelFormat::read(field, entity.entityName(), &description, error)) {
            return false;
        }
        fields->append(description);
    }
    // The loop above also stops on malformed XML, so without this check a truncated file would
    // pass as a complete one with fewer fields.
    if (xml.hasError()) {
        *error = xml.errorString();
        return false;
    }
    return true;
}

bool XmlEntitiesServiceFunctions::loadFromFile(const QString &fileName, KoDbStruct *entity,
                                               QString *error)
{
    QFile file(fileName);
    // error is written directly here, so unlike in saveToFile it must not be null.
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot open %1: %2").arg(fileName, file.errorString());
        return false;
    }
    // One byte more than the limit is enough to tell a file that is too large from one of exactly
    // maxFileSize, which is accepted, without reading the rest.
    const QByteArray text = file.read(maxFileSize + 1);
    if (text.size() > maxFileSize) {
        *error = QStringLiteral("%1 is larger than %2 bytes").arg(fileName).arg(maxFileSize);
        return false;
    }
    QList<FieldData> fields;
    QString reason;
    // All fields are parsed into a list before the first update, so a file with an error anywhere
    // leaves the entity unchanged.
    if (!readFields(text, *entity, &fields, &reason)) {
        *error = QStringLiteral("cannot read %1: %2").arg(fileName, reason);
        return false;
    }
    for (const FieldData &field : std::as_const(fields)) {
        // An unknown field is not a failure: it is logged, the others are still applied and the
        // result stays true. The name comes from the file, so at most 100 characters of it go to
        // the log.
        if (!entity->updateField(field)) {
            qCWarning(krcoreLog).noquote()
                << "schema file" << fileName << "describes field" << field.field().name().left(100)
                << "the entity does not have; skipped";
        }
    }
    return true;
}

} // namespace kr
