/*
 * Gives store tests small document types with just enough behaviour to be encoded, checked and
 * refused, and a scratch package to keep them in. BindTestDocumentTypes ties the types to
 * catalogue rows, once per process, and has to run before a test hands them to the store. Most
 * types encode through a field descriptor, while InfoDoc drives the JSON reader and writer itself.
 * TestPackage works on the files directly, so a test can plant bytes or see what the store left
 * without going through it.
 */
#include "tolqprotocol/store/docstore_testing.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/format.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/store/catalogue.h"
#include "tolqprotocol/store/doctype.h"

namespace tolq::storetest {

template <int Tag>
base::Error Note<Tag>::Validate() const {
  if (text == "invalid") return Nonconform("text %q is refused", text);
  return base::Error();
}

const jsonx::RecordDesc& MediaDoc::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({jsonx::Field("assets", &MediaDoc::assets)});
  return *d;
}

base::Error MediaDoc::Validate() const {
  // An absent list is refused but an empty one passes; Stamp turns the first into the second.
  if (!assets) return Nonconform("media declares no assets list");
  for (size_t i = 0; i < assets->size(); ++i) {
    if ((*assets)[i].empty()) return Nonconform("assets[%d] is empty", i);
  }
  return base::Error();
}

void MediaDoc::Stamp() {
  if (!assets) assets.emplace();
}

base::Error InfoDoc::MarshalJSON(std::string* out) const {
  jsonx::EncodeOptions options;
  jsonx::Writer w(out, options);
  w.BeginObject();
  w.Key("title");
  w.String(title);
  for (const auto& [key, raw] : extras) {
    w.Key(key);
    // raw is already JSON text, so a string value carries its own quotes; w.String would quote it
    // again.
    w.Raw(raw);
  }
  w.EndObject();
  return w.error();
}

base::Error InfoDoc::UnmarshalJSON(std::string_view text, const jsonx::DecodeOptions& options) {
  jsonx::Reader r(text, options);
  // Cleared first, so decoding into a used object keeps nothing from before.
  title.clear();
  extras.clear();
  if (!r.BeginObject()) return r.error();
  std::string name;
  while (r.NextMember(&name)) {
    if (name == "title") {
      r.ReadString(&title);
    } else {
      std::string_view raw;
      if (r.ReadRaw(&raw)) extras.emplace_back(name, std::string(raw));
    }
    if (r.failed()) break;
  }
  if (r.failed()) return r.error();
  // Sorted by key, so {"z":1,"title":"T","a":2} is held as a, z and written back as title, a, z.
  std::sort(extras.begin(), extras.end());
  return base::Error();
}

std::vector<std::string> InfoDoc::PreservedKeys() const {
  std::vector<std::string> keys;
  for (const auto& extra : extras) keys.push_back(extra.first);
  return keys;
}

const jsonx::RecordDesc& EvidenceDoc::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({jsonx::Field("text", &EvidenceDoc::text)});
  return *d;
}

base::Error EvidenceDoc::ValidatePackageEvidence(const base::Context&, const std::string& root) const {
  struct stat st {};
  // Any failure of stat refuses, not just a missing file; what text.fountain contains is not
  // looked at.
  if (::stat((root + "/text.fountain").c_str(), &st) != 0) {
    return Nonconform("evidence %q has no screenplay to stand on", text);
  }
  return base::Error();
}

void BindTestDocumentTypes(void (*bind_library_types)()) {
  static std::once_flag once;
  // A caller arriving during the first call waits until every type is bound; later calls skip the
  // body, whatever function they pass.
  std::call_once(once, [bind_library_types] {
    // What the library's start-up binds below the store's callers: the
    // catalogue and the ledger, then the caller's own folder's types.
    EnsureCatalogueRegistered();
    BindDocumentType<Ledger>("story/ledger");
    if (bind_library_types != nullptr) bind_library_types();
    BindDocumentType<SceneDoc>("story/scene");
    BindDocumentType<AnalysisDoc>("analysis/scene");
    BindDocumentType<LedgerDoc>("story/ledger");
    BindDocumentType<CompositionDoc>("composition");
    BindDocumentType<ReferenceDoc>("story/reference");
    BindDocumentType<CastingDoc>("assets/character-casting");
    BindDocumentType<SceneTakeDoc>("story/scene-take");
    BindDocumentType<GraphRunDoc>("graph/run");
    BindDocumentType<VisualReferenceDoc>("assets/visual-reference");
    BindDocumentType<IndexDoc>("story");
    BindDocumentType<LayoutDoc>("layout");
    BindDocumentType<SignalDoc>("feedback/signals");
    BindDocumentType<PackageStageDoc>("package-stage");
    BindDocumentType<VoiceTakeDoc>("story/voice-take");
    BindDocumentType<MediaDoc>("media");
    BindDocumentType<InfoDoc>("info");
    BindDocumentType<EvidenceDoc>("story/relation-candidate");
  });
}

std::string TestID(std::string_view prefix, uint64_t n) {
  char digits[32];
  // The largest uint64_t has 20 digits, so the number always fills exactly 26 places and fits the
  // buffer. TestID("scene_", 7) gives scene_, 25 zeros and 7.
  std::snprintf(digits, sizeof digits, "%026llu", static_cast<unsigned long long>(n));
  return std::string(prefix) + digits;
}

// root_ is built from dir_, which must therefore stay declared before it.
TestPackage::TestPackage() : root_(dir_.path() + "/package") { std::filesystem::create_directory(root_); }

std::string TestPackage::Path(std::string_view rel) const { return root() + "/" + std::string(rel); }

void TestPackage::Write(std::string_view rel, std::string_view bytes) const {
  const std::filesystem::path p = Path(rel);
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TestPackage::Read(std::string_view rel) const {
  std::ifstream in(Path(rel), std::ios::binary);
  // A missing file and an empty one both give "", so Exists is needed to tell them apart.
  if (!in) return "";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool TestPackage::Exists(std::string_view rel) const {
  struct stat st {};
  // lstat does not follow a final link, so a dangling symbolic link counts as existing.
  return ::lstat(Path(rel).c_str(), &st) == 0;
}

void TestPackage::MakeDir(std::string_view rel) const { std::filesystem::create_directories(Path(rel)); }

// Validate's body is visible only in this file, so each tag in use needs its own instantiation; a
// test calling it on Note<15> would compile but not link.
template struct Note<1>;
template struct Note<2>;
template struct Note<3>;
template struct Note<4>;
template struct Note<5>;
template struct Note<6>;
template struct Note<7>;
template struct Note<8>;
template struct Note<9>;
template struct Note<10>;
template struct Note<11>;
template struct Note<12>;
template struct Note<13>;
template struct Note<14>;

}  // namespace tolq::storetest
