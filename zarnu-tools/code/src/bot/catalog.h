// ArtifactCatalog gives every text a prompt directory declares one identity
// (id, kind, version, status, content digest, source file) and answers five
// questions: list, get, identity only, render, and which declared variables a
// set of values covers. Implemented by the file-system registry and the
// in-memory one; errors are coded bot errors. Contexts are accepted and not
// consulted; implementations are safe from several threads.
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_CATALOG_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_CATALOG_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/jsonx/fields.h"
#include "zarnu-tools/code/src/bot/prompts/template.h"

namespace tools::bot {

// "prompt", "system_message", "schema", "rubric", "eval_fixture" or
// "report_template".
using ArtifactKind = std::string;

// One version of a listed prompt.
struct ListedVersion {
  std::string version;
  std::string released;
  bool deprecated = false;
  std::string status;

  // The JSON form the catalog commands print.
  static const jsonx::RecordDesc& JsonFields();
};

// The identity of one artifact.
struct ArtifactProvenance {
  std::string id;
  ArtifactKind kind;
  std::string version, hash, source, layer;

  // The JSON form the catalog commands print.
  static const jsonx::RecordDesc& JsonFields();
};

// One listed artifact; the link fields are filled by ListArtifacts only.
struct ArtifactMetadata {
  std::string id;
  ArtifactKind kind;
  std::string domain, version, status, description;
  std::vector<std::string> tags;
  std::string hash, source, layer;
  std::string system_message_id, schema_id;
  bool retained = false;
  std::string family, analyzer, type, notes;
  std::vector<std::string> used_by;
  std::vector<ListedVersion> versions;
  std::vector<std::string> used_for;

  ArtifactProvenance Provenance() const { return {id, kind, version, hash, source, layer}; }

  // The JSON form the catalog commands print.
  static const jsonx::RecordDesc& JsonFields();
};

// An artifact with its text.
struct ArtifactContent {
  ArtifactMetadata metadata;
  std::string content;

  // The JSON form the catalog commands print.
  static const jsonx::RecordDesc& JsonFields();
};

// Which names of a variable list a set of values holds, in declared order.
struct VariableStatus {
  std::vector<std::string> present;
  std::vector<std::string> missing;

  // The JSON form the catalog commands print.
  static const jsonx::RecordDesc& JsonFields();
};

struct VariableValidation {
  bool valid = false;
  VariableStatus required;
  VariableStatus optional;

  // The JSON form the catalog commands print.
  static const jsonx::RecordDesc& JsonFields();
};

// A rendered artifact and the identity of what was rendered.
struct RenderedArtifact {
  std::string text;
  ArtifactProvenance provenance;
};

class ArtifactCatalog {
 public:
  virtual ~ArtifactCatalog() = default;
  // An empty version means the artifact's current version.
  virtual base::Result<ArtifactContent> GetArtifact(const base::Context& ctx, const std::string& id,
                                                    const std::string& version) = 0;
  virtual base::Result<ArtifactProvenance> GetArtifactProvenance(const base::Context& ctx, const std::string& id,
                                                                 const std::string& version) = 0;
  virtual base::Result<std::vector<ArtifactMetadata>> ListArtifacts(const base::Context& ctx) = 0;
  virtual base::Result<RenderedArtifact> RenderArtifact(const base::Context& ctx, const std::string& id,
                                                        const std::string& version,
                                                        const prompts::TemplateVars& vars) = 0;
  virtual base::Result<VariableValidation> ValidateVariables(const base::Context& ctx, const std::string& id,
                                                             const std::string& version,
                                                             const prompts::TemplateVars& vars) = 0;
};

// "sha256:" and the hex SHA-256 of bytes.
std::string ArtifactHash(std::string_view bytes);

// Renders an artifact's content as the template "artifact" in zero mode:
// "parse artifact template: %w" or "render artifact template: %w" on failure.
base::Result<std::string> RenderArtifactContent(const std::string& content, const prompts::TemplateVars& vars);

}  // namespace tools::bot

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_CATALOG_H_
