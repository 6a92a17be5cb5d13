/*
 * Drives the voice-profile endpoints over a test server whose command-line tool is scripted, so
 * one test can check the HTTP reply, the commands the tool was given and the files on disk
 * together. The functions beneath the handlers (voice id check, reference lookup, saving and
 * counting samples) are called directly, and one test repeats the main path with a running daemon
 * and the real tool. A script set with Answer or Fail holds until a later one replaces it, and the
 * tool's call log grows through a test, so the steps inside a test depend on their order. The last
 * test forks writers that are killed midway and inspects what they leave on disk.
 */
#include "zarnud/internal/routes/voices/voice_profiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "base/encoding.h"
#include "base/fault_fs_testing.h"
#include "base/fileio.h"
#include "base/tempdir_testing.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/daemontest/daemon_testing.h"
#include "zarnud/internal/routes/voices/voice_ids.h"
#include "zarnud/internal/routes/voices/voice_samples.h"
#include "zarnud/internal/routes/voices/voice_tool_testing.h"

namespace zarnud::api {
namespace {

using testing::HasSubstr;
namespace fs = std::filesystem;

// Provider names are matched after trimming and without regard to case, and aliases share one
// rule: " azure-speech " is held to the Azure form and "aws-polly" to the Polly form. An empty id
// passes even for polly, and providers without a rule here, voicebox and elevenlabs, accept what
// they are given.
TEST(ValidateProviderVoiceID, ChecksTheCanonicalProvidersForm) {
  struct Case {
    const char* provider;
    const char* id;
    const char* error;  // "" when valid
  } cases[] = {
      {"azure", "en-US-AriaNeural", ""},
      {"Azure", "en-us-AriaNeural", "invalid Azure TTS voice ID \"en-us-AriaNeural\""},
      {" azure-speech ", "en-us-AriaNeural", "expected format like en-US-AriaNeural"},
      {"azure-speech", "en-US-AriaNeural", ""},
      {"Polly", "joanna", "invalid Polly voice ID \"joanna\": expected capitalized name (e.g. Joanna)"},
      {"polly", "Joanna", ""},
      // The range is one of code points: é (two bytes) is one letter of it,
      // and a letter beyond U+00FF is not.
      {"polly", "Céline", ""},
      {"aws-polly", "Cĕline", "invalid Polly voice ID"},
      {"kittentts", "Luna", ""},
      {"kittentts", "luna", "expected one of Bella, Jasper, Luna, Bruno, Rosie, Hugo, Kiki, Leo"},
      {"polly", "", ""},
      {"voicebox", "anything at all", ""},
      {"elevenlabs", "short", ""},
  };
  for (const Case& c : cases) {
    base::Error err = ValidateProviderVoiceID(c.provider, c.id);
    // The valid cases need a check of their own: HasSubstr("") matches any text, so an unexpected
    // error would pass unnoticed in the branch below.
    if (*c.error == '\0') {
      EXPECT_FALSE(err) << c.provider << " " << c.id << ": " << err.message();
    } else {
      EXPECT_THAT(err.message(), HasSubstr(c.error)) << c.provider << " " << c.id;
    }
  }
}

// While the registry gives no usable entries (an empty list, a failing command, output that is no
// array), the reference vp_x comes back as its own id with an empty name, and no error is raised.
// So a broken registry does not stop a caller who already holds a profile id.
TEST(ResolveVoiceProfile, ByIdThenByTheLastGatewayId) {
  ScriptedTool tool;
  tool.Answer({"voice", "list"}, "[]");
  EXPECT_EQ(resolveVoiceProfile(base::Background(), tool.runner(), "vp_x").value(), (ResolvedVoice{"vp_x", ""}));
  tool.Fail({"voice", "list"}, "broken registry");
  EXPECT_EQ(resolveVoiceProfile(base::Background(), tool.runner(), "vp_x").value(), (ResolvedVoice{"vp_x", ""}));
  tool.Answer({"voice", "list"}, "{\"not\":\"a list\"}");
  EXPECT_EQ(resolveVoiceProfile(base::Background(), tool.runner(), "vp_x").value(), (ResolvedVoice{"vp_x", ""}));

  tool.Answer({"voice", "list"}, R"([
    {"id":"vp_a","name":"A","druboId":"g1","extra":[1]},
    {"id":"vp_b","name":"B","druboId":"g1"},
    {"id":"vp_c","name":"C","druboId":"vp_a"}])");
  // Each case settles a tie. "g1" is the druboId of both vp_a and vp_b, and the later entry, vp_b,
  // wins. "vp_a" is the id of the first profile and also the druboId of vp_c; the match by id
  // wins, so the answer is A and not C.
  struct Case {
    const char* reference;
    ResolvedVoice want;
  } cases[] = {{"vp_b", {"vp_b", "B"}}, {"g1", {"vp_b", "B"}}, {"vp_a", {"vp_a", "A"}}};
  for (const Case& c : cases) {
    EXPECT_EQ(resolveVoiceProfile(base::Background(), tool.runner(), c.reference).value(), c.want) << c.reference;
  }
  base::Result<ResolvedVoice> none = resolveVoiceProfile(base::Background(), tool.runner(), "nobody");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(),
            "voiceProfileId \"nobody\" matches no voice profile; use the profile id (the `profileId` field from GET "
            "/api/voices, prefixed \"vp_\") or a Drubo catalog id that maps to one");
}

