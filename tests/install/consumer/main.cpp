// SPDX-License-Identifier: MIT
// Built against an installed Ostrel: only public headers, only exported symbols.
#include <Ostrel/ostrel.h>

#include <Errand/errand.h>
#include <Lingo/lingo.h>

#include <cstdio>

namespace {
class NoopErrand : public Errand
{
public:
    void start() override { emitResult(); }
};
} // namespace

int main()
{
    Ostrel::ImapSet set;
    // Given out of order on purpose of the check below: the numbers come out sorted, with 1, 2 and
    // 3 joined to "1:3".
    set.add(QList<qint64>{7, 1, 2, 3, 5});
    if (set.toImapSequenceSet() != "1:3,5,7") {
        std::puts("unexpected sequence set");
        return 1;
    }

    Ostrel::ImapStreamParser parser(nullptr, false);
    parser.setData(QByteArrayLiteral("* 1 FETCH (FLAGS (\\Seen) UID 5)\r\n"));
    // Each call consumes a token, so the order matters. The list has four elements: FLAGS, its
    // nested list, UID and 5.
    if (parser.readString() != "*" || parser.readNumber(nullptr) != 1 || parser.readString() != "FETCH" ||
        parser.readParenthesizedList().size() != 4 || !parser.atCommandEnd()) {
        std::puts("unexpected tokens");
        return 1;
    }

    NoopErrand errand;
    // The errand lives on the stack, so it must not delete itself after its result.
    errand.setAutoDelete(false);
    if (!errand.exec()) {
        return 1;
    }
    // Reached only when the checks above passed.
    std::printf("Ostrel %s: ok (%s)\n", OSTREL_VERSION_STRING,
                qPrintable(Lingo::translate("libostrel6", nullptr, "The operation was cancelled.")));
    return 0;
}
