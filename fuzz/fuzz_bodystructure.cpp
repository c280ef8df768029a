// SPDX-License-Identifier: MIT
// The body structure reader: the input is the value of a BODYSTRUCTURE item, read as the fetch job
// reads it, into a new message that is then assembled and written out.
#include "jobs/message/bodystructure_p.h"

#include <Folio/content.h>
#include <Folio/message.h>

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz property violated: %s\n", what);
    std::abort();
}

// Walks the tree as a caller does, touching every part's headers and content.
int walk(Folio::Content *content, int depth)
{
    if (depth > Ostrel::maxStructureDepth + 2) {
        fail("the tree is deeper than the reader allows");
    }
    (void)content->head();
    (void)content->encodedContent();
    int parts = 1;
    for (Folio::Content *child : content->contents()) {
        parts += walk(child, depth + 1);
    }
    return parts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));

    Folio::Message message;
    int pos = 0;
    Ostrel::readStructureNode(text, pos, &message);
    if (pos < 0 || pos > text.size()) {
        fail("the position left the text");
    }
    message.assemble();
    walk(&message, 0);

    // The helpers the reader is built of keep the same promises on their own.
    for (int start = 0; start < qMin<int>(text.size(), 8); ++start) {
        int p = start;
        Ostrel::readStructureGroup(text, p);
        if (p < start || p > text.size()) {
            fail("readStructureGroup() moved outside the text");
        }
        p = start;
        Ostrel::readStructureString(text, p);
        if (p < start || p > text.size()) {
            fail("readStructureString() moved outside the text");
        }
    }
    return 0;
}
