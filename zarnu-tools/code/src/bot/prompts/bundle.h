// Get serves a prompt straight from the tree built into the tool, whatever
// prompt directory the rest of the tool reads: the system prompt, the
// template and the schema of a prompt id or alias. The manifest view is
// decoded once per process; safe from several threads.
//
//   base::Result<prompts::Bundle> b = prompts::Get("journey-chunk-summary");
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_PROMPTS_BUNDLE_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_PROMPTS_BUNDLE_H_

#include <string>

#include "base/result.h"
#include "zarnu-tools/code/src/bot/prompts/embedded.h"

namespace tools::bot::prompts {

// The texts of one embedded prompt; a member the entry does not declare is
// empty.
struct Bundle {
  std::string kind;  // the prompt id as asked
  std::string version;
  std::string system;  // system prompt, one trailing newline removed
  std::string templ;   // template text as stored
  std::string schema;  // schema bytes as stored
};

// The bundle of the embedded prompt named kind (an id, else an alias). Errors
// are plain: "decode prompt registry: %w", "prompt kind %q not in registry",
// "system prompt %q not in registry (referenced by %q)", "read system prompt
// %q for %q: %w", "read template %s: %w", "read schema %s: %w".
base::Result<Bundle> Get(const std::string& kind);

// The same lookup over any tree (the manifest is decoded at each call).
base::Result<Bundle> GetFrom(const Tree& tree, const std::string& kind);

}  // namespace tools::bot::prompts

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_PROMPTS_BUNDLE_H_
