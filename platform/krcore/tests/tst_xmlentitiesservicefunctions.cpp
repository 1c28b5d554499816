// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The schema files of the configuration: what is written, how, and how the model loader puts
// them over the model file.
#include <krcore/configinfo.h>
#include <krcore/dbstructcollection.h>
#include <krcore/fieldmodelformat.h>
#include <krcore/xmlentitiesservicefunctions.h>

#include <support/testclasses.h>
#include <support/testfiles.h>

#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using kr::DbStructCollection;
using kr::XmlEntitiesServiceFunctions;

// A card entity with every kind of field description the model knows, on a base entity.
static const char cardsModel[] = R"M({"name": "cards", "entities": [
  {"entity": "base_card", "schema": "public", "table": "base_card", "primary_key": "id", "fields": [
    {"name": "id", "type": "uuid", "not_null": true, "default": "uuid_generate_v4()"},
    {"name": "kind", "type": "integer", "enum_values": [{"id": 1, "name": "Пропуск"}, {"id": 2, "name": "Гость"}]}]},
  {"entity": "person", "schema": "public", "table": "person", "primary_key": "id", "fields": [
    {"name": "id", "type": "uuid"}, {"name": "surname", "type": "varchar(100)"}]},
  {"entity": "card", "schema": "cards", "table": "card_table", "primary_key": "id", "inherits": "base_card",
   "fields": [
    {"name": "id", "type": "uuid", "not_null": true, "default": "uuid_generate_v4()"},
    {"name": "kind", "type": "integer", "enum_values": [{"id": 1, "name": "Пропуск"}, {"id": 2, "name": "Гость"}]},
    {"name": "person_id", "type": "uuid", "link": "person", "external_class": "person", "external_field": "id"},
    {"name": "surname", "type": "varchar(100)", "display_name": "Фамилия", "search_exchange": "first_symbol",
     "external_class": "person", "external_field": "surname"},
    {"name": "issued", "type": "date", "search_exchange": "year", "show_in_table": false},
    {"name": "title", "type": "varchar", "computed_script": "return 'x';"},
    {"name": "codes", "type": "varchar", "array": true, "agg": false},
    {"name": "colour", "type": "integer", "enum_values": [
      {"id": 3, "name": "Красный", "code": "R", "sort": 1, "date_begin": "2020-01-31",
       "date_end": "2030-12-31", "description": "\"<&>\""},
      {"id": 4, "name": "Синий"}]}]}
]})M";

// Gives an entity's complete field descriptions as JSON keyed by field name, so that a test can
// compare the whole entity before and after a reload with one QCOMPARE. When init() returns null
// the result is an empty object.
static QJsonObject fieldsOf(const QString &entityName)
{
    QJsonObject fields;
    const kr::KoDbStruct *entity = DbStructCollection::init(entityName);
    const QStringList names = entity ? entity->fieldNames() : QStringList();
    for (const QString &name : names)
        fields.insert(name, kr::FieldModelFormat::write(entity->completeFieldDescription(name)));
    return fields;
}

// Picks the field names out of the raw text of a schema file, in the order they stand there. It
// does not go through the model loader, so it shows what was written and not what would be read
// back.
static QStringList fieldsInFile(const QString &path)
{
    // Matches only when name is the first attribute, in double quotes and one space after the tag
    // name: <field name="old"/> gives old.
    static const QRegularExpression field(QStringLiteral("<field name=\"([^\"]+)\""));
    QStringList names;
    auto it = field.globalMatch(QString::fromUtf8(TestSupport::readFile(path)));
    while (it.hasNext())
        names.append(it.next().captured(1));
    return names;
}

// The tests share the static state of DbStructCollection and the configuration path, so none may
// rely on what an earlier one left there. init() sets both up again before each test.
class tst_XmlEntitiesServiceFunctions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before every test function and again for every data row, so each row
    // starts with an empty configuration folder and a newly read model.
    void init();
    void cleanupTestCase();

    // Qt Test calls a slot ending in _data first, to fill the rows for the slot of the same name
    // without the ending.
    void namesSchemaFiles_data();
    void namesSchemaFiles();
    void keepsEveryFieldOverARestart();
    void writesWhatItIsAsked_data();
    void writesWhatItIsAsked();
    void fileIsWritableByItsOwnerOnly();
    void refusesToWrite_data();
    void refusesToWrite();
    void leavesOutUnreadableSchemaFiles_data();
    void leavesOutUnreadableSchemaFiles();
    void skipsFieldsTheEntityLacks();

