// The analyzer base: render sequence, observed calls, the parse and the
// validation loops with their warnings, events and waits, and the repair
// instruction, with a test delegate, a scripted provider and a sleeper
// that records its waits instead of sleeping.
#include "zarnu-tools/code/src/bot/analyzers/base.h"

#include <gtest/gtest.h>

#include <deque>

#include "base/format.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/mockregistry.h"
#include "zarnu-tools/code/src/common/logging/capture_testing.h"

namespace tools::bot::analyzers {
namespace {

// A prompt registry of one prompt "test-prompt" whose template and metadata
// a test sets; system prompts and schemas by key.
class FakeRegistry : public MockPromptRegistry {
 public:
  // The base class gets a factory that fails, so a registry made through it would be an error. The
  // lookups a render needs are overridden below and answer from the maps, which a test may edit
  // until the call that reads them.
  FakeRegistry()
      : MockPromptRegistry([]() -> base::Result<std::shared_ptr<PromptRegistry>> {
          return base::Error::New("no prompt directory in tests");
        }) {}
  std::string templ = "Story of {{.NAME}}";
  std::map<std::string, prompts::Value> metadata;
  // "test-story" matches TestDelegate::GetSystemPromptEntity. "other-system" is reached when a
  // test names it in the prompt's metadata, and it has no entry in the schemas map.
  std::map<std::string, std::string> system = {{"test-story", "SYSTEM"}, {"other-system", "OTHER SYSTEM"}};
  std::map<std::string, std::string> schemas = {{"test-story", R"({"type":"object"})"}};
  int schema_loads = 0;
  int fail_schema_from_load = 0;  // the n-th schema load fails (0: none)

