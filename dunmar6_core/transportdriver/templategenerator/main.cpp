// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Build-time tool: writes the template databases of the local folder from the entity model.
#include "templategenerator.h"

#include <krcore/dbstructcollection.h>

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

// Takes five paths, loads the model, runs TemplateGenerator once and reports the outcome by exit
// code: 2 for a wrong argument count, 1 for a model or generation failure with its reason on
// stderr, 0 on success.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 6) {
        std::fprintf(stderr,
                     "usage: %s <model.json> <output folder> <iso_3166-1.json> "
                     "<iso_3166-1.mo of the names' language> <user.sql>\n",
                     qPrintable(args.value(0)));
        return 2;
    }
    // The model file must be set before init looks up an entity; asking for users first makes an
    // unusable model fail here.
    kr::DbStructCollection::setModelFile(args.at(1));
    if (!kr::DbStructCollection::init(QStringLiteral("users"))) {
        std::fprintf(stderr, "model %s: %s\n", qPrintable(args.at(1)),
                     qPrintable(kr::DbStructCollection::lastError()));
        return 1;
    }
    QString error;
    if (!TemplateGenerator({args.at(3), args.at(4), args.at(5)}).generate(args.at(2), &error)) {
        std::fprintf(stderr, "template generation failed: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