// Serves both profile routes over a scripted tool and a temporary folder. Each test gets a new
// fixture, so call logs and files do not carry over from one test to the next.
class VoiceProfilesTest : public testing::Test {
 protected:
  // Only builds the path. The folder is not created here, which lets UploadRefusals show that a
  // refused upload leaves nothing on disk.
  std::string voices() { return dir_.path() + "/voices"; }
  server::Reply Do(const std::string& method, const std::string& path, const std::string& body = "") {
    return srv_.Do(method, path, body);
  }
  // The audio travels as Base64 because the recordings used here may hold NUL and control bytes,
  // which cannot stand raw in a JSON string.
  std::string upload(const std::string& bytes) {
    return R"({"reference_text":"hello","audio_data":")" + base::Base64Encode(bytes) + "\"}";
  }

  // The order of these members matters: srv_ is built from tool_.runner() and from voices(), which
  // reads dir_, so both must be declared before it. Destruction runs the other way, and the server
  // goes before the tool its handlers point to.
  base::ScopedTempDir dir_;
  ScriptedTool tool_;
  TestServer srv_{{{"/api/voices", VoiceProfileHandlerWithAvailability(tool_.runner(), nullptr)},
                   {"/api/voices/", VoiceProfileDetailHandler(tool_.runner(), voices())}}};
};

TEST_F(VoiceProfilesTest, CreateChecksTheBodyAndPassesItToTheTool) {
  tool_.Answer({"voice", "create"}, R"({"id":"vp_1","name":"Nova"})");
  const std::string body = R"({"name":"Nova", "provider":"azure-speech","providerVoiceId":"en-US-AriaNeural","x":1})";
  server::Reply ok = Do("POST", "/api/voices", body);
  EXPECT_EQ(ok.status, 201);
  EXPECT_EQ(ok.body, R"({"id":"vp_1","name":"Nova"})");
  ASSERT_EQ(tool_.callsOf({"voice", "create"}).size(), 1u);
  // The input must equal the request byte for byte, with the space after the first comma and the
  // unknown field "x". Decoding the body and encoding it again would break this, and would drop
  // fields the handler does not know.
  EXPECT_EQ(tool_.callsOf({"voice", "create"})[0].input, body);

  ExpectExchanges(
      srv_, {
                {"POST", "/api/voices", 400, R"({"error":{"code":"INVALID_REQUEST","message":"invalid JSON"}})"},
                {"PATCH", "/api/voices", 405, R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use GET or POST"}})"},
            });
  // The first case has two faults, no name and a bad Polly id, and must report the name, which
  // fixes the order of the checks. The bodies refused as invalid JSON include well-formed ones: an
  // array, a name that is a number and two objects in a row; the last case is a string that is not
  // UTF-8. Quotes in the expected messages are escaped because the message is read inside the JSON
  // reply.
  struct Case {
    const char* body;
    long status;
    const char* message;
  } cases[] = {
      {R"({"provider":"polly","providerVoiceId":"joanna"})", 400, "name is required"},
      {R"({"name":"J","provider":"polly","providerVoiceId":"joanna"})", 400, R"(invalid Polly voice ID \"joanna\")"},
      {R"({"name":"N","provider":"Azure","providerVoiceId":"en-us-AriaNeural"})", 400, "invalid Azure TTS voice ID"},
      {R"([1])", 400, "invalid JSON"},
      {R"({"name":7})", 400, "invalid JSON"},
      {R"({"name":"a"} {"name":"b"})", 400, "invalid JSON"},
      {"{\"name\":\"\xff\"}", 400, "invalid JSON"},
  };
  for (const Case& c : cases) {
    server::Reply r = Do("POST", "/api/voices", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_THAT(r.body, HasSubstr(c.message)) << c.body;
  }
  EXPECT_THAT(Do("POST", "/api/voices", R"({"name":"J","provider":"polly","providerVoiceId":"joanna"})").body,
              HasSubstr("INVALID_VOICE_ID"));
  // Still the single call from the successful create at the top: none of the refused bodies
  // reached the tool.
  EXPECT_EQ(tool_.callsOf({"voice", "create"}).size(), 1u);

  // Replaces the successful script for the same command. The tool's own message must reach the
  // client behind "query failed: ".
  tool_.Fail({"voice", "create"}, "registry locked");
  server::Reply failed = Do("POST", "/api/voices", R"({"name":"N"})");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"error":{"code":"INTERNAL_ERROR","message":"query failed: registry locked"}})"
                         "\n");
}