private:
    // Builds the expected path by plain joining, with no check of the name, so the result of
    // schemaFileName() is compared with something worked out independently. Needs m_config, so
    // init() must have run.
    QString schemaFile(const QString &entity) const
    {
        return m_config->path() + QStringLiteral("/schema/") + entity + QStringLiteral(".xml");
    }

    // Lives as long as the test object and holds only cards.json, which init() writes again each
    // time.
    QTemporaryDir m_models;
    // Replaced by every init(). Destroying the old QTemporaryDir deletes its folder, and with it
    // the schema files of the previous row.
    std::unique_ptr<QTemporaryDir> m_config;
};

void tst_XmlEntitiesServiceFunctions::init()
{
    m_config = std::make_unique<QTemporaryDir>();
    QVERIFY(m_config->isValid());
    // The configuration path and the model file are both set before reset(), because loading the
    // model also applies the schema files found under the configuration path.
    kr::config::Info::pathInitialize(m_config->path());
    QVERIFY(TestSupport::writeFiles(m_models.path(), {{QStringLiteral("cards.json"), cardsModel}}));
    DbStructCollection::setModelFile(m_models.filePath(QStringLiteral("cards.json")));
    DbStructCollection::reset();
    // A failure here makes Qt Test skip the test function, so no test runs on a model that did not
    // load.
    QCOMPARE(DbStructCollection::lastError(), QString());
}

void tst_XmlEntitiesServiceFunctions::cleanupTestCase()
{
    // The model file path is static and would outlive m_models, whose folder is deleted along with
    // the test object.
    DbStructCollection::setModelFile(QString());
}

void tst_XmlEntitiesServiceFunctions::namesSchemaFiles_data()
{
    QTest::addColumn<QString>("entity");
    QTest::addColumn<bool>("named");
    QTest::addRow("entity") << "card" << true;
    QTest::addRow("empty") << "" << false;
    // Joined unchecked, this name would lead out of the schema folder: schema/../card.xml is
    // card.xml in the configuration folder itself.
    QTest::addRow("parent folder") << "../card" << false;
    QTest::addRow("dots") << ".." << false;
    QTest::addRow("sub-folder") << "a/card" << false;
    QTest::addRow("backslash") << "a\\card" << false;
    QTest::addRow("absolute") << "/etc/card" << false;
}

void tst_XmlEntitiesServiceFunctions::namesSchemaFiles()
{
    QFETCH(QString, entity);
    QFETCH(bool, named);
    // A refused name gives an empty string, not a cleaned-up path.
    QCOMPARE(XmlEntitiesServiceFunctions::schemaFileName(entity),
             named ? schemaFile(entity) : QString());
}

void tst_XmlEntitiesServiceFunctions::keepsEveryFieldOverARestart()
{
    kr::KoDbStruct *card = DbStructCollection::init(QStringLiteral("card"));
    kr::FieldData colour = card->completeFieldDescription(QStringLiteral("colour"));
    // The model file gives colour no source, so after the reload these three values can only have
    // come from the schema file.
    colour.setTakenOver(true);
    colour.setSourceEntity(QStringLiteral("base_card"));
    colour.setSourceField(QStringLiteral("kind"));
    QVERIFY(card->updateField(colour));
    // A field the entity does not have is refused, not added.
    QVERIFY(!card->updateField(kr::FieldData(kr::ObjectField(QStringLiteral("nope")))));
    // Taken after updateField() and before the save: this is the state the reload has to bring
    // back.
    const QJsonObject changed = fieldsOf(QStringLiteral("card"));
    QCOMPARE(changed.value("colour").toObject().value("external_class").toString(), "base_card");

    QString error;
    // The last flag also puts the inherited id and kind into the file, so that they make the round
    // trip as well.
    QVERIFY2(XmlEntitiesServiceFunctions::saveToFile(QStringLiteral("card"), schemaFile("card"),
                                                     true, true, &error),
             qPrintable(error));
    // Stands for the restart: the structures changed in memory are dropped and the model is read
    // again, now with the schema file over it.
    DbStructCollection::reset();
    QCOMPARE(DbStructCollection::lastError(), QString());
    QCOMPARE(fieldsOf(QStringLiteral("card")), changed);
    const kr::FieldData reloaded = DbStructCollection::init(QStringLiteral("card"))
                                       ->completeFieldDescription(QStringLiteral("colour"));
    QVERIFY(reloaded.isTakenOver());
    // The 3 is the id of the enumeration value, not a position; colour has just two values, with
    // ids 3 and 4. Its date_end of 2030-12-31 must come back as a date.
    QCOMPARE(reloaded.field().enumValues().value(3).dateEnd, QVariant(QDate(2030, 12, 31)));
    // Quotes, angle brackets and the ampersand have to be escaped in XML; the text must return
    // unchanged.
    QCOMPARE(reloaded.field().enumValues().value(3).description,
             QVariant(QStringLiteral("\"<&>\"")));
    // Taking the field over from base_card does not change the class it belongs to.
    QCOMPARE(reloaded.field().className(), QStringLiteral("card"));

    // Without the file the model file's description is back.
    QVERIFY(QFile::remove(schemaFile("card")));
    DbStructCollection::reset();
    QVERIFY(!DbStructCollection::init(QStringLiteral("card"))
                 ->completeFieldDescription(QStringLiteral("colour"))
                 .isTakenOver());
}

