/*
 * Checks registration, binding and lookup, and how document types expose their optional members.
 * Base builds a registration that is accepted as it stands, and the cases spoil or extend it.
 * Tests that register their own kinds use a local KindRegistry, while those of the Lookup template
 * go through the process-wide one after calling BindTestDocumentTypes. Unbound may be bound in a
 * local registry but must stay out of the process-wide one, or the failing lookup would succeed.
 */
#include "tolqprotocol/store/registry.h"

#include <gtest/gtest.h>

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/store/doctype.h"
#include "tolqprotocol/store/paths.h"

namespace tolq {
namespace {

// Ignores the key, so all kinds made by Base share one path; that does no harm because
// registration does not compare paths.
std::string AnyPath(std::string_view root, std::string_view) { return std::string(root) + "/x.json"; }
// Only its address matters here: the refusal check tests the rule for null and does not call it.
base::Error AnyRule(std::string_view) { return base::Error(); }

// Sets no key form, which makes the kind a singleton and leaves each case free to add the form it
// needs.
Registration Base(std::string kind) {
  Registration r;
  r.kind = std::move(kind);
  r.write_class = Class::kDurable;
  r.path = &AnyPath;
  r.schema = "x.schema.json";
  return r;
}

// A type no module binds.
struct Unbound {
  std::string text;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("text", &Unbound::text)});
    return *d;
  }
  base::Error Validate() const { return base::Error(); }
};

TEST(ClassTest, WordsOfTheFourClassesAndUnknownOtherwise) {
  EXPECT_EQ(String(Class::kDurable), "durable");
  EXPECT_EQ(String(Class::kDerived), "derived");
  EXPECT_EQ(String(Class::kWriteOnce), "write-once");
  EXPECT_EQ(String(Class::kAppendOnly), "append-only");
  // 0 and 5 lie just outside the enumerators 1 to 4. The casts are well defined because the enum
  // has a fixed underlying type, and 0 is also what an unset write_class holds.
  EXPECT_EQ(String(static_cast<Class>(0)), "unknown");
  EXPECT_EQ(String(static_cast<Class>(5)), "unknown");
}

TEST(RegistrationTest, RefusalsInCheckOrder) {
  struct Case {
    const char* name;
    Registration reg;
    std::vector<RegistrationOption> options;
    // The whole message expected, or "" when the registration must be accepted.
    std::string want;
  };
  Registration prefixed = Base("k/prefixed");
  prefixed.key_prefixes = {"scene_"};
  Registration no_schema = Base("k/schema");
  no_schema.schema = "";
  Registration no_path = Base("k/path");
  no_path.path = nullptr;
  // Copied from prefixed, so with the rule added it breaks two checks at once, and the message
  // returned shows which check runs first.
  Registration both_and_empty = prefixed;
  both_and_empty.kind = "k/both";
  both_and_empty.schema = "";
  const std::vector<Case> cases = {
      {"rule and prefixes",
       prefixed,
       {WithKeyRule(&AnyRule)},
       "tolqprotocol: registration for Kind \"k/prefixed\" declares both a key rule and key prefixes"},
      {"composite and prefixes",
       prefixed,
       {WithCompositeKey({{"scene_"}, {"take_"}})},
       "tolqprotocol: registration for Kind \"k/prefixed\" declares a composite key alongside a key rule or key "
       "prefixes"},
      {"composite and rule",
       Base("k/c"),
       {WithKeyRule(&AnyRule), WithCompositeKey({{"a_"}})},
       "tolqprotocol: registration for Kind \"k/c\" declares a composite key alongside a key rule or key prefixes"},
      {"composite alone", Base("k/ok"), {WithCompositeKey({{"scene_"}, {"take_"}})}, ""},
      {"rule alone", Base("k/rule"), {WithKeyRule(&AnyRule)}, ""},
      {"empty schema", no_schema, {}, "tolqprotocol: registration for Kind \"k/schema\" is incomplete"},
      {"no path", no_path, {}, "tolqprotocol: registration for Kind \"k/path\" is incomplete"},
      // The key-form checks come before completeness.
      {"both and incomplete",
       both_and_empty,
       {WithKeyRule(&AnyRule)},
       "tolqprotocol: registration for Kind \"k/both\" declares both a key rule and key prefixes"},
  };
  for (const Case& c : cases) {
    // The cases are const and options write into the registration, so each runs on a copy. They
    // are applied by hand because Register would abort on a refusal instead of returning its text.
    Registration reg = c.reg;
    for (const auto& option : c.options) option(reg);
    EXPECT_EQ(RegistrationRefusal(reg), c.want) << c.name;
  }
}