TEST_F(VoiceProfilesTest, ReadUpdateDeleteAndTheirRoutes) {
  tool_.Answer({"voice", "get"}, R"({"id":"vp_1"})");
  tool_.Answer({"voice", "update"}, R"({"id":"vp_1","name":"New"})");
  EXPECT_EQ(Do("GET", "/api/voices/vp_1").body, R"({"id":"vp_1"})");
  EXPECT_EQ(tool_.calls().back().args, (std::vector<std::string>{"voice", "get", "vp_1"}));

  // A patch changing only the voice id is not checked.
  server::Reply only_id = Do("PUT", "/api/voices/vp_1", R"({"providerVoiceId":"joanna"})");
  EXPECT_EQ(only_id.status, 200);
  EXPECT_EQ(tool_.calls().back().args, (std::vector<std::string>{"voice", "update", "vp_1"}));
  // As with create, the patch is handed to the tool as it was received.
  EXPECT_EQ(tool_.calls().back().input, R"({"providerVoiceId":"joanna"})");

  ExpectExchanges(
      srv_,
      {
          {"PUT", "/api/voices/vp_1", 400, R"({"error":{"code":"INVALID_REQUEST","message":"invalid JSON"}})"},
          {"PATCH", "/api/voices/vp_1", 405,
           R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use GET, PUT, or DELETE"}})"},
          {"GET", "/api/voices/vp_1/", 404, R"({"error":{"code":"NOT_FOUND","message":"unknown route"}})"},
          {"GET", "/api/voices/vp_1/takes", 404, R"({"error":{"code":"NOT_FOUND","message":"unknown route"}})"},
          {"GET", "/api/voices/vp_1/samples", 405, R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use POST"}})"},
          {"PUT", "/api/voices/vp_1/samples/x", 405,
           R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use GET or DELETE"}})"},
      });
  // Two codes tell the failures apart. Text that does not parse at all gives INVALID_REQUEST,
  // while JSON of the wrong shape (an array, a string, a provider that is a number) gives
  // INVALID_JSON. The voice id is checked only in the patch that names its provider as well.
  struct Case {
    const char* body;
    const char* code;
  } patches[] = {{"[1]", "INVALID_JSON"},
                 {"\"text\"", "INVALID_JSON"},
                 {R"({"provider":3})", "INVALID_JSON"},
                 {R"({"provider":"polly","providerVoiceId":"joanna"})", "INVALID_VOICE_ID"},
                 {"not json", "INVALID_REQUEST"}};
  for (const Case& c : patches) EXPECT_THAT(Do("PUT", "/api/voices/vp_1", c.body).body, HasSubstr(c.code)) << c.body;

  // A script for the single word "voice" takes over from the longer ones set above, so get, update
  // and delete now all fail alike. The text of the failure decides the status: a message saying
  // the profile was not found becomes 404, and "disk on fire" below becomes 500.
  tool_.Fail({"voice"}, "voice profile \"vp_9\" not found");
  for (const char* method : {"GET", "DELETE"}) {
    EXPECT_EQ(Do(method, "/api/voices/vp_9").body, R"({"error":{"code":"NOT_FOUND","message":"profile not found"}})"
                                                   "\n")
        << method;
  }
  EXPECT_EQ(Do("PUT", "/api/voices/vp_9", "{}").status, 404);
  tool_.Fail({"voice"}, "disk on fire");
  EXPECT_EQ(Do("GET", "/api/voices/vp_9").status, 500);
  EXPECT_THAT(Do("DELETE", "/api/voices/vp_9").body, HasSubstr("INTERNAL_ERROR"));
}