  base::Result<std::string> GetLatestVersion(const base::Context&, const std::string&) override {
    return std::string("1.2.0");
  }
  base::Result<Prompt> GetPrompt(const base::Context&, const std::string& id, const std::string&) override {
    if (id != "test-prompt") return errors::NewBotError(errors::kCodeNotFound, "prompt not found: " + id);
    Prompt p;
    p.name = id;
    p.version = "1.2.0";
    p.templ = templ;
    p.metadata = metadata;
    return p;
  }
  base::Result<std::string> GetSystemPrompt(const base::Context&, const std::string& id, const std::string&) override {
    auto it = system.find(id);
    if (it == system.end()) return errors::NewBotError(errors::kCodeNotFound, "system prompt not found: " + id);
    return it->second;
  }
  base::Result<std::string> LoadSchemaJSON(const base::Context&, const std::string& id) override {
    ++schema_loads;
    // The counter is raised first, so loads count from 1 and the default 0 never matches. The test
    // is for equality: with 2, the render's load succeeds, the repair's load fails, and a third
    // would succeed again.
    if (schema_loads == fail_schema_from_load) return base::Error::New("schema gone");
    auto it = schemas.find(id);
    if (it == schemas.end()) return errors::NewBotError(errors::kCodeNotFound, "schema not found: " + id);
    return it->second;
  }
  base::Result<ArtifactProvenance> GetArtifactProvenance(const base::Context&, const std::string& id,
                                                         const std::string&) override {
    // The id is echoed back, so the stamp in the expected results also shows which prompt key the
    // base asked for.
    return ArtifactProvenance{id, "prompt", "1.2.0", "sha256:abc", "", ""};
  }
};

// An answer record that takes both stamps.
struct StampedAnswer : AnalysisAnswer, ArtifactProvenanceSetter, ModelProvenanceSetter {
  // text keeps the raw answer, which lets a test see which of several scripted answers was
  // accepted. The other fields stay empty until the setters below run.
  std::string text, prompt_id, prompt_version, prompt_hash, provider, model;
  void SetArtifactProvenance(const ArtifactProvenance& p) override {
    prompt_id = p.id;
    prompt_version = p.version;
    prompt_hash = p.hash;
  }
  void SetModelProvenance(const std::string& pr, const std::string& m) override {
    provider = pr;
    model = m;
  }
};

// Decodes any answer that starts with '{'; answers holding "invalid" fail
// validation, answers holding "warn" carry a warning only.
class TestDelegate : public AnalyzerDelegate {
 public:
  // Set by the render test to make the first delegate step fail before a template can be filled.
  bool fail_vars = false;
  base::Result<prompts::TemplateVars> BuildTemplateVars(const base::Context&, const std::string& id) override {
    if (fail_vars) return base::Error::New("no record");
    return prompts::TemplateVars{{"NAME", prompts::Value::String(id)}};
  }
  std::string GetEntityLabel() const override { return "Test story"; }
  std::string GetPromptKey() const override { return "test-prompt"; }
  std::string GetSystemPromptEntity() const override { return "test-story"; }
  base::Result<std::shared_ptr<AnalysisAnswer>> ParseResponse(const std::string&, const std::string&,
                                                              std::string_view answer) override {
    // The empty check must come first, since front() on an empty view is undefined. "{invalid}"
    // passes here and fails later in ValidateResponse, so the parse loop and the validation loop
    // can be driven separately. The answer is put in the error text, which gives "not an object:
    // junk" in the expected warnings.
    if (answer.empty() || answer.front() != '{') return base::Error::New("not an object: " + std::string(answer));
    auto a = std::make_shared<StampedAnswer>();
    a->text = std::string(answer);
    return std::shared_ptr<AnalysisAnswer>(a);
  }
  std::string PreprocessTemplate(std::string text) override { return text; }
  std::shared_ptr<const ValidationResult> ValidateResponse(std::string_view answer) override {
    validation::ValidationResult r;
    // The wording matters: "is required" is read as a missing field by the repair instruction, so
    // "summary" lands in its list of missing fields. The same issue reads "summary: is required"
    // in the logged and returned errors.
    if (answer.find("invalid") != std::string_view::npos) r.AddError("summary", "is required");
    // A warning adds no error, so "{warn}" must come out as valid with zero issues and without a
    // repair call.
    if (answer.find("warn") != std::string_view::npos) r.AddWarning("summary", "thin");
    return std::make_shared<validationResultAdapter>(r);
  }
};

// Answers from a script, one per call; counts plain and observed calls.
class ScriptedProvider : public providers::Provider, public providers::Identifiable {
 public:
  // Answers are taken from the front. An error in the script stands for a call that fails.
  std::deque<base::Result<std::string>> script;
  // One entry per request of either kind, failed ones included, so its size tells how many times
  // the model was asked.
  std::vector<std::string> user_prompts;
  int plain_calls = 0;
  base::Result<std::string> Call(const base::Context&, std::string_view, std::string_view user,
                                 std::string_view) override {
    ++plain_calls;
    return next(user);
  }
  base::Error Close() override { return base::Error(); }
  std::string GetModel() const override { return "m-1"; }
  std::string GetName() const override { return "scripted"; }

 protected:
  base::Result<std::string> next(std::string_view user) {
    // Recorded before the script is looked at, so a request that finds the script empty is still
    // counted.
    user_prompts.emplace_back(user);
    if (script.empty()) return base::Error::New("script exhausted");
    // A copy, not a reference: pop_front destroys the element, and a reference to it would dangle
    // at the return.
    base::Result<std::string> r = script.front();
    script.pop_front();
    return r;
  }
};

// Adds the observed call to the scripted one. Both draw on the same script through next(), so a
// test can mix the two kinds and still get the answers in order. A plain ScriptedProvider has no
// CallObserved, so tests built on it go through Call.
class ObservingProvider : public ScriptedProvider, public providers::CallObserver {
 public:
  int observed_calls = 0;
  base::Result<std::string> CallObserved(const base::Context&, std::string_view, std::string_view user,
                                         std::string_view, const providers::CallObserverFunc& observer) override {
    ++observed_calls;
    base::Result<std::string> r = next(user);
    providers::CallOutcome o;
    o.finish_reason = "stop";
    o.served_by = "upstream";
    o.usage.total_tokens = 7;
    // On a failure content stays empty but the observer is still told. This is why the table
    // expects an end event with bytes=0, finish=stop and err=true for a failed call.
    if (r.ok()) o.content = *r;
    observer(o);
    return r;
  }
};

// Wires a BaseAnalyzer to the fakes and records its waits, events and log lines. The sleeper and
// the callbacks capture this, so a Harness must stay where it was built: a copy or move would
// leave them writing to the old object.
struct Harness {
  std::shared_ptr<FakeRegistry> registry = std::make_shared<FakeRegistry>();
  std::shared_ptr<logging::CaptureWriter> log = std::make_shared<logging::CaptureWriter>();
  std::vector<std::string> events;
  std::vector<int64_t> waits;
  BaseAnalyzer base;
  TestDelegate delegate;

