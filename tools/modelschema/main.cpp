// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// tarn-model-schema <model.json>: prints the central PostgreSQL schema of the model.
#include "modelschemawriter.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: tarn-model-schema <model.json>\n");
        return 2;
    }
    ModelSchemaWriter writer;
    QString error;
    if (!writer.loadFile(arguments.at(1), &error)) {
        std::fprintf(stderr, "tarn-model-schema: %s\n", qPrintable(error));
        return 1;
    }
    const QByteArray sql = writer.schemaSql().toUtf8();
    return std::fwrite(sql.constData(), 1, size_t(sql.size()), stdout) == size_t(sql.size()) ? 0
                                                                                             : 1;
}