TEST(RegistrationTest, LaterOptionReplacesEarlierValue) {
  KindRegistry registry;
  // If the second option added to the first, the result would have three segments, "a_" in front,
  // instead of two.
  registry.Register(Base("k/take"), {WithCompositeKey({{"a_"}}), WithCompositeKey({{"scene_"}, {"take_"}})});
  std::optional<Registration> reg = registry.LookupKind("k/take");
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->composite_prefixes, (std::vector<std::vector<std::string>>{{"scene_"}, {"take_"}}));
}

TEST(RegistrationDeathTest, RefusedRegistrationStopsTheProgramWithItsMessage) {
  Registration prefixed = Base("k/p");
  prefixed.key_prefixes = {"scene_"};
  // The statement runs in a child process, so the abort does not end the test run. The registry is
  // built inside it, and the expected text is matched against what the child wrote to stderr.
  EXPECT_DEATH(
      {
        KindRegistry registry;
        registry.Register(prefixed, {WithKeyRule(&AnyRule)});
      },
      "tolqprotocol: registration for Kind \"k/p\" declares both a key rule and key prefixes");
  // The kind has to be registered first, or the first Bind would already die with the message
  // about a missing registration. The text is a regular expression, so the parentheses of the
  // anonymous namespace are escaped.
  EXPECT_DEATH(
      {
        KindRegistry registry;
        registry.Register(Base("k/a"));
        registry.Bind(typeid(Unbound), DocTypeOf<Unbound>(), "k/a");
        registry.Bind(typeid(Unbound), DocTypeOf<Unbound>(), "k/a");
      },
      "tolqprotocol: tolq::\\(anonymous namespace\\)::Unbound is registered twice");
}

TEST(RegistryTest, LookupOfAnUnboundTypeNamesIt) {
  storetest::BindTestDocumentTypes();
  base::Result<Registration> reg = Lookup<Unbound>();
  ASSERT_FALSE(reg.ok());
  // The text alone would not show that the sentinel is wrapped; callers tell this failure apart
  // with Is.
  EXPECT_TRUE(base::Is(reg.error(), ErrNotRegistered()));
  EXPECT_EQ(reg.error().message(),
            "tolqprotocol: tolq: document type is not registered: tolq::(anonymous namespace)::Unbound");
}

TEST(RegistryTest, LookupGivesACopyOfTheBoundRow) {
  storetest::BindTestDocumentTypes();
  base::Result<Registration> reg = Lookup<storetest::SceneDoc>();
  ASSERT_TRUE(reg.ok()) << reg.error().message();
  EXPECT_EQ(reg->kind, "story/scene");
  EXPECT_EQ(reg->write_class, Class::kDurable);
  EXPECT_EQ(reg->path("/p", "scene_X"), SceneDocumentPath("/p", "scene_X"));
  // Writes to the caller's copy. The fresh lookup below would see "changed" if Lookup exposed the
  // stored row.
  reg->kind = "changed";
  EXPECT_EQ(Lookup<storetest::SceneDoc>()->kind, "story/scene");
}

TEST(RegistryTest, OperationsByKindUseTheFirstTypeBound) {
  KindRegistry registry;
  registry.Register(Base("k/a"));
  // Registered but not yet bound: the kind exists and still has no type.
  EXPECT_EQ(registry.TypeOfKind("k/a"), nullptr);
  registry.Bind(typeid(Unbound), DocTypeOf<Unbound>(), "k/a");
  // A second type on the same kind is accepted. It finds the kind through its own lookup, yet
  // TypeOfKind keeps answering with the first.
  registry.Bind(typeid(storetest::SceneDoc), DocTypeOf<storetest::SceneDoc>(), "k/a");
  // Compares addresses, so DocTypeOf has to return the same object on each call for one type.
  EXPECT_EQ(registry.TypeOfKind("k/a"), &DocTypeOf<Unbound>());
  EXPECT_EQ(registry.Lookup(typeid(storetest::SceneDoc))->kind, "k/a");
}

TEST(DocTypeTest, DetectsTheOptionalMembersOfTheContract) {
  // The plain case: a type without the optional members gets null pointers, which is how a caller
  // can tell that they are absent. The three other types each show one pointer set.
  const DocType& plain = DocTypeOf<storetest::SceneDoc>();
  EXPECT_EQ(plain.stamp, nullptr);
  EXPECT_EQ(plain.preserved_keys, nullptr);
  EXPECT_EQ(plain.package_evidence, nullptr);
  EXPECT_NE(DocTypeOf<storetest::MediaDoc>().stamp, nullptr);
  EXPECT_NE(DocTypeOf<storetest::InfoDoc>().preserved_keys, nullptr);
  EXPECT_NE(DocTypeOf<storetest::EvidenceDoc>().package_evidence, nullptr);
  // The name is that of the underlying template instance, not the alias SceneDoc, because an alias
  // leaves no trace in type information.
  EXPECT_EQ(plain.name, "tolq::storetest::Note<1>");
}

}  // namespace
}  // namespace tolq
