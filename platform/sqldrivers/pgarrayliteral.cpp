// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "pgarrayliteral.h"

namespace {

// Reads the literal by recursive descent: readDocument() takes the outer array, readArray() its
// elements, and readElement() picks the nested, quoted or unquoted form by the next character. The
// methods share the cursor m_pos, and each leaves it behind what it has read. The first failure
// stores its message in m_error, and the false result travels up unchanged. The text is only
// viewed, so it must outlive the reader.
class Reader
{
public:
    explicit Reader(QStringView text) : m_text(text) {}

    bool readDocument(PgArrayLiteral::Elements *elements)
    {
        skipBlanks();
        if (!readArray(elements))
            return false;
        skipBlanks();
        // "{a} b" fails here with position 4, counted from 0.
        return atEnd() || fail(QStringLiteral("text after the closing brace"));
    }

    QString error() const { return m_error; }

private:
    bool atEnd() const { return m_pos >= m_text.size(); }
    // Callers check atEnd() first; there is no character to return at the end.
    QChar peek() const { return m_text.at(m_pos); }

    void skipBlanks()
    {
        while (!atEnd() && peek().isSpace())
            ++m_pos;
    }

    bool fail(const QString &what)
    {
        m_error = QStringLiteral("%1 at position %2").arg(what).arg(m_pos);
        return false;
    }

    bool readArray(PgArrayLiteral::Elements *elements)
    {
        if (atEnd() || peek() != u'{')
            return fail(QStringLiteral("array does not begin with a brace"));
        ++m_pos;
        skipBlanks();
        // "{}" has no elements and is accepted here only. The loop below demands an element after
        // each comma, so "{a,}" ends in "empty element".
        if (!atEnd() && peek() == u'}') {
            ++m_pos;
            return true;
        }
        for (;;) {
            skipBlanks();
            if (!readElement(elements))
                return false;
            skipBlanks();
            if (atEnd())
                return fail(QStringLiteral("unterminated array"));
            const QChar c = peek();
            ++m_pos;
            if (c == u'}')
                return true;
            // Reached after a quoted or nested element, as in "{\"a\"x}"; an unquoted one stops
            // only at a comma, a closing brace or the end.
            if (c != u',')
                return fail(QStringLiteral("expected a comma or a closing brace"));
        }
    }

    bool readElement(PgArrayLiteral::Elements *elements)
    {
        if (atEnd())
            return fail(QStringLiteral("unterminated array"));
        // Appends to the same list, so "{{a,b},{c}}" gives a, b, c.
        if (peek() == u'{')
            return readArray(elements);
        if (peek() == u'"')
            return readQuoted(elements);
        return readUnquoted(elements);
    }

    // The cursor is on the opening quote. Quoted text is never an SQL NULL: "NULL" in quotes stays
    // a word, and two quotes alone give an empty string.
    bool readQuoted(PgArrayLiteral::Elements *elements)
    {
        ++m_pos;
        QString value;
        while (!atEnd()) {
            QChar c = peek();
            ++m_pos;
            if (c == u'"') {
                elements->append(value);
                return true;
            }
            // The next character is taken as it is, so an escaped quote does not end the element.
            if (c == u'\\') {
                if (atEnd())
                    break;
                c = peek();
                ++m_pos;
            }
            value.append(c);
        }
        return fail(QStringLiteral("unterminated quoted element"));
    }

    bool readUnquoted(PgArrayLiteral::Elements *elements)
    {
        QString value;
        qsizetype kept = 0; // length without trailing blanks that were not escaped
        bool escaped = false;
        while (!atEnd()) {
            QChar c = peek();
            if (c == u',' || c == u'}')
                break;
            if (c == u'{' || c == u'"')
                return fail(QStringLiteral("unexpected %1 in an element").arg(c));
            ++m_pos;
            if (c == u'\\') {
                if (atEnd())
                    return fail(QStringLiteral("unterminated escape"));
                c = peek();
                ++m_pos;
                escaped = true;
                value.append(c);
                // An escaped blank counts as content, so the final truncate() cannot cut it off.
                // Without the backslash, "a b " becomes "a b".
                kept = value.size();
                continue;
            }
            value.append(c);
            if (!c.isSpace())
                kept = value.size();
        }
        value.truncate(kept);
        if (value.isEmpty())
            return fail(QStringLiteral("empty element"));
        // An escape anywhere turns the word into plain text: \NULL is the string "NULL", while
        // null in any letter case is an SQL NULL.
        if (!escaped && value.compare(QLatin1String("NULL"), Qt::CaseInsensitive) == 0)
            elements->append(std::nullopt);
        else
            elements->append(value);
        return true;
    }

    QStringView m_text;
    qsizetype m_pos = 0;
    QString m_error;
};

} // namespace

bool PgArrayLiteral::parse(QStringView text, Elements *elements, QString *error)
{
    // Filled apart from *elements, so the caller's list stays as it was when parsing fails.
    Elements read;
    Reader reader(text);
    if (!reader.readDocument(&read)) {
        if (error)
            *error = reader.error();
        return false;
    }
    *elements = read;
    return true;
}
