// SPDX-License-Identifier: MIT
#pragma once

#include "content.h"
#include "folio_export.h"
#include "headers.h"

namespace Folio {

/// A whole message: a content with typed accessors for the RFC 5322 fields an application shows.
/// Each accessor returns the field's header object, created when absent unless `policy` is
/// DontCreate.
class FOLIO_EXPORT Message : public Content
{
public:
    /// An empty message.
    Message();
    ~Message() override;

    /// The Date field.
    Headers::Date *date(CreatePolicy policy = Create);
    /// The Subject field.
    Headers::Subject *subject(CreatePolicy policy = Create);
    /// The From field.
    Headers::From *from(CreatePolicy policy = Create);
    /// The To field.
    Headers::To *to(CreatePolicy policy = Create);
    /// The Message-ID field.
    Headers::MessageID *messageID(CreatePolicy policy = Create);
    /// The References field.
    Headers::References *references(CreatePolicy policy = Create);
    /// The In-Reply-To field.
    Headers::InReplyTo *inReplyTo(CreatePolicy policy = Create);
};

} // namespace Folio
