// SPDX-License-Identifier: MIT
// A first look at Ostrel's building blocks, without a server: sequence sets and the tokenizer
// that reads what IMAP servers send.
#include <Ostrel/imapset.h>
#include <Ostrel/imapstreamparser.h>

#include <QBuffer>
#include <QTextStream>

using namespace Ostrel;

int main()
{
    QTextStream out(stdout);

    // Message numbers collapse into the ranges IMAP writes on the wire.
    ImapSet set;
    set.add(QList<ImapSet::Id>{7, 1, 2, 3, 5});
    out << "messages 7,1,2,3,5 go on the wire as " << set.toImapSequenceSet() << "\n";

    // Ranges that touch or overlap are merged before they are sent; "*" is the last message.
    ImapSet ranges = ImapSet::fromImapSequenceSet("4:6,1:3,20:*,9:12,10");
    ranges.optimize();
    out << "4:6,1:3,20:*,9:12,10 optimizes to " << ranges.toImapSequenceSet() << "\n\n";

    // A server's reply, read token by token, literals included.
    QByteArray reply = "* 12 FETCH (UID 4827 FLAGS (\\Seen $Important) BODY[HEADER.FIELDS (SUBJECT)] {27}\r\n"
                       "Subject: Quarterly report\r\n)\r\n"
                       "A000007 OK [READ-WRITE] Fetch completed\r\n";
    QBuffer device(&reply);
    device.open(QIODevice::ReadOnly);
    ImapStreamParser parser(&device, false);
    while (parser.availableDataSize() > 0) {
        out << "line:";
        while (!parser.atCommandEnd()) {
            if (parser.hasString()) {
                out << " [" << parser.readString() << "]";
            } else if (parser.hasList()) {
                out << " (";
                for (const QByteArray &element : parser.readParenthesizedList()) {
                    out << " [" << element.trimmed() << "]";
                }
                out << " )";
            } else if (parser.hasResponseCode()) {
                out << " code{";
            } else if (parser.atResponseCodeEnd()) {
                out << " }";
            } else {
                out << " <unexpected byte>\n";
                return 1;
            }
        }
        out << "\n";
    }
    return 0;
}