  // With sink false the base keeps its default verbose sink and events stays empty. full turns on
  // verbose_prompts, which makes the start event carry the prompt and the end event the response
  // body.
  explicit Harness(std::shared_ptr<providers::Provider> provider, bool sink = true, bool full = false) {
    base.provider = std::move(provider);
    base.prompt_registry = registry;
    base.logger = logging::New(log, "debug", "logfmt", "", false, false);
    // Records the requested time and returns at once. Passing on ctx.Err() keeps the rule that a
    // wait reports an ended context; on the background context it is no error.
    base.sleeper = [this](const base::Context& ctx, std::chrono::milliseconds d) -> base::Error {
      waits.push_back(d.count());
      return ctx.Err();
    };
    base.verbose_prompts = full;
    if (sink) {
      auto s = std::make_shared<VerboseSink>();
      // The events are flattened to one line each, so a whole run can be compared as a list in
      // which the order of calls and validations counts too.
      s->on_call_start = [this](const CallStartEvent& e) {
        events.push_back(base::Sprintf("start %s %s attempt=%d bytes=%d/%d/%d full=%t", e.entity_type, e.entity_id,
                                       e.attempt, e.system_prompt_bytes, e.user_prompt_bytes, e.schema_bytes,
                                       e.full_prompt != nullptr));
      };
      s->on_call_end = [this](const CallEndEvent& e) {
        events.push_back(base::Sprintf("end attempt=%d bytes=%d finish=%s err=%t body=%t", e.attempt, e.response_bytes,
                                       e.finish_reason, static_cast<bool>(e.err), e.response_body.has_value()));
      };
      s->on_validation = [this](const ValidationEvent& e) {
        events.push_back(base::Sprintf("validation attempt=%d valid=%t issues=%d repair=%t", e.attempt, e.valid,
                                       e.issues.size(), e.repair_attempted));
      };
      base.verbose = s;
    }
  }

