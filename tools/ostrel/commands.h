// SPDX-License-Identifier: MIT
// The commands of ostrel, by family, and what several of them share.
#pragma once

#include "arguments.h"

#include <Ostrel/imapset.h>
#include <Ostrel/message.h>

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace Cli {

class Output;
class Table;

// capabilities, namespaces, quota, acl, metadata
QList<CommandSpec> serverCommands();
// list, status, create, delete, rename, subscribe, unsubscribe
QList<CommandSpec> mailboxCommands();
// fetch, show, save, search, flag, append, copy, move, expunge
QList<CommandSpec> messageCommands();
CommandSpec idleCommand();
CommandSpec exportCommand();

// Every command, in the order of the tool's help.
QList<CommandSpec> allCommands();

// The usage error for a bad SET argument, or empty when `text` is a UID set.
QString checkUidSet(const QString &text);

// Flags for people: "\Seen" as "Seen", keywords as they are.
QString flagsText(const QList<QByteArray> &flags);
QJsonArray flagsJson(const QList<QByteArray> &flags);

// The columns of a message listing: UID, flags, date, sender, subject, size.
Table messageTable();
void addMessageRow(Table &table, const Ostrel::Message &message);
QJsonObject messageJson(const Ostrel::Message &message);
// One line: "<UID>  <date>  <sender>  <subject>  (<size>)".
QString messageSummary(const Ostrel::Message &message);
// Prints the messages, in the order of their sequence numbers, as a table or as JSON.
void printMessages(Output &output, const QMap<qint64, Ostrel::Message> &messages);

} // namespace Cli
