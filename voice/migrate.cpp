/*
 * Replaces legacy profile ids in a registry with their fixed successors. Two parallel arrays are
 * joined once into a lookup map, which MigrateProfileIDs consults for each loaded profile. The run
 * goes lock, load, rewrite in memory, validate against the loaded state, save; a failure at one
 * step ends it before the next. Because the table is constant and its new ids are not themselves
 * legacy ids, repeating a migration changes nothing.
 */
#include "voice/migrate.h"

#include <array>

#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "voice/registry.h"
#include "voice/registry_steps.h"

namespace voice {

// The descriptor is created on first use, which C++ makes safe between threads, and is
// deliberately left allocated so that it stays usable while other statics are destroyed at exit.
// The two counts are written even when zero.
const jsonx::RecordDesc& MigrateResult::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("profilesMigrated", &MigrateResult::profiles_migrated),
      jsonx::Field("castingsMigrated", &MigrateResult::castings_migrated),
      jsonx::Field("errors", &MigrateResult::errors, jsonx::kOmitEmpty),
  });
  return *d;
}

namespace {

// Row i of the first list maps to row i of the second. The new ids were
// generated once and are released: never change one.
constexpr std::array<const char*, 72> kLegacyIDs = {
    "aws-polly-amy",
    "aws-polly-danielle",
    "aws-polly-gregory",
    "aws-polly-ivy",
    "aws-polly-joanna",
    "aws-polly-justin",
    "aws-polly-kevin",
    "aws-polly-matthew",
    "aws-polly-ruth",
    "azure-tts-aria-neural",
    "azure-tts-davis-neural",
    "azure-tts-guy-neural",
    "azure-tts-jane-neural",
    "azure-tts-jason-neural",
    "azure-tts-jenny-neural",
    "azure-tts-nancy-neural",
    "azure-tts-sara-neural",
    "azure-tts-tony-neural",
    "elevenlabs-adam",
    "elevenlabs-alice",
    "elevenlabs-antoni",
    "elevenlabs-aria",
    "elevenlabs-arnold",
    "elevenlabs-bella",
    "elevenlabs-bill",
    "elevenlabs-brian",
    "elevenlabs-callum",
    "elevenlabs-charlie",
    "elevenlabs-charlotte",
    "elevenlabs-chris",
    "elevenlabs-clyde",
    "elevenlabs-daniel",
    "elevenlabs-domi",
    "elevenlabs-dorothy",
    "elevenlabs-elli",
    "elevenlabs-eric",
    "elevenlabs-ethan",
    "elevenlabs-fin",
    "elevenlabs-freya",
    "elevenlabs-george",
    "elevenlabs-gigi",
    "elevenlabs-glinda",
    "elevenlabs-grace",
    "elevenlabs-harry",
    "elevenlabs-jessica",
    "elevenlabs-joseph",
    "elevenlabs-josh",
    "elevenlabs-laura",
    "elevenlabs-liam",
    "elevenlabs-lily",
    "elevenlabs-matilda",
    "elevenlabs-michael",
    "elevenlabs-rachel",
    "elevenlabs-river",
    "elevenlabs-roger",
    "elevenlabs-sam",
    "elevenlabs-serena",
    "elevenlabs-will",
    "kittentts-bella",
    "kittentts-bruno",
    "kittentts-hugo",
    "kittentts-jasper",
    "kittentts-kiki",
    "kittentts-leo",
    "kittentts-luna",
    "kittentts-rosie",
    "openai-alloy",
    "openai-echo",
    "openai-fable",
    "openai-nova",
    "openai-onyx",
    "openai-shimmer",
};

constexpr std::array<const char*, 72> kNewIDs = {
    "voice_profile_01KJZE842JH843VH1J1DABM3XS", "voice_profile_01KJZE842KJKEPRK07ZCVYWDNP",
    "voice_profile_01KJZE842J8VB60GDPYMD78PV1", "voice_profile_01KJZE842JRNJMHJKK8REPKY71",
    "voice_profile_01KJZE842JW78X307HR59ZCS56", "voice_profile_01KJZE842JD85MMR26PW0NQ23B",
    "voice_profile_01KJZE842JR8B7GXPJ356SZV7W", "voice_profile_01KJZE842JFYKQTK47XFBGGS1X",
    "voice_profile_01KJZE842JPKEF1V58CPD6BB31", "voice_profile_01KJZE842K6TKWRGQY5EW8B2Q3",
    "voice_profile_01KJZE842K4XJ6CVQ9WXNQ9ZJH", "voice_profile_01KJZE842KSHBVRMK6D3E2VXMH",
    "voice_profile_01KJZE842KV779MG1FCF3FQS3V", "voice_profile_01KJZE842KHDC2YQEYPSCCWDYZ",
    "voice_profile_01KJZE842KNNZW0S11JMG2QJ86", "voice_profile_01KJZE842K4Q5311XYTEMGXMGE",
    "voice_profile_01KJZE842KCCQXVC7N84ZCKMTF", "voice_profile_01KJZE842KK42ENVFVBYKQ7VB5",
    "voice_profile_01KJZE842KDR6GTSKDZ3ETXCAB", "voice_profile_01KJZE842KXTVN6FPZ2B5KMVBN",
    "voice_profile_01KJZE842KXFW2N8WPK8790XFJ", "voice_profile_01KJZE842KF0A8JREFJ7Y8Z2YY",
    "voice_profile_01KJZE842KFWVK081TZRHFR307", "voice_profile_01KJZE842K6DYWDB8QDZB2VW3K",
    "voice_profile_01KJZE842KB38JMQBE145BMDJV", "voice_profile_01KJZE842KZH6DAF1JVNZJW4K5",
    "voice_profile_01KJZE842K1BMGNWTY3FRCCFY8", "voice_profile_01KJZE842KDQGBHH10GRXJ8Z5Z",
    "voice_profile_01KJZE842K9PRCK2B8EJAFF28N", "voice_profile_01KJZE842K1QE4QKKR864GYJEQ",
    "voice_profile_01KJZE842KM2EFRHVM4S980FFF", "voice_profile_01KJZE842KDX0X4RNSPWJ5FVXB",
    "voice_profile_01KJZE842K3CXT7YN75HKWECF6", "voice_profile_01KJZE842KZ1XH181S1HMDNBC1",
    "voice_profile_01KJZE842KP6XQW83ZBERXYJRE", "voice_profile_01KJZE842K70R5GGXTWBVYBZKX",
    "voice_profile_01KJZE842KZ4J3BKM7SJR22Z26", "voice_profile_01KJZE842KN9SZD19MDPCHPDSG",
    "voice_profile_01KJZE842K4ZQ41998MM9G4ETX", "voice_profile_01KJZE842KW7WHGCFJQMZJZE5B",
    "voice_profile_01KJZE842KXHKGWDSRT2QGG8SP", "voice_profile_01KJZE842K4JPZ46R70F57X45N",
    "voice_profile_01KJZE842K9N1W8MWW4GCNRBWN", "voice_profile_01KJZE842K2YHP38PN3T08FXAM",
    "voice_profile_01KJZE842KZTC5GQY0K5XKS9AW", "voice_profile_01KJZE842K28Z6JRF2QMJ2N57P",
    "voice_profile_01KJZE842KEMPG4VGTQN77QEBN", "voice_profile_01KJZE842KTRGRTC3AF2HD1FS6",
    "voice_profile_01KJZE842KQ9DCQ5VT3M926DJ1", "voice_profile_01KJZE842K0VR6VTX732KBP2G8",
    "voice_profile_01KJZE842KRRRYDHEHFC3XXYZ6", "voice_profile_01KJZE842KT2TMH1FGK13F4730",
    "voice_profile_01KJZE842KH5ZTWFGTG2F16XQ3", "voice_profile_01KJZE842K84DRZSXW0HCZVC86",
    "voice_profile_01KJZE842KZZXHJ4JW8PAF87ZB", "voice_profile_01KJZE842KKTDN9GMGB15ZA8WJ",
    "voice_profile_01KJZE842K0KT9M6K2YCMGB8ED", "voice_profile_01KJZE842K2SRQKT5HCKC41FVJ",
    "voice_profile_01KJZE842K5C6XC83J2G08NRCR", "voice_profile_01KJZE842KN38AWJY3W74MJ85S",
    "voice_profile_01KJZE842K5WTHKFENHYG4RGEQ", "voice_profile_01KJZE842KCJMH321771R4YA19",
    "voice_profile_01KJZE842KXZJXQ8M5GFY3Z55Z", "voice_profile_01KJZE842KXW8302Z47ANRC3Y5",
    "voice_profile_01KJZE842KDMYPM384NW7GE4BE", "voice_profile_01KJZE842KVJFV0100D9MRRRYT",
    "voice_profile_01KJZE842K7KHKPXDK94K7A6SG", "voice_profile_01KJZE842KMN8VFEG3WJ8FR7K0",
    "voice_profile_01KJZE842K8Y6JYWYFPN8DYSQE", "voice_profile_01KJZE842KX0QYJ36J2KKCZRF8",
    "voice_profile_01KJZE842KDZG8R462X21HT8VZ", "voice_profile_01KJZE842KKXN2TDRY41QTYS8M",
};

}  // namespace

