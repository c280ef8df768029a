// SPDX-License-Identifier: MIT
#include "acl.h"

#include <array>

namespace Ostrel::Acl {

namespace {

// The letter of each right, in the order of the flag values 0x1, 0x2, ... 0x800000.
constexpr char letters[] = "lrswipckxtdaen0123456789";
constexpr int letterCount = sizeof(letters) - 1;

// Byte -> flag; built once, on first use, and kept for the life of the process.
const std::array<Right, 256> &letterTable()
{
    static const std::array<Right, 256> table = [] {
        std::array<Right, 256> t{};
        for (int i = 0; i < letterCount; ++i) {
            t[uchar(letters[i])] = Right(1 << i);
        }
        return t;
    }();
    return table;
}

} // namespace

Rights rightsFromString(QByteArrayView rights)
{
    Rights result;
    if (rights.isEmpty()) {
        return result;
    }
    const std::array<Right, 256> &table = letterTable();
    const qsizetype start = (rights.front() == '+' || rights.front() == '-') ? 1 : 0;
    for (qsizetype i = start; i < rights.size(); ++i) {
        result |= table[uchar(rights.at(i))];
    }
    return result;
}

QByteArray rightsToString(Rights rights)
{
    QByteArray result;
    for (int i = 0; i < letterCount; ++i) {
        if (rights.testFlag(Right(1 << i))) {
            result += letters[i];
        }
    }
    return result;
}

Rights normalizedRights(Rights rights)
{
    Rights result = rights;
    if (result.testFlag(Create)) {
        result.setFlag(Create, false);
        result |= CreateMailbox | DeleteMailbox;
    }
    if (result.testFlag(Delete)) {
        result.setFlag(Delete, false);
        result |= DeleteMessage | Expunge;
    }
    return result;
}

Rights denormalizedRights(Rights rights)
{
    Rights result = normalizedRights(rights);
    if (result.testAnyFlags(CreateMailbox | DeleteMailbox)) {
        result |= Create;
    }
    if (result.testAnyFlags(DeleteMessage | Expunge)) {
        result |= Delete;
    }
    return result;
}

} // namespace Ostrel::Acl
