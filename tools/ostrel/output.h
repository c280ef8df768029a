// SPDX-License-Identifier: MIT
// What ostrel prints: tables for people, JSON for scripts, and a progress display.
#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTextStream>

namespace Cli {

class Output
{
public:
    explicit Output(bool json);

    bool json() const { return m_json; }
    QTextStream &out() { return m_out; }
    QTextStream &err() { return m_err; }

    // "ostrel: text" on standard error.
    void error(const QString &text);
    // A line on standard error for the person at the terminal (never in the JSON output).
    void note(const QString &text);
    // Bytes on standard output as they are (message sources, attachments).
    void writeRaw(const QByteArray &data);
    // One JSON document on standard output; `compact` puts it on one line (a stream of events).
    void printJson(const QJsonValue &value, bool compact = false);

    bool stdoutIsTerminal() const;
    bool stderrIsTerminal() const;
    // Columns of the terminal on standard output; 0 when it is no terminal.
    int terminalWidth() const;

private:
    bool m_json;
    QTextStream m_out;
    QTextStream m_err;
};

// Columns of text, as wide as their widest cell. One column may be elastic: it is cut short
// so that rows fit a given width.
class Table
{
public:
    enum Alignment { Left, Right };

    explicit Table(const QStringList &headers, const QList<Alignment> &alignments = {});
    void addRow(const QStringList &cells);
    void setElasticColumn(int column) { m_elastic = column; }
    bool isEmpty() const { return m_rows.isEmpty(); }
    // `width` 0: no limit.
    void print(QTextStream &out, int width = 0) const;

private:
    QStringList m_headers;
    QList<Alignment> m_alignments;
    QList<QStringList> m_rows;
    int m_elastic = -1;
};

// Columns a text takes on a terminal: East Asian wide characters count twice, combining marks not.
int displayWidth(const QString &text);
// `text` cut to `width` columns, with "…" at the end when it was cut.
QString elide(const QString &text, int width);
// `text` filled with spaces to `width` columns.
QString pad(const QString &text, int width, Table::Alignment alignment = Table::Left);

// "512 B", "4.2 KiB", "1.3 MiB".
QString formatSize(qint64 bytes);
// Local time, "2024-03-05 09:03"; empty for an invalid date.
QString formatDate(const QDateTime &dateTime);

// Progress of a long task on standard error: a bar redrawn in place on a terminal, otherwise a
// plain line now and then.
class Progress
{
public:
    Progress(Output &output, const QString &label, qint64 total);
    void update(qint64 done, qint64 bytes);
    // Ends the bar's line; plain progress writes its last line.
    void finish();

private:
    Output &m_output;
    QString m_label;
    qint64 m_total;
    qint64 m_done = 0;
    qint64 m_bytes = 0;
    qint64 m_lastLine = -1;
    bool m_terminal;
    bool m_drawn = false;
};

} // namespace Cli