void tst_XmlEntitiesServiceFunctions::writesWhatItIsAsked_data()
{
    QTest::addColumn<bool>("existing");
    QTest::addColumn<bool>("overwrite");
    QTest::addColumn<bool>("withInherited");
    QTest::addColumn<bool>("written");
    QTest::addColumn<QStringList>("fields");
    // The fields of card in model order, less id and kind. The model lists those two under card as
    // well, but they count as inherited because base_card has them.
    const QStringList own{"person_id", "surname", "issued", "title", "codes", "colour"};
    QTest::addRow("new file, own fields") << false << false << false << true << own;
    QTest::addRow("new file, with inherited ones")
        << false << false << true << true << QStringList{"id", "kind"} + own;
    // The new file replaces the old one whole: the field old is gone, not merged in.
    QTest::addRow("existing file replaced") << true << true << false << true << own;
    // Without overwrite the file stays as it was, and asking for the inherited fields makes no
    // difference.
    QTest::addRow("existing file kept") << true << false << true << false << QStringList{"old"};
}

void tst_XmlEntitiesServiceFunctions::writesWhatItIsAsked()
{
    QFETCH(bool, existing);
    QFETCH(bool, overwrite);
    QFETCH(bool, withInherited);
    QFETCH(bool, written);
    if (existing) {
        QVERIFY(TestSupport::writeFiles(
            m_config->path(),
            {{"schema/card.xml", R"(<entity name="card"><field name="old"/></entity>)"}}));
    }
    QString error;
    QCOMPARE(XmlEntitiesServiceFunctions::saveToFile(QStringLiteral("card"), schemaFile("card"),
                                                     overwrite, withInherited, &error),
             written);
    // An error text is given exactly when nothing was written.
    QCOMPARE(error.isEmpty(), written);
    QTEST(fieldsInFile(schemaFile("card")), "fields");
}

void tst_XmlEntitiesServiceFunctions::fileIsWritableByItsOwnerOnly()
{
    QVERIFY(TestSupport::writeFiles(m_config->path(), {{"schema/card.xml", "old"}}));
    QFile old(schemaFile("card"));
    // In Qt's permission flags each 6 is read plus write, here for owner, user, group and others.
    // The old file is thus open to all, and the checks below show that the new one does not take
    // that over.
    QVERIFY(old.setPermissions(QFile::Permissions(0x6666)));
    QVERIFY(XmlEntitiesServiceFunctions::saveToFile(QStringLiteral("card"), schemaFile("card"),
                                                    true, false));
    const QFile::Permissions permissions = QFile(schemaFile("card")).permissions();
    QVERIFY(permissions.testFlag(QFile::WriteOwner));
    QVERIFY(permissions.testFlag(QFile::ReadOther));
    QVERIFY(!permissions.testFlag(QFile::WriteGroup));
    QVERIFY(!permissions.testFlag(QFile::WriteOther));
    // Replaced through a rename: no temporary file is left beside it.
    QCOMPARE(QDir(m_config->path() + "/schema").entryList(QDir::Files), QStringList{"card.xml"});
}

void tst_XmlEntitiesServiceFunctions::refusesToWrite_data()
{
    QTest::addColumn<QString>("entity");
    QTest::addColumn<QByteArray>("schemaFolder"); // a file standing where the folder goes
    QTest::addColumn<QString>("reason");
    QTest::addRow("unknown entity") << "nope" << QByteArray() << "no entity nope";
    // A plain file named schema stands where the folder would go, so the folder cannot be created.
    QTest::addRow("folder cannot be made")
        << "card" << QByteArray("a file") << "cannot create the folder";
}

