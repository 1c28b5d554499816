// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// tarn-model-schema [options] <model.json>: prints the central PostgreSQL schema of the model.
#include "modelschemawriter.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cstdio>

// The entities a site loads from the central database: "loading_entities" of the exchange plan.
static bool readLoadedEntities(const QString &path, QStringList *names, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    QJsonParseError parseError;
    // Text that is not JSON, or has no object at its root, gives an empty array below and so ends
    // at the check for an empty list.
    const QJsonDocument plan = QJsonDocument::fromJson(file.readAll(), &parseError);
    const QJsonArray entities = plan.object().value(QLatin1String("loading_entities")).toArray();
    for (const QJsonValue &entity : entities) {
        const QString name = entity.toObject().value(QLatin1String("name")).toString();
        // Keeps the order of first mention and drops repeats: client, cards, client becomes
        // client, cards.
        if (!name.isEmpty() && !names->contains(name))
            names->append(name);
    }
    // An empty list must be an error: main() takes it to mean that no announcements were asked for
    // and would leave them out without a word.
    if (names->isEmpty()) {
        *error = QStringLiteral("%1 names no loaded entities").arg(path);
        return false;
    }
    return true;
}

// Builds the whole script in memory before printing, so a model or plan that is refused leaves
// standard output empty. Returns 2 for wrong usage, 1 when loading, composing or writing fails,
// and 0 otherwise.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Prints the central PostgreSQL schema that the access-data model "
                       "describes."));
    parser.addHelpOption();
    const QCommandLineOption notificationsOption(
        QStringLiteral("change-notifications"),
        QStringLiteral("Adds the change announcements (\"<entity>_changed\", "
                       "\"<entity>_removed\") of every entity that the exchange plan's sites "
                       "load."),
        QStringLiteral("exchange plan"));
    const QCommandLineOption withoutTablesOption(
        QStringLiteral("without-tables"),
        QStringLiteral("Leaves out the schemas, tables and foreign keys, for a database whose "
                       "tables the \"pgsql\" transport driver made: the functions, the views "
                       "and the announcements only."));
    parser.addOptions({notificationsOption, withoutTablesOption});
    parser.addPositionalArgument(QStringLiteral("model"), QStringLiteral("The model file."));
    // Ends the program itself for the help option and for unknown options.
    parser.process(app);
    if (parser.positionalArguments().size() != 1) {
        std::fprintf(stderr, "usage: tarn-model-schema [--without-tables] "
                             "[--change-notifications <exchange plan>] <model.json>\n");
        return 2;
    }

    ModelSchemaWriter writer;
    QString error;
    QStringList announced;
    QString sql;
    // The plan is read only if the option is given and the model has loaded, so the error text
    // belongs to the first step that failed.
    if (!writer.loadFile(parser.positionalArguments().constFirst(), &error) ||
        (parser.isSet(notificationsOption) &&
         !readLoadedEntities(parser.value(notificationsOption), &announced, &error))) {
        std::fprintf(stderr, "tarn-model-schema: %s\n", qPrintable(error));
        return 1;
    }
    sql = parser.isSet(withoutTablesOption) ? writer.functionsSql() + writer.viewsSql()
                                            : writer.schemaSql();
    if (!announced.isEmpty()) {
        QString announcements;
        // The triggers go last because their tables must exist by then: made by the script above
        // or, without tables, already in the database.
        if (!writer.changeNotificationsSql(announced, &announcements, &error)) {
            std::fprintf(stderr, "tarn-model-schema: %s\n", qPrintable(error));
            return 1;
        }
        sql += announcements;
    }
    // Counted in bytes, not characters: a Cyrillic letter takes two bytes in UTF-8. A short write
    // makes the exit code 1.
    const QByteArray bytes = sql.toUtf8();
    return std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) == size_t(bytes.size())
               ? 0
               : 1;
}
