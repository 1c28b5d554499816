// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The serial card reader on a pseudo-terminal pair: lines written at the far end at 9600 baud.
#include <tarnorvocontrollers/tarnserialportreader.h>

#include <osdp-pd-sim/ptypair.h>
#include <osdp-pd-sim/serialline.h>
#include <support/logcapture.h>

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

// Feeds text lines into one end of a pseudo-terminal pair and checks what the reader at the other
// end makes of them: card signals, log records, listening state and error string. init() gives
// every test a new pair, new random reader ids and a reader that has settings but is not yet
// started, so a test can swap the settings or attach a log capture and a spy before
// startListening(). Received cards are compared as short text from describe(), which turns ids
// back into tags through m_tags. sync() sends a known last line and waits for its card, which lets
// a test check that nothing else arrived.
class tst_TarnSerialPortReader : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void lines_data();
    void lines();
    void overlongLineIsDropped();
    void openFailureThenWorkingPort();
    void deadPortIsClosedAndReopened();
    void refusesToStartWithoutPortOrReaders();

private:
    std::shared_ptr<TarnSerialPortReadersSettings> settings(const QString &port) const;
    bool write(const QByteArray &bytes);
    // Writes a known line and waits for its card: everything written before has been handled.
    void sync(QSignalSpy *spy);
    QString describe(const QList<QVariant> &card) const;

    std::unique_ptr<PtyPair> m_pair;
    SerialLine m_line;
    std::unique_ptr<TarnSerialPortReader> m_reader;
    QHash<QUuid, QString> m_tags;
    QUuid m_nullReader;
};

void tst_TarnSerialPortReader::initTestCase()
{
    // Done once before all tests, ahead of the first QSignalSpy, which stores signal arguments as
    // QVariants.
    Tarn::registerMetaTypes();
}

// Readers: 0 (C, reversed), 1 (A, reversed), 2 (B, as is), 3 (not used), 4 (id made null).
std::shared_ptr<TarnSerialPortReadersSettings>
tst_TarnSerialPortReader::settings(const QString &port) const
{
    QJsonArray readers;
    const QList<std::tuple<int, bool, bool, QString>> rows{{0, true, true, "C"},
                                                           {1, true, true, "A"},
                                                           {2, true, false, "B"},
                                                           {3, false, true, "U"},
                                                           {4, true, true, "N"}};
    // key() looks the id up by its tag, so m_tags must be filled before settings() is called; a
    // tag that is not there would give a null id.
    for (const auto &[number, used, reverse, tag] : rows)
        readers.append(QJsonObject{{"number", number},
                                   {"is_used", used},
                                   {"is_reverce_uid", reverse},
                                   {"name", tag},
                                   {"id", m_tags.key(tag).toString()}});
    auto result = std::make_shared<TarnSerialPortReadersSettings>(
        QJsonObject{{"connection", QJsonObject{{"serial_port", port}, {"baudrate", 9600}}},
                    {"complete_readers_settings", readers}});
    // The list follows the row order, so index 4 is reader 4, tag N. Its id is cleared on the
    // finished object, and the "reader without id" row depends on that.
    result->cardReadersSettingsList().at(4)->setDeviceId(QUuid());
    return result;
}

void tst_TarnSerialPortReader::init()
{
    // The same test object serves all tests, so the tags of the previous one have to go first.
    m_tags.clear();
    for (const char *tag : {"A", "B", "C", "U", "N"})
        m_tags.insert(QUuid::createUuid(), QLatin1String(tag));
    m_pair = std::make_unique<PtyPair>();
    // The pair must be running before its paths are used, here for the far end and below for the
    // reader's settings.
    QVERIFY2(m_pair->start(), qPrintable(m_pair->errorString()));
    QVERIFY2(m_line.open(m_pair->secondPath(), 9600), qPrintable(m_line.errorString()));
    m_reader = std::make_unique<TarnSerialPortReader>();
    m_reader->setSerialPortReadersSettings(settings(m_pair->firstPath()));
}

void tst_TarnSerialPortReader::cleanup()
{
    // The reader goes first, while its port still exists; with the pair gone it would meet a dead
    // port and start to handle that.
    m_reader.reset();
    m_line.close();
    m_pair.reset();
}

