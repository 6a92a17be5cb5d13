/*
 * Turns the stored analysis of a character into a short brief for choosing its voice.
 * VoiceBriefHandler checks the request, loads the analysis text and passes it to voiceBriefFrom,
 * which decodes it into the private input types, keeps what is stated and builds the public
 * VoiceBrief that is encoded as the answer. Input and output types are kept apart because their
 * keys differ and the analysis holds more than the brief needs. The text helpers drop values that
 * say nothing before sentences are made, so no sentence is left with a hole in it.
 */
#include "zarnud/internal/routes/story/voice_brief.h"

#include <utf8proc.h>

#include <optional>

#include "base/strings.h"
#include "base/utf8.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/project_path.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/routes/story/character_id.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/tolqdata/analyses.h"

namespace zarnud::api {

using jsonx::Field;

const jsonx::RecordDesc& AuditionLine::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("line", &AuditionLine::line),
      Field("scene", &AuditionLine::scene),
  });
  return *d;
}

// The answer spells the key restsOn while the analysis spells it rests_on, so this type cannot
// also decode the input; suggestedIn does that.
const jsonx::RecordDesc& VoiceSuggests::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("detail", &VoiceSuggests::detail),
      Field("restsOn", &VoiceSuggests::rests_on),
  });
  return *d;
}

// The fields are written in this order and the tests compare the whole text, so moving one changes
// the expected answer.
const jsonx::RecordDesc& VoiceBrief::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("characterId", &VoiceBrief::character_id),
      Field("speaks", &VoiceBrief::speaks),
      Field("description", &VoiceBrief::description),
      Field("auditionLines", &VoiceBrief::audition_lines),
      Field("suggested", &VoiceBrief::suggested),
  });
  return *d;
}

namespace {

// The parts of a character analysis the brief reads.
struct castingValue {
  // The analysis wraps such values in an object that may hold more, such as "basis"; only the
  // value is read.
  std::string value;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({Field("value", &castingValue::value)});
    return *d;
  }
};

struct castingDemographics {
  castingValue gender, age;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("gender", &castingDemographics::gender),
        Field("age", &castingDemographics::age),
    });
    return *d;
  }
};

struct auditionIn {
  std::string line, scene;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("line", &auditionIn::line),
        Field("scene", &auditionIn::scene),
    });
    return *d;
  }
};

struct suggestedIn {
  std::string detail, rests_on;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("detail", &suggestedIn::detail),
        Field("rests_on", &suggestedIn::rests_on),
    });
    return *d;
  }
};

struct voiceProfileIn {
  // The trailing underscore is there because register is a C++ keyword; the JSON key has none.
  std::string register_, pace, energy;
  castingValue accent;
  std::string design_note;
  std::vector<auditionIn> audition_lines;
  std::vector<suggestedIn> suggested;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("register", &voiceProfileIn::register_),
        Field("pace", &voiceProfileIn::pace),
        Field("energy", &voiceProfileIn::energy),
        Field("accent", &voiceProfileIn::accent),
        Field("design_note", &voiceProfileIn::design_note),
        Field("audition_lines", &voiceProfileIn::audition_lines),
        Field("suggested", &voiceProfileIn::suggested),
    });
    return *d;
  }
};

// A missing voice_profile and a null one both leave the optional empty. Missing demographics leave
// empty strings, which later yield no sentence.
struct castingAnswer {
  castingDemographics demographics;
  std::optional<voiceProfileIn> voice_profile;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("demographics", &castingAnswer::demographics),
        Field("voice_profile", &castingAnswer::voice_profile),
    });
    return *d;
  }
};

struct analysisIn {
  std::optional<castingAnswer> casting;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({Field("casting", &analysisIn::casting)});
    return *d;
  }
};

// The value trimmed; "" when it states nothing ("not stated", "varies").
std::string stated(std::string_view text) {
  std::string_view t = base::TrimWhiteSpace(text);
  // Lower-cased for the comparison alone; the caller gets the original case. The whole value must
  // match: " NOT STATED " becomes "", but "not stated yet" is kept.
  std::string lower = base::ToLowerASCII(t);
  if (lower == "not stated" || lower == "varies") return "";
  return std::string(t);
}

// The non-empty parts joined with ", ".
std::string joinStated(const std::vector<std::string>& parts) {
  // Empty parts are dropped before joining, so {"", "40s"} gives "40s" with no leading comma.
  std::vector<std::string> kept;
  for (const std::string& p : parts) {
    if (!p.empty()) kept.push_back(p);
  }
  return base::Join(kept, ", ");
}

}  // namespace