TEST_F(VoiceProfilesTest, SamplesAreStoredServedCountedAndRemovedWithTheirProfile) {
  tool_.Answer({"voice", "get"}, R"({"id":"vp_1"})");
  tool_.Answer({"voice", "update"}, "{}");
  tool_.Answer({"voice", "delete"}, "{}");
  // The length is given because the bytes hold a NUL: built from the literal alone, the string
  // would end after "RIFF" and the test would no longer cover binary audio.
  const std::string wav("RIFF\0\x01\x02wav", 10);
  server::Reply up = Do("POST", "/api/voices/vp_1/samples", upload(wav));
  ASSERT_EQ(up.status, 201) << up.body;
  tolq::JsonValue answer = ParseJSON(up.body);
  std::string id = answer.object["id"].string;
  EXPECT_EQ(id.size(), 26u);
  EXPECT_EQ(answer.object["profileId"].string, "vp_1");
  EXPECT_EQ(answer.object["referenceText"].string, "hello");
  EXPECT_EQ(answer.object["audioPath"].string, voices() + "/samples/vp_1/" + id + ".wav");
  EXPECT_EQ(base::ReadFile(answer.object["audioPath"].string).value(), wav);
  // Masking with perms::all keeps the nine read, write and execute bits, so a set-group-ID bit
  // inherited from the parent folder does not upset the comparison.
  EXPECT_EQ(fs::status(voices() + "/samples/vp_1").permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(fs::status(answer.object["audioPath"].string).permissions() & fs::perms::all, fs::perms(0644));
  // One upload makes one update. The number pushed is the count after the change, so this upload
  // gives 1, the second gives 2 and the delete further down gives 1 again.
  ASSERT_EQ(tool_.callsOf({"voice", "update"}).size(), 1u);
  EXPECT_EQ(tool_.callsOf({"voice", "update"})[0].input, R"({"sampleCount":1})");

  server::Reply second = Do("POST", "/api/voices/vp_1/samples", upload("two"));
  EXPECT_EQ(tool_.callsOf({"voice", "update"}).back().input, R"({"sampleCount":2})");

  server::Reply served = Do("GET", "/api/voices/vp_1/samples/" + id);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.headers["content-type"], "audio/wav");
  EXPECT_EQ(served.body, wav);

  EXPECT_EQ(Do("DELETE", "/api/voices/vp_1/samples/" + id).body, "{\"deleted\":true}\n");
  EXPECT_EQ(tool_.callsOf({"voice", "update"}).back().input, R"({"sampleCount":1})");
  EXPECT_EQ(Do("GET", "/api/voices/vp_1/samples/" + id).status, 404);

  // A sample id holding a NUL names no file: "x%00" must not reach "x".
  std::ofstream(voices() + "/samples/vp_1/x") << "another file";
  // The log length is kept so that the check after the exchanges can show that none of the five
  // requests ran a command. The status alone would not prove it, since vp_1 is still scripted to
  // be found.
  const size_t commands = tool_.calls().size();
  ExpectExchanges(srv_, {
                            {"GET", "/api/voices/vp_1/samples/x%00", 404,
                             R"({"error":{"code":"NOT_FOUND","message":"sample not found"}})"},
                            {"DELETE", "/api/voices/vp_1/samples/x%00", 404,
                             R"({"error":{"code":"NOT_FOUND","message":"sample not found"}})"},
                            {"GET", "/api/voices/vp_1%00/samples/x", 404,
                             R"({"error":{"code":"NOT_FOUND","message":"sample not found"}})"},
                            {"DELETE", "/api/voices/vp_1%00", 404,
                             R"({"error":{"code":"NOT_FOUND","message":"profile not found"}})"},
                            {"POST", "/api/voices/vp_1%00/samples", 404,
                             R"({"error":{"code":"NOT_FOUND","message":"profile not found"}})"},
                        });
  // The file survives both DELETE requests aimed at "x" followed by a NUL, and the DELETE of the
  // profile id that ends in one.
  EXPECT_TRUE(fs::exists(voices() + "/samples/vp_1/x"));
  EXPECT_EQ(tool_.calls().size(), commands);

  // At this point the folder still holds the second recording and the stray file "x". Deleting the
  // profile must remove the folder with all it holds, and the second sample must then be answered
  // as not found.
  EXPECT_EQ(Do("DELETE", "/api/voices/vp_1").body, "{\"deleted\":true}\n");
  EXPECT_FALSE(fs::exists(voices() + "/samples/vp_1"));
  EXPECT_EQ(Do("GET", "/api/voices/vp_1/samples/" + ParseJSON(second.body).object["id"].string).body,
            R"({"error":{"code":"NOT_FOUND","message":"sample not found"}})"
            "\n");
}

