// SPDX-License-Identifier: MIT
#pragma once

#include "content.h"
#include "folio_export.h"
#include "headers.h"

namespace Folio {

// A whole message: a content with typed accessors for the RFC 5322 fields an application shows.
// Each accessor returns the field's header object, created when absent unless `policy` is
// DontCreate.
class FOLIO_EXPORT Message : public Content
{
public:
    Message();
    ~Message() override;

    Headers::Date *date(CreatePolicy policy = Create);
    Headers::Subject *subject(CreatePolicy policy = Create);
    Headers::From *from(CreatePolicy policy = Create);
    Headers::To *to(CreatePolicy policy = Create);
    Headers::MessageID *messageID(CreatePolicy policy = Create);
    Headers::References *references(CreatePolicy policy = Create);
    Headers::InReplyTo *inReplyTo(CreatePolicy policy = Create);
};

} // namespace Folio