  // The whole delegate call: parse loop, then validation.
  std::string Run(std::string* result) {
    // Returns the error message, or an empty string on success. *result is written on success
    // alone, so failing cases expect it to stay empty.
    base::Result<CallResult> call = base.CallLLMWithRetry(base::Background(), delegate, "char_1", "Anna");
    if (!call.ok()) return call.error().message();
    // The prompts of the successful call are handed on because a repair request is built from
    // them: the new user prompt is the old one with the instruction appended.
    base::Result<std::shared_ptr<AnalysisAnswer>> answer = base.ValidateWithRetry(
        base::Background(), delegate, "char_1", "Anna", call->answer, call->user_prompt, call->system_prompt);
    if (!answer.ok()) return answer.error().message();
    // Relies on TestDelegate::ParseResponse, which creates a StampedAnswer; for another answer
    // type the cast would yield null.
    auto* stamped = dynamic_cast<StampedAnswer*>(answer->get());
    *result = base::Sprintf("%s stamped=%s/%s/%s by %s/%s", stamped->text, stamped->prompt_id, stamped->prompt_version,
                            stamped->prompt_hash, stamped->provider, stamped->model);
    return "";
  }
};

// One run through both loops. script needs an answer for each call expected, since a further call
// gets "script exhausted" as its error. waits are in milliseconds.
struct BaseCase {
  std::string name;
  std::vector<base::Result<std::string>> script;
  std::string want_error;   // empty: success
  std::string want_result;  // on success
  std::vector<int64_t> waits;
  std::vector<std::string> events;
  std::vector<std::string> warnings;
};

TEST(BaseAnalyzerTest, CallAndValidateTable) {
  const std::string stamp = " stamped=test-prompt/1.2.0/sha256:abc by scripted/m-1";
  // The three sizes are those of the fakes: "SYSTEM" is 6 bytes, "Story of char_1" is 15 and
  // {"type":"object"} is 17.
  const std::string start1 = "start test-story char_1 attempt=1 bytes=6/15/17 full=false";
  const std::string start2 = "start test-story char_1 attempt=2 bytes=6/15/17 full=false";
  // A repair is a fresh call, so its attempt starts again at 1 while the validation attempt goes
  // on to 2. Its user prompt is the 15 bytes of the first, 2 newlines and an instruction of 230
  // bytes, 247 in all. A change to the wording of the instruction changes this number.
  const std::string repair_start = "start test-story char_1 attempt=1 bytes=6/247/17 full=false";
  // A format string: each case fills in the attempt. The last failed attempt is logged as well, so
  // three undecodable answers give three warnings but just two waits.
  const std::string parse_warn =
      "level=warn msg=\"llm parse retry failed\" entity=\"Test story\" entity_id=char_1 attempt=%d max_attempts=3 "
      "error=\"not an object: junk\"";
  // The validation loop allows two attempts against three for parsing, hence max_attempts=2 here.
  const std::string valid_warn =
      "level=warn msg=\"llm validation retry failed\" entity=\"Test story\" entity_id=char_1 attempt=%d "
      "max_attempts=2 error=\"summary: is required\"";
  // The waits show where each loop sleeps. Parsing waits 1000 ms after the first failure and 2000
  // after the second, with none after the last. In validation the 1000 ms appear when the repair
  // call succeeded and are absent when it failed, so that wait follows the call. After a failed
  // repair call the old answer is validated again, which yields the second "summary: is required".
  // A provider error in the parse loop is not retried.
  std::vector<BaseCase> cases = {
      {"decodes at once",
       {std::string("{}")},
       "",
       "{}" + stamp,
       {},
       {start1, "end attempt=1 bytes=2 finish=stop err=false body=false",
        "validation attempt=1 valid=true issues=0 repair=false"},
       {}},
      {"decodes on the second attempt",
       {std::string("junk"), std::string("{}")},
       "",
       "{}" + stamp,
       {1000},
       {start1, "end attempt=1 bytes=4 finish=stop err=false body=false", start2,
        "end attempt=2 bytes=2 finish=stop err=false body=false",
        "validation attempt=1 valid=true issues=0 repair=false"},
       {base::Sprintf(parse_warn, 1)}},
      {"three undecodable answers",
       {std::string("junk"), std::string("junk"), std::string("junk")},
       "failed to parse Test story LLM response after 3 retries: not an object: junk",
       "",
       {1000, 2000},
       {start1, "end attempt=1 bytes=4 finish=stop err=false body=false", start2,
        "end attempt=2 bytes=4 finish=stop err=false body=false",
        "start test-story char_1 attempt=3 bytes=6/15/17 full=false",
        "end attempt=3 bytes=4 finish=stop err=false body=false"},
       {base::Sprintf(parse_warn, 1), base::Sprintf(parse_warn, 2), base::Sprintf(parse_warn, 3)}},
      {"provider failure ends at once",
       {base::Error::New("connection refused")},
       "CallLLMWithRetry: callAndObserve: connection refused",
       "",
       {},
       {start1, "end attempt=1 bytes=0 finish=stop err=true body=false"},
       {}},
      {"invalid answer repaired",
       {std::string("{invalid}"), std::string("{fixed}")},
       "",
       "{fixed}" + stamp,
       {1000},
       {start1, "end attempt=1 bytes=9 finish=stop err=false body=false",
        "validation attempt=1 valid=false issues=1 repair=true", repair_start,
        "end attempt=1 bytes=7 finish=stop err=false body=false",
        "validation attempt=2 valid=true issues=0 repair=false"},
       {base::Sprintf(valid_warn, 1)}},
      {"repair call fails",
       {std::string("{invalid}"), base::Error::New("overloaded")},
       "Test story analysis validation failed after 2 attempts: summary: is required",
       "",
       {},
       {start1, "end attempt=1 bytes=9 finish=stop err=false body=false",
        "validation attempt=1 valid=false issues=1 repair=true", repair_start,
        "end attempt=1 bytes=0 finish=stop err=true body=false",
        "validation attempt=2 valid=false issues=1 repair=false"},
       {base::Sprintf(valid_warn, 1),
        "level=warn msg=\"failed to call llm during validation retry\" attempt=1 max_attempts=2 "
        "error=\"callAndObserve: overloaded\"",
        base::Sprintf(valid_warn, 2)}},
      {"repair still invalid",
       {std::string("{invalid}"), std::string("{invalid again}")},
       "Test story analysis validation failed after 2 attempts: summary: is required",
       "",
       {1000},
       {start1, "end attempt=1 bytes=9 finish=stop err=false body=false",
        "validation attempt=1 valid=false issues=1 repair=true", repair_start,
        "end attempt=1 bytes=15 finish=stop err=false body=false",
        "validation attempt=2 valid=false issues=1 repair=false"},
       {base::Sprintf(valid_warn, 1), base::Sprintf(valid_warn, 2)}},
      {"warnings only are valid at once",
       {std::string("{warn}")},
       "",
       "{warn}" + stamp,
       {},
       {start1, "end attempt=1 bytes=6 finish=stop err=false body=false",
        "validation attempt=1 valid=true issues=0 repair=false"},
       {}},
  };
  for (const BaseCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto provider = std::make_shared<ObservingProvider>();
    for (const auto& r : c.script) provider->script.push_back(r);
    Harness h(provider);
    std::string result;
    std::string err = h.Run(&result);
    EXPECT_EQ(err, c.want_error);
    EXPECT_EQ(result, c.want_result);
    EXPECT_EQ(h.waits, c.waits);
    EXPECT_EQ(h.events, c.events);
    std::vector<std::string> warnings;
    // Each captured write ends in a newline, which is cut off here. The logger runs at debug level
    // and all writes are compared, so an additional line of a lower level would fail the case too.
    for (const std::string& w : h.log->Writes()) warnings.push_back(w.substr(0, w.size() - 1));
    EXPECT_EQ(warnings, c.warnings);
    EXPECT_EQ(provider->plain_calls, 0);  // the end callback is set: observed calls only
  }
}

// The table shows that the error text gains prefixes on its way up. This checks that the wrapping
// keeps the provider's code reachable, and that a failed call leaves no parse retry warning in the
// log.
TEST(BaseAnalyzerTest, ProviderFailureStaysReachableWithItsCode) {
  auto provider = std::make_shared<ScriptedProvider>();
  provider->script.push_back(errors::NewBotError(errors::kCodeCallFailed, "upstream 500"));
  Harness h(provider, /*sink=*/false);
  base::Result<CallResult> r = h.base.CallLLMWithRetry(base::Background(), h.delegate, "char_1", "Anna");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(errors::CodeOf(r.error()), errors::kCodeCallFailed);
  EXPECT_TRUE(h.log->Writes().empty());
}

// Compares the complete second request, where the table checks just its length. The original
// prompt comes first, then a blank line, then the instruction with the label in lower case.
TEST(BaseAnalyzerTest, RepairRequestCarriesTheInstructionAndAFreshSchema) {
  auto provider = std::make_shared<ScriptedProvider>();
  provider->script = {std::string("{invalid}"), std::string("{ok}")};
  Harness h(provider, /*sink=*/false);
  std::string result;
  ASSERT_EQ(h.Run(&result), "");
  ASSERT_EQ(provider->user_prompts.size(), 2u);
  EXPECT_EQ(provider->user_prompts[1],
            "Story of char_1\n\n[RETRY INSTRUCTION] Your previous test story response did not satisfy the required "
            "schema.\nMissing required fields, which must be present: summary.\nReturn the complete object with "
            "every required field, matching the schema exactly.");
  EXPECT_EQ(h.registry->schema_loads, 2);  // the render's, then the repair's
}

TEST(BaseAnalyzerTest, RepairSchemaThatCannotLoadEndsAtOnce) {
  auto provider = std::make_shared<ScriptedProvider>();
  provider->script = {std::string("{invalid}")};
  Harness h(provider, /*sink=*/false);
  // Load 1 belongs to the first render, load 2 to the repair. Failing the second lets the first
  // call go through normally.
  h.registry->fail_schema_from_load = 2;
  std::string result;
  std::string err = h.Run(&result);
  EXPECT_EQ(err, "failed to load Test story response schema during repair: schema gone");
  // The schema is loaded before the repair request is sent, so the model is asked once. Unlike a
  // failed repair call, this error ends the loop without a second validation.
  EXPECT_EQ(provider->user_prompts.size(), 1u);
}

// Uses the real sleeper with a context cancelled before the start. The scripted provider ignores
// its context, so the first call still answers "junk" and the loop reaches its wait, which returns
// the cancellation.
TEST(BaseAnalyzerTest, ContextEndingDuringAWaitReturnsItsError) {
  auto provider = std::make_shared<ScriptedProvider>();
  // The second answer would decode, so a loop that went on after the cancelled wait would succeed
  // and fail the test.
  provider->script = {std::string("junk"), std::string("{}")};
  Harness h(provider, /*sink=*/false);
  h.base.sleeper = ContextSleeper();
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  base::Result<CallResult> r = h.base.CallLLMWithRetry(ctx, h.delegate, "char_1", "Anna");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), base::ErrCanceled()));
  EXPECT_EQ(provider->user_prompts.size(), 1u);
}

