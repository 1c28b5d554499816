// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <qtwebapp/templatecache.h>

#include <support/testfiles.h>

#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

// Loads templates by name from a temporary folder and compares the returned text. initTestCase()
// writes the files once; each test or data row then makes its own TemplateCache, so nothing cached
// in one reaches the next. Failed lookups are expected to return an empty string and log a
// warning.
class tst_TemplateCache : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void loadsTemplates_data();
    void loadsTemplates();
    void keepsLoadedTemplate();

private:
    QTemporaryDir m_dir;
};

void tst_TemplateCache::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // secret.tpl lies one level above the template folder, so only ".." or the link made below
    // leads to it.
    QVERIFY(TestSupport::writeFiles(m_dir.path(), {{"templates/page.tpl", "page"},
                                                   {"templates/page-de.tpl", "Seite"},
                                                   {"templates/sub/part.tpl", "part"},
                                                   {"secret.tpl", "secret"}}));
    QVERIFY(QFile::link("../secret.tpl", m_dir.filePath("templates/link.tpl")));
}

void tst_TemplateCache::loadsTemplates_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("locales");
    QTest::addColumn<QString>("text");

    QTest::addRow("plain") << "page" << QString() << "page";
    // Names carry neither locale nor ending: "page" with "de" first in the list leads to
    // page-de.tpl.
    QTest::addRow("locale variant") << "page"
                                    << "de,en;q=0.5"
                                    << "Seite";
    // There is no page-fr.tpl, so the lookup falls back to page.tpl.
    QTest::addRow("locale without variant") << "page"
                                            << "fr"
                                            << "page";
    QTest::addRow("sub folder") << "sub/part" << QString() << "part";
    QTest::addRow("missing") << "nothing" << QString() << QString();
    // With the ending added this names the existing secret.tpl, so an empty result means refusal,
    // not absence.
    QTest::addRow("outside by dots") << "../secret" << QString() << QString();
    QTest::addRow("outside by link") << "link" << QString() << QString();
}

void tst_TemplateCache::loadsTemplates()
{
    QFETCH(QString, name);
    QFETCH(QString, locales);
    QFETCH(QString, text);

    QSettings settings(m_dir.filePath("config.ini"), QSettings::IniFormat);
    settings.beginGroup("http_templates");
    settings.setValue("path", "templates");
    TemplateCache cache(&settings);
    // An empty text marks the rows that must fail. The expected warning has to be registered
    // before the lookup.
    if (text.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot find template"));
    QCOMPARE(cache.getTemplate(name, locales), text);
}

void tst_TemplateCache::keepsLoadedTemplate()
{
    QVERIFY(TestSupport::writeFiles(m_dir.path(), {{"templates/changing.tpl", "first"}}));
    QSettings settings(m_dir.filePath("config.ini"), QSettings::IniFormat);
    settings.beginGroup("http_templates");
    settings.setValue("path", "templates");
    // With 0 a loaded template does not expire: the file changes below, yet the second lookup
    // still returns "first".
    settings.setValue("cacheTime", 0);
    TemplateCache cache(&settings);
    QCOMPARE(cache.getTemplate("changing"), QString("first"));
    QVERIFY(TestSupport::writeFiles(m_dir.path(), {{"templates/changing.tpl", "second"}}));
    QCOMPARE(cache.getTemplate("changing"), QString("first"));
}

QTEST_GUILESS_MAIN(tst_TemplateCache)
#include "tst_templatecache.moc"
