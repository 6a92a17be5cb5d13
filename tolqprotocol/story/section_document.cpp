/*
 * Maps a section heading to its JSON members and checks its rules one by one. Validate returns at
 * the first rule that fails, so the later messages can name an id that has already passed its own
 * check.
 */
#include "tolqprotocol/story/section_document.h"

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {

const jsonx::RecordDesc& SectionDocument::JsonFields() {
  // Built on the first call and never deleted, so the returned reference stays valid until the
  // process ends.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("id", &SectionDocument::id),
      jsonx::Field("level", &SectionDocument::level),
      jsonx::Field("title", &SectionDocument::title),
  });
  return *d;
}

base::Error SectionDocument::Validate() const {
  if (!ValidateSectionID(id)) return Nonconform("section document id %q is not a %s ULID", id, "section_");
  if (level < 1) {
    return Nonconform("section document %s reports level %d; a section is at least one \"#\" deep", id, level);
  }
  if (title.empty()) {
    return Nonconform("section document %s has no title; a section is a heading and a heading has words", id);
  }
  return base::Error();
}

}  // namespace tolq