// Each case breaks one input of the render. The causes carry different codes, such as
// kCodeNotFound from the registry for a missing system prompt, yet the outer error has to report
// kCodeGeneral.
TEST(BaseAnalyzerTest, RenderFailuresAreCodedAndClearTheRender) {
  struct RenderCase {
    std::string name;
    std::function<void(Harness&)> setup;
    std::string want;
  };
  // The first case needs a missing variable to be an error even inside a condition, where it could
  // otherwise pass for false and go unnoticed. The second leaves out the dot before NAME, which is
  // caught while parsing, before a value is looked up.
  std::vector<RenderCase> cases = {
      {"variable only in a condition", [](Harness& h) { h.registry->templ = "{{if .MISSING}}x{{end}}{{.NAME}}"; },
       "failed to render Test story analysis prompt with zarnu-template: failed to render template with "
       "zarnu-template: template execution failure: "},
      {"template that does not parse", [](Harness& h) { h.registry->templ = "{{NAME}}"; },
       "failed to render Test story analysis prompt with zarnu-template: failed to render template with "
       "zarnu-template: template parse failure: "},
      {"variables that cannot be built", [](Harness& h) { h.delegate.fail_vars = true; },
       "failed to build Test story template variables: no record"},
      {"system prompt missing", [](Harness& h) { h.registry->system.clear(); },
       "failed to load Test story system prompt: system prompt not found: test-story"},
      {"schema missing", [](Harness& h) { h.registry->schemas.clear(); },
       "failed to load Test story response schema: schema not found: test-story"},
  };
  for (const RenderCase& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(std::make_shared<ScriptedProvider>(), false);
    c.setup(h);
    PromptRender render;
    // Left over from an imagined earlier render. It has to be gone after a failure, so that a
    // caller cannot send an old prompt by mistake.
    render.user_prompt = "stale";
    base::Error err = h.base.RenderPromptFor(base::Background(), h.delegate, "char_1", &render);
    ASSERT_TRUE(err);
    EXPECT_EQ(errors::CodeOf(err), errors::kCodeGeneral);
    // Compared as a prefix, because the template cases go on with the engine's own detail.
    EXPECT_EQ(err.message().substr(0, c.want.size()), c.want);
    EXPECT_EQ(render.user_prompt, "");
  }
}