// Hands out one shared map that lives until the process ends, so references and iterators into it
// stay valid. The initialiser runs once, even when several threads arrive together.
const std::map<std::string, std::string>& LegacyProfileIDs() {
  static const auto* table = [] {
    auto* t = new std::map<std::string, std::string>();
    // emplace keeps the first value for a repeated key, so a duplicated legacy id would quietly
    // drop the later row and leave the map with fewer than 72 entries.
    for (size_t i = 0; i < kLegacyIDs.size(); ++i) t->emplace(kLegacyIDs[i], kNewIDs[i]);
    return t;
  }();
  return *table;
}

// Fills in only profiles_migrated; castings_migrated and errors keep their defaults, since
// castings are not touched here.
base::Result<MigrateResult> MigrateProfileIDs(const std::string& dir) {
  // Taken before loading and held in a local until the function returns. Loading first would let
  // another writer save in between, and its changes would then be overwritten.
  base::Result<ProfilesLock> lock = lockProfiles(dir);
  if (!lock.ok()) return lock.error();
  base::Result<std::vector<Profile>> loaded = LoadProfiles(dir);
  if (!loaded.ok()) return base::Errorf("load profiles for migration: %w", loaded.error());
  MigrateResult result;
  // Works on a copy because the validation below needs the state before the rewrite as well as the
  // one after it.
  std::vector<Profile> migrated = *loaded;
  for (Profile& p : migrated) {
    // The lookup is exact and case-sensitive. An id that is not in the table, including one
    // already migrated, is left as it is.
    auto it = LegacyProfileIDs().find(p.id);
    if (it == LegacyProfileIDs().end()) continue;
    p.id = it->second;
    ++result.profiles_migrated;
  }
  // Returning here skips both validation and save, so a registry without legacy ids keeps its file
  // unwritten.
  if (result.profiles_migrated == 0) return result;
  // Changing an id can collide with another profile or touch a protected one, so the complete new
  // list is checked against the loaded list before anything is saved. For example, rewriting
  // "openai-alloy" while another profile already holds its new id leaves two profiles with one
  // identity, and the migration is refused.
  base::Error err = validateBulkBindings(*loaded, migrated);
  // Saving runs only if validation returned no error. A failure of either step gets the same "save
  // migrated profiles" prefix.
  if (!err) err = saveProfiles(dir, migrated);
  if (err) return base::Errorf("save migrated profiles: %w", err);
  return result;
}

}  // namespace voice