std::string upperFirst(std::string_view text) {
  if (text.empty()) return "";
  utf8proc_int32_t rune = 0;
  // Reads one code point and returns its length in bytes, 2 for the first letter of "élégante".
  utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                        static_cast<utf8proc_ssize_t>(text.size()), &rune);
  // Bytes that are not valid UTF-8 give a negative length, and the text is then returned
  // unchanged.
  if (n <= 0) return std::string(text);
  std::string out;
  base::AppendRune(out, static_cast<char32_t>(utf8proc_toupper(rune)));
  out.append(text.substr(static_cast<size_t>(n)));
  return out;
}

base::Result<VoiceBrief> voiceBriefFrom(const std::string& character_id, std::string_view analysis) {
  analysisIn in;
  // Lenient lets unknown keys pass, but a known key of the wrong type, such as "casting":"loud",
  // is still an error.
  if (base::Error err = jsonx::Unmarshal(analysis, &in, jsonx::Lenient())) return err;
  VoiceBrief brief;
  brief.character_id = character_id;
  // The order matters, as each test guards the dereference in the next. Without audition lines the
  // brief keeps only the id, even if the profile has suggestions or a pace.
  if (!in.casting || !in.casting->voice_profile || in.casting->voice_profile->audition_lines.empty()) return brief;
  // c and v refer into the local in, so what goes into the brief has to be copied.
  const castingAnswer& c = *in.casting;
  const voiceProfileIn& v = *c.voice_profile;
  brief.speaks = true;
  for (const auditionIn& a : v.audition_lines) brief.audition_lines.push_back({a.line, a.scene});
  for (const suggestedIn& s : v.suggested) brief.suggested.push_back({s.detail, s.rests_on});

  std::vector<std::string> sentences;
  // "female" and "40s" give "Female, 40s."; if one is unstated the other stands alone, and if both
  // are there is no sentence.
  if (std::string who = joinStated({stated(c.demographics.gender.value), stated(c.demographics.age.value)});
      !who.empty()) {
    sentences.push_back(upperFirst(who) + ".");
  }
  std::vector<std::string> voice;
  // Pairs each value with the noun that follows it, in spoken order: "low", "measured" and "not
  // stated" become "Low register, measured pace."
  const std::pair<const std::string*, const char*> qualities[] = {
      {&v.register_, "register"}, {&v.pace, "pace"}, {&v.energy, "energy"}};
  for (const auto& [value, word] : qualities) {
    if (std::string s = stated(*value); !s.empty()) voice.push_back(s + " " + word);
  }
  if (!voice.empty()) sentences.push_back(upperFirst(base::Join(voice, ", ")) + ".");
  if (std::string accent = stated(v.accent.value); !accent.empty())
    sentences.push_back(upperFirst(accent) + " accent.");
  // The note is already prose, so it is trimmed but gets neither a capital nor a full stop.
  if (std::string note = stated(v.design_note); !note.empty()) sentences.push_back(note);
  brief.description = base::Join(sentences, " ");
  return brief;
}

Endpoint VoiceBriefHandler() {
  return Methods({"GET"}, "use GET", [](server::ResponseWriter& w, server::Request& r) {
    std::optional<std::string> root = QueryProjectPath(w, r);
    if (!root) return;
    if (root->empty()) {
      server::WriteError(w, 400, "INVALID_REQUEST", "projectPath (or project_path) is required");
      return;
    }
    const std::string id = r.Query("characterId");
    // Each check writes its own refusal, and || stops at the first, so a bad id is answered before
    // the folder is looked at.
    if (!requireCharacterID(w, id) || !RequirePackage(w, r, *root)) return;
    base::Result<std::string> analysis = tolqdata::Analysis(r.ctx, *root, "character", id);
    if (!analysis.ok()) {
      // A known character without an analysis is an expected state and gets a code of its own,
      // apart from reads that fail.
      if (base::Is(analysis.error(), tolq::ErrNotFound())) {
        server::WriteError(w, 404, "NOT_ANALYSED", "this character has not been analysed");
      } else {
        server::WriteError(w, 500, "QUERY_FAILED", analysis.error().message());
      }
      return;
    }
    base::Result<VoiceBrief> brief = voiceBriefFrom(id, *analysis);
    // An analysis that cannot be decoded is stored data, not the caller's input, hence 500 and not
    // 400.
    if (!brief.ok()) {
      server::WriteError(w, 500, "QUERY_FAILED", brief.error().message());
      return;
    }
    server::WriteEncoded(w, 200, jsonx::Marshal(*brief));
  });
}

}  // namespace zarnud::api
