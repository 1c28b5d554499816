// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// controllerpluginprobe PLUGIN TYPE_NAME: loads the plug-in file and asks it for a controller
// of the type. Prints the controller's class name and exits 0, or prints why not and exits 1.
#include <tarncore/itarncheckpointcontrollerplugin.h>
#include <tarncore/tarnabstractcheckpointcontroller.h>

#include <QCoreApplication>
#include <QPluginLoader>

#include <cstdio>
#include <memory>

static int answer(const QString &text, int status)
{
    std::fputs(qPrintable(text + QLatin1Char('\n')), stdout);
    return status;
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3)
        return answer(QStringLiteral("usage: controllerpluginprobe PLUGIN TYPE_NAME"), 2);
    QPluginLoader loader(args.at(1));
    QObject *root = loader.instance();
    if (!root)
        return answer(QStringLiteral("not loaded: ") + loader.errorString(), 1);
    auto *plugin = qobject_cast<ITarnCheckPointControllerPlugin *>(root);
    if (!plugin)
        return answer(QStringLiteral("not a controller plug-in"), 1);
    const std::unique_ptr<TarnAbstractCheckPointController> controller(
        plugin->getCheckPointController(args.at(2), nullptr));
    if (!controller)
        return answer(QStringLiteral("no controller"), 1);
    return answer(QString::fromLatin1(controller->metaObject()->className()), 0);
}