// The schema stays tied to the entity. If the metadata key were used for both lookups, the render
// would fail, as the registry has no schema under "other-system".
TEST(BaseAnalyzerTest, MetadataSystemKeyPicksTheSystemPromptButNotTheSchema) {
  Harness h(std::make_shared<ScriptedProvider>(), false);
  h.registry->metadata["systemPromptKey"] = prompts::Value::String("other-system");
  PromptRender render;
  // RenderPromptFor returns a base::Error, which is true when there is an error, so ASSERT_FALSE
  // means success here.
  ASSERT_FALSE(h.base.RenderPromptFor(base::Background(), h.delegate, "char_1", &render));
  EXPECT_EQ(render.system_prompt, "OTHER SYSTEM");
  EXPECT_EQ(render.schema, R"({"type":"object"})");
  EXPECT_EQ(render.prompt_id, "test-prompt");
  EXPECT_EQ(render.prompt_version, "1.2.0");
  EXPECT_EQ(render.user_prompt, "Story of char_1");
}

TEST(BaseAnalyzerTest, ObservedCallOnlyWhenTheEndCallbackIsSet) {
  auto provider = std::make_shared<ObservingProvider>();
  provider->script = {std::string("{}"), std::string("{}")};
  Harness h(provider, true, /*full=*/true);
  PromptRender render;
  render.system_prompt = "S";
  render.user_prompt = "U";
  std::optional<CallStartEvent> start;
  std::optional<CallEndEvent> end;
  // These replace the harness's own callbacks, so events stays empty and the raw event structs can
  // be examined.
  h.base.verbose->on_call_start = [&](const CallStartEvent& e) { start = e; };
  h.base.verbose->on_call_end = [&](const CallEndEvent& e) { end = e; };
  ASSERT_TRUE(h.base.callAndObserve(base::Background(), "t", "id", "n", render, 1).ok());
  EXPECT_EQ(provider->observed_calls, 1);
  ASSERT_TRUE(start && end);
  ASSERT_NE(start->full_prompt, nullptr);
  // Read after the call has returned, so the prompt the event points to must outlive the callback.
  EXPECT_EQ(start->full_prompt->user_prompt, "U");
  EXPECT_EQ(end->response_body, std::optional<std::string>("{}"));
  EXPECT_EQ(end->served_by, "upstream");
  EXPECT_EQ(end->usage.total_tokens, 7);

  // The start callback is still set. The switch to Call therefore depends on the end callback
  // alone, and the observed count stays at 1 while the plain count rises.
  h.base.verbose->on_call_end = nullptr;
  ASSERT_TRUE(h.base.callAndObserve(base::Background(), "t", "id", "n", render, 1).ok());
  EXPECT_EQ(provider->observed_calls, 1);
  EXPECT_EQ(provider->plain_calls, 1);
}

