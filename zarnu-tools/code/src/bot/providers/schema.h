// Structured output: a prompt catalogue schema is cleaned (catalogue metadata
// removed, type arrays narrowed to one type) and rewritten into the strict
// form providers accept (no size keywords, closed objects, every property
// required), then packed as a response format or as one function tool. Pure
// functions over JSON text; the output's object keys are sorted, so one
// schema always yields the same bytes.
//
//   auto format = BuildResponseFormat(schema);   // {"type":"json_schema",...}
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_SCHEMA_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_SCHEMA_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "zarnu-tools/code/src/bot/providers/jsontree.h"

namespace tools::bot::providers {

// The schema's top-level "entity_type" when a non-empty string, else "analysis".
std::string SchemaName(std::string_view schema);

// Removes the top-level metadata keys and normalises type arrays; empty in
// gives empty out.
base::Result<std::string> CleanSchemaForStructuredOutput(std::string_view schema);

// The strict form of a cleaned schema.
base::Result<std::string> ApplyStrictObjectConstraints(std::string_view cleaned);

// The "response_format" value as JSON text, or none for an empty schema.
base::Result<std::optional<std::string>> BuildResponseFormat(std::string_view schema);

// The "tools" value (a list of one function tool) as JSON text, or none for
// an empty schema.
base::Result<std::optional<std::string>> BuildStructuredTool(std::string_view schema);

// The strict schema alone (what a response format or tool carries), or none.
base::Result<std::optional<std::string>> StrictSchema(std::string_view schema);

// The compact JSON of v with object members sorted by name at every level:
// the deterministic encoding of schemas and canned answers.
std::string SortedJSON(providers::Value v);

}  // namespace tools::bot::providers

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_SCHEMA_H_
