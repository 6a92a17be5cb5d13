// Timestamp is an instant as the analysis records write it: RFC 3339 text
// with its fraction of a second and its offset, the zero value
// 0001-01-01T00:00:00Z. It is the story library's event time, so the
// records and the graph nodes write time stamps alike. Plain data.
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_TIMESTAMP_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_TIMESTAMP_H_

#include "tolqprotocol/story/signal_event.h"

namespace tools::bot {

using Timestamp = tolq::SignalEventTime;

}  // namespace tools::bot

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_TIMESTAMP_H_
