// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <sqldrivers/pgarrayliteral.h>

#include <QTest>

// Expected elements: a null QVariant stands for an SQL NULL element.
static QVariantList toVariants(const PgArrayLiteral::Elements &elements)
{
    QVariantList list;
    for (const auto &element : elements)
        list << (element ? QVariant(*element) : QVariant());
    return list;
}

// Runs PgArrayLiteral::parse over tables of texts. Qt Test calls each plain slot once for every
// row that the slot with the same name and the suffix _data adds.
class tst_PgArrayLiteral : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsElements_data();
    void readsElements();
    void rejectsMalformedText_data();
    void rejectsMalformedText();
};

void tst_PgArrayLiteral::readsElements_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVariantList>("expected");

    QTest::addRow("empty") << "{}" << QVariantList();
    QTest::addRow("blank empty") << "  {  }  " << QVariantList();
    QTest::addRow("plain") << "{a,b,c}" << QVariantList{"a", "b", "c"};
    QTest::addRow("blanks trimmed") << "{ a , b b ,c }" << QVariantList{"a", "b b", "c"};
    QTest::addRow("uuids") << "{6ba7b810-9dad-11d1-80b4-00c04fd430c8,1}"
                           << QVariantList{"6ba7b810-9dad-11d1-80b4-00c04fd430c8", "1"};
    QTest::addRow("quoted comma") << R"({"a,b",c})" << QVariantList{"a,b", "c"};
    QTest::addRow("quoted braces") << R"({"{x}","}"})" << QVariantList{"{x}", "}"};
    QTest::addRow("escaped quote and backslash")
        << R"({"say \"hi\"","back\\slash"})" << QVariantList{R"(say "hi")", R"(back\slash)"};
    QTest::addRow("quoted blanks kept") << R"({" a "})" << QVariantList{" a "};
    QTest::addRow("quoted empty") << R"({"",x})" << QVariantList{"", "x"};
    // Unquoted NULL in either letter case is an SQL NULL, which toVariants turns into an invalid
    // QVariant.
    QTest::addRow("null elements") << "{NULL,null,x}" << QVariantList{QVariant(), QVariant(), "x"};
    QTest::addRow("quoted NULL is text") << R"({"NULL"})" << QVariantList{"NULL"};
    // One escaped letter is enough to make the word ordinary text, just as quotes do.
    QTest::addRow("escaped NULL is text") << R"({\NULL})" << QVariantList{"NULL"};
    QTest::addRow("unquoted escapes") << R"({a\,b,c\ })" << QVariantList{"a,b", "c "};
    QTest::addRow("cyrillic") << "{Иванов,\"Пётр, сын\"}" << QVariantList{"Иванов", "Пётр, сын"};
    // Inner braces add no level to the result; the elements come out in reading order as one list.
    QTest::addRow("nested read flat") << "{{1,2},{3}}" << QVariantList{"1", "2", "3"};
}

void tst_PgArrayLiteral::readsElements()
{
    QFETCH(QString, text);
    QFETCH(QVariantList, expected);

    PgArrayLiteral::Elements elements;
    QString error;
    QVERIFY2(PgArrayLiteral::parse(text, &elements, &error), qPrintable(error));
    QCOMPARE(toVariants(elements), expected); // an invalid QVariant never equals ""
}

void tst_PgArrayLiteral::rejectsMalformedText_data()
{
    QTest::addColumn<QString>("text");

    QTest::addRow("empty text") << "";
    QTest::addRow("no braces") << "a,b";
    QTest::addRow("scalar") << "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
    QTest::addRow("unterminated") << "{a,b";
    // The closing brace stands inside the open quote, so it is text and the array never ends.
    QTest::addRow("unterminated quote") << R"({"a,b})";
    QTest::addRow("trailing text") << "{a}b";
    QTest::addRow("empty element") << "{a,,b}";
    QTest::addRow("trailing comma") << "{a,}";
    QTest::addRow("quote inside element") << R"({a"b})";
    QTest::addRow("text after quote") << R"({"a"b})";
    QTest::addRow("dangling escape") << "{a\\";
}

void tst_PgArrayLiteral::rejectsMalformedText()
{
    QFETCH(QString, text);

    // The list starts with one element, so that a parse which clears or fills it before finding
    // the error is noticed below.
    PgArrayLiteral::Elements elements{QString("kept")};
    QString error;
    QVERIFY(!PgArrayLiteral::parse(text, &elements, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(elements.size(), 1); // untouched on failure
}

QTEST_GUILESS_MAIN(tst_PgArrayLiteral)
#include "tst_pgarrayliteral.moc"