// In order, the cases show: without issues the trimmed error text is used; an issue blank in both
// parts is dropped and the error text takes over; the missing-field wording matches in any case;
// an issue without a field name cannot be listed as missing and goes under invalid; and in a mixed
// list the missing fields come first, with "mood" standing alone for want of a message.
TEST(BaseAnalyzerTest, RepairInstructionTable) {
  struct Case {
    std::vector<ValidationIssue> issues;
    std::string error_text;
    std::string middle;
  };
  std::vector<Case> cases = {
      {{}, "  broken  ", "\nValidation reported: broken"},
      {{{" ", " "}}, "broken", "\nValidation reported: broken"},
      {{{"summary", "Value IS REQUIRED"}}, "", "\nMissing required fields, which must be present: summary."},
      {{{"", "summary is required"}}, "", "\nPresent but invalid, which must be corrected:\n  - summary is required"},
      {{{"title", "missing required field"}, {"pacing", "must be one of slow, fast"}, {"mood", ""}},
       "",
       "\nMissing required fields, which must be present: title.\nPresent but invalid, which must be corrected:\n  - "
       "pacing (must be one of slow, fast)\n  - mood"},
  };
  for (const Case& c : cases) {
    // The label is passed with outer spaces and capitals and comes out as "character story", so it
    // is trimmed and put in lower case.
    EXPECT_EQ(buildRepairInstruction(" Character Story ", c.issues, c.error_text),
              "[RETRY INSTRUCTION] Your previous character story response did not satisfy the required schema." +
                  c.middle + "\nReturn the complete object with every required field, matching the schema exactly.");
  }
  EXPECT_TRUE(isMissingFieldMessage("Required field is missing"));
  EXPECT_FALSE(isMissingFieldMessage("too long"));
}

}  // namespace
}  // namespace tools::bot::analyzers