bool tst_TarnSerialPortReader::write(const QByteArray &bytes)
{
    return m_line.writeAll(reinterpret_cast<const uint8_t *>(bytes.constData()),
                           std::size_t(bytes.size()), 10000);
}

void tst_TarnSerialPortReader::sync(QSignalSpy *spy)
{
    // Reader 2 takes digits as they stand, so this line gives exactly B:ffff:2:Mifare. No test
    // should expect this card for itself, or the wait could end too early.
    QVERIFY(write("2 Mifare [FFFF]\n"));
    // Bytes keep their order on the line, so once this card is the last one, all earlier lines
    // have been dealt with. The macro runs the event loop while it waits, which lets the reader
    // receive.
    QTRY_VERIFY_WITH_TIMEOUT(!spy->isEmpty() && describe(spy->constLast()) == "B:ffff:2:Mifare",
                             10000);
    // The marker card is taken out again, so the spy holds only the cards of the test.
    spy->removeLast();
}

QString tst_TarnSerialPortReader::describe(const QList<QVariant> &card) const
{
    // The parts are reader tag, card number in hexadecimal, numeric card type and type name. The
    // number is printed without leading zeros, so [01] shows as 1, and an id missing from m_tags
    // shows as "?".
    return QStringLiteral("%1:%2:%3:%4")
        .arg(m_tags.value(card.at(0).toUuid(), QStringLiteral("?")))
        .arg(card.at(1).toLongLong(), 0, 16)
        .arg(card.at(2).toInt())
        .arg(card.at(3).toString());
}

void tst_TarnSerialPortReader::lines_data()
{
    // Each chunk is one write, the cards are listed in order of arrival, and critical is a part of
    // the one critical message expected; empty means there must be none.
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<QStringList>("cards");
    QTest::addColumn<QString>("critical");

    // Reader 1 reverses by bytes, not by digits: A1 B2 C3 D4 becomes D4 C3 B2 A1.
    QTest::newRow("reversed") << QByteArrayList{"1 Mifare [A1B2C3D4]\n"}
                              << QStringList{"A:d4c3b2a1:2:Mifare"} << QString();
    QTest::newRow("as is") << QByteArrayList{"2 Mifare [A1B2C3D4]\n"}
                           << QStringList{"B:a1b2c3d4:2:Mifare"} << QString();
    // Pairs are counted from the left, so ABC splits into AB and C, and reversed order gives CAB.
    QTest::newRow("odd digit count reversed")
        << QByteArrayList{"1 Em-Marine [ABC]\n"} << QStringList{"A:cab:1:Em-Marine"} << QString();
    QTest::newRow("odd digit count as is")
        << QByteArrayList{"2 HID [abc]\n"} << QStringList{"B:abc:3:HID"} << QString();
    // Neither the second space after the reader number nor the carriage return may end up in the
    // type name or the number.
    QTest::newRow("carriage return and line feed")
        << QByteArrayList{"1  Mifare [A1B2C3D4]\r\n"} << QStringList{"A:d4c3b2a1:2:Mifare"}
        << QString();
    // The phrase counts in upper, lower or mixed case, with or without a reader number, and with
    // text after it. It yields neither a card nor a critical message.
    QTest::newRow("no card in any case")
        << QByteArrayList{"1 no card\nNO CARD\n2 No Card present\n"} << QStringList{} << QString();
    QTest::newRow("two lines in one write")
        << QByteArrayList{"1 Mifare [01]\n2 Mifare [02]\n"}
        << QStringList{"A:1:2:Mifare", "B:2:2:Mifare"} << QString();
    // The break falls inside the number: 0A and 0B must be joined to 0A0B, because only the line
    // feed completes a line.
    QTest::newRow("one line over two writes")
        << QByteArrayList{"2 Mifare [0A", "0B]\n"} << QStringList{"B:a0b:2:Mifare"} << QString();
    QTest::newRow("one field") << QByteArrayList{"12\n"} << QStringList{}
                               << QStringLiteral(
                                      "Не корректная строка с информацией о считанной карте: 12");
    QTest::newRow("missing bracket")
        << QByteArrayList{"1 Mifare [A1B2\n"} << QStringList{}
        << QStringLiteral("Не корректная строка с информацией о считанной карте: 1 Mifare [A1B2");
    // The second field is always taken as the type name, even when it is the bracketed number
    // itself; the unknown name gives type 0.
    QTest::newRow("bracket first")
        << QByteArrayList{"2 [0F]\n"} << QStringList{"B:f:0:[0F]"} << QString();
    // 8000000000000000 is 2^63, one more than a signed 64-bit number can hold, so a 16-digit
    // number starting with 8 is refused.
    QTest::newRow("16 digits from 8")
        << QByteArrayList{"2 Mifare [8000000000000000]\n"} << QStringList{}
        << QStringLiteral("Не корректный номер карты: 8000000000000000, полная строка: 2 Mifare "
                          "[8000000000000000]");
    // The digits fit as written, but reversing the bytes moves 80 to the front and gives 2^63. The
    // message quotes the digits as they were received.
    QTest::newRow("reversed past 64 bits")
        << QByteArrayList{"1 Mifare [0000000000000080]\n"} << QStringList{}
        << QStringLiteral("Не корректный номер карты: 0000000000000080");
    // Qt's own number parsing would accept the sign, so the reader has to reject it separately.
    QTest::newRow("minus sign") << QByteArrayList{"2 Mifare [-1]\n"} << QStringList{}
                                << QStringLiteral("Не корректный номер карты: -1");
    QTest::newRow("unknown reader")
        << QByteArrayList{"9 Mifare [01]\n"} << QStringList{}
        << QStringLiteral("Не найден считыватель карт с №9, полная строка: 9 Mifare [01]");
    // Reader 3 is in the settings with is_used false and is reported just like a number that is
    // not there at all.
    QTest::newRow("unused reader") << QByteArrayList{"3 Mifare [01]\n"} << QStringList{}
                                   << QStringLiteral("Не найден считыватель карт с №3");
    // Reader 4 is found and in use, so the failure comes one step later, at its null id, and has
    // its own message.
    QTest::newRow("reader without id")
        << QByteArrayList{"4 Mifare [01]\n"} << QStringList{}
        << QStringLiteral("Не найдена информация о считывателе. Полная строка: 4 Mifare [01]");
    // Line noise is not read as reader 0.
    QTest::newRow("first field no number")
        << QByteArrayList{"x Mifare [01]\n"} << QStringList{}
        << QStringLiteral("Не корректная строка с информацией о считанной карте: x Mifare [01]");
    // Counterpart of the row above: a real 0 is a valid reader number. 01 02 reversed is 0201,
    // printed as 201.
    QTest::newRow("reader 0") << QByteArrayList{"0 Mifare [0102]\n"}
                              << QStringList{"C:201:2:Mifare"} << QString();
}

