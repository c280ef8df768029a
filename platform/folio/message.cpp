// SPDX-License-Identifier: MIT
#include "message.h"

namespace Folio {

// Each accessor passes a fixed field name, its header type and the caller's policy on to
// typedHeader(). Name and type are written out separately in each one, so a change to one has to
// be matched in the other.
Message::Message() = default;

Message::~Message() = default;

Headers::Date *Message::date(CreatePolicy policy)
{
    return typedHeader<Headers::Date>("Date", policy);
}

Headers::Subject *Message::subject(CreatePolicy policy)
{
    return typedHeader<Headers::Subject>("Subject", policy);
}

Headers::From *Message::from(CreatePolicy policy)
{
    return typedHeader<Headers::From>("From", policy);
}

Headers::To *Message::to(CreatePolicy policy)
{
    return typedHeader<Headers::To>("To", policy);
}

Headers::MessageID *Message::messageID(CreatePolicy policy)
{
    // The field name as RFC 5322 spells it, hyphen included.
    return typedHeader<Headers::MessageID>("Message-ID", policy);
}

Headers::References *Message::references(CreatePolicy policy)
{
    return typedHeader<Headers::References>("References", policy);
}

Headers::InReplyTo *Message::inReplyTo(CreatePolicy policy)
{
    return typedHeader<Headers::InReplyTo>("In-Reply-To", policy);
}

} // namespace Folio