void tst_XmlEntitiesServiceFunctions::refusesToWrite()
{
    QFETCH(QString, entity);
    QFETCH(QByteArray, schemaFolder);
    QFETCH(QString, reason);
    if (!schemaFolder.isEmpty())
        QVERIFY(TestSupport::writeFiles(m_config->path(), {{"schema", schemaFolder}}));
    QString error;
    // Overwriting is allowed here, so the refusal can only come from the reason of the row.
    QVERIFY(
        !XmlEntitiesServiceFunctions::saveToFile(entity, schemaFile(entity), true, true, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    QVERIFY(!QFile::exists(schemaFile(entity)));
}

void tst_XmlEntitiesServiceFunctions::leavesOutUnreadableSchemaFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");
    // The model has colour as an integer. Where a row includes this valid field, a partly applied
    // file would show up as a changed type.
    const QByteArray colour = R"(<field name="colour" type="text" enum="true"/>)";
    // The padding alone is as long as the limit, so the tags around it take the file over. The XML
    // is otherwise well formed, which leaves the size as the only reason to refuse it.
    QTest::addRow("too large") << QByteArray(R"(<entity name="card">)") + colour +
                                      QByteArray(XmlEntitiesServiceFunctions::maxFileSize, ' ') +
                                      "</entity>"
                               << "is larger than 4194304 bytes";
    QTest::addRow("another entity's") << R"(<entity name="person">)" + colour + "</entity>"
                                      << "no schema of the entity card";
    QTest::addRow("not XML") << QByteArray("{\"colour\": 1}") << "no schema of the entity card";
    // The colour field is complete before the text breaks off, yet it must not be applied either:
    // a file counts as a whole or not at all.
    QTest::addRow("cut short") << R"(<entity name="card">)" + colour + R"(<field name="issued")"
                               << "cannot read";
    QTest::addRow("flag neither true nor false")
        << R"(<entity name="card">)" + colour + R"(<field name="issued" array="yes"/></entity>)"
        << "attribute array is not true or false";
    QTest::addRow("value without an id")
        << QByteArray(
               R"(<entity name="card"><field name="colour"><value name="x"/></field></entity>)")
        << "enumeration value without an integer id";
    QTest::addRow("unknown element")
        << QByteArray(R"(<entity name="card"><index name="x"/></entity>)")
        << "unexpected element index";
}

void tst_XmlEntitiesServiceFunctions::leavesOutUnreadableSchemaFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    // Taken while there is no schema file, so it holds the descriptions of the model file alone.
    const QJsonObject fromModel = fieldsOf(QStringLiteral("card"));
    QVERIFY(TestSupport::writeFiles(m_config->path(), {{"schema/card.xml", content}}));
    // Has to be announced before reset(), which causes the message. The test also fails if the
    // message never comes. The reason is escaped because it is literal text, not a pattern.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QRegularExpression::escape(reason)));
    DbStructCollection::reset();
    // The model itself loads, with nothing of the file applied.
    QCOMPARE(DbStructCollection::lastError(), QString());
    QCOMPARE(fieldsOf(QStringLiteral("card")), fromModel);
}

void tst_XmlEntitiesServiceFunctions::skipsFieldsTheEntityLacks()
{
    // Unlike an unreadable file, one that names an unknown field is still used: gone is skipped
    // with a warning, and issued after it is applied.
    QVERIFY(TestSupport::writeFiles(
        m_config->path(),
        {{"schema/card.xml", R"(<entity name="card"><field name="gone" type="text"/>
            <field name="issued" type="timestamp" show_in_table="true"/></entity>)"}}));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("describes field gone the entity does not have"));
    DbStructCollection::reset();
    const kr::KoDbStruct *card = DbStructCollection::init(QStringLiteral("card"));
    QVERIFY(!card->containsField(QStringLiteral("gone")));
    // The model file has issued as a date that is not shown in the table, so both values checked
    // here come from the schema file.
    QCOMPARE(card->field(QStringLiteral("issued")).dataType(), QStringLiteral("timestamp"));
    QVERIFY(card->field(QStringLiteral("issued")).isShowInTable());
}

// The Q_OBJECT class is declared in a .cpp file, so the generated .moc has to be included after
// it.
TARN_TEST_GUILESS_MAIN(tst_XmlEntitiesServiceFunctions)
#include "tst_xmlentitiesservicefunctions.moc"