void tst_TarnSerialPortReader::lines()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(QStringList, cards);
    QFETCH(QString, critical);
    // Capture and spy are set up before startListening(), so nothing logged or sent from the start
    // on is missed.
    TestSupport::LogCapture log;
    QSignalSpy spy(m_reader.get(), &TarnSerialPortReader::newCardReaded);
    m_reader->startListening();
    QVERIFY(m_reader->isListening());
    for (const QByteArray &chunk : std::as_const(chunks)) {
        QVERIFY(write(chunk));
        // The pause runs the event loop, so the reader can take in one chunk before the next is
        // written; without it a split line could arrive whole.
        QTest::qWait(50);
    }
    // Needed above all for rows that expect no card, where an empty spy would otherwise prove
    // nothing.
    sync(&spy);
    QStringList actual;
    for (const QList<QVariant> &card : std::as_const(spy))
        actual.append(describe(card));
    QCOMPARE(actual, cards);
    int criticals = 0;
    const auto records = log.records();
    for (const auto &record : records)
        criticals += record.type == QtCriticalMsg ? 1 : 0;
    // The marker line of sync() logs nothing critical, so the count belongs to the row alone; a
    // bad line must be reported exactly once.
    QCOMPARE(criticals, critical.isEmpty() ? 0 : 1);
    if (!critical.isEmpty())
        QVERIFY2(log.contains(critical, QtCriticalMsg), qPrintable(log.allText()));
}

