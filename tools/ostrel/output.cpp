// SPDX-License-Identifier: MIT
#include "output.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace Cli {

Output::Output(bool json)
    : m_json(json)
    , m_out(stdout)
    , m_err(stderr)
{}

void Output::error(const QString &text)
{
    m_out.flush();
    m_err << "ostrel: " << text << '\n';
    m_err.flush();
}

void Output::note(const QString &text)
{
    m_out.flush();
    m_err << text << '\n';
    m_err.flush();
}

void Output::writeRaw(const QByteArray &data)
{
    m_out.flush();
    std::fwrite(data.constData(), 1, size_t(data.size()), stdout);
    std::fflush(stdout);
}

void Output::printJson(const QJsonValue &value, bool compact)
{
    QJsonDocument document;
    if (value.isArray()) {
        document.setArray(value.toArray());
    } else if (value.isObject()) {
        document.setObject(value.toObject());
    } else {
        // A bare value: QJsonDocument only holds arrays and objects.
        QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        m_out << QString::fromUtf8(text.mid(1, text.size() - 2)) << '\n';
        m_out.flush();
        return;
    }
    m_out << QString::fromUtf8(document.toJson(compact ? QJsonDocument::Compact : QJsonDocument::Indented));
    if (compact) {
        m_out << '\n';
    }
    m_out.flush();
}

bool Output::stdoutIsTerminal() const
{
    return isatty(STDOUT_FILENO) == 1;
}

bool Output::stderrIsTerminal() const
{
    return isatty(STDERR_FILENO) == 1;
}

int Output::terminalWidth() const
{
    winsize size{};
    if (!stdoutIsTerminal() || ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) {
        return 0;
    }
    return size.ws_col;
}

namespace {

int columnsOf(char32_t c)
{
    const QChar::Category category = QChar::category(c);
    if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing || c == 0x200B) {
        return 0;
    }
    // The East Asian wide and fullwidth blocks that mail subjects use.
    if ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
        (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
        (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F900 && c <= 0x1F9FF) ||
        (c >= 0x20000 && c <= 0x3FFFD)) {
        return 2;
    }
    return 1;
}

} // namespace

int displayWidth(const QString &text)
{
    int width = 0;
    for (const char32_t c : text.toUcs4()) {
        width += columnsOf(c);
    }
    return width;
}

QString elide(const QString &text, int width)
{
    if (displayWidth(text) <= width) {
        return text;
    }
    if (width <= 0) {
        return QString();
    }
    QList<char32_t> kept;
    int used = 0;
    for (const char32_t c : text.toUcs4()) {
        const int columns = columnsOf(c);
        if (used + columns > width - 1) {
            break;
        }
        kept.append(c);
        used += columns;
    }
    return QString::fromUcs4(kept.constData(), kept.size()) + u'…';
}

QString pad(const QString &text, int width, Table::Alignment alignment)
{
    const int missing = width - displayWidth(text);
    if (missing <= 0) {
        return text;
    }
    return alignment == Table::Right ? QString(missing, u' ') + text : text + QString(missing, u' ');
}

Table::Table(const QStringList &headers, const QList<Alignment> &alignments)
    : m_headers(headers)
    , m_alignments(alignments)
{
    while (m_alignments.size() < m_headers.size()) {
        m_alignments.append(Left);
    }
}

void Table::addRow(const QStringList &cells)
{
    m_rows.append(cells);
}

void Table::print(QTextStream &out, int width) const
{
    const qsizetype count = m_headers.size();
    QList<int> widths(count, 0);
    auto measure = [&](const QStringList &cells) {
        for (qsizetype i = 0; i < count && i < cells.size(); ++i) {
            widths[i] = std::max(widths[i], displayWidth(cells.at(i)));
        }
    };
    measure(m_headers);
    for (const QStringList &row : m_rows) {
        measure(row);
    }
    if (width > 0 && m_elastic >= 0 && m_elastic < count) {
        int total = 2 * int(count - 1);
        for (qsizetype i = 0; i < count; ++i) {
            total += widths[i];
        }
        if (total > width) {
            widths[m_elastic] =
                std::max(displayWidth(m_headers.at(m_elastic)), widths[m_elastic] - (total - width));
        }
    }
    auto printRow = [&](const QStringList &cells) {
        QString line;
        for (qsizetype i = 0; i < count; ++i) {
            QString cell = i < cells.size() ? cells.at(i) : QString();
            cell = elide(cell, widths[i]);
            // The last column gets no trailing blanks.
            const bool last = i == count - 1;
            if (last && m_alignments[i] == Left) {
                line += cell;
            } else {
                line += pad(cell, widths[i], m_alignments[i]);
            }
            if (!last) {
                line += u"  "_s;
            }
        }
        while (line.endsWith(u' ')) {
            line.chop(1);
        }
        out << line << '\n';
    };
    printRow(m_headers);
    for (const QStringList &row : m_rows) {
        printRow(row);
    }
    out.flush();
}

QString formatSize(qint64 bytes)
{
    if (bytes < 1024) {
        return u"%1 B"_s.arg(bytes);
    }
    const char *units[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = double(bytes) / 1024.0;
    int unit = 0;
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    return u"%1 %2"_s.arg(QLocale::c().toString(value, 'f', value < 10.0 ? 1 : 0),
                          QLatin1StringView(units[unit]));
}

QString formatDate(const QDateTime &dateTime)
{
    if (!dateTime.isValid()) {
        return QString();
    }
    return dateTime.toLocalTime().toString(u"yyyy-MM-dd HH:mm"_s);
}

Progress::Progress(Output &output, const QString &label, qint64 total)
    : m_output(output)
    , m_label(label)
    , m_total(total)
    , m_terminal(output.stderrIsTerminal())
{}

void Progress::update(qint64 done, qint64 bytes)
{
    m_done = done;
    m_bytes = bytes;
    QTextStream &err = m_output.err();
    if (m_terminal) {
        constexpr int barWidth = 30;
        const int filled = m_total > 0 ? int(barWidth * m_done / m_total) : barWidth;
        err << '\r' << m_label << " [" << QString(filled, u'#') << QString(barWidth - filled, u' ') << "] "
            << m_done << '/' << m_total << "  " << formatSize(m_bytes) << "   ";
        err.flush();
        m_drawn = true;
        return;
    }
    // About ten lines for the whole task.
    const qint64 step = std::max<qint64>(1, m_total / 10);
    if (m_lastLine < 0 || m_done - m_lastLine >= step) {
        err << m_label << ": " << m_done << '/' << m_total << " messages, " << formatSize(m_bytes) << '\n';
        err.flush();
        m_lastLine = m_done;
    }
}

void Progress::finish()
{
    QTextStream &err = m_output.err();
    if (m_terminal) {
        if (m_drawn) {
            err << '\n';
        }
    } else if (m_lastLine != m_done) {
        err << m_label << ": " << m_done << '/' << m_total << " messages, " << formatSize(m_bytes) << '\n';
    }
    err.flush();
}

} // namespace Cli