TEST_F(VoiceProfilesTest, UploadRefusals) {
  // This message does not say that the profile is missing, yet the upload answers 404. Uploads
  // treat a failed lookup as an unknown profile, unlike GET on the profile itself, which answers
  // 500 for a failure of another kind.
  tool_.Fail({"voice", "get"}, "unreadable registry");
  // The profile is checked before the audio is decoded.
  EXPECT_EQ(Do("POST", "/api/voices/vp_1/samples", R"({"audio_data":"!!!"})").body,
            R"({"error":{"code":"NOT_FOUND","message":"profile not found"}})"
            "\n");
  // An empty object is enough for the profile to count as found, so the refusals below come from
  // the upload body alone.
  tool_.Answer({"voice", "get"}, "{}");
  struct Case {
    const char* body;
    const char* message;
  } cases[] = {{R"({"audio_data":"!!!"})", "invalid base64 audio data"},
               {R"({"audio_data":""})", "audio_data is required"},
               {R"({"audio_data":5})", "invalid JSON"},
               {"", "invalid JSON"}};
  for (const Case& c : cases) {
    server::Reply r = Do("POST", "/api/voices/vp_1/samples", c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_THAT(r.body, HasSubstr(c.message)) << c.body;
  }
  // A refused upload must not create the samples folder, nor push a count for a recording that was
  // not stored.
  EXPECT_FALSE(fs::exists(voices() + "/samples"));
  EXPECT_TRUE(tool_.callsOf({"voice", "update"}).empty());
}

// The built daemon over the built tool's registry, empty at first.
TEST(VoiceProfilesDaemon, ProfilesAndSamplesThroughTheRealTool) {
  // Here the profile comes from the tool's own registry, so the id has to be read from the create
  // reply before the sample paths can be built.
  daemontest::Daemon d;
  ASSERT_TRUE(d.Start());
  server::Reply created =
      d.Do("POST", "/api/voices", R"({"name":"Nova","provider":"kittentts","providerVoiceId":"Luna"})");
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string id = ParseJSON(created.body).object["id"].string;
  ASSERT_FALSE(id.empty());

  // No reference_text is sent, so it is optional. The Base64 text decodes to the four bytes
  // "RIFF", which the GET of the sample below must return.
  server::Reply up = d.Do("POST", "/api/voices/" + id + "/samples", R"({"audio_data":"UklGRg=="})");
  ASSERT_EQ(up.status, 201) << up.body;
  tolq::JsonValue sample = ParseJSON(up.body);
  EXPECT_EQ(sample.object["audioPath"].string,
            d.zarnu_dir() + "/voices/samples/" + id + "/" + sample.object["id"].string + ".wav");
  // Reads the count back through the registry, which shows that the real tool accepts the update
  // the scripted tests only record.
  EXPECT_EQ(ParseJSON(d.Do("GET", "/api/voices/" + id).body).object["sampleCount"].number, 1);
  EXPECT_EQ(d.Do("GET", "/api/voices/" + id + "/samples/" + sample.object["id"].string).body, "RIFF");

  EXPECT_EQ(d.Do("DELETE", "/api/voices/" + id).body, "{\"deleted\":true}\n");
  EXPECT_FALSE(fs::exists(d.zarnu_dir() + "/voices/samples/" + id));
  // Checks that the real tool's failure text for an unknown profile is one the handlers turn into
  // 404; with a script alone, the two could drift apart. A second DELETE is therefore 404 as well,
  // not a repeated success.
  for (const char* method : {"GET", "DELETE"}) {
    EXPECT_EQ(d.Do(method, "/api/voices/" + id).body, R"({"error":{"code":"NOT_FOUND","message":"profile not found"}})"
                                                      "\n")
        << method;
  }
  // The rest of the voices group is served too.
  EXPECT_EQ(d.Do("GET", "/api/voices/providers").status, 200);
  // The complaint about projectPath comes from the routes' own parameter check, so seeing it
  // proves that the path reached its handler and did not end as an unknown route.
  for (const char* path : {"/api/casting", "/api/casting/stats", "/api/narrator"}) {
    EXPECT_THAT(d.Do("GET", path).body, HasSubstr("projectPath (or project_path) is required")) << path;
  }
}

TEST(ProfileSamples, CountOnlyWavFilesThatAreNotFolders) {
  base::ScopedTempDir dir;
  // Nothing has been saved yet, so the profile has no folder. That counts as zero samples and is
  // no error.
  EXPECT_EQ(CountProfileSamples(dir.path(), "vp_1"), 0);
  base::Result<SavedSample> s = SaveProfileSample(dir.path(), "vp_1", "abc");
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(s->count, 1);
  std::string folder = ProfileSampleDir(dir.path(), "vp_1");
  // The folder ends up with five entries, of which one counts: nested.wav has the suffix but is a
  // folder, x is a folder without it, notes.WAV fails on case, and the temporary name does not end
  // in .wav.
  fs::create_directory(folder + "/nested.wav");
  fs::create_directory(folder + "/x");
  std::ofstream(folder + "/notes.WAV") << "upper case";
  std::ofstream(folder + "/.tolq-tmp-1") << "a write cut short";
  EXPECT_EQ(CountProfileSamples(dir.path(), "vp_1"), 1);
  // The count a save returns includes the new file and is held to the same rule: two recordings,
  // with the four other entries left out.
  EXPECT_EQ(SaveProfileSample(dir.path(), "vp_1", "def").value().count, 2);
}

// A recording must appear under its .wav name whole or not at all. There are eight plans, four for
// the named steps of the atomic write and four for the first call of a file operation, and each
// runs in a child process so that the kill does not end the test program.
TEST(ProfileSamples, AWriterKilledAtAnyStepLeavesNoCutRecording) {
  const std::string bytes(64 << 10, 'w');
  std::vector<std::function<void(base::FaultInjectingFileSystem&)>> plans;
  for (const char* step :
       {"atomicWrite.created", "atomicWrite.written", "atomicWrite.beforeRename", "atomicWrite.afterRename"}) {
    // The step is captured by value: the plans run after this loop has ended, when a reference to
    // its variable would dangle.
    plans.push_back([step](base::FaultInjectingFileSystem& f) { f.KillAtStep(step); });
  }
  for (base::FsOp op : {base::FsOp::kMkdir, base::FsOp::kWrite, base::FsOp::kSync, base::FsOp::kRename}) {
    plans.push_back([op](base::FaultInjectingFileSystem& f) { f.KillAtCall(op, 1); });
  }
  for (size_t i = 0; i < plans.size(); i++) {
    base::ScopedTempDir dir;
    // The temporary folder is made before the fork, so parent and child use the same path and the
    // parent can inspect what the child left.
    pid_t pid = ::fork();
    if (pid == 0) {
      base::FaultInjectingFileSystem f;
      base::ScopedFileSystemForTesting use(f);
      // Arms the kill just before the save. If it never fires, the child reaches _exit(0) and the
      // parent's WIFSIGNALED check fails, so a plan that no longer matches a real step is noticed.
      // _exit also skips the child's destructors, which would otherwise remove the shared folder.
      plans[i](f);
      (void)SaveProfileSample(dir.path(), "vp_1", bytes);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "plan " << i;
    int whole = 0;
    // A kill at the first mkdir may leave no sample folder. With an error code the iterator then
    // equals the end and the loop is skipped, where the form without one would throw.
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(ProfileSampleDir(dir.path(), "vp_1"), ec)) {
      // A temporary file left by the killed writer may be cut short. That is allowed, because it
      // does not carry the suffix that makes it a sample.
      if (e.path().extension() != ".wav") continue;
      EXPECT_EQ(base::ReadFile(e.path().string()).value(), bytes) << "plan " << i;
      whole++;
    }
    EXPECT_EQ(CountProfileSamples(dir.path(), "vp_1"), whole) << "plan " << i;
    // Zero and one are both right: the recording is absent when the kill comes before the rename
    // and may be present after it. What matters is that a visible one is complete and counted.
    EXPECT_LE(whole, 1) << "plan " << i;
  }
}

}  // namespace
}  // namespace zarnud::api