void tst_TarnSerialPortReader::overlongLineIsDropped()
{
    TestSupport::LogCapture log;
    QSignalSpy spy(m_reader.get(), &TarnSerialPortReader::newCardReaded);
    m_reader->startListening();
    // 5120 bytes without a line feed, more than the limit of 4096 that the message names.
    QVERIFY(write(QByteArray(5 * 1024, 'A')));
    // These bytes still belong to the overlong line, up to and including the line feed, so the
    // valid-looking card must not appear.
    QVERIFY(write("1 Mifare [01]\n"));
    sync(&spy);
    QVERIFY(spy.isEmpty()); // the line feed ends the dropped line
    QStringList criticals;
    const auto records = log.records();
    for (const auto &record : records) {
        if (record.type == QtCriticalMsg)
            criticals.append(record.text);
    }
    // One message for the whole dropped line, however many pieces it arrives in.
    QCOMPARE(criticals.size(), 1);
    QVERIFY(criticals.at(0).contains(QLatin1String("4096")));
    // The message has to stay short, so it cannot quote the thousands of characters received.
    QVERIFY(criticals.at(0).size() < 200);
    // The next line is read as usual.
    QVERIFY(write("1 Mifare [02]\n"));
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 10000);
}

void tst_TarnSerialPortReader::openFailureThenWorkingPort()
{
    TestSupport::LogCapture log;
    m_reader->setSerialPortReadersSettings(settings(QStringLiteral("/nonexistent/tty")));
    m_reader->startListening();
    QVERIFY(!m_reader->isListening());
    QVERIFY(!m_reader->errorString().isEmpty());
    QVERIFY(log.contains(QStringLiteral("Ошибка при открытии com-порта (/nonexistent/tty)"),
                         QtCriticalMsg));
    // The failed attempt is ended before the settings are replaced, then the same reader object is
    // started again.
    m_reader->stopListening();
    m_reader->setSerialPortReadersSettings(settings(m_pair->firstPath()));
    m_reader->startListening();
    QVERIFY(m_reader->isListening());
    // Names come in list order and only for readers in use: U is left out, while N is named
    // although its id is null.
    QVERIFY(log.contains(QStringLiteral("Для устройств: C, A, B, N установлено соединение с")));
    QSignalSpy spy(m_reader.get(), &TarnSerialPortReader::newCardReaded);
    sync(&spy);
}

// A port whose device went away does not look healthy, and comes back by itself.
void tst_TarnSerialPortReader::deadPortIsClosedAndReopened()
{
    m_reader->startListening();
    QVERIFY(m_reader->isListening());
    // Both the far end's handle and the pair itself are closed, so the reader's device really
    // disappears.
    m_line.close();
    m_pair->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!m_reader->isListening(), 10000);
    QVERIFY(!m_reader->errorString().isEmpty());
    // The reader still has the path from init(), so it can only recover if the restarted pair
    // offers the port there again.
    QVERIFY(m_pair->start());
    QVERIFY(m_line.open(m_pair->secondPath(), 9600));
    // No startListening() here: the reader has to reopen the port on its own, hence the longer
    // wait.
    QTRY_VERIFY_WITH_TIMEOUT(m_reader->isListening(), 20000);
    QSignalSpy spy(m_reader.get(), &TarnSerialPortReader::newCardReaded);
    sync(&spy);
}

void tst_TarnSerialPortReader::refusesToStartWithoutPortOrReaders()
{
    TestSupport::LogCapture log;
    auto noPort = settings(QString());
    noPort->setSerialPortName(QString());
    m_reader->setSerialPortReadersSettings(noPort);
    m_reader->startListening();
    QVERIFY(log.contains(QStringLiteral("Не указано наименование последовательного порта"),
                         QtCriticalMsg));
    QCOMPARE(m_reader->errorString(),
             QStringLiteral("Не создан класс для обработки последовательного порта"));
    // The port is a working one, so only the readers can be the cause of the refusal: the single
    // entry has no is_used and does not count as in use.
    auto unused = std::make_shared<TarnSerialPortReadersSettings>(
        QJsonObject{{"connection", QJsonObject{{"serial_port", m_pair->firstPath()}}},
                    {"complete_readers_settings", QJsonArray{QJsonObject{{"number", 1}}}}});
    m_reader->setSerialPortReadersSettings(unused);
    m_reader->startListening();
    QVERIFY(log.contains(QStringLiteral("Не указаны считыватели карт"), QtCriticalMsg));
    QVERIFY(!m_reader->isListening());
}

// Runs the tests with a QCoreApplication, which gives the event loop the reader and the waits need
// without a display.
QTEST_GUILESS_MAIN(tst_TarnSerialPortReader)
#include "tst_tarnserialportreader.moc"
