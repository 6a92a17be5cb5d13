// SectionDocument holds one section heading of the screenplay's outline
// (story/section/<id>/section.json, kind "story/section", key prefix
// "section_"). Where the section stands in the story is recorded by a
// composition; its level is what the composition's outline queries take.
//
// A plain value; safe to copy, and safe to read from several threads while
// no one changes it.
#ifndef TOLQPROTOCOL_STORY_SECTION_DOCUMENT_H_
#define TOLQPROTOCOL_STORY_SECTION_DOCUMENT_H_

#include <cstdint>
#include <string>

#include "base/error.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

struct SectionDocument {
  std::string id;     // "id": a "section_" identifier
  int64_t level = 0;  // "level": the number of "#" marks of the heading; 1 or more, no upper bound
  std::string title;  // "title": the heading's words; not empty

  static const jsonx::RecordDesc& JsonFields();

  // The first failing rule, as an error wrapping ErrNotConform(): the id,
  // a level below 1, then an empty title.
  base::Error Validate() const;
};

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORY_SECTION_DOCUMENT_H_
